/*
 * Runs HTTP requests from coroutines on a single background thread that owns a curl multi handle.
 * A send wraps the request in a Transfer and queues it; the network thread configures it, lets
 * curl drive it, and collects headers and body through callbacks. The result is then posted to the
 * caller's executor, where the coroutine resumes. Cancelling and freeing a client's share go
 * through the same queue, so these curl calls stay on one thread. Shared pointers keep the
 * transfer and its client's state alive until curl has let go of them.
 */
#include "net/http_client.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace vorlan::net {
namespace {

namespace asio = boost::asio;
using Result = std::expected<HttpResponse, std::string>;

// Applied to the first URL and to redirect targets alike, so a redirect cannot lead to another
// scheme such as file.
constexpr const char* kProtocols = "http,https";
// Idle connections kept per client (its share's cache); curl's default of four per
// transfer in the multi is small when only a few pollers are busy.
constexpr long kMaxIdleConnections = 32;

// Folds ASCII letters only, so the result does not depend on the locale.
bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Returns a view into the caller's text. Line ends are stripped only at the back, where a raw
// header line carries them.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::string request_error(std::string_view url, std::string_view detail) {
  return "error sending request for url (" + std::string(url) + "): " + std::string(detail);
}

// What a client shares with its transfers. Every curl call on `share` after create()
// happens on the network thread, so the share needs no lock callbacks.
struct ClientState {
  // Read from the network thread while transfers run, so it must stay unchanged once the client is
  // created.
  HttpClientOptions opts;
  CURLSH* share = nullptr;
  ~ClientState();
};

// One request from queue to completion. Curl is given raw pointers into this object (URL, body,
// error buffer, the object itself), so it must stay at one address and outlive the easy handle.
struct Transfer {
  std::shared_ptr<ClientState> client;
  HttpRequest req;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* connect_to = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  HttpResponse resp;
  int current_status = 0;  // of the response whose headers are arriving
  bool stopped_after_headers = false;
  // Posts the result to the caller's executor; set by the initiation, called once. The
  // posted function waits on `gate` before resuming the caller (see complete()).
  std::move_only_function<void(boost::system::error_code, Result, std::shared_ptr<std::mutex> gate)> finish;

  // Can be called twice, since each pointer is nulled after its release. The easy handle goes
  // first because it still refers to both lists.
  void release_curl() {
    if (easy) curl_easy_cleanup(easy);
    easy = nullptr;
    curl_slist_free_all(header_list);
    header_list = nullptr;
    curl_slist_free_all(connect_to);
    connect_to = nullptr;
  }
  ~Transfer() { release_curl(); }
};

// The one network thread of the process. Started on first use and never stopped:
// transfers may be in flight during static destruction.
class NetworkThread {
 public:
  static std::expected<NetworkThread*, std::string> instance() {
    // The static runs its initialiser once, even with concurrent first callers. A failure is kept
    // too: later calls return the same error and do not try again.
    static const std::expected<NetworkThread*, std::string> net = []() -> std::expected<NetworkThread*, std::string> {
      if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return std::unexpected("curl_global_init failed");
      CURLM* multi = curl_multi_init();
      if (!multi) return std::unexpected("curl_multi_init failed");
      curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
      auto* t = new NetworkThread(multi);
      std::thread([t] { t->run(); }).detach();
      return t;
    }();
    return net;
  }

  void add(std::shared_ptr<Transfer> t) { push({Command::add, std::move(t), nullptr}); }
  void cancel(std::shared_ptr<Transfer> t) { push({Command::cancel, std::move(t), nullptr}); }
  void release_share(CURLSH* share) { push({Command::release_share, nullptr, share}); }

 private:
  struct Command {
    enum Kind { add, cancel, release_share } kind;
    std::shared_ptr<Transfer> transfer;
    CURLSH* share;
  };

  explicit NetworkThread(CURLM* multi) : multi_(multi) {}

