/*
 * Checks the settings record on its whole way: JSON text to Settings, Settings to JSON, and
 * through the file on disk with its secrets sealed. The reader and writer cases are pure text
 * comparisons, while the SettingsFileTest cases run save_settings on a real runtime over a
 * temporary folder and read the file back. A save writes the file first and only then updates
 * SettingsState and the feeds, so a failed or delayed write must leave both as they were. Loading
 * goes the other way, and falls back to defaults for a file it refuses.
 */
#include "settings/settings.h"

#include "core/files.h"
#include "core/json_write.h"
#include "settings/api_feeds.h"
#include "settings/secrets.h"

#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>

namespace vorlan {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// A missing fixture makes value() fail here, at the read, and not later as a puzzling text
// mismatch.
std::string fixture(std::string_view name) {
  return core::read_file(fs::path(VORLAN_FIXTURES_DIR) / "settings" / name).value();
}

// The sample used by the writer and file tests. Its values hold a non-ASCII letter, quotes, a
// backslash and a newline so that escaping is exercised, and two categories and the destination
// are switched off so that they differ from the defaults.
Settings one_destination() {
  Settings s;
  s.telegram_destinations.push_back({"d1", "Desk \u00e9", "123456:AA-bb", "-1001", false});
  s.alert_categories.funding_flip = false;
  s.alert_categories.legislation = false;
  s.twelve_data_api_key = "td \"quoted\"\\";
  s.eia_api_key = "eia\n";
  s.eth_rpc_ws_url = "wss://eth.example/ws";
  return s;
}

TEST(SettingsReader, reads_objects_arrays_and_defaults) {
  Settings only_enabled_missing;
  only_enabled_missing.telegram_destinations.push_back({"a", "b", "t", "c", true});
  // Expected from the array form, where position stands for the field: the single false lands in
  // pattern_signals, the first category, and "k" in twelve_data_api_key, the third field of the
  // record. The destination gives four of its five elements, so enabled takes its default, true.
  Settings from_arrays;
  from_arrays.telegram_destinations.push_back({"i", "l", "t", "c", true});
  from_arrays.alert_categories.pattern_signals = false;
  from_arrays.twelve_data_api_key = "k";
  Settings blanks_kept;
  blanks_kept.metals_api_key = "  k \t";

  struct Case {
    const char* text;
    Settings want;
  };
  const Case cases[] = {
      {"{}", {}},
      {"[]", {}},
      {" \t\r\n{}\r\n ", {}},
      {R"({"telegramDestinations":[{"id":"a","label":"b","botToken":"t","chatId":"c"}]})", only_enabled_missing},
      // A key in another letter case names no field; unknown members are skipped whatever they hold.
      {R"({"TwelveDataApiKey":"x","extra":{"a":[1,null,{"b":true}]},"alertCategories":{"PriceAlerts":false}})", {}},
      {R"([[["i","l","t","c"]],[false],"k"])", from_arrays},
      {R"({"metalsApiKey":"  k \t"})", blanks_kept},
  };
  for (const auto& c : cases) {
    auto got = read_settings_text(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(SettingsReader, refuses_with_the_json_reader_texts) {
  struct Case {
    const char* text;
    const char* error;  // exact
  };
  // The texts are compared whole, so rewording an error breaks these cases. When several fields
  // are missing, the first in declaration order is named: a destination with only id and botToken
  // lacks label and chatId, and label is reported. In array form a destination takes four or five
  // elements, so three and six are refused with different texts; the record has nine fields, so
  // ten elements are too many.
  const Case cases[] = {
      {"null", "invalid type: null, expected struct Settings"},
      {"5", "invalid type: integer `5`, expected struct Settings"},
      {R"("x")", R"(invalid type: string "x", expected struct Settings)"},
      {R"({"twelveDataApiKey":null})", "invalid type: null, expected a string"},
      {R"({"twelveDataApiKey":5})", "invalid type: integer `5`, expected a string"},
      {R"({"alertCategories":{"priceAlerts":null}})", "invalid type: null, expected a boolean"},
      {R"({"alertCategories":{"priceAlerts":"false"}})", R"(invalid type: string "false", expected a boolean)"},
      {R"({"alertCategories":true})", "invalid type: boolean `true`, expected struct AlertCategories"},
      {R"({"telegramDestinations":{}})", "invalid type: map, expected a sequence"},
      {R"({"telegramDestinations":null})", "invalid type: null, expected a sequence"},
      {R"({"telegramDestinations":[1.5]})", "invalid type: floating point `1.5`, expected struct TelegramDestination"},
      {R"({"telegramDestinations":[{"id":"a","label":"b","botToken":"t"}]})", "missing field `chatId`"},
      {R"({"telegramDestinations":[{"id":"a","botToken":"t"}]})", "missing field `label`"},
      {R"({"telegramDestinations":[{"id":"a","label":"b","botToken":"t","chatId":"c","enabled":null}]})",
       "invalid type: null, expected a boolean"},
      {R"({"telegramDestinations":[["a","b","t"]]})",
       "invalid length 3, expected struct TelegramDestination with 5 elements"},
      {R"({"telegramDestinations":[["a","b","t","c",true,1]]})", "invalid length 6, expected fewer elements in array"},
      {R"([[],{},"","","","","","","",""])", "invalid length 10, expected fewer elements in array"},
      // One bad destination refuses everything, the good one beside it included.
      {R"({"telegramDestinations":[{"id":"a","label":"b","botToken":"t","chatId":"c"},{"id":"x"}]})",
       "missing field `label`"},
  };
  for (const auto& c : cases) {
    auto got = read_settings_text(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
}

TEST(SettingsReader, refuses_texts_that_are_not_exactly_one_value) {
  struct Case {
    std::string text;
    const char* error_prefix;
  };
  // A repeated field is refused even when both values are equal. In the last case 0xC3 opens a
  // two-byte UTF-8 sequence but 0x28 cannot continue it, and "label" is no field of the record, so
  // bad UTF-8 counts even inside a member that would otherwise be skipped. The literal is split
  // there because raw strings do not process escapes.
  const Case cases[] = {
      {R"({"metalsApiKey":"a","metalsApiKey":"a"})", "duplicate field `metalsApiKey`"},
      {R"({"telegramDestinations":[{"id":"a","id":"a","label":"b","botToken":"t","chatId":"c"}]})",
       "duplicate field `id`"},
      {"\xEF\xBB\xBF{}", ""},
      {"{} {}", ""},
      {"{}x", ""},
      {"", ""},
      {R"({"label":"caf)" "\xC3\x28" R"("})", ""},
  };
  for (const auto& c : cases) {
    auto got = read_settings_text(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_TRUE(got.error().starts_with(c.error_prefix)) << got.error();
  }
}

TEST(SettingsWriter, writes_the_pretty_form_byte_for_byte) {
  struct Case {
    Settings record;
    const char* fixture;
  };
  const Case cases[] = {{one_destination(), "one_destination.json"}, {Settings{}, "default.json"}};
  for (const auto& c : cases) {
    EXPECT_EQ(settings_pretty(c.record), fixture(c.fixture)) << c.fixture;
    // Reading the written text back shows that the escaping loses nothing, which the byte
    // comparison alone would not.
    auto back = read_settings_text(settings_pretty(c.record));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.record) << c.fixture;
  }
}

TEST(SettingsWriter, get_settings_answers_the_compact_form_in_declaration_order) {
  auto dir = fs::temp_directory_path() / ("vorlan-settings-compact-" + std::to_string(::getpid()));
  SettingsState state(dir / "secrets.key");
  state.replace(one_destination());
  auto reply = get_settings(state);
  ASSERT_TRUE(reply);
  EXPECT_EQ(core::json_write(*reply),
            R"({"telegramDestinations":[{"id":"d1","label":"Desk )"
            "\u00e9"
            R"(","botToken":"123456:AA-bb","chatId":"-1001","enabled":false}],)"
            R"("alertCategories":{"patternSignals":true,"fundingFlip":false,"ethFlow":true,"priceAlerts":true,)"
            R"("botAlerts":true,"rsiAlerts":true,"liquidations":true,"volumeSpikes":true,"newsKeywords":true,)"
            R"("legislation":false},"twelveDataApiKey":"td \"quoted\"\\","metalsApiKey":"","eiaApiKey":"eia\n",)"
            R"("etherscanApiKey":"","congressApiKey":"","ethRpcWsUrl":"wss://eth.example/ws","bscRpcWsUrl":""})");
  EXPECT_FALSE(fs::exists(dir));  // answering touches no key file
}

TEST(ResolveApiKey, prefers_a_non_blank_stored_value_then_the_environment) {
  struct Case {
    const char* stored;
    std::optional<std::string> env;
    const char* want;
  };
  // Blankness only decides which source wins; the winner is handed over untouched. So " abc "
  // keeps its spaces, while " \t\n" gives way to "env".
  const Case cases[] = {
      {"abc", "env", "abc"},
      {" abc ", "env", " abc "},
      {"", "env", "env"},
      {" \t\n", "env", "env"},
      {"\u00a0\u2003\u3000", "env", "env"},  // Unicode blanks are blank
      {"\u200b", "env", "\u200b"},           // a zero-width space is not white space
      {"", std::nullopt, ""},
      {"  ", "  ", "  "},  // the environment value is taken untrimmed
  };
  for (const auto& c : cases) {
    // Also checks that the variable's name reaches the lookup unchanged.
    EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      EXPECT_EQ(name, "TWELVE_DATA_API_KEY");
      return c.env;
    };
    EXPECT_EQ(resolve_api_key(c.stored, "TWELVE_DATA_API_KEY", env), c.want) << c.stored;
  }
}

// An app over a temporary data folder, with the secrets key beside it (never the user's).
class SettingsFileTest : public ::testing::Test {
 protected:
  fs::path root = fs::temp_directory_path() / ("vorlan-settings-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path key_file = root / "config" / "co.vorlan.terminal" / "secrets.key";
  core::Runtime rt{2};
  // Members are built in declaration order and destroyed in reverse: app needs rt, and feeds needs
  // app, so this order must be kept.
  App app{rt, nullptr, {.data_dir = root / "data", .resource_dir = root / "res"}};
  SettingsState state{key_file};
  // The last argument is a lookup that finds nothing, so keys set in the developer's own
  // environment cannot reach the feeds.
  ApiFeedsState feeds{app, FeedSender{}, {}, {}, {}, [](std::string_view) { return std::nullopt; }};

  void SetUp() override { fs::remove_all(root); }
  void TearDown() override {
    // The runtime is stopped before the folder goes, so that its work does not meet files being
    // deleted.
    rt.stop();
    fs::remove_all(root);
  }
  fs::path file() { return root / "data" / "settings.json"; }
  // Runs the save as a coroutine on the runtime and blocks until its answer arrives. Call it from
  // the test thread only: blocking a worker of rt could keep the save from finishing.
  CommandResult save(Settings next) {
    return boost::asio::co_spawn(rt.make_strand(), save_settings(app, state, feeds, std::move(next)),
                                 boost::asio::use_future)
        .get();
  }
  // Parses what is on disk now, bypassing load_settings, so protected values are seen in their
  // stored form. It throws when the file is missing or is not a JSON object.
  json::object stored() { return json::parse(core::read_file(file()).value()).as_object(); }
};

TEST_F(SettingsFileTest, save_stores_secrets_protected_and_load_gives_them_back) {
  ASSERT_TRUE(save(one_destination()));

  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  auto o = stored();
  // token refers into o, so o has to outlive it.
  const auto& token = o["telegramDestinations"].as_array()[0].as_object().at("botToken").as_string();
  EXPECT_TRUE(token.starts_with("enc:v1:")) << token;
  EXPECT_TRUE(o["twelveDataApiKey"].as_string().starts_with("enc:v1:"));
  EXPECT_TRUE(o["eiaApiKey"].as_string().starts_with("enc:v1:"));
  EXPECT_EQ(o["metalsApiKey"].as_string(), "");  // nothing to hide
  EXPECT_EQ(o["ethRpcWsUrl"].as_string(), "wss://eth.example/ws");  // node addresses are not secrets
  const auto text = core::read_file(file()).value();
  EXPECT_EQ(text.find("123456:AA-bb"), std::string::npos);
  // Only the inner word is searched for. JSON would write this key with backslashes before its
  // quotes, so a search for the whole key would find nothing even in an unprotected file.
  EXPECT_EQ(text.find("quoted"), std::string::npos);

  EXPECT_EQ(state.snapshot(), one_destination());
  // A second state with the same key file stands for a restart: it holds nothing from the save, so
  // what it returns must come from disk. load_settings both returns the record and puts it into
  // the state, and both are checked.
  SettingsState fresh(key_file);
  EXPECT_EQ(load_settings(app, fresh), one_destination());
  EXPECT_EQ(fresh.snapshot(), one_destination());
}

TEST_F(SettingsFileTest, plain_file_is_read_and_protected_at_the_next_save) {
  fs::create_directories(file().parent_path());
  ASSERT_TRUE(core::write_file_atomic(file(), fixture("one_destination.json")));
  EXPECT_EQ(load_settings(app, state), one_destination());
  EXPECT_FALSE(fs::exists(key_file));  // reading plain values needs no key

  // The record is saved back unchanged, so the switch from plain to protected values comes from
  // the save itself.
  ASSERT_TRUE(save(state.snapshot()));
  EXPECT_TRUE(stored()["twelveDataApiKey"].as_string().starts_with("enc:v1:"));
  auto reply = get_settings(state);
  EXPECT_EQ(reply->as_object().at("twelveDataApiKey").as_string(), "td \"quoted\"\\");
}

TEST_F(SettingsFileTest, protected_value_that_cannot_be_decrypted_reads_empty) {
  ASSERT_TRUE(save(one_destination()));
  auto o = stored();
  // Damage one value; the others stay readable.
  std::string damaged(o["eiaApiKey"].as_string());
  // Base64 padding takes at most the last two characters, so the third from the end is still data.
  // Swapping 'A' and 'B', or putting 'A' for anything else, is sure to change it.
  damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
  o["eiaApiKey"] = damaged;
  ASSERT_TRUE(core::write_file_atomic(file(), core::json_write(o)));

  SettingsState same_key(key_file);
  auto read = load_settings(app, same_key);
  EXPECT_EQ(read.eia_api_key, "");
  EXPECT_EQ(read.twelve_data_api_key, "td \"quoted\"\\");

  // Under another user's key (or none at all) nothing protected comes through as ciphertext.
  ASSERT_TRUE(secrets::load_or_create_key(root / "other" / "secrets.key"));
  // The first path holds a valid key that did not seal these values, the second has no file at
  // all. In both cases the node address survives, since it is stored plain.
  for (const auto& other : {root / "other" / "secrets.key", root / "missing" / "secrets.key"}) {
    SettingsState foreign(other);
    auto r = load_settings(app, foreign);
    EXPECT_EQ(r.twelve_data_api_key, "") << other;
    EXPECT_EQ(r.telegram_destinations.at(0).bot_token, "") << other;
    EXPECT_EQ(r.eth_rpc_ws_url, "wss://eth.example/ws") << other;
  }
}

TEST_F(SettingsFileTest, refused_file_leaves_defaults_and_stays_on_disk) {
  // The second text has a good metalsApiKey beside a destination without chatId. The good part
  // must not be salvaged: the whole record falls back to defaults.
  const std::string refused[] = {
      "\xEF\xBB\xBF{}",
      R"({"telegramDestinations":[{"id":"a","label":"b","botToken":"t"}],"metalsApiKey":"m"})",
      R"({"metalsApiKey":"m"} {})",
      R"({"metalsApiKey":null})",
  };
  fs::create_directories(file().parent_path());
  for (const auto& text : refused) {
    ASSERT_TRUE(core::write_file_atomic(file(), text));
    // A new state for each text, so that the defaults seen cannot be left over from the round
    // before.
    SettingsState s(key_file);
    EXPECT_EQ(load_settings(app, s), Settings{}) << text;
    EXPECT_EQ(s.snapshot(), Settings{}) << text;
    // The refused text must stay byte for byte, so that the user can still repair it or recover
    // keys from it.
    EXPECT_EQ(core::read_file(file()).value(), text);
  }
  fs::remove(file());
  EXPECT_EQ(load_settings(app, state), Settings{});
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsFileTest, failed_write_answers_the_error_and_changes_nothing) {
  state.replace(one_destination());
  fs::create_directories(file());  // a folder where the file should be: the rename fails
  Settings next;
  next.metals_api_key = "new";
  auto r = save(next);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("settings.json"), std::string::npos) << r.error();
  EXPECT_EQ(state.snapshot(), one_destination());
  // next carries the metals key "new", which would show up here if the feeds were updated before
  // the write had succeeded.
  EXPECT_EQ(feeds.metals.running_key(), "");
}

TEST_F(SettingsFileTest, quick_saves_write_and_apply_in_their_order_each_after_its_write) {
  // One worker, as in the app: the saves reach the writer in the order they were started.
  core::Runtime one{1};
  // This app uses the same data folder as the fixture's, so file() and stored() still look at the
  // right file. The saves also go through the fixture's state.
  App app1{one, nullptr, {.data_dir = root / "data", .resource_dir = root / "res"}};
  ApiFeedsState feeds1{app1, FeedSender{}, {}, {}, {}, [](std::string_view) { return std::nullopt; }};
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  // Occupies the file writer until open is set, so both saves queue up behind it. The shared
  // future is captured by copy, and the ten-second limit keeps a broken test from hanging.
  one.file_writer().post([opened] { opened.wait_for(std::chrono::seconds(10)); });

  Settings first;
  first.metals_api_key = "m-1";
  first.eth_rpc_ws_url = "wss://one";
  Settings second = first;
  second.metals_api_key = "m-2";
  second.eth_rpc_ws_url = "wss://two";
  namespace asio = boost::asio;
  // Each save asks for its own strand, so no common strand orders them; the single worker and the
  // file writer's queue do. Both settings are copied into the calls, which leaves second intact
  // for the comparison below.
  auto a = asio::co_spawn(one.make_strand(), save_settings(app1, state, feeds1, first), asio::use_future);
  auto b = asio::co_spawn(one.make_strand(), save_settings(app1, state, feeds1, second), asio::use_future);
  // Held behind the lane: nothing written, nothing applied, no answer yet.
  EXPECT_EQ(a.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(state.snapshot(), Settings{});
  open.set_value();
  EXPECT_EQ(a.get(), json::value(nullptr));
  EXPECT_EQ(b.get(), json::value(nullptr));
  EXPECT_EQ(state.snapshot(), second);
  EXPECT_EQ(feeds1.metals.running_key(), "m-2");
  EXPECT_EQ(stored()["ethRpcWsUrl"].as_string(), "wss://two");
  one.stop();
}

TEST_F(SettingsFileTest, save_replaces_the_whole_record_and_drops_unknown_members) {
  fs::create_directories(file().parent_path());
  ASSERT_TRUE(core::write_file_atomic(file(), R"({"bscRpcWsUrl":"wss://bsc","futureField":1})"));
  load_settings(app, state);
  auto next = read_settings(json::parse(R"({"ethRpcWsUrl":"wss://eth"})"));
  ASSERT_TRUE(next);
  ASSERT_TRUE(save(*next));
  auto o = stored();
  EXPECT_EQ(o["bscRpcWsUrl"].as_string(), "");
  EXPECT_EQ(o["ethRpcWsUrl"].as_string(), "wss://eth");
  EXPECT_FALSE(o.contains("futureField"));
}

}  // namespace
}  // namespace vorlan
