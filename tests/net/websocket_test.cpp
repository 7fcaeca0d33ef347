/*
 * Runs a coroutine WebSocket client against a scripted fake server and compares what each side
 * saw. A test sets the server's script or fault first, then blocks in run() while a client
 * coroutine connects, reads, sends and closes. The client's results come back as strings or a
 * Transcript, so one comparison covers kinds, payloads, order and error texts. Afterwards the test
 * asks the server for the request headers, frames and texts it recorded. Session tests run over
 * both plain and TLS transports; the later ones cover connecting, certificate checks, concurrent
 * writes, size limits, cancellation and closing.
 */
#include "net/websocket.h"

#include "core/async.h"
#include "core/files.h"
#include "core/runtime.h"
#include "fakes/fake_ws_server.h"
#include "fakes/test_ca.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using vorlan::net::kWsMaxPendingControl;
using vorlan::net::WebSocket;
using vorlan::net::WsMessage;
using vorlan::net::WsOptions;
using vorlan::testing::FakeFrame;
using vorlan::testing::FakeWsConnection;
using vorlan::testing::FakeWsOptions;
using vorlan::testing::FakeWsServer;
using vorlan::testing::WsFault;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs a coroutine on a strand of a fresh run time, as the app's tasks run.
template <class T>
T run(asio::awaitable<T> task) {
  // The run time lives for this one call, so no thread or timer is carried over to the next call.
  // get() holds the test thread until the task ends and rethrows its exception; only then is rt
  // destroyed.
  vorlan::core::Runtime rt(2);
  auto result = asio::co_spawn(rt.make_strand(), std::move(task), asio::use_future);
  return result.get();
}

WsOptions options(std::chrono::milliseconds connect_timeout = 5s) {
  WsOptions o;
  o.connect_timeout = connect_timeout;
  o.ca_file = vorlan::testing::test_ca().ca_file.string();
  return o;
}

// Flattens a message to "kind:payload" so that a whole exchange compares as a list of strings. A
// close also carries its code, for example "close:4001:maintenance".
std::string describe(const WsMessage& m) {
  switch (m.kind) {
    case WsMessage::Kind::text: return "text:" + m.data;
    case WsMessage::Kind::binary: return "binary:" + m.data;
    case WsMessage::Kind::ping: return "ping:" + m.data;
    case WsMessage::Kind::pong: return "pong:" + m.data;
    case WsMessage::Kind::close: return "close:" + std::to_string(m.close_code) + ":" + m.data;
  }
  // Reached only if kind holds a value outside the enumerators.
  return "?";
}

// What a client saw: the connect error, or the messages up to the first read error.
struct Transcript {
  // When this is set, read_all has returned at once and the other fields are empty.
  std::optional<std::string> connect_error;
  std::vector<std::string> messages;
  // Stays empty when reading stopped because the message limit was reached.
  std::optional<std::string> read_error;
  std::optional<std::string> send_error;  // a send tried after the last read
};

// Connects, reads until max_messages or the first read error, then tries one send and closes. A
// limit of 0 tests connecting alone. The URL and options are taken by value because the coroutine
// frame must own them across suspensions.
asio::awaitable<Transcript> read_all(std::string url, WsOptions opts, size_t max_messages) {
  Transcript t;
  auto ws = co_await WebSocket::connect(url, opts);
  if (!ws) {
    t.connect_error = ws.error();
    co_return t;
  }
  while (t.messages.size() < max_messages) {
    auto m = co_await ws->read();
    if (!m) {
      t.read_error = m.error();
      break;
    }
    // describe() copies the payload, so it has to run before the storage is moved into recycle()
    // below.
    t.messages.push_back(describe(*m));
    // As the venues' readers do: the next message lands in this one's storage.
    ws->recycle(std::move(m->data));
  }
  // Tried even after a read error, to show whether a dead connection also refuses writes. On a
  // live connection the server receives the text "after".
  auto sent = co_await ws->send_text("after");
  if (!sent) t.send_error = sent.error();
  co_await ws->close();
  co_return t;
}

// A self-signed certificate for "elsewhere.invalid" only: trusted, yet wrong for 127.0.0.1.
struct MisnamedCert {
  // The directory holds both files and is removed with the object. For the static in
  // misnamed_cert() that is at process exit, so the paths stay usable for the whole run.
  std::filesystem::path dir, cert_file, key_file;
  ~MisnamedCert() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Runs one of OpenSSL's PEM writers into a memory BIO and returns the text. The callback is a
// plain function pointer, so callers pass lambdas without captures and hand the object over as
// void*.
std::string pem(int (*write)(BIO*, void*), void* object) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio, object);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own buffer, so the bytes are copied out before BIO_free releases
  // it.
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

