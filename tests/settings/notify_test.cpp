/*
 * Checks how a notification is filtered, sent to Telegram and reported. The first tests cover the
 * pure rules: category switches, which destinations qualify, and how a strategy alert is cut. The
 * fixture tests then send over TLS to a loopback server and compare the requests it received with
 * the settings. Notifications return before their requests finish, so those tests wait on the
 * server, while the single-message calls go through run_on and block until done. Errors from both
 * kinds of single call are searched for the bot token, which must not appear in them.
 */
#include "settings/notify.h"

#include "fakes/fake_http_server.h"
#include "fakes/test_ca.h"
#include "run_on.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>

namespace vorlan {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;

// The tests search printed lines and errors for the part secret_tok, so a token shown only in part
// is caught as well.
constexpr std::string_view kToken = "123456:AA-secret_tok";

TEST(NotifyGate, each_switch_gates_only_its_own_category) {
  // Walks all pairs of categories: with one switch off, that category must be the only one
  // refused.
  for (const auto& c : kNotifyCategories) {
    AlertCategories switches;
    // The gate is a pointer to a member of AlertCategories, so the table itself selects which
    // switch to turn off.
    switches.*c.gate = false;
    for (const auto& other : kNotifyCategories)
      EXPECT_EQ(category_enabled(switches, other.name), other.name != c.name) << c.name << " / " << other.name;
  }
  AlertCategories all_off;
  for (const auto& c : kNotifyCategories) all_off.*c.gate = false;
  // A category without a switch always passes, also one that differs only in case.
  for (auto category : {"btcflow", "Price_Alert", "price_alert ", ""})
    EXPECT_TRUE(category_enabled(all_off, category)) << category;
}

TEST(NotifyGate, destination_needs_enabled_token_and_chat) {
  struct Case {
    TelegramDestination d;
    bool qualifies;
  };
  // Token and chat id must each hold something other than blanks, and the ideographic space U+3000
  // counts as a blank. An empty label does not matter.
  const Case cases[] = {
      {{"i", "Desk", "t", "c", true}, true},
      {{"i", "", "t ", " c", true}, true},  // blanks around are kept and fine
      {{"i", "Desk", "t", "c", false}, false},
      {{"i", "Desk", "", "c", true}, false},
      {{"i", "Desk", "t", "   ", true}, false},
      {{"i", "Desk", "\u3000\t", "c", true}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(destination_qualifies(c.d), c.qualifies) << "'" << c.d.bot_token << "' '" << c.d.chat_id << "'";
}

TEST(NotifyGate, strategy_alert_keeps_600_characters_unless_all_blank) {
  struct Case {
    std::string message;
    std::optional<std::string> sent;
  };
  // The cut comes before the blank check: 600 spaces followed by words leave only spaces, so
  // nothing is sent. In the second case 599 letters and one accented letter make 600 characters
  // but 601 bytes.
  const Case cases[] = {
      {std::string(700, 'a'), std::string(600, 'a')},
      {std::string(599, 'a') + "\u00e9\u00e9", std::string(599, 'a') + "\u00e9"},  // characters, not bytes
      {"  ab  ", "  ab  "},
      {std::string(600, ' ') + "words", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(strategy_alert_text(c.message), c.sent) << c.message.size();
}

// A loopback Bot API over TLS with the test CA, and an app whose settings point at it.
class TelegramTest : public ::testing::Test {
 protected:
  // Declared first and so destroyed last, after the runtime and the app whose clients connect to
  // it.
  FakeHttpServer srv{{.tls = true}};
  core::Runtime rt{2};
  App app{rt, nullptr, {.data_dir = "/nonexistent", .resource_dir = "/nonexistent"}};
  SettingsState& settings = app.manage<SettingsState>("/nonexistent/secrets.key");

  TelegramOptions options(std::chrono::milliseconds timeout = 5s) {
    // The test CA file lets the client accept the loopback server's certificate.
    return {.api_base = srv.url(""), .timeout = timeout, .ca_file = testing::test_ca().ca_file.string()};
  }
  void answer(std::string path, FakeResponse r) {
    // The handler keeps its own copy of the response, because it is called after this function has
    // returned.
    srv.route("POST", std::move(path), [r](const FakeRequest&) { return r; });
  }
  // Sends are fire-and-forget: let each one finish (its client closes the connection)
  // before the run time goes away under it.
  void TearDown() override {
    // Connections are numbered from 1, and a test that made none passes straight through.
    for (int id = 1; id <= srv.connections(); ++id) EXPECT_TRUE(srv.wait_closed(id, 5s)) << id;
    rt.stop();
  }
};

TEST_F(TelegramTest, sends_one_post_per_qualifying_destination) {
  Settings s;
  s.telegram_destinations = {
      {"1", "Desk", std::string(kToken), "-1001", true},
      {"2", "Off", "222:off", "7", false},
      {"3", "No chat", "333:nochat", " ", true},
      {"4", "Phone", "444:phone", "42", true},
  };
  settings.replace(s);
  answer("/bot" + std::string(kToken) + "/sendMessage", FakeResponse::json(R"({"ok":true})"));
  answer("/bot444:phone/sendMessage", FakeResponse::json(R"({"ok":false})", 403));  // refusals pass silently

  // The result counts the sends that were started, not those accepted: the destination answered
  // with 403 is included.
  EXPECT_EQ(send_notification(app, "price_alert", "BTC \"above\" 100 \u2191", options()), 2u);
  ASSERT_TRUE(srv.wait_for_requests(2, 5s));
  auto reqs = srv.requests();
  // The two sends run independently and may arrive in either order. Sorting by target puts
  // /bot123456 before /bot444.
  std::ranges::sort(reqs, {}, &FakeRequest::target);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/bot" + std::string(kToken) + "/sendMessage");
  EXPECT_EQ(reqs[0].body, R"({"chat_id":"-1001","text":"BTC \"above\" 100 )" "\u2191" R"("})");
  EXPECT_EQ(reqs[1].target, "/bot444:phone/sendMessage");
  EXPECT_EQ(reqs[1].body, R"({"chat_id":"42","text":"BTC \"above\" 100 )" "\u2191" R"("})");
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // The header is dereferenced only when the check fails, which is exactly when it exists.
    EXPECT_FALSE(r.header("User-Agent")) << *r.header("User-Agent");
  }
}

TEST_F(TelegramTest, switched_off_category_or_no_destination_starts_nothing) {
  Settings s;
  s.telegram_destinations = {{"1", "Desk", std::string(kToken), "-1001", true}};
  s.alert_categories.price_alerts = false;
  settings.replace(s);
  EXPECT_EQ(send_notification(app, "price_alert", "x", options()), 0u);
  // The first 600 characters are blank, so there is no text to send, and the command still answers
  // null as it does on success.
  EXPECT_EQ(send_strategy_alert(app, std::string(600, ' ') + "late words", options()), json::value(nullptr));
  // Now the category has no switch to stop it, but there is no destination left.
  settings.replace(Settings{});
  EXPECT_EQ(send_notification(app, "btcflow", "x", options()), 0u);

  // The switch of another category leaves this one alone; the settings of the moment count.
  s.alert_categories.price_alerts = true;
  s.alert_categories.pattern_signals = false;
  settings.replace(s);
  answer("/bot" + std::string(kToken) + "/sendMessage", FakeResponse::json(R"({"ok":true})"));
  // The same call that started nothing above now starts one send, because the settings are read at
  // the time of the call.
  EXPECT_EQ(send_notification(app, "price_alert", "fired", options()), 1u);
  EXPECT_EQ(send_strategy_alert(app, "pattern text", options()), json::value(nullptr));
  ASSERT_TRUE(srv.wait_for_requests(1, 5s));
  EXPECT_EQ(srv.requests().at(0).body, R"({"chat_id":"-1001","text":"fired"})");
}

TEST_F(TelegramTest, send_failure_prints_the_label_and_hides_the_token) {
  // The server takes the request and never answers, so the first case can end only through the 300
  // ms timeout.
  answer("/bot" + std::string(kToken) + "/sendMessage", FakeResponse{.stall = true});
  struct Case {
    std::string label;
    bool refuse;
  };
  // The order matters: once the server refuses connections it keeps doing so, and the stalled case
  // needs one that is accepted. The empty label still prints as a pair of quotes.
  const Case cases[] = {{"Desk", false}, {"", true}};
  for (const auto& c : cases) {
    if (c.refuse) srv.refuse();
    ::testing::internal::CaptureStderr();
    // Blocks until the send is over, so its line is written while standard error is still being
    // captured.
    run_on(rt, send_telegram_message(c.label, std::string(kToken), "-1001", "hi", options(300ms)));
    const auto line = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(line.starts_with("telegram: send to '" + c.label + "' failed: ")) << line;
    EXPECT_NE(line.find("/bot[REDACTED]/sendMessage"), std::string::npos) << line;
    EXPECT_EQ(line.find("secret_tok"), std::string::npos) << line;
  }
}

TEST_F(TelegramTest, test_destination_reports_telegrams_verdict) {
  const std::string path = "/bot" + std::string(kToken) + "/sendMessage";
  const std::string rejected = R"({"ok":false,"error_code":401,"description":"Unauthorized"})";
  struct Case {
    FakeResponse response;
    CommandResult want;
  };
  // Telegram's own text is passed on after a fixed prefix. Bytes that are not valid UTF-8 leave
  // that text empty, and a long one is cut to 200 characters, here the 6 of <html> and 194 of the
  // filler, followed by an ellipsis.
  const Case cases[] = {
      {FakeResponse::json(R"({"ok":true})"), json::value(nullptr)},
      {FakeResponse::json(rejected, 401), std::unexpected("Telegram rejected the request: " + rejected)},
      {FakeResponse{.status = 502, .body = "\xFF\xFE"}, std::unexpected("Telegram rejected the request: ")},
      // An answer echoing the URL does not carry the token into the reply either.
      {FakeResponse{.status = 400, .body = "bad url " + path},
       std::unexpected(std::string("Telegram rejected the request: bad url /bot[REDACTED]/sendMessage"))},
      // A page of any length comes back as its beginning.
      {FakeResponse{.status = 400, .body = "<html>" + std::string(1'000'000, 'x')},
       std::unexpected("Telegram rejected the request: <html>" + std::string(194, 'x') + "…")},
  };
  for (const auto& c : cases) {
    // A new server for each case starts with an empty request list, which is what makes the count
    // of one below meaningful.
    FakeHttpServer fake{{.tls = true}};
    fake.route("POST", path, [r = c.response](const FakeRequest&) { return r; });
    auto opts = options();
    // Replaces only the address; the timeout and the CA file stay as options() set them.
    opts.api_base = fake.url("");
    EXPECT_EQ(run_on(rt, test_telegram_destination(std::string(kToken), "42", opts)), c.want);
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].body, R"({"chat_id":"42","text":"Vorlan Terminal: test alert )"
                                       "\u2014"
                                       R"( this destination is wired up correctly."})");
  }
}

