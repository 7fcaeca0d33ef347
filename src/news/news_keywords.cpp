/*
 * Keeps the keyword list in memory and mirrors it to a JSON file. A change takes the state's lock,
 * edits the vector, hands the whole list to the file writer and answers with the same list as
 * JSON, so file text and answer agree. Loading builds a separate vector first and swaps it in
 * after the last element was accepted. One serializer feeds both the file and the command answers,
 * so changing its shape changes both.
 */
#include "news/news_keywords.h"

#include "core/files.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/utf8.h"
#include "core/uuid.h"

#include <boost/json.hpp>

#include <algorithm>

namespace vorlan {

namespace json = boost::json;

namespace {

constexpr size_t kMaxKeywordsFile = 16 * 1024 * 1024;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::expected<NewsKeyword, std::string> read_keyword(const json::value& v) {
  const auto* obj = v.if_object();
  if (!obj) return std::unexpected(core::invalid_type_error(v, "struct NewsKeyword"));
  NewsKeyword k;
  // One loop reads both required texts, id first, so an object lacking both reports `id`. An empty
  // string is accepted here.
  for (auto [name, out] : {std::pair<std::string_view, std::string*>{"id", &k.id}, {"keyword", &k.keyword}}) {
    const auto* member = obj->if_contains(name);
    if (!member) return std::unexpected("missing field `" + std::string(name) + "`");
    if (!member->is_string()) return std::unexpected(core::invalid_type_error(*member, "a string"));
    out->assign(member->get_string());
  }
  // Absent leaves the struct's default of true; a present null is not a boolean and refuses the
  // object.
  if (const auto* enabled = obj->if_contains("enabled")) {
    if (!enabled->is_bool()) return std::unexpected(core::invalid_type_error(*enabled, "a boolean"));
    k.enabled = enabled->get_bool();
  }
  return k;
}

}  // namespace

json::value keywords_to_json(const std::vector<NewsKeyword>& keywords) {
  json::array out;
  out.reserve(keywords.size());
  for (const auto& k : keywords) out.push_back(json::object{{"id", k.id}, {"keyword", k.keyword}, {"enabled", k.enabled}});
  return out;
}

std::expected<std::vector<NewsKeyword>, std::string> read_news_keywords(std::string_view text) {
  auto doc = core::parse_json_strict(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  const auto* arr = doc->if_array();
  if (!arr) return std::unexpected(core::invalid_type_error(*doc, "a sequence"));
  std::vector<NewsKeyword> out;
  out.reserve(arr->size());
  for (const auto& item : *arr) {
    // Entries are not compared with one another, so repeated ids or keywords load as written.
    auto k = read_keyword(item);
    if (!k) return std::unexpected(std::move(k.error()));
    out.push_back(std::move(*k));
  }
  return out;
}

std::filesystem::path news_keywords_path(App& app) { return app.data_dir() / kNewsKeywordsFile; }

void save_news_keywords(App& app, const std::vector<NewsKeyword>& keywords) {
  app.runtime().file_writer().write(news_keywords_path(app),
                                    core::json_write(keywords_to_json(keywords), {.indent = true}));
}

void load_news_keywords(App& app, NewsKeywordsState& state) {
  auto text = core::read_file(news_keywords_path(app), kMaxKeywordsFile);
  if (!text) return;
  auto list = read_news_keywords(*text);
  if (!list) return;
  // Taken after reading and parsing, so commands do not wait on the disk.
  std::lock_guard lk(state.mu);
  state.keywords = std::move(*list);
}

bool same_keyword(std::string_view a, std::string_view b) {
  // Lengths must match too, so "btc" equals "BTC" but not "BTCs". Bytes of non-ASCII letters
  // compare exactly, so "É" and "é" differ.
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// snapshot() locks and copies, so the JSON is built without the lock. Code already holding `mu`
// must not call it, since std::mutex is not recursive.
CommandResult list_news_keywords(NewsKeywordsState& state) { return keywords_to_json(state.snapshot()); }

CommandResult add_news_keyword(App& app, NewsKeywordsState& state, std::string_view keyword) {
  const std::string_view trimmed = utf8::trim_white_space(keyword);
  if (trimmed.empty()) return std::unexpected(std::string(kKeywordEmpty));
  // Held from the duplicate test to the save: otherwise two adds of one word could both pass the
  // test.
  std::lock_guard lk(state.mu);
  if (std::ranges::any_of(state.keywords, [&](const NewsKeyword& k) { return same_keyword(k.keyword, trimmed); }))
    return std::unexpected(std::string(kKeywordDuplicate));
  state.keywords.push_back({core::uuid_v4(), std::string(trimmed), true});
  save_news_keywords(app, state.keywords);
  return keywords_to_json(state.keywords);
}

CommandResult remove_news_keyword(App& app, NewsKeywordsState& state, std::string_view id) {
  std::lock_guard lk(state.mu);
  // An unknown id erases nothing; the file is still written and the list answered.
  std::erase_if(state.keywords, [&](const NewsKeyword& k) { return k.id == id; });
  save_news_keywords(app, state.keywords);
  return keywords_to_json(state.keywords);
}

CommandResult set_news_keyword_enabled(App& app, NewsKeywordsState& state, std::string_view id, bool enabled) {
  std::lock_guard lk(state.mu);
  auto it = std::ranges::find(state.keywords, id, &NewsKeyword::id);
  // An unknown id changes nothing and is not reported as an error.
  if (it != state.keywords.end()) it->enabled = enabled;
  save_news_keywords(app, state.keywords);
  return keywords_to_json(state.keywords);
}

}  // namespace vorlan