// Builds the certificate on the first call and returns the same one afterwards. It is signed with
// its own key, so a client given this file as its CA accepts the chain and can fail only on the
// name.
const MisnamedCert& misnamed_cert() {
  static const MisnamedCert made = [] {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // X.509 versions count from zero: 2 means v3, the version that allows the extensions added
    // below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 77);
    // Valid from one hour ago until 24 hours from now, in seconds, so that an expiry error cannot
    // hide the name mismatch.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("elsewhere.invalid"),
                               -1, -1, 0);
    // The issuer equals the subject, which makes the certificate self-issued.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as both issuer and subject, in line with its self-signing;
    // extensions that refer to either would be built from it.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                              std::pair{NID_subject_alt_name, "DNS:elsewhere.invalid"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      // X509_add_ext appends a copy (-1 means at the end), so ext remains ours and is freed on the
      // next line.
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    // The signature covers the fields and extensions set above, so signing comes after them; a
    // later change would invalidate it.
    X509_sign(cert, key, EVP_sha256());
    MisnamedCert out;
    // The process id keeps test processes running at the same time from sharing, or deleting, each
    // other's directory.
    out.dir = std::filesystem::temp_directory_path() / ("vorlan-ws-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(out.dir);
    out.cert_file = out.dir / "cert.pem";
    out.key_file = out.dir / "key.pem";
    auto cert_pem = pem([](BIO* b, void* o) { return PEM_write_bio_X509(b, static_cast<X509*>(o)); }, cert);
    auto key_pem = pem(
        [](BIO* b, void* o) {
          return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(o), nullptr, nullptr, 0, nullptr, nullptr);
        },
        key);
    // Both objects are now serialised into strings, so they can be released before the files are
    // written.
    X509_free(cert);
    EVP_PKEY_free(key);
    // The key file is readable by its owner alone. On a failed write the exception unwinds out,
    // whose destructor removes the directory, and the next call would build the certificate again.
    if (!vorlan::core::write_file_atomic(out.cert_file, cert_pem) ||
        !vorlan::core::write_file_atomic(out.key_file, key_pem, {.mode = 0600}))
      throw std::runtime_error("cannot write the misnamed certificate");
    return out;
  }();
  return made;
}

// --- sessions, over ws:// and wss:// ---

class WebSocketSession : public ::testing::TestWithParam<bool> {
 protected:
  // The test parameter chooses TLS, so each session test runs twice, with a fresh server each
  // time.
  FakeWsServer srv{FakeWsOptions{.tls = GetParam()}};
};

// The lambda names the two runs, so a failure reads as ".../ws" or ".../wss" instead of an index.
INSTANTIATE_TEST_SUITE_P(Transport, WebSocketSession, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "wss" : "ws"; });

TEST_P(WebSocketSession, exchanges_text_both_ways_with_target_and_headers_and_closes_cleanly) {
  // Echoes until read_text gives nothing, at the client's close or after 5s, or until a send
  // fails. The script is set before the client connects, because the connection runs it.
  srv.on_connection([](FakeWsConnection& c) {
    while (auto text = c.read_text(5s))
      if (!c.send_text("echo:" + *text)) break;
  });
  auto opts = options();
  opts.headers = {{"X-Vorlan-Probe", "42"}};
  opts.user_agent = "vorlan-test/1";
  // The closure is a temporary that lives until the end of this full expression. run() blocks
  // inside that expression, so the references captured by the coroutine stay valid throughout.
  auto echoed = run([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto ws = co_await WebSocket::connect(srv.url("/ws?x=1"), opts);
    if (!ws) {
      out.push_back("connect: " + ws.error());
      co_return out;
    }
    const std::vector<std::string> texts = {"hello", "wörld {\"a\":1}"};
    for (const auto& text : texts) {
      // Send and read alternate, so each echo is matched to its own text; an error goes into the
      // list and shows up in the comparison.
      auto sent = co_await ws->send_text(text);
      if (!sent) out.push_back("send: " + sent.error());
      auto m = co_await ws->read();
      out.push_back(m ? describe(*m) : "read: " + m.error());
    }
    co_await ws->close();
    co_return out;
  }());
  EXPECT_THAT(echoed, ElementsAre("text:echo:hello", "text:echo:wörld {\"a\":1}"));
  EXPECT_THAT(srv.received(), ElementsAre("hello", "wörld {\"a\":1}"));
  auto c = srv.wait_connection(1, 5s);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->target(), "/ws?x=1");
  EXPECT_EQ(c->header("X-Vorlan-Probe"), "42");
  EXPECT_EQ(c->header("User-Agent"), "vorlan-test/1");
  // Closing cleanly means that the server really receives a close frame, here with 1000, the
  // normal closure code.
  auto close = c->next_frame(FakeFrame::Kind::close, 5s);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->close_code, 1000);
}

