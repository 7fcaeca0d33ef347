#pragma once
// The order-flow task: reloads the last day of bars, creates the trade channel, starts the
// five trade feeds and runs the engine for the rest of the program's life.
#include "app/app.h"
#include "app/start_args.h"
#include "orderflow/day_files.h"
#include "orderflow/engine.h"
#include "orderflow/feeds.h"

#include <chrono>
#include <span>

namespace vorlan::orderflow {

// Merges loaded bars into the books: per symbol sorted by t (stable), one bar per t (the first
// read), only bars older than the oldest already held, put in front, cut to the newest 1440.
// Loaded bars are not queued for writing. Entries naming no book are dropped.
void merge_loaded_history(OrderFlowBook& book, SymbolBars loaded);

boost::asio::awaitable<void> run_orderflow(App& app, std::chrono::nanoseconds start_delay,
                                           std::span<const TradeFeedRow> feeds = trade_feeds(),
                                           EngineTiming timing = {});

// The start table's entry.
core::Task start_orderflow(StartArgs args);

}  // namespace vorlan::orderflow
