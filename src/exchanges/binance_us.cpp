/*
 * Binds the shared Binance session and venue task to kBinanceUs. URL building, frame parsing and
 * reconnecting all happen in the Binance code, with only the venue value changed.
 */
#include "exchanges/binance_us.h"

#include "core/endpoints.h"

namespace vorlan::exchanges {

boost::asio::awaitable<std::expected<void, std::string>> binance_us_session(FeedSender& feed, std::string base_url,
                                                                            BinanceTiming timing) {
  co_return co_await binance_venue_session(feed, kBinanceUs, std::move(base_url), std::move(timing));
}

// Timing is left at the shared defaults.
core::Task start_binance_us(StartArgs args) {
  return run_binance_venue(kBinanceUs, args.start_delay, std::move(args.feed),
                           core::endpoint(kBinanceUs.endpoint_key, kBinanceUs.base_url));
}

}  // namespace vorlan::exchanges
