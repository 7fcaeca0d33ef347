#include "orderflow/task.h"

#include "core/async.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <limits>

namespace vorlan::orderflow {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// The loader as a coroutine of its own, its arguments in its frame: core::run_blocking's
// capturing lambda frees a captured path twice under g++ 12.
asio::awaitable<SymbolBars> load_on_pool(fs::path folder, int64_t now_ms) {
  co_return load_orderflow_history(folder, now_ms);
}

}  // namespace

void merge_loaded_history(OrderFlowBook& book, SymbolBars loaded) {
  for (auto& [symbol, bars] : loaded) {
    if (symbol >= kSymbolCount) continue;
    std::ranges::stable_sort(bars, {}, &FpBar::t);
    auto dupes = std::ranges::unique(bars, {}, &FpBar::t);
    bars.erase(dupes.begin(), dupes.end());
    auto& history = book.books[symbol].history;
    const int64_t first = history.empty() ? std::numeric_limits<int64_t>::max() : history.front().t;
    auto keep_end = std::ranges::lower_bound(bars, first, {}, &FpBar::t);
    history.insert(history.begin(), std::make_move_iterator(bars.begin()), std::make_move_iterator(keep_end));
    while (history.size() > kHistoryCap) history.pop_front();
  }
}

asio::awaitable<void> run_orderflow(App& app, std::chrono::nanoseconds start_delay,
                                    std::span<const TradeFeedRow> feeds, EngineTiming timing) {
  co_await core::sleep_for(start_delay);
  OrderFlowState& state = app.state<OrderFlowState>();
  std::optional<fs::path> folder;
  if (!app.paths().data_dir.empty()) folder = app.paths().data_dir / kOrderFlowFolder;

  if (folder) {
    const int64_t now_ms = timing.wall_clock();
    std::optional<SymbolBars> loaded;
    auto caller = co_await asio::this_coro::executor;
    try {
      auto job = asio::co_spawn(app.runtime().blocking_pool(), load_on_pool(*folder, now_ms), asio::use_awaitable);
      loaded = co_await std::move(job);
    } catch (...) {
      // A loader that failed leaves the books empty; the feeds and the engine start all the same.
    }
    co_await asio::post(caller, asio::use_awaitable);
    if (loaded) {
      std::lock_guard lk(state.mu);
      merge_loaded_history(state.book, std::move(*loaded));
    }
  }

  auto [tx, rx] = OrderFlowChannel::make(co_await asio::this_coro::executor);
  {
    // The last feed takes the original sender, so this task keeps none: the channel closes
    // only when every feed has let go of it.
    OrderFlowSender sender = std::move(tx);
    std::vector<const TradeFeedRow*> built;
    for (const auto& row : feeds)
      if (row.start) built.push_back(&row);
    for (size_t i = 0; i < built.size(); ++i) {
      OrderFlowSender mine = i + 1 == built.size() ? std::move(sender) : sender;
      core::spawn(app.runtime(), built[i]->name, built[i]->start(std::move(mine)));
    }
  }
  auto engine = run_orderflow_engine(app, state, std::move(rx), std::move(folder), std::move(timing));
  co_await std::move(engine);
}

core::Task start_orderflow(StartArgs args) { return run_orderflow(args.app, args.start_delay); }

}  // namespace vorlan::orderflow