  // Callable from any thread, as curl_multi_wakeup is. A wakeup sent while the loop is not polling
  // makes its next poll return at once, so a command queued just after the swap does not wait out
  // the poll timeout.
  void push(Command c) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(c));
    }
    curl_multi_wakeup(multi_);
  }

  void run() {
    std::vector<Command> batch;
    for (;;) {
      {
        std::lock_guard lock(mu_);
        // Commands are taken out under the lock but handled without it. Handling one can drop the
        // last reference to a client, whose destructor calls push() and locks mu_ again; holding
        // the lock here would deadlock.
        batch.swap(queue_);
      }
      for (auto& c : batch) handle(c);
      batch.clear();
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        void* priv = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
        // The result code is passed by value because msg is no longer valid once done() removes
        // the handle from the multi.
        done(static_cast<Transfer*>(priv), msg->data.result);
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  void handle(Command& c) {
    switch (c.kind) {
      case Command::add: start(std::move(c.transfer)); break;
      case Command::cancel: {
        auto it = active_.find(c.transfer.get());
        if (it == active_.end()) break;  // already finished
        // The handle must leave the multi before complete() frees it.
        curl_multi_remove_handle(multi_, c.transfer->easy);
        complete(*c.transfer, asio::error::operation_aborted, std::unexpected("request cancelled"));
        active_.erase(it);
        break;
      }
      case Command::release_share:
        curl_share_cleanup(c.share);
        break;
    }
  }

  // Failures here are also reported through complete(), so the caller is resumed by a post just as
  // after a real transfer.
  void start(std::shared_ptr<Transfer> t) {
    if (auto ok = configure(*t); !ok) {
      complete(*t, {}, std::unexpected(request_error(t->req.url, ok.error())));
      return;
    }
    if (CURLMcode rc = curl_multi_add_handle(multi_, t->easy); rc != CURLM_OK) {
      complete(*t, {}, std::unexpected(request_error(t->req.url, curl_multi_strerror(rc))));
      return;
    }
    Transfer* key = t.get();
    // From here the map holds the owning reference; curl itself knows only the raw pointer stored
    // as CURLOPT_PRIVATE.
    active_.emplace(key, std::move(t));
  }

  void done(Transfer* raw, CURLcode rc) {
    auto it = active_.find(raw);
    if (it == active_.end()) return;
    std::shared_ptr<Transfer> t = std::move(it->second);
    active_.erase(it);
    curl_multi_remove_handle(multi_, t->easy);
    // Our own callbacks stop a transfer on purpose (head only, body cap); curl reports those as write errors.
    bool stopped_on_purpose = rc == CURLE_WRITE_ERROR && (t->stopped_after_headers || t->resp.body_truncated);
    if (rc == CURLE_OK || stopped_on_purpose) {
      long code = 0;
      // Has to be read before complete(), which frees the easy handle. After followed redirects
      // this is the status of the last response.
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      t->resp.status = static_cast<int>(code);
      if (t->stopped_after_headers) t->resp.body.clear();
      complete(*t, {}, std::move(t->resp));
      return;
    }
    // Picks the most specific text there is: a fixed one for timeouts, then curl's message for
    // this transfer, then the general text of the code.
    std::string detail;
    if (rc == CURLE_OPERATION_TIMEDOUT) detail = "operation timed out";
    else if (t->error[0] != '\0') detail = t->error;
    else detail = curl_easy_strerror(rc);
    complete(*t, {}, std::unexpected(request_error(t->req.url, detail)));
  }

  // The easy handle goes before the client: it is attached to the client's share.
  // Once the caller resumes it may destroy its io_context, so this thread must be done
  // with every copy of the caller's executor first: the posted completion waits on `gate`
  // until they are gone.
  static void complete(Transfer& t, boost::system::error_code ec, Result r) {
    t.release_curl();
    t.client.reset();
    auto gate = std::make_shared<std::mutex>();
    // Locals are destroyed in reverse order, so finish, with its copies of the handler and
    // executor, is gone before hold unlocks the gate. Declaring finish above hold would break
    // that.
    std::lock_guard hold(*gate);
    auto finish = std::move(t.finish);
    // A moved-from function object is left in an unspecified state, so it is emptied explicitly.
    t.finish = nullptr;
    if (finish) finish(ec, std::move(r), gate);
  }

  // Curl calls this once per complete header line, including the blank line that ends each header
  // block. Returning anything other than len makes curl abort the transfer.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t len = size * count;
    std::string_view raw(data, len);
    std::string_view line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);

    if (line.starts_with("HTTP/")) {  // a new response: interim, redirect or the final one
      // Drops the headers of an earlier response, so after a redirect only those of the last one
      // remain.
      t.resp.headers.clear();
      t.current_status = 0;
      auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        // In "HTTP/1.1 200 OK" the space is at index 8, so the three characters from index 9 are
        // "200". Without digits there the status stays 0.
        auto code = line.substr(sp + 1, 3);
        std::from_chars(code.data(), code.data() + code.size(), t.current_status);
      }
      return len;
    }
    if (line.empty()) {
      int s = t.current_status;
      if (s >= 100 && s < 200) return len;
      // Curl will go on to the next hop by itself, so a head-only request must not stop at this
      // response. With Redirects::none, or without a Location, the 3xx is the final answer.
      bool followed = t.client->opts.redirects == Redirects::follow && s >= 300 && s < 400 && s != 304 &&
                      t.resp.header("Location").has_value();
      if (followed) return len;
      if (t.req.head_only) {
        t.stopped_after_headers = true;
        return 0;  // aborts the transfer before the body
      }
      return len;
    }
    // A line that starts with a blank continues the previous header; it is joined to that value
    // with one space.
    if ((line.front() == ' ' || line.front() == '\t') && !t.resp.headers.empty()) {
      t.resp.headers.back().value += ' ';
      t.resp.headers.back().value += trim(line);
      return len;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    t.resp.headers.push_back({std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
    return len;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t len = size * count;
    if (t.req.head_only) {
      t.stopped_after_headers = true;
      return 0;
    }
    if (auto cap = t.client->opts.max_body_bytes) {
      // The stored body never exceeds the cap at this point, so room is at least 1. With a cap of
      // 10 and 8 bytes stored, room is 3: a chunk of 2 fits and gives exactly 10, while a chunk of
      // 3 or more fills up to 11 and marks the body truncated.
      size_t room = *cap + 1 - t.resp.body.size();
      if (len >= room) {
        // cap + 1 bytes tell the caller the body was larger than the cap; the rest is never read.
        t.resp.body.append(data, room);
        t.resp.body_truncated = true;
        return 0;
      }
    }
    t.resp.body.append(data, len);
    return len;
  }

  // Builds the easy handle from the client's options and the request. On an early error return,
  // whatever was already allocated belongs to the Transfer and is freed by release_curl().
  static std::expected<void, std::string> configure(Transfer& t) {
    const HttpClientOptions& o = t.client->opts;
    const HttpRequest& req = t.req;
    t.easy = curl_easy_init();
    if (!t.easy) return std::unexpected("curl_easy_init failed");
    CURL* e = t.easy;

    // Defaults go first, and one is skipped when the request has a header of the same name.
    // Repeated names within the request itself are all sent.
    for (const auto& list : {&o.default_headers, &req.headers}) {
      for (const Header& h : *list) {
        if (list == &o.default_headers &&
            std::ranges::any_of(req.headers, [&](const Header& r) { return iequals(r.name, h.name); }))
          continue;
        // "Name;" is curl's way to send a header with an empty value.
        std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        // On failure curl_slist_append returns null and leaves the old list intact, so header_list
        // is overwritten only after the check and can still be freed.
        curl_slist* next = curl_slist_append(t.header_list, line.c_str());
        if (!next) return std::unexpected("out of memory");
        t.header_list = next;
      }
    }
    // No 100-continue round trip before a body.
    if (std::ranges::none_of(req.headers, [](const Header& h) { return iequals(h.name, "Expect"); })) {
      // A name with a colon and nothing after it tells curl to leave out the header it would add
      // itself.
      curl_slist* next = curl_slist_append(t.header_list, "Expect:");
      if (!next) return std::unexpected("out of memory");
      t.header_list = next;
    }

    for (const std::string& entry : o.connect_to) {
      curl_slist* next = curl_slist_append(t.connect_to, entry.c_str());
      if (!next) return std::unexpected("out of memory");
      t.connect_to = next;
    }

    CURLcode rc = CURLE_OK;
    // Keeps the first error and skips every later option, so one check at the end is enough.
    // curl_easy_setopt is variadic and converts nothing: numbers must be passed as long (or
    // curl_off_t for the LARGE options), hence the L suffixes and casts.
    auto set = [&](CURLoption opt, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(e, opt, value);
    };
    set(CURLOPT_URL, req.url.c_str());
    set(CURLOPT_PRIVATE, static_cast<void*>(&t));
    set(CURLOPT_ERRORBUFFER, t.error);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SHARE, t.client->share);
    set(CURLOPT_PROTOCOLS_STR, kProtocols);
    set(CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeout.count()));
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's CONNECT answer is not the response
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!o.ca_file.empty()) {
      set(CURLOPT_CAINFO, o.ca_file.c_str());
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));  // exactly this bundle, not the system folder too
    }
    if (!o.user_agent.empty()) set(CURLOPT_USERAGENT, o.user_agent.c_str());
    if (o.redirects == Redirects::follow) {
      set(CURLOPT_FOLLOWLOCATION, 1L);
      set(CURLOPT_MAXREDIRS, o.max_redirects);
    }
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    set(CURLOPT_HTTPHEADER, t.header_list);
    if (t.connect_to) set(CURLOPT_CONNECT_TO, t.connect_to);

    if (req.method == "GET") {
      set(CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else {
      // Setting POSTFIELDS turns the request into a POST, and CUSTOMREQUEST then puts the real
      // method name on it. A DELETE without a body sets no post fields at all. The explicit size
      // lets bodies contain zero bytes, and curl does not copy the body, which therefore has to
      // stay in req.
      if (req.method == "POST") set(CURLOPT_POST, 1L);
      else set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
      // PUT and PATCH carry a Content-Length even when empty, as POST does.
      if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || !req.body.empty()) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        set(CURLOPT_POSTFIELDS, req.body.c_str());
      }
    }
    if (rc != CURLE_OK) return std::unexpected(curl_easy_strerror(rc));
    return {};
  }

  // Other threads may use it only for curl_multi_wakeup; the remaining calls belong to the network
  // thread.
  CURLM* multi_;
  // Guards queue_ and nothing else.
  std::mutex mu_;
  std::vector<Command> queue_;
  std::unordered_map<Transfer*, std::shared_ptr<Transfer>> active_;  // network thread only
};

