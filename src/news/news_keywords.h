#pragma once
// The user's news keywords: words or phrases the news poller looks for in every item it
// announces. Kept in news_keywords.json, rewritten whole on every change while the lock is held.
#include "app/app.h"
#include "app/command_args.h"

#include <boost/json/fwd.hpp>

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan {

struct NewsKeyword {
  std::string id;       // random v4 UUID: the key of removal and switching
  std::string keyword;  // trimmed when added, case as entered
  bool enabled = true;
  bool operator==(const NewsKeyword&) const = default;
};

// The list in the order added, behind one lock.
struct NewsKeywordsState {
  std::mutex mu;
  std::vector<NewsKeyword> keywords;

  std::vector<NewsKeyword> snapshot() {
    std::lock_guard lk(mu);
    return keywords;
  }
};

inline constexpr std::string_view kNewsKeywordsFile = "news_keywords.json";
inline constexpr std::string_view kKeywordEmpty = "Keyword can't be empty";
inline constexpr std::string_view kKeywordDuplicate = "Already watching that keyword";

// {"id", "keyword", "enabled"} in that order, one per keyword.
boost::json::value keywords_to_json(const std::vector<NewsKeyword>& keywords);
// One JSON array of objects with text `id` and `keyword` and an optional boolean `enabled`
// (missing reads as true); other members are ignored. Any fault, a member given twice
// included, refuses the whole text.
std::expected<std::vector<NewsKeyword>, std::string> read_news_keywords(std::string_view text);

std::filesystem::path news_keywords_path(App& app);
// Indented (two spaces), "[]" when empty, handed to the app's file writer (through a temporary
// file, off the caller's thread). Failures are dropped.
void save_news_keywords(App& app, const std::vector<NewsKeyword>& keywords);
// At start: the file's list in place of the empty one; a missing or faulty file keeps it empty.
void load_news_keywords(App& app, NewsKeywordsState& state);

// ASCII letters compare without case, every other character exactly.
bool same_keyword(std::string_view a, std::string_view b);

// The commands; each answers the whole list after it.
CommandResult list_news_keywords(NewsKeywordsState& state);
CommandResult add_news_keyword(App& app, NewsKeywordsState& state, std::string_view keyword);
CommandResult remove_news_keyword(App& app, NewsKeywordsState& state, std::string_view id);
CommandResult set_news_keyword_enabled(App& app, NewsKeywordsState& state, std::string_view id, bool enabled);

}  // namespace vorlan
