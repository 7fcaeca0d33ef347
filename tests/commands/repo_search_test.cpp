/*
 * Checks a GitHub repository search from the typed words to the finished answer. The two pure
 * steps, building the q value and turning a reply into records, run on plain values; the whole
 * command then runs against a local TLS server. The fixture's search() starts the command on the
 * runtime and blocks for its result, so a test reads like a plain call. A test registers its route
 * before it searches, because the handler decides what the command gets back, and afterwards it
 * can read the recorded request.
 */
#include "commands/repo_search.h"

#include "core/json_write.h"
#include "core/runtime.h"
#include "fakes/fake_http_server.h"
#include "fakes/test_ca.h"

#include <boost/asio.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>

namespace vorlan {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;

// The outer blanks are trimmed and each inner one becomes a plus, so three blanks give "+++". A
// typed plus becomes %2B and a typed colon %3A, which keeps them apart from the blanks and from
// the bare colon of the qualifiers. With no words, the categories tried here, "trending", the
// empty one and "Defi", give the same general query; only "defi" in small letters selects
// topic:defi.
TEST(RepoSearchQuery, encodes_the_users_words_whole_and_the_qualifier_blanks_as_plus) {
  struct Case {
    const char* query;
    const char* category;
    const char* q;
  };
  // The euro sign is three bytes in UTF-8 and each is escaped on its own. The wide blank (E3 80
  // 80) and the no-break space (C2 A0) are trimmed at the ends like ASCII blanks, while a tab
  // between words is escaped and not turned into a plus. The literal around btc is split because a
  // \x escape would otherwise take the b as one more hex digit.
  const Case cases[] = {
      {"  solana   arbitrage  ", "defi", "solana+++arbitrage+topic:defi"},
      {"", "trending", "topic:cryptocurrency+stars:>200"},
      {" \t\n", "", "topic:cryptocurrency+stars:>200"},
      {"", "Defi", "topic:cryptocurrency+stars:>200"},
      {"wallet", "blockchain", "wallet+topic:blockchain+stars:>300"},
      {"grid bot", "trading-bots", "grid+bot+topic:trading-bot+topic:cryptocurrency"},
      // Nothing the user types can end the value of q or add a parameter.
      {"a&sort=forks#x", "defi", "a%26sort%3Dforks%23x+topic:defi"},
      {"100% +1 topic:x", "defi", "100%25+%2B1+topic%3Ax+topic:defi"},
      {"tab\tinside", "defi", "tab%09inside+topic:defi"},
      {"\xE2\x82\xAC-coin_v1.2~", "defi", "%E2%82%AC-coin_v1.2~+topic:defi"},
      {"\xE3\x80\x80" "btc" "\xC2\xA0", "defi", "btc+topic:defi"},
  };
  for (const auto& c : cases) EXPECT_EQ(repo_search_q(c.query, c.category), c.q) << c.query << " / " << c.category;
}

// Five items go in and five records come out in the same order: a malformed entry becomes a record
// of defaults and is not dropped. A field of the wrong type counts as missing, so the id "99"
// gives "0" and 1.5 stars give 0. Ids leave as strings, which carries the largest unsigned 64-bit
// value through unchanged.
TEST(RepoSearchResults, maps_each_repository_with_defaults_for_missing_fields) {
  auto answer = boost::json::parse(R"({"total_count": 3, "items": [
    {"id": 123456, "full_name": "a/bot", "html_url": "https://github.com/a/bot", "stargazers_count": 4200,
     "description": "A bot", "language": "Python", "forks": 9},
    {"id": -1, "full_name": 7, "stargazers_count": 1.5, "description": null, "language": null},
    {"id": "99"},
    "not an object",
    {"id": 18446744073709551615, "stargazers_count": 0}
  ]})");
  EXPECT_EQ(core::json_write(repo_search_results(answer)),
            R"([{"id":"123456","name":"a/bot","repoUrl":"https://github.com/a/bot","stars":4200,)"
            R"("description":"A bot","language":"Python"},)"
            R"({"id":"0","name":"","repoUrl":"","stars":0,"description":"","language":""},)"
            R"({"id":"0","name":"","repoUrl":"","stars":0,"description":"","language":""},)"
            R"({"id":"0","name":"","repoUrl":"","stars":0,"description":"","language":""},)"
            R"({"id":"18446744073709551615","name":"","repoUrl":"","stars":0,"description":"","language":""}])");

  // An empty list, a missing one, an object in its place and a reply that is itself an array all
  // give an empty array, never an error.
  for (const char* no_items : {R"({"items": []})", R"({"message": "API rate limit exceeded"})", R"({"items": {}})",
                               "[]"})
    EXPECT_EQ(repo_search_results(boost::json::parse(no_items)), boost::json::array()) << no_items;
}

