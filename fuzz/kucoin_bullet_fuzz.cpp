// The KuCoin token answer, read strictly: a body that reads gives the same record again once
// written back as JSON, and its keep-alive period never falls below the floor.
#include "core/json_write.h"
#include "exchanges/kucoin.h"

#include "fuzz_support.h"

#include <boost/json.hpp>

using namespace vorlan;
namespace kucoin = vorlan::exchanges::kucoin;
namespace json = boost::json;

namespace {

// Writes just the fields that same() compares, under the key names the reader looks for, so the
// second reading depends on nothing else in the original body.
std::string written(const kucoin::BulletResponse& r) {
  json::array servers;
  for (const auto& s : r.data.instance_servers)
    servers.push_back(json::object{{"endpoint", s.endpoint}, {"pingInterval", s.ping_interval_ms}});
  json::object data{{"token", r.data.token}, {"instanceServers", std::move(servers)}};
  return core::json_write(json::object{{"data", std::move(data)}});
}

// Server order counts, as the lists are compared pair by pair.
bool same(const kucoin::BulletResponse& a, const kucoin::BulletResponse& b) {
  const auto& x = a.data.instance_servers;
  const auto& y = b.data.instance_servers;
  return a.data.token == b.data.token && x.size() == y.size() &&
         std::ranges::equal(x, y, [](const auto& p, const auto& q) {
           return p.endpoint == q.endpoint && p.ping_interval_ms == q.ping_interval_ms;
         });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto body = fuzz::as_text(data, size);
  auto r = kucoin::parse_bullet_response(body);
  if (!r) {
    fuzz::check(r.error() == "error decoding response body");
    return 0;
  }
  // Whatever the token reader accepts must also be valid for the strict JSON reader, so it cannot
  // be the more lenient of the two.
  fuzz::check(core::parse_json_strict(body).has_value());
  auto again = kucoin::parse_bullet_response(written(*r));
  fuzz::check(again && same(*r, *again));
  using std::chrono::milliseconds;
  for (const auto& s : r->data.instance_servers) {
    // A floor of zero shows the server's own interval, and one of 10000 ms shows the raising: an
    // interval of 5000 must come back as 5000 under the first and as at least 10000 under the
    // second.
    for (auto floor : {milliseconds(0), milliseconds(10000)}) {
      auto period = kucoin::keep_alive_period(s, floor);
      fuzz::check(period >= floor && period.count() >= 0);
      // An interval at or above the floor must pass through unchanged, so 18000 stays 18000. Above
      // 2^40 ms just the lower bound is asked for, because a large unsigned value may not fit the
      // signed count.
      if (s.ping_interval_ms >= static_cast<uint64_t>(floor.count()) && s.ping_interval_ms <= (uint64_t{1} << 40))
        fuzz::check(static_cast<uint64_t>(period.count()) == s.ping_interval_ms);
    }
  }
  return 0;
}