TEST_P(WebSocketSession, hands_out_whole_messages) {
  // The explicit length is needed because the first byte is zero and would otherwise end the
  // string.
  const std::string bytes("\x00\x01\xfe\xff", 4);
  struct Row {
    const char* name;
    std::function<void(FakeWsConnection&)> play;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"binary frame", [&](FakeWsConnection& c) { c.send_binary(bytes); }, {"binary:" + bytes}},
      {"empty text", [](FakeWsConnection& c) { c.send_text(""); }, {"text:"}},
      {"fragmented text",
       [](FakeWsConnection& c) {
         // Opcode 0x1 opens a text message and 0x0 continues it; only the last frame has the final
         // flag. "frag", "men" and "ted" must come out as one message.
         c.send_raw(FakeWsConnection::frame(0x1, "frag", false) + FakeWsConnection::frame(0x0, "men", false) +
                    FakeWsConnection::frame(0x0, "ted", true));
       },
       {"text:fragmented"}},
      {"ping between fragments",
       [](FakeWsConnection& c) {
         // A control frame may stand between the fragments of a message. The ping is complete at
         // once while the binary message waits for "b", so "ping:mid" is handed out first.
         c.send_raw(FakeWsConnection::frame(0x2, "a", false) + FakeWsConnection::frame(0x9, "mid") +
                    FakeWsConnection::frame(0x0, "b", true));
       },
       {"ping:mid", "binary:ab"}},
      {"64 KiB text", [](FakeWsConnection& c) { c.send_text(std::string(65536, 'x')); },
       {"text:" + std::string(65536, 'x')}},
      {"a short message after a long one, in its storage",
       [](FakeWsConnection& c) {
         // read_all recycles each message's storage, so the 5-byte text is read into a buffer that
         // held 5000 bytes. Leftover bytes or a stale length would show in the comparison.
         c.send_text(std::string(5000, 'x'));
         c.send_text("short");
         c.send_binary(std::string(3000, 'y'));
       },
       {"text:" + std::string(5000, 'x'), "text:short", "binary:" + std::string(3000, 'y')}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    srv.on_connection(row.play);
    // The limit equals the number of expected messages, so reading stops there and never waits for
    // one more.
    auto t = run(read_all(srv.url(), options(), row.expected.size()));
    EXPECT_EQ(t.connect_error, std::nullopt);
    EXPECT_EQ(t.messages, row.expected);
  }
}

TEST_P(WebSocketSession, pings_are_answered_with_the_same_payload_and_handed_out_in_order) {
  srv.on_connection([](FakeWsConnection& c) {
    c.send_ping("p1");
    c.send_ping("p2");
    c.send_text("data");
    // The script waits for the client's own ping before it sends the last text, which places the
    // pong for "c1" ahead of "after-ping".
    if (c.next_frame(FakeFrame::Kind::ping, 5s)) c.send_text("after-ping");
  });
  auto seen = run([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto ws = co_await WebSocket::connect(srv.url(), options());
    if (!ws) co_return std::vector<std::string>{"connect: " + ws.error()};
    for (int i = 0; i < 5; ++i) {
      // Three reads have taken p1, p2 and the data by now, so the ping goes out before the fourth
      // read, and the last two reads return its pong and the final text.
      if (i == 3) co_await ws->send_ping("c1");
      auto m = co_await ws->read();
      out.push_back(m ? describe(*m) : "read: " + m.error());
    }
    co_await ws->close();
    co_return out;
  }());
  // A pong is handed out with the next data message, ahead of it.
  EXPECT_THAT(seen, ElementsAre("ping:p1", "ping:p2", "text:data", "pong:c1", "text:after-ping"));
  auto c = srv.wait_connection(1, 5s);
  ASSERT_TRUE(c);
  // Successive calls step through the pongs, so this pair checks the order of the answers as well
  // as their payloads.
  auto pong1 = c->next_frame(FakeFrame::Kind::pong, 5s);
  auto pong2 = c->next_frame(FakeFrame::Kind::pong, 5s);
  ASSERT_TRUE(pong1 && pong2);
  EXPECT_EQ(pong1->data, "p1");
  EXPECT_EQ(pong2->data, "p2");
}

