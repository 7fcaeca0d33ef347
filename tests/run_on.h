#pragma once
// Runs one awaitable on a fresh strand of `rt` and waits for its result on the calling thread.
#include "core/runtime.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <utility>

namespace vorlan {

template <class T>
T run_on(core::Runtime& rt, boost::asio::awaitable<T> op) {
  return boost::asio::co_spawn(rt.make_strand(), std::move(op), boost::asio::use_future).get();
}

}  // namespace vorlan