// May run on whichever thread drops the last reference, so the share is handed to the network
// thread and not freed here. Each transfer frees its easy handle before letting go of the client,
// so no handle is still attached to the share by then.
ClientState::~ClientState() {
  if (!share) return;
  if (auto net = NetworkThread::instance()) (*net)->release_share(share);
}

// Stops the transfer when the awaiting task is cancelled.
struct CancelTransfer {
  // Weak, so a handler left in the slot does not keep a finished transfer alive; a late cancel
  // then finds nothing or is ignored by the network thread.
  std::weak_ptr<Transfer> transfer;
  NetworkThread* net;
  void operator()(asio::cancellation_type type) {
    // All three kinds have the same effect, since a transfer can only be stopped as a whole.
    constexpr auto honoured =
        asio::cancellation_type::terminal | asio::cancellation_type::partial | asio::cancellation_type::total;
    if ((type & honoured) == asio::cancellation_type::none) return;
    if (auto t = transfer.lock()) net->cancel(std::move(t));
  }
};

// Adapts the queue to an Asio operation. The error code is set only for cancellation; other
// failures travel inside Result, so with use_awaitable only cancellation throws.
template <class Token>
auto async_transfer(NetworkThread* net, std::shared_ptr<Transfer> t, Token&& token) {
  auto init = [net, t = std::move(t)](auto handler) mutable {
    auto slot = asio::get_associated_cancellation_slot(handler);
    // Keeps the caller's context running while curl works; completions go back to its executor.
    auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    t->finish = [h = std::move(handler), work, slot](boost::system::error_code ec, Result r,
                                                     std::shared_ptr<std::mutex> gate) mutable {
      asio::post(work, [h = std::move(h), slot, ec, r = std::move(r), gate = std::move(gate)]() mutable {
        { std::lock_guard wait(*gate); }
        // Removes the cancel handler before the caller resumes, because its next operation may use
        // the same slot.
        slot.clear();
        std::move(h)(ec, std::move(r));
      });
    };
    // Must come before add(): once queued, the transfer can complete on another thread, and its
    // completion clears this slot.
    if (slot.is_connected()) slot.template emplace<CancelTransfer>(std::weak_ptr<Transfer>(t), net);
    net->add(std::move(t));
  };
  return asio::async_initiate<Token, void(boost::system::error_code, Result)>(std::move(init), token);
}

}  // namespace