TEST_P(WebSocketSession, a_peer_that_only_pings_is_heard_at_each_ping) {
  srv.on_connection([](FakeWsConnection& c) {
    for (int i = 0; i < 3; ++i) {
      c.send_ping("p" + std::to_string(i));
      std::this_thread::sleep_for(100ms);
    }
    // Keeps the connection open until the client closes, so that no read can end because the
    // server went away.
    c.next_frame(FakeFrame::Kind::close, 5s);
  });
  auto seen = run([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto ws = co_await WebSocket::connect(srv.url(), options());
    if (!ws) co_return std::vector<std::string>{"connect: " + ws.error()};
    for (int i = 0; i < 3; ++i) {
      // No data message comes: each read must end with the ping itself.
      auto m = co_await vorlan::core::with_timeout<WsMessage>(2s, ws->read());
      out.push_back(m ? describe(*m) : "read: " + m.error());
    }
    co_await ws->close();
    co_return out;
  }());
  EXPECT_THAT(seen, ElementsAre("ping:p0", "ping:p1", "ping:p2"));
}

TEST_P(WebSocketSession, pings_nobody_reads_keep_only_the_newest_waiting) {
  constexpr int kPings = 100;
  srv.on_connection([](FakeWsConnection& c) {
    for (int i = 0; i < kPings; ++i) c.send_ping("p" + std::to_string(i));
    // The data goes out only after all 100 pongs have come back, so the client must answer pings
    // even while nobody reads.
    for (int i = 0; i < kPings; ++i)
      if (!c.next_frame(FakeFrame::Kind::pong, 5s)) return;
    c.send_text("data");
  });
  auto seen = run([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto ws = co_await WebSocket::connect(srv.url(), options());
    if (!ws) co_return std::vector<std::string>{"connect: " + ws.error()};
    auto first = co_await ws->read();
    out.push_back(first ? describe(*first) : "read: " + first.error());
    // Not reading while the rest of the pings arrive and are answered.
    asio::steady_timer pause(co_await asio::this_coro::executor);
    auto c = srv.wait_connection(1, 5s);
    // Polls for at most 500 times 10ms, about 5s, until the server has recorded 100 frames, which
    // is one pong for each ping.
    for (int i = 0; i < 500 && c && c->frames().size() < static_cast<size_t>(kPings); ++i) {
      pause.expires_after(10ms);
      co_await pause.async_wait(asio::use_awaitable);
    }
    // Drains what was kept, up to the data message or an error. The bound of 200 entries ends the
    // loop even if neither comes.
    while (out.size() < 2 * kPings && !out.back().starts_with("text:") && !out.back().starts_with("read:")) {
      auto m = co_await vorlan::core::with_timeout<WsMessage>(5s, ws->read());
      out.push_back(m ? describe(*m) : "read: " + m.error());
    }
    co_await ws->close();
    co_return out;
  }());
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back(), "text:data");
  // The 2 stands for the first read and the final text; between them at most kWsMaxPendingControl
  // control messages may have been kept.
  EXPECT_LE(seen.size(), 2 + kWsMaxPendingControl);
  // The entry just before the text must be the last ping sent, "ping:p99", so it is the older ones
  // that were dropped.
  EXPECT_EQ(seen[seen.size() - 2], "ping:p" + std::to_string(kPings - 1)) << "the newest are kept";
}

TEST_P(WebSocketSession, server_close_frame_arrives_once_then_the_connection_is_dead) {
  srv.on_connection([](FakeWsConnection& c) {
    c.send_text("last words");
    c.close(4001, "maintenance");
  });
  // The limit of 5 is above the two messages expected, so the loop has to end with a read error. A
  // close handed out twice would appear as a third message.
  auto t = run(read_all(srv.url(), options(), 5));
  EXPECT_THAT(t.messages, ElementsAre("text:last words", "close:4001:maintenance"));
  EXPECT_TRUE(t.read_error);
  EXPECT_TRUE(t.send_error);
}