TEST_F(TelegramTest, test_destination_stall_and_odd_tokens_never_show_the_token) {
  answer("/bot" + std::string(kToken) + "/sendMessage", FakeResponse{.stall = true});
  auto stalled = run_on(rt, test_telegram_destination(std::string(kToken), "42", options(300ms)));
  ASSERT_FALSE(stalled);
  // The timeout's error still shows where the token stood, so the replacement is checked and not
  // just its absence.
  EXPECT_NE(stalled.error().find("[REDACTED]"), std::string::npos) << stalled.error();
  EXPECT_EQ(stalled.error().find("secret_tok"), std::string::npos) << stalled.error();

  // An empty token goes straight to "/bot/sendMessage"; Telegram's refusal is reported.
  auto empty = run_on(rt, test_telegram_destination("", "42", options()));
  EXPECT_EQ(empty, std::unexpected(std::string("Telegram rejected the request: not found")));

  // A token cannot change the URL's structure, and its escaped form is hidden as well.
  const std::string odd = "9:ab/deleteWebhook?drop=1 #";
  // From here no request gets through, so the odd token below fails while connecting and the error
  // is made by the client alone.
  srv.refuse();
  auto refused = run_on(rt, test_telegram_destination(odd, "42", options()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().find("deleteWebhook"), std::string::npos) << refused.error();
  auto targets = srv.requests();
  // The two recorded requests are the stalled one and the one with the empty token; the refused
  // one never arrived.
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[1].target, "/bot/sendMessage");
}

TEST_F(TelegramTest, odd_token_is_escaped_into_one_path_segment) {
  auto r = run_on(rt, test_telegram_destination("9:ab/x?y=1 #", "42", options()));
  EXPECT_EQ(r, std::unexpected(std::string("Telegram rejected the request: not found")));
  ASSERT_EQ(srv.requests().size(), 1u);
  // The slash, question mark, equals sign, space and hash are percent-encoded while the colon
  // stays as it is. Unescaped, the slash would add a path segment and the question mark would turn
  // the rest, /sendMessage included, into a query.
  EXPECT_EQ(srv.requests()[0].target, "/bot9:ab%2Fx%3Fy%3D1%20%23/sendMessage");
}

}  // namespace
}  // namespace vorlan
