/*
 * Checks a queue with many senders and one receiver, where receive() suspends until a message
 * comes and gives an empty result once the senders are gone and the queue is drained. Senders are
 * copied, one per thread, while the receiver is moved into the coroutine that reads it.
 */
#include "core/async.h"
#include "core/channel.h"
#include "core/runtime.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace vorlan::core {
namespace {

using Chan = UnboundedChannel<std::pair<int, int>>;

TEST(UnboundedChannel, keeps_each_senders_order_across_threads_and_closes_after_the_last_sender) {
  Runtime rt(2);
  auto [tx, rx] = Chan::make(rt.make_strand());
  constexpr int kSenders = 4, kEach = 20000;
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s)
    threads.emplace_back([tx = tx, s] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send({s, i}));
    });
  // Drops the test's own sender. While it lived, the channel would stay open and fut.get() would
  // never return.
  tx = Chan::Sender{};
  auto fut = asio::co_spawn(rt.make_strand(), [rx = std::move(rx)]() mutable -> asio::awaitable<std::vector<int>> {
    // Holds the next number expected from each sender, which at the end is also the count received
    // from it.
    std::vector<int> next(kSenders, 0);
    while (auto m = co_await rx.receive()) {
      EXPECT_EQ(m->second, next[m->first]) << "sender " << m->first;
      ++next[m->first];
    }
    co_return next;
  }, asio::use_future);
  for (auto& t : threads) t.join();
  auto counts = fut.get();  // returns only once every sender is gone and the queue drained
  for (int c : counts) EXPECT_EQ(c, kEach);
}

// A send succeeds while the receiver exists, even if nobody is reading. Copies made after its end
// fail as well.
TEST(UnboundedChannel, send_fails_quietly_once_the_receiver_is_gone) {
  asio::io_context io;
  auto [tx, rx] = Chan::make(io.get_executor());
  EXPECT_TRUE(tx.send({0, 0}));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send({0, 1}));
  auto copy = tx;
  EXPECT_FALSE(copy.send({1, 0}));
}

TEST(UnboundedChannel, receiver_waits_without_spinning_until_a_send) {
  Runtime rt(2);
  auto [tx, rx] = Chan::make(rt.make_strand());
  auto fut = asio::co_spawn(rt.make_strand(), [rx = std::move(rx)]() mutable -> asio::awaitable<int> {
    auto m = co_await rx.receive();
    co_return m ? m->second : -1;
  }, asio::use_future);
  // Still pending after 50 ms: the receiver neither returned early nor took the empty queue for a
  // closed one, which would give -1.
  EXPECT_EQ(fut.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  tx.send({0, 42});
  EXPECT_EQ(fut.get(), 42);
}

}  // namespace
}  // namespace vorlan::core