TEST_P(WebSocketSession, close_frame_is_handed_on_while_the_peer_holds_the_connection_open) {
  // The server sends its close and keeps TCP up until the client has reported the close.
  std::mutex mu;
  // The server's script and the client coroutine run on different threads; mu guards the flags and
  // the answer that they share.
  std::condition_variable cv;
  bool client_saw_close = false;
  bool held_until_seen = false;
  bool script_done = false;
  std::optional<FakeFrame> answer;
  srv.on_connection([&](FakeWsConnection& c) {
    // Set before the close is sent, so that the connection is already marked to stay open when the
    // client reacts.
    c.hold_after_close(true);
    c.send_text("last words");
    c.send_close(4001, "maintenance");
    {
      // The scope releases the mutex before the wait for the client's close frame. held_until_seen
      // becomes false if the client has not reported the close within 10s.
      std::unique_lock lock(mu);
      held_until_seen = cv.wait_for(lock, 10s, [&] { return client_saw_close; });
    }
    auto echoed = c.next_frame(FakeFrame::Kind::close, 5s);
    // Ending the TCP connection here, after the answer was awaited, lets the client's next read
    // finish with an error.
    c.drop();
    {
      std::lock_guard lock(mu);
      answer = echoed;
      script_done = true;
    }
    cv.notify_all();
  });
  auto t = run([&]() -> asio::awaitable<Transcript> {
    Transcript t;
    auto ws = co_await WebSocket::connect(srv.url(), options());
    if (!ws) {
      t.connect_error = ws.error();
      co_return t;
    }
    for (;;) {
      auto m = co_await ws->read();
      if (!m) {
        t.read_error = m.error();
        break;
      }
      t.messages.push_back(describe(*m));
      // Reading goes on after the close as well; the loop ends only when a read fails.
      if (m->kind != WsMessage::Kind::close) continue;
      {
        // The lock is dropped before the coroutine can suspend again, since a mutex must be
        // unlocked by the thread that locked it and the coroutine may resume on another.
        std::lock_guard lock(mu);
        client_saw_close = true;
      }
      cv.notify_all();
    }
    auto sent = co_await ws->send_text("after");
    if (!sent) t.send_error = sent.error();
    co_return t;
  }());
  EXPECT_FALSE(t.connect_error);
  EXPECT_THAT(t.messages, ElementsAre("text:last words", "close:4001:maintenance"));
  EXPECT_EQ(t.read_error, "stream closed");
  EXPECT_EQ(t.send_error, "stream closed");
  std::unique_lock lock(mu);
  // The script uses this function's locals, so the test waits for it to finish. Its own waits add
  // up to at most 15s (10s and 5s), within the 20s allowed here.
  ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return script_done; })) << "the server's script ran its course";
  EXPECT_TRUE(held_until_seen) << "the close came only with the end of the TCP connection";
  ASSERT_TRUE(answer) << "the client answers the close";
  // The client's answer repeats the code it was sent.
  EXPECT_EQ(answer->close_code, 4001);
}

TEST_P(WebSocketSession, tcp_drop_without_close_frame_is_a_read_error) {
  srv.on_connection([](FakeWsConnection& c) {
    c.send_text("last");
    c.drop();
  });
  auto t = run(read_all(srv.url(), options(), 5));
  // A lost connection yields no close message: the text is followed directly by the read error.
  EXPECT_THAT(t.messages, ElementsAre("text:last"));
  ASSERT_TRUE(t.read_error);
  EXPECT_EQ(*t.read_error, "stream closed");
}

// --- connecting ---

TEST(WebSocketConnect, request_target_is_path_and_query_and_no_user_agent_unless_given) {
  // A missing path becomes "/", with or without a query, and the percent escape in "%20y" is sent
  // on undecoded.
  const std::pair<const char*, const char*> rows[] = {{"", "/"}, {"?a=b", "/?a=b"}, {"/p/q?x=%20y", "/p/q?x=%20y"}};
  FakeWsServer srv;
  size_t n = 0;
  for (auto [suffix, target] : rows) {
    SCOPED_TRACE(suffix);
    auto t = run(read_all(srv.url(suffix), options(), 0));
    EXPECT_EQ(t.connect_error, std::nullopt);
    // One server handles all rows, so the growing count, starting at 1, selects the connection
    // that this row made.
    auto c = srv.wait_connection(++n, 5s);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->target(), target);
    EXPECT_EQ(c->header("User-Agent"), std::nullopt);
  }
}

