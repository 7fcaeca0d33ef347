/*
 * Checks how a bill's answer becomes a status payload, and how the poller turns a series of such
 * answers into events. The first test calls the URL and payload functions directly and covers the
 * fallback for each field. The others run the poller against a local server that answers, refuses
 * connections or expects no request, and look at requests, events, notices and log lines after a
 * known number of sleeps. The key is a thread through all of them: it must be encoded in the URL,
 * kept out of the log, and not be blank.
 */
#include "news/legislation.h"

#include "core/json_write.h"
#include "fakes/fake_http_server.h"
#include "news/task_run.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>

namespace vorlan::news {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using vorlan::testing::FakeHttpServer;
using vorlan::testing::FakeRequest;
using vorlan::testing::FakeResponse;
using testing::TaskRun;

// Has spaces at both ends and characters with a meaning of their own in a query string. A raw '&'
// would end the parameter early and a raw '+' may be read as a space.
constexpr std::string_view kKey = " k3y+/&=x ";
// The outer spaces appear as %20, so the key is sent as given and not trimmed.
constexpr std::string_view kKeyEncoded = "%20k3y%2B%2F%26%3Dx%20";

TEST(LegislationStatus, fills_every_key_with_its_fallback) {
  // The tests rely on the order of tracked_bills: the House bill first, the Senate bill second.
  // The two chambers also show both spellings of the type, such as "hr" in the API path and
  // "house-bill" in the page path.
  const auto& clarity = tracked_bills()[0];
  const auto& genius = tracked_bills()[1];
  EXPECT_EQ(bill_id(genius), "s1582-119");
  EXPECT_EQ(bill_page_url("https://site", clarity), "https://site/bill/119th-congress/house-bill/3633");
  EXPECT_EQ(bill_page_url("https://site", genius), "https://site/bill/119th-congress/senate-bill/1582");
  EXPECT_EQ(bill_api_url("https://api", clarity, kKey),
            "https://api/v3/bill/119/hr/3633?api_key=" + std::string(kKeyEncoded) + "&format=json");

  struct Case {
    const char* body;
    // The payload, or the error text when there is none. A title that is not a string falls back
    // to the label, and an action that is not an object to "No action recorded yet". A null bill
    // still counts as present and gets every fallback; only an answer without the "bill" key is an
    // error.
    std::string want;
  } cases[] = {
      {R"({"bill":{"title":"T","originChamber":"House","latestAction":{"text":"Passed","actionDate":"2025-07-17"}}})",
       R"j({"id":"hr3633-119","label":"CLARITY Act (crypto market structure)","latestActionDate":"2025-07-17","latestActionText":"Passed","originChamber":"House","title":"T","updatedAt":9,"url":"https://site/bill/119th-congress/house-bill/3633"})j"},
      {R"({"bill":{"title":5,"latestAction":[]}})",
       R"j({"id":"hr3633-119","label":"CLARITY Act (crypto market structure)","latestActionDate":"","latestActionText":"No action recorded yet","originChamber":"","title":"CLARITY Act (crypto market structure)","updatedAt":9,"url":"https://site/bill/119th-congress/house-bill/3633"})j"},
      {R"({"bill":null})",
       R"j({"id":"hr3633-119","label":"CLARITY Act (crypto market structure)","latestActionDate":"","latestActionText":"No action recorded yet","originChamber":"","title":"CLARITY Act (crypto market structure)","updatedAt":9,"url":"https://site/bill/119th-congress/house-bill/3633"})j"},
      {R"({})", std::string(kMissingBill)},
      {R"({"error":{"code":"API_KEY_INVALID"}})", std::string(kMissingBill)},
  };
  for (const auto& c : cases) {
    auto got = legislation_status(json::parse(c.body), clarity, "https://site", 9);
    EXPECT_EQ(got ? core::json_write(*got, {.keys = core::KeyOrder::sorted}) : got.error(), c.want) << c.body;
  }
}

// The action is spliced in unescaped, so it must hold no quote or backslash. Title and date stay
// the same, which leaves the action text as the only thing that can change between rounds.
std::string bill_answer(std::string action) {
  return R"({"bill":{"title":"T","latestAction":{"text":")" + action + R"(","actionDate":"d"}}})";
}

// Three rounds over two bills. The House bill repeats one action and never signals. The Senate
// bill reads "Introduced", then fails, then reads "Became Public Law". Its first reading is no
// change and so gives no signal, and the failed round must not wipe the remembered action, or the
// third reading would look like a first one.
TEST(LegislationPoller, reports_each_status_and_signals_only_a_changed_action) {
  FakeHttpServer srv;
  std::atomic<int> genius_calls = 0;
  srv.route("GET", "/v3/bill/119/hr/3633", [](const FakeRequest&) { return FakeResponse::json(bill_answer("Passed House")); });
  srv.route("GET", "/v3/bill/119/s/1582", [&](const FakeRequest&) {
    switch (++genius_calls) {
      case 1: return FakeResponse::json(bill_answer("Introduced"));
      case 2: return FakeResponse{.status = 502, .body = "<html>bad gateway</html>"};
      default: return FakeResponse::json(bill_answer("Became Public Law"));
    }
  });
  TaskRun run("legislation");
  // Two sleeps return at once and the third holds the poller, which gives exactly three rounds
  // without waiting out the 1800 s pauses.
  run.quick_sleeps = 2;
  run.start(run_legislation_poller(run.app, 0ns, std::string(kKey),
                                   {.api_base = srv.url(""), .site_base = "https://site", .sleep = run.sleep_fn(),
                                    .log = run.log_fn(), .notify = run.notify_fn()}));
  ASSERT_TRUE(run.wait_sleeps(3));
  EXPECT_EQ(run.recorded_sleeps(), (std::vector<std::chrono::nanoseconds>{1800s, 1800s, 1800s}));

  auto reqs = srv.requests();
  // Two bills in three rounds make six requests, the House bill first in each round.
  ASSERT_EQ(reqs.size(), 6u);
  EXPECT_EQ(reqs[0].target, "/v3/bill/119/hr/3633?api_key=" + std::string(kKeyEncoded) + "&format=json");
  EXPECT_EQ(reqs[1].target, "/v3/bill/119/s/1582?api_key=" + std::string(kKeyEncoded) + "&format=json");
  EXPECT_EQ(reqs[0].header("User-Agent"), kLegislationUserAgent);

  std::vector<std::string> names;
  for (const auto& e : run.sink->events()) names.push_back(e.name);
  // Six answers less the 502 leave five status events. The signal comes after the status that
  // caused it.
  EXPECT_EQ(names, (std::vector<std::string>{"legislation-status", "legislation-status", "legislation-status",
                                             "legislation-status", "legislation-status", "signal"}));
  auto signal = run.sink->events("signal").at(0);
  auto sig = signal.payload().as_object();
  EXPECT_EQ(sig.at("message"), "GENIUS Act (stablecoins): Became Public Law");
  EXPECT_EQ(sig.at("link"), "https://site/bill/119th-congress/senate-bill/1582");
  EXPECT_EQ(sig.at("kind"), "legislation");
  EXPECT_TRUE(std::string(sig.at("id").as_string()).starts_with("legislation-s1582-119-"));
  EXPECT_FALSE(sig.contains("symbol"));
  EXPECT_EQ(run.notified(), std::vector<std::string>{"legislation: GENIUS Act (stablecoins): Became Public Law"});
  auto lines = run.logged();
  ASSERT_EQ(lines.size(), 1u);
  // The 502 is reported through its body: HTML does not decode as JSON, and that is the error in
  // the log.
  EXPECT_TRUE(lines[0].starts_with("legislation: GENIUS Act (stablecoins) fetch failed: error decoding response body"))
      << lines[0];
}

TEST(LegislationPoller, never_prints_the_key_in_either_form) {
  FakeHttpServer srv;
  const std::string url = srv.url("");
  // The address is taken first, so the poller aims at a real port that then refuses it.
  srv.refuse();
  TaskRun run("legislation-refused");
  run.start(run_legislation_poller(run.app, 0ns, std::string(kKey),
                                   {.api_base = url, .sleep = run.sleep_fn(), .log = run.log_fn()}));
  ASSERT_TRUE(run.wait_sleeps(1));
  auto lines = run.logged();
  // One line per bill: a refused first fetch does not keep the second from being tried.
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) {
    // The marker shows that the error text did carry the key's place, so the next check does not
    // pass merely because the URL was absent.
    EXPECT_NE(l.find("[REDACTED]"), std::string::npos) << l;
    // Letters and digits are not changed by percent-encoding, so "k3y" occurs in the raw and in
    // the encoded key and one search covers both.
    EXPECT_EQ(l.find("k3y"), std::string::npos) << l;
  }
  EXPECT_TRUE(lines[0].starts_with("legislation: CLARITY Act (crypto market structure) fetch failed: ")) << lines[0];
  EXPECT_TRUE(run.sink->events().empty());
}

TEST(LegislationPoller, a_blank_key_ends_silently) {
  // The ideographic space U+3000 counts as blank as well, not only ASCII space and tab.
  for (std::string key : {"", "  \t", "\u3000"}) {
    FakeHttpServer srv;
    TaskRun run("legislation-blank");
    run.start(run_legislation_poller(run.app, 0ns, key, {.api_base = srv.url(""), .sleep = run.sleep_fn(), .log = run.log_fn()}));
    // The task must finish by itself, without a sleep, request, event or log line to show for it.
    ASSERT_TRUE(run.ended_within(10s));
    run.running = false;
    EXPECT_TRUE(srv.requests().empty());
    EXPECT_TRUE(run.logged().empty());
    EXPECT_TRUE(run.sink->events().empty());
  }
}

}  // namespace
}  // namespace vorlan::news
