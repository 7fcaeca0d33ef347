#pragma once
// The Bot Lab's repository explorer: one anonymous GitHub repository search per call,
// a fixed qualifier per category, the 20 most-starred results.
#include "commands/commands.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan {

inline constexpr std::string_view kGithubApiUrl = "https://api.github.com";
inline constexpr std::string_view kRepoSearchUserAgent = "vorlan-terminal";

struct RepoSearchOptions {
  std::string base_url;  // empty: the endpoint table's "github_api", default kGithubApiUrl
  std::chrono::milliseconds timeout{10000};
  std::string ca_file;                  // tests only
  std::vector<std::string> connect_to;  // tests only
};

// "trading-bots", "blockchain", "defi"; anything else (the page's "trending") searches
// popular crypto projects.
std::string_view repo_search_qualifier(std::string_view category);

// The value of "q": the trimmed query and the qualifier, blanks as "+", every other
// character of the query that is not unreserved percent-encoded.
std::string repo_search_q(std::string_view query, std::string_view category);

// The records of GitHub's answer: {id (text), name, repoUrl, stars, description, language}.
boost::json::array repo_search_results(const boost::json::value& answer);

// Command `search_crypto_repos`, arguments "query" and "category" (texts).
boost::asio::awaitable<CommandResult> search_crypto_repos(App& app, std::string query, std::string category,
                                                          RepoSearchOptions opts = {});

}  // namespace vorlan