TEST(WebSocketConnect, refused_connect_fails_with_the_client_text) {
  FakeWsServer srv({.fault = WsFault::refuse});
  auto t = run(read_all(srv.url(), options(), 1));
  ASSERT_TRUE(t.connect_error);
  EXPECT_THAT(*t.connect_error, StartsWith("websocket connect failed: "));
  EXPECT_THAT(*t.connect_error, HasSubstr("refused"));
}

TEST(WebSocketConnect, refused_then_accepted_again_on_the_same_url) {
  FakeWsServer srv;
  srv.on_connection([](FakeWsConnection& c) { c.send_text("back"); });
  // Taken before the fault is set, because both attempts have to use the same address.
  const auto url = srv.url();
  srv.set_fault(WsFault::refuse);
  auto refused = run(read_all(url, options(), 1));
  srv.set_fault(WsFault::none);
  auto accepted = run(read_all(url, options(), 1));
  ASSERT_TRUE(refused.connect_error);
  EXPECT_THAT(*refused.connect_error, HasSubstr("refused"));
  EXPECT_THAT(accepted.messages, ElementsAre("text:back"));
  // The refused attempt is not counted as a connection; only the accepted one is.
  EXPECT_EQ(srv.connection_count(), 1u);
}

// One connect deadline covers the TCP connection, the TLS handshake and the upgrade. Whichever
// stage stalls, the error text is the same.
TEST(WebSocketConnect, stalled_peers_hit_the_one_deadline) {
  struct Row {
    const char* name;
    bool tls;
    WsFault fault;
    std::chrono::milliseconds upgrade_delay;
  };
  const Row rows[] = {
      {"accepts and stays silent", false, WsFault::silent, 0ms},
      {"accepts and stays silent, wss", true, WsFault::silent, 0ms},
      {"stalls the TLS handshake", true, WsFault::stall_tls_handshake, 0ms},
      {"stalls the upgrade", false, WsFault::stall_upgrade, 0ms},
      {"stalls the upgrade after TLS", true, WsFault::stall_upgrade, 0ms},
      {"answers the upgrade too late", false, WsFault::none, 5000ms},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWsServer srv({.tls = row.tls, .fault = row.fault, .upgrade_delay = row.upgrade_delay});
    // Long enough for a busy machine to reach the fault before the deadline.
    auto t = run(read_all(srv.url(), options(1s), 1));
    EXPECT_EQ(t.connect_error, "connection timed out");
    // The fault was reached, not a refusal: the late upgrade is over only after its delay.
    EXPECT_TRUE(srv.wait_connection(1, row.upgrade_delay + 5s));
  }
}

// Counterpart to the stalled peers: a delay of 100ms against a deadline of 5s must not fail the
// connection.
TEST(WebSocketConnect, slow_upgrade_inside_the_deadline_connects) {
  FakeWsServer srv({.upgrade_delay = 100ms});
  srv.on_connection([](FakeWsConnection& c) { c.send_text("hi"); });
  auto t = run(read_all(srv.url(), options(5s), 1));
  EXPECT_EQ(t.connect_error, std::nullopt);
  EXPECT_THAT(t.messages, ElementsAre("text:hi"));
}

TEST(WebSocketConnect, broken_upgrades_fail_without_a_message) {
  const std::pair<WsFault, const char*> rows[] = {
      {WsFault::reject_upgrade, "403"},
      {WsFault::close_after_upgrade, ""},
      {WsFault::garbage_after_upgrade, ""},
  };
  for (auto [fault, detail] : rows) {
    SCOPED_TRACE(static_cast<int>(fault));
    FakeWsServer srv({.fault = fault});
    auto t = run(read_all(srv.url(), options(), 1));
    EXPECT_TRUE(t.messages.empty());
    // A rejected upgrade fails in connect, while trouble just after the upgrade may show only at
    // the first read, so whichever error is set is taken.
    std::string error = t.connect_error ? *t.connect_error : t.read_error.value_or("");
    EXPECT_FALSE(error.empty());
    EXPECT_THAT(error, HasSubstr(detail));
  }
}

// No server is started here: the errors have to come from the URL itself.
TEST(WebSocketConnect, rejects_urls_it_cannot_use) {
  const std::pair<const char*, const char*> rows[] = {
      {"http://127.0.0.1:9/", "unsupported scheme"},
      {"not a url", "bad URL"},
      {"ws://:9/", "no host"},
  };
  for (auto [url, detail] : rows) {
    SCOPED_TRACE(url);
    auto t = run(read_all(url, options(), 1));
    ASSERT_TRUE(t.connect_error);
    EXPECT_THAT(*t.connect_error, StartsWith("websocket connect failed: "));
    EXPECT_THAT(*t.connect_error, HasSubstr(detail));
  }
}

