#pragma once
// An unbounded many-sender, one-receiver channel. Sends never wait; each sender's
// messages arrive in the order sent.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vorlan::core {

namespace asio = boost::asio;

template <class T>
class UnboundedChannel {
  struct Shared {
    explicit Shared(asio::any_io_executor ex) : wake(std::move(ex), 1) {}
    std::mutex mu;
    std::deque<T> queue;
    size_t senders = 0;
    bool receiver_gone = false;
    // Capacity one: a pending wake-up is enough, extra ones are dropped.
    asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    Sender(const Sender& o) : s_(o.s_) { add(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
      std::swap(s_, o.s_);
      return *this;
    }
    ~Sender() { release(); }

    // False when the receiver is gone; the message is then dropped.
    bool send(T msg) const {
      if (!s_) return false;
      {
        std::lock_guard lk(s_->mu);
        if (s_->receiver_gone) return false;
        s_->queue.push_back(std::move(msg));
      }
      s_->wake.try_send(boost::system::error_code{});
      return true;
    }

   private:
    friend class UnboundedChannel;
    explicit Sender(std::shared_ptr<Shared> s) : s_(std::move(s)) { add(); }
    void add() {
      if (!s_) return;
      std::lock_guard lk(s_->mu);
      ++s_->senders;
    }
    void release() {
      if (!s_) return;
      bool last;
      {
        std::lock_guard lk(s_->mu);
        last = --s_->senders == 0;
      }
      if (last) s_->wake.try_send(boost::system::error_code{});
      s_.reset();
    }
    std::shared_ptr<Shared> s_;
  };

  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
      if (!s_) return;
      std::lock_guard lk(s_->mu);
      s_->receiver_gone = true;
      s_->queue.clear();
    }

    // The next message, or none once every sender is gone and the queue is drained.
    asio::awaitable<std::optional<T>> receive() {
      for (;;) {
        if (auto m = try_receive()) co_return m;
        {
          std::lock_guard lk(s_->mu);
          if (s_->senders == 0 && s_->queue.empty()) co_return std::nullopt;
        }
        co_await s_->wake.async_receive(asio::use_awaitable);
      }
    }

    // Returns once a message waits or every sender is gone, and may return early. It takes
    // nothing from the queue, so losing a race (against a timer, say) loses no message.
    asio::awaitable<void> wait_ready() {
      {
        std::lock_guard lk(s_->mu);
        if (!s_->queue.empty() || s_->senders == 0) co_return;
      }
      co_await s_->wake.async_receive(asio::use_awaitable);
    }

    // Every sender gone and nothing left to take.
    bool closed() const {
      std::lock_guard lk(s_->mu);
      return s_->senders == 0 && s_->queue.empty();
    }

    std::optional<T> try_receive() {
      std::lock_guard lk(s_->mu);
      if (s_->queue.empty()) return std::nullopt;
      T m = std::move(s_->queue.front());
      s_->queue.pop_front();
      return m;
    }

   private:
    friend class UnboundedChannel;
    explicit Receiver(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    std::shared_ptr<Shared> s_;
  };

  // The receiver's executor is where its waits resume.
  static std::pair<Sender, Receiver> make(asio::any_io_executor ex) {
    auto s = std::make_shared<Shared>(std::move(ex));
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace vorlan::core