// The view points into this response and is valid only while its headers are unchanged.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const Header& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

struct HttpClient::Impl : ClientState {};

// Setting up the share on the calling thread is fine because no transfer uses it yet. If an option
// fails, dropping impl releases the share through the network thread.
std::expected<HttpClient, std::string> HttpClient::create(HttpClientOptions opts) {
  auto net = NetworkThread::instance();
  if (!net) return std::unexpected(net.error());
  auto impl = std::make_shared<Impl>();
  impl->opts = std::move(opts);
  impl->share = curl_share_init();
  if (!impl->share) return std::unexpected("curl_share_init failed");
  // Transfers of one client reuse each other's connections, DNS answers and TLS sessions; each
  // client has its own share, so nothing of this passes between clients.
  for (curl_lock_data d : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (CURLSHcode rc = curl_share_setopt(impl->share, CURLSHOPT_SHARE, d); rc != CURLSHE_OK)
      return std::unexpected(curl_share_strerror(rc));
  }
  return HttpClient(std::move(impl));
}

HttpClient::HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

// Must not be called on a moved-from client, whose impl_ is null.
const HttpClientOptions& HttpClient::options() const { return impl_->opts; }

// The awaitable is lazy: impl_ is read only when it is awaited, so the client has to exist until
// then. The instance can be dereferenced unchecked because create() has already obtained it.
asio::awaitable<std::expected<HttpResponse, std::string>> HttpClient::send(HttpRequest req) {
  auto t = std::make_shared<Transfer>();
  t->client = impl_;  // the client may go away while its transfers finish
  t->req = std::move(req);
  co_return co_await async_transfer(*NetworkThread::instance(), std::move(t), asio::use_awaitable);
}

}  // namespace vorlan::net