TEST(WebSocketTls, refuses_peers_it_cannot_verify) {
  struct Row {
    const char* name;
    FakeWsOptions server;
    // The CA file that the client is told to trust, which replaces the test CA from options().
    std::string trusted;
    const char* detail;
  };
  const auto& misnamed = misnamed_cert();
  const Row rows[] = {
      {"signed by another CA", {.tls = true}, vorlan::testing::other_ca().ca_file.string(), "local issuer"},
      {"test CA not in the system store", {.tls = true}, "", "local issuer"},
      {"certificate for another name",
       {.tls = true, .cert_file = misnamed.cert_file, .key_file = misnamed.key_file},
       misnamed.cert_file.string(),
       "IP address mismatch"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWsServer srv(row.server);
    auto opts = options();
    opts.ca_file = row.trusted;
    auto t = run(read_all(srv.url(), opts, 1));
    ASSERT_TRUE(t.connect_error);
    // The three checks go from general to specific: the client's prefix, the verification failure,
    // then the OpenSSL reason that tells the rows apart.
    EXPECT_THAT(*t.connect_error, StartsWith("websocket connect failed: "));
    EXPECT_THAT(*t.connect_error, HasSubstr("certificate verify failed"));
    EXPECT_THAT(*t.connect_error, HasSubstr(row.detail));
  }
}

// --- writes, limits, cancellation, close ---

asio::awaitable<void> send_numbered(std::shared_ptr<WebSocket> ws, std::string prefix, int count, size_t pad,
                                    std::shared_ptr<int> failures) {
  // Builds texts such as "b3" followed by pad dots; the number shows the order and the dots give
  // the size. The shared pointers are held by value because the coroutine runs detached and keeps
  // the socket and the counter alive itself.
  for (int i = 0; i < count; ++i) {
    auto sent = co_await ws->send_text(prefix + std::to_string(i) + std::string(pad, '.'));
    if (!sent) ++*failures;
  }
}

// Sends k0, k1 and so on through the same socket as the text senders, so that control frames
// compete with large texts.
asio::awaitable<void> send_pings(std::shared_ptr<WebSocket> ws, int count, std::shared_ptr<int> failures) {
  for (int i = 0; i < count; ++i) {
    auto sent = co_await ws->send_ping("k" + std::to_string(i));
    if (!sent) ++*failures;
  }
}

// Picks one sender's texts by their first character and cuts the padding: "b3...." becomes "b3". A
// text without a dot is kept whole, as find() then returns npos.
std::vector<std::string> with_prefix(const std::vector<std::string>& all, char prefix) {
  std::vector<std::string> out;
  for (const auto& s : all)
    if (!s.empty() && s[0] == prefix) out.push_back(s.substr(0, s.find('.')));
  return out;
}

// The sequence to expect from one sender: numbered('k', 3) gives k0, k1, k2.
std::vector<std::string> numbered(char prefix, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

TEST(WebSocketWrites, sends_from_other_coroutines_beside_a_pending_read_arrive_whole_and_in_order) {
  constexpr int kSmall = 100, kLarge = 20, kPings = 20;
  FakeWsServer srv;
  // Says "done" only after 20 pings and 120 texts have arrived, so the client's read stays pending
  // while the writes go out.
  srv.on_connection([&srv](FakeWsConnection& c) {
    for (int i = 0; i < kPings; ++i)
      if (!c.next_frame(FakeFrame::Kind::ping, 10s)) return;
    if (srv.wait_received(kSmall + kLarge, 10s)) c.send_text("done");
  });
  // A plain int is enough, because the three senders are spawned on the same strand and never run
  // at the same time.
  auto failures = std::make_shared<int>(0);
  auto seen = run([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto connected = co_await WebSocket::connect(srv.url(), options());
    if (!connected) co_return std::vector<std::string>{"connect: " + connected.error()};
    // Shared with the detached senders, which must not lose the socket if this coroutine finishes
    // first.
    auto ws = std::make_shared<WebSocket>(std::move(*connected));
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, send_numbered(ws, "a", kSmall, 0, failures), asio::detached);
    asio::co_spawn(ex, send_numbered(ws, "b", kLarge, 48 * 1024, failures), asio::detached);
    asio::co_spawn(ex, send_pings(ws, kPings, failures), asio::detached);
    // The read is in flight while all of the above go out; the pongs come back with "done".
    while (out.empty() || out.back().starts_with("pong:")) {
      auto m = co_await ws->read();
      out.push_back(m ? describe(*m) : "read: " + m.error());
    }
    co_await ws->close();
    co_return out;
  }());
  std::vector<std::string> expected;
  for (const auto& k : numbered('k', kPings)) expected.push_back("pong:" + k);
  expected.push_back("text:done");
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(*failures, 0);
  auto received = srv.received();
  // Each sender's texts must keep their own order; how the senders interleave is left open.
  EXPECT_EQ(with_prefix(received, 'a'), numbered('a', kSmall));
  EXPECT_EQ(with_prefix(received, 'b'), numbered('b', kLarge));
  for (const auto& s : received) {
    if (s[0] == 'b') {
      // The first dot marks the end of the label, so "b7" must measure 2 + 49152 = 49154 bytes. A
      // cut or mixed text would miss that length.
      EXPECT_EQ(s.size(), s.find('.') + 48 * 1024);
    }
  }
  auto c = srv.wait_connection(1, 5s);
  ASSERT_TRUE(c);
  std::vector<std::string> pings;
  for (const auto& f : c->frames())
    if (f.kind == FakeFrame::Kind::ping) pings.push_back(f.data);
  EXPECT_EQ(pings, numbered('k', kPings));
}

TEST(WebSocketRead, message_over_max_message_bytes_is_an_error) {
  FakeWsServer srv;
  srv.on_connection([](FakeWsConnection& c) {
    // The limit is inclusive: 1024 bytes pass, and 1025 bytes end the reading with an error.
    c.send_text(std::string(1024, 'a'));
    c.send_text(std::string(1025, 'b'));
  });
  auto opts = options();
  opts.max_message_bytes = 1024;
  auto t = run(read_all(srv.url(), opts, 2));
  EXPECT_THAT(t.messages, ElementsAre("text:" + std::string(1024, 'a')));
  EXPECT_TRUE(t.read_error);
}

TEST(WebSocketRead, cancelled_read_leaves_the_connection_dead_not_broken) {
  FakeWsServer srv;
  auto errors = run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto ws = co_await WebSocket::connect(srv.url(), options());
    if (!ws) co_return std::vector<std::string>{"connect: " + ws.error()};
    // The server sends nothing, so the timeout cancels this read after 50ms. The caller sees
    // "timed out", while the later operations report the cancellation that ended the connection.
    auto first = co_await vorlan::core::with_timeout<WsMessage>(50ms, ws->read());
    auto again = co_await ws->read();
    auto sent = co_await ws->send_text("x");
    co_return std::vector<std::string>{first ? "message" : first.error(), again ? "message" : again.error(),
                                       sent ? "sent" : sent.error()};
  }());
  EXPECT_THAT(errors, ElementsAre("timed out", "websocket operation cancelled", "websocket operation cancelled"));
  auto c = srv.wait_connection(1, 5s);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->wait_closed(5s));
}