// Members are destroyed in reverse order, so the runtime goes before the server its requests were
// sent to.
class RepoSearch : public ::testing::Test {
 protected:
  FakeHttpServer srv{{.tls = true}};
  core::Runtime rt{2};

  // Blocks the test thread until the coroutine has ended, so the local App outlives the call. An
  // exception thrown inside it would come out of get().
  CommandResult search(std::string query, std::string category, std::chrono::milliseconds timeout = 10s) {
    // App is not used by the search; a bare one keeps the call as the command table makes it.
    App app(rt, nullptr, {});
    // The base URL sends the request to the local server, and the CA file lets the client verify
    // that server's certificate.
    RepoSearchOptions opts{.base_url = srv.url(""), .timeout = timeout,
                           .ca_file = testing::test_ca().ca_file.string()};
    return boost::asio::co_spawn(rt.make_strand(), search_crypto_repos(app, query, category, opts),
                                 boost::asio::use_future)
        .get();
  }
};

// The whole target is compared, so an extra or reordered parameter fails the test. In the last
// case the typed "&per_page=100" stays inside q, and the only real per_page is the 20 at the end.
TEST_F(RepoSearch, sends_one_anonymous_query_per_category) {
  srv.route("GET", "/search/repositories", [](const FakeRequest&) { return FakeResponse::json(R"({"items":[]})"); });
  struct Case {
    const char* query;
    const char* category;
    const char* q;
  };
  const Case cases[] = {
      {"", "trending", "topic:cryptocurrency+stars:>200"},
      {"grid", "trading-bots", "grid+topic:trading-bot+topic:cryptocurrency"},
      {"layer 2", "blockchain", "layer+2+topic:blockchain+stars:>300"},
      {" dex ", "defi", "dex+topic:defi"},
      {"a&per_page=100", "defi", "a%26per_page%3D100+topic:defi"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(search(c.query, c.category), CommandResult(boost::json::array())) << c.category;
    // The search has already returned, so the last recorded request is the one this case sent.
    auto req = srv.requests().back();
    EXPECT_EQ(req.target, std::string("/search/repositories?q=") + c.q + "&sort=stars&order=desc&per_page=20");
    EXPECT_EQ(req.header("user-agent"), "vorlan-terminal");
    // An absent header is expected here, not an empty one.
    EXPECT_EQ(req.header("authorization"), std::nullopt);
  }
}

// The handler reads status and body by reference. Changing them between searches is fine because
// each search finishes before the next assignment.
TEST_F(RepoSearch, answers_the_records_whatever_the_status_and_fails_on_a_body_that_is_not_json) {
  int status = 200;
  std::string body;
  srv.route("GET", "/search/repositories", [&](const FakeRequest&) { return FakeResponse::json(body, status); });

  body = R"({"items":[{"id":1,"full_name":"o/r","html_url":"u","stargazers_count":2,"language":"Rust"}]})";
  EXPECT_EQ(core::json_write(search("x", "defi").value()),
            R"([{"id":"1","name":"o/r","repoUrl":"u","stars":2,"description":"","language":"Rust"}])");

  // A refusal with a JSON body but no items counts as a search without hits.
  status = 403;
  body = R"({"message":"API rate limit exceeded for 127.0.0.1."})";
  EXPECT_EQ(search("x", "defi"), CommandResult(boost::json::array()));

  // Here the HTML body causes the error, as the text about decoding shows; the 403 above proves
  // that an error status alone does not.
  status = 502;
  body = "<html><body>Bad gateway</body></html>";
  auto r = search("x", "defi");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("error decoding response body: ")) << r.error();
}

// The handler tells the two failures apart by the query: "drop" closes the connection without an
// answer, and other words are answered after 5 s, far beyond the 200 ms limit given to "slow".
TEST_F(RepoSearch, fails_with_the_clients_text_when_no_answer_arrives) {
  srv.route("GET", "/search/repositories", [](const FakeRequest& req) {
    if (req.target.find("q=drop") != std::string::npos) return FakeResponse{.close_without_answer = true};
    return FakeResponse{.delay = 5s};
  });
  auto dropped = search("drop", "defi");
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().starts_with("error sending request for url (https://127.0.0.1:")) << dropped.error();

  auto slow = search("slow", "defi", 200ms);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().ends_with("operation timed out")) << slow.error();
}

}  // namespace
}  // namespace vorlan
