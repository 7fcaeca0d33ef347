/*
 * Builds a GitHub repository search from the user's words and a category, sends it once and
 * reshapes the answer into flat records for the page. search_crypto_repos drives the rest: it
 * settles the base address, creates the client, lets repo_search_q compose the query, and hands
 * the parsed body to repo_search_results. Failing to create the client, send, stay under the size
 * cap or parse ends in an error text, while valid JSON of an unexpected shape only leads to
 * missing records or default fields.
 */
#include "commands/repo_search.h"

#include "commands/commands_shell.h"
#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/percent.h"
#include "net/http_client.h"

#include <boost/json.hpp>

#include <cstdint>
#include <optional>

namespace vorlan {

namespace {

namespace json = boost::json;

// GitHub's answer for 20 repositories is a few hundred KB; anything far larger is not one.
constexpr size_t kMaxAnswerBytes = 16 * 1024 * 1024;

std::optional<uint64_t> unsigned_of(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (!v) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  // Boost.JSON's parser stores 1500 as int64 and uses uint64 only above the int64 maximum, so both
  // kinds are accepted. Negative numbers and doubles give nothing.
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<uint64_t>(v->get_int64());
  return std::nullopt;
}

// A view into the answer; copied into the record's own storage, not the answer's arena.
std::string_view text_of(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (v && v->is_string()) return v->get_string();
  return {};
}

json::object record_of(const json::value& item) {
  // An item that is not an object is read as this empty one, so it still yields a record, with id
  // "0", zero stars and empty texts.
  static const json::object kEmpty;
  const json::object& o = item.is_object() ? item.get_object() : kEmpty;
  json::object r;
  r["id"] = std::to_string(unsigned_of(o, "id").value_or(0));
  r["name"] = text_of(o, "full_name");
  r["repoUrl"] = text_of(o, "html_url");
  r["stars"] = unsigned_of(o, "stargazers_count").value_or(0);
  // GitHub sends null for a repository without a description or language; text_of turns that into
  // an empty text.
  r["description"] = text_of(o, "description");
  r["language"] = text_of(o, "language");
  return r;
}

}  // namespace

std::string_view repo_search_qualifier(std::string_view category) {
  if (category == "trading-bots") return "topic:trading-bot topic:cryptocurrency";
  if (category == "blockchain") return "topic:blockchain stars:>300";
  if (category == "defi") return "topic:defi";
  return "topic:cryptocurrency stars:>200";
}

std::string repo_search_q(std::string_view query, std::string_view category) {
  std::string q;
  // The user's words are encoded whole, so none of their characters can add or end a parameter.
  std::string_view words = utf8::trim_white_space(query);
  // Each blank becomes one plus: "grid bot" in category "defi" gives "grid+bot+topic:defi". Two
  // blanks in a row give an empty word and so two pluses.
  while (!words.empty()) {
    size_t blank = words.find(' ');
    q += core::percent_encode(words.substr(0, blank));
    if (blank == std::string_view::npos) break;
    q += '+';
    words.remove_prefix(blank + 1);
  }
  if (!q.empty()) q += '+';
  // The qualifier is one of the constants above, so only its blanks are rewritten; ':' and '>' go
  // out as they stand.
  for (char c : repo_search_qualifier(category)) q += c == ' ' ? '+' : c;
  return q;
}

json::array repo_search_results(const json::value& answer) {
  json::array out;
  const json::value* items = answer.is_object() ? answer.get_object().if_contains("items") : nullptr;
  if (!items || !items->is_array()) return out;
  for (const json::value& item : items->get_array()) out.push_back(record_of(item));
  return out;
}

boost::asio::awaitable<CommandResult> search_crypto_repos(App&, std::string query, std::string category,
                                                          RepoSearchOptions opts) {
  std::string base = opts.base_url.empty() ? core::endpoint("github_api", kGithubApiUrl) : opts.base_url;
  auto client = net::HttpClient::create({.timeout = opts.timeout,
                                         .user_agent = std::string(kRepoSearchUserAgent),
                                         .max_body_bytes = kMaxAnswerBytes,
                                         .ca_file = opts.ca_file,
                                         .connect_to = opts.connect_to});
  if (!client) co_return std::unexpected(std::move(client.error()));
  // A named request: g++ 12 miscompiles a braced temporary passed to a coroutine inside co_await.
  net::HttpRequest req;
  req.url = base + "/search/repositories?q=" + repo_search_q(query, category) + "&sort=stars&order=desc&per_page=20";
  auto answer = co_await client->send(std::move(req));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // Tested before parsing, since a body cut at the cap would otherwise be reported as broken JSON.
  if (answer->body_truncated) co_return std::unexpected("error decoding response body: response too large");
  // GitHub's error answers are JSON too; without "items" they list nothing.
  auto doc = core::parse_json(answer->body);
  if (!doc) co_return std::unexpected("error decoding response body: " + doc.error());
  co_return repo_search_results(*doc);
}

}  // namespace vorlan