TEST(WebSocketClose, close_returns_when_the_peer_never_answers_and_later_sends_fail) {
  FakeWsServer srv;
  srv.on_connection([](FakeWsConnection& c) {
    // Set before "ready" is sent. The client reads that text before it closes, so the server is
    // already told not to answer.
    c.answer_close(false);
    c.send_text("ready");
  });
  auto opts = options();
  // Bounds the wait for the peer's answer, which never comes in this test.
  opts.close_timeout = 100ms;
  auto seen = run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto ws = co_await WebSocket::connect(srv.url(), opts);
    if (!ws) co_return std::vector<std::string>{"connect: " + ws.error()};
    auto m = co_await ws->read();
    co_await ws->close();  // the test hangs here if the close is unbounded
    auto sent = co_await ws->send_text("late");
    co_return std::vector<std::string>{m ? describe(*m) : m.error(), sent ? "sent" : sent.error()};
  }());
  EXPECT_THAT(seen, ElementsAre("text:ready", "websocket closed"));
  auto c = srv.wait_connection(1, 5s);
  ASSERT_TRUE(c);
  // The close frame must still have reached the server, although close() gave up waiting for an
  // answer.
  auto close = c->next_frame(FakeFrame::Kind::close, 5s);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->close_code, 1000);
}

}  // namespace
