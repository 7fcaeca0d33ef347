/*
 * Checks price alerts from the single comparison up to the saved file. The first tests call the
 * pure parts directly: the firing rule and the readers for directions and whole lists. The fixture
 * tests then run the commands and the firing pass on an AlertsState, whose list changes in memory
 * at once while the save is queued on the runtime's file writer. For that reason a test flushes
 * the writer before it looks at what the file holds, and holds the writer back to show that firing
 * does not wait for the disk.
 */
#include "settings/alerts.h"

#include "core/files.h"
#include "core/json_write.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <future>

namespace vorlan {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// The creation time is fixed so that two alerts built from the same arguments compare equal.
PriceAlert alert(std::string id, std::string symbol, double target, AlertDirection d) {
  return {std::move(id), std::move(symbol), target, d, 1700000000000};
}

TEST(CheckPriceAlert, fires_at_or_past_the_target_of_the_same_symbol) {
  constexpr auto above = AlertDirection::above;
  constexpr auto below = AlertDirection::below;
  const double nan = std::nan("");
  struct Case {
    PriceAlert a;
    const char* symbol;
    double price;
    bool fires;
  };
  // The target itself counts as reached in both directions: 100 fires an alert above 100 and one
  // below 100, while 99.99 and 100.01 fall just short. A NaN on either side fires nothing.
  const Case cases[] = {
      {alert("1", "BTC", 100, above), "BTC", 100, true},
      {alert("1", "BTC", 100, above), "BTC", 150, true},
      {alert("1", "BTC", 100, above), "BTC", 99.99, false},
      {alert("1", "BTC", 100, below), "BTC", 100, true},
      {alert("1", "BTC", 100, below), "BTC", 50, true},
      {alert("1", "BTC", 100, below), "BTC", 100.01, false},
      {alert("1", "btc", 100, above), "BTC", 1e9, false},  // symbols compare byte for byte
      {alert("1", "ETH", 100, above), "BTC", 1e9, false},
      {alert("1", "BTC", 100, above), "BTC", nan, false},
      {alert("1", "BTC", nan, below), "BTC", 1, false},
  };
  for (const auto& c : cases) {
    std::vector<PriceAlert> fired;
    // The return value says whether the alert stays in the list, the opposite of firing; a fired
    // alert is also appended to the vector.
    const bool keep = check_price_alert(c.symbol, c.price, fired, c.a);
    EXPECT_EQ(keep, !c.fires) << c.a.symbol << " " << c.price;
    EXPECT_EQ(fired, c.fires ? std::vector{c.a} : std::vector<PriceAlert>{}) << c.a.symbol << " " << c.price;
  }
}

TEST(AlertDirectionReader, accepts_the_two_texts_and_their_object_form) {
  struct Case {
    const char* json;
    std::expected<AlertDirection, std::string> want;
  };
  // The object form is a single key with a null value. The error texts are compared whole, so any
  // change in their wording shows here.
  const Case cases[] = {
      {R"("above")", AlertDirection::above},
      {R"("below")", AlertDirection::below},
      {R"({"below":null})", AlertDirection::below},
      {R"("Above")", std::unexpected("unknown variant `Above`, expected `above` or `below`")},
      {R"({"sideways":null})", std::unexpected("unknown variant `sideways`, expected `above` or `below`")},
      {R"({"above":1})", std::unexpected("invalid type: integer `1`, expected unit variant")},
      {R"({})", std::unexpected("invalid value: map, expected map with a single key")},
      {R"(5)", std::unexpected("invalid type: integer `5`, expected string or map")},
  };
  for (const auto& c : cases) EXPECT_EQ(read_alert_direction(json::parse(c.json)), c.want) << c.json;
}

TEST(PriceAlertsFile, reads_whole_lists_only) {
  const auto good = alert("a", "BTC", 100, AlertDirection::above);
  struct Case {
    const char* text;
    std::optional<std::vector<PriceAlert>> want;
  };
  // Records come as objects, where the unknown key x is ignored, or as arrays in the fixed order
  // id, symbol, targetPrice, direction, createdAt with all five present. A whole number passes as
  // a target price, but the string "100" does not, nor does 1.5 as a creation time.
  const Case cases[] = {
      {"[]", std::vector<PriceAlert>{}},
      {R"([{"id":"a","symbol":"BTC","targetPrice":100,"direction":"above","createdAt":1700000000000,"x":1}])",
       std::vector{good}},
      {R"([["a","BTC",100.0,"above",1700000000000]])", std::vector{good}},
      // One faulty record spoils the whole file.
      {R"([["a","BTC",100.0,"above",1700000000000],{"id":"b","symbol":"BTC","targetPrice":1,"direction":"above"}])",
       std::nullopt},
      {R"([{"id":"a","symbol":"BTC","targetPrice":100,"direction":"sideways","createdAt":1}])", std::nullopt},
      {R"([{"id":"a","symbol":"BTC","targetPrice":"100","direction":"above","createdAt":1}])", std::nullopt},
      {R"([{"id":"a","symbol":"BTC","targetPrice":100,"direction":"above","createdAt":1.5}])", std::nullopt},
      {R"([["a","BTC",100.0,"above"]])", std::nullopt},
      {R"({"id":"a"})", std::nullopt},
      {"[] x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = read_price_alerts(c.text);
    if (c.want) {
      // Stops the test here, because the next line dereferences the result.
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
  // The wording is checked for one fault only; the table above just asks that faulty text is
  // refused.
  EXPECT_EQ(read_price_alerts(R"([{"id":"a","symbol":"BTC","targetPrice":1,"direction":"above"}])").error(),
            "missing field `createdAt`");
}

class AlertsTest : public ::testing::Test {
 protected:
  // Process id and test name keep tests that run in parallel out of each other's folder. Declared
  // before app, which takes the path when it is constructed.
  fs::path root = fs::temp_directory_path() / ("vorlan-alerts-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  core::Runtime rt{1};
  App app{rt, nullptr, {.data_dir = root, .resource_dir = root}};
  AlertsState state;

  void SetUp() override { fs::remove_all(root); }
  void TearDown() override {
    // A save still in the queue could otherwise write into the folder while or after it is
    // removed.
    rt.file_writer().flush();
    fs::remove_all(root);
  }
  fs::path file() { return root / "price_alerts.json"; }
  // The saves are queued: what they handed has landed once the writer is flushed.
  std::string file_text() {
    rt.file_writer().flush();
    // The marker tells an absent file from an empty one in a failed comparison.
    return core::read_file(file()).value_or("<missing>");
  }
  // value() throws when the command failed, so an unexpected error fails the test instead of
  // passing as an empty list.
  json::array answer(const CommandResult& r) { return r.value().as_array(); }
};

TEST_F(AlertsTest, commands_keep_the_list_and_the_file_equal) {
  auto one = answer(add_alert(app, state, "BTC", 100, AlertDirection::above));
  ASSERT_EQ(one.size(), 1u);
  const auto& a = one[0].as_object();
  const std::string id(a.at("id").as_string());
  EXPECT_EQ(id.size(), 36u);
  EXPECT_GT(a.at("createdAt").as_int64(), 1600000000000);
  // Pins the layout on disk: two-space indents, fields in this order, a whole price written as
  // 100.0 and no newline at the end.
  EXPECT_EQ(file_text(), "[\n  {\n    \"id\": \"" + id +
                             "\",\n    \"symbol\": \"BTC\",\n    \"targetPrice\": 100.0,\n"
                             "    \"direction\": \"above\",\n    \"createdAt\": " +
                             std::to_string(a.at("createdAt").as_int64()) + "\n  }\n]");

  // Same arguments again: a second alert with its own id.
  auto two = answer(add_alert(app, state, "BTC", 100, AlertDirection::above));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NE(two[1].as_object().at("id"), two[0].as_object().at("id"));
  EXPECT_EQ(answer(list_alerts(state)), two);

  // An unknown id changes nothing but the file is still rewritten.
  fs::remove(file());
  // The file was deleted just before, so finding it again proves that this call wrote it.
  EXPECT_EQ(answer(remove_alert(app, state, "no-such-id")), two);
  EXPECT_EQ(json::parse(file_text()), json::value(two));

  EXPECT_EQ(answer(remove_alert(app, state, id)).size(), 1u);
  EXPECT_EQ(answer(remove_alert(app, state, std::string(two[1].as_object().at("id").as_string()))), json::array{});
  EXPECT_EQ(file_text(), "[]");
}

TEST_F(AlertsTest, firing_pass_removes_crossed_alerts_in_order_and_rewrites_the_file) {
  state.alerts = {
      alert("a", "BTC", 100, AlertDirection::above), alert("b", "ETH", 5, AlertDirection::below),
      alert("c", "BTC", 200, AlertDirection::below), alert("d", "BTC", 150, AlertDirection::above),
      alert("e", "BTC", 160, AlertDirection::above),
  };
  // At 150, a (above 100) and c (below 200) are past their targets and d (above 150) is exactly on
  // its own. The alert e still needs 160, and b belongs to another symbol. Both the fired and the
  // remaining alerts keep their list order.
  auto fired = fire_price_alerts(app, state, "BTC", 150);
  EXPECT_EQ(fired, (std::vector{alert("a", "BTC", 100, AlertDirection::above),
                                alert("c", "BTC", 200, AlertDirection::below),
                                alert("d", "BTC", 150, AlertDirection::above)}));
  const std::vector rest{alert("b", "ETH", 5, AlertDirection::below), alert("e", "BTC", 160, AlertDirection::above)};
  EXPECT_EQ(state.alerts, rest);
  EXPECT_EQ(read_price_alerts(file_text()).value(), rest);

  // A pass where nothing fires writes nothing.
  fs::remove(file());
  // At 159 the remaining BTC alert is one short of 160, and SOL has no alert at all. With the file
  // deleted first, any save would bring it back.
  EXPECT_TRUE(fire_price_alerts(app, state, "BTC", 159).empty());
  EXPECT_TRUE(fire_price_alerts(app, state, "SOL", 1e12).empty());
  rt.file_writer().flush();
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(AlertsTest, a_fired_alert_is_saved_off_the_price_path) {
  state.alerts = {alert("a", "BTC", 100, AlertDirection::above), alert("b", "BTC", 200, AlertDirection::above)};
  // The writer's lane is held: a save made on this thread would be on disk when the pass returns.
  std::promise<void> open;
  // A shared future can be copied, which lets the posted lambda hold its own copy.
  std::shared_future<void> opened = open.get_future().share();
  // The wait is bounded, so a firing pass that did depend on the writer would fail the check below
  // after ten seconds instead of hanging the test.
  rt.file_writer().post([opened] { opened.wait_for(std::chrono::seconds(10)); });
  EXPECT_EQ(fire_price_alerts(app, state, "BTC", 150).size(), 1u);
  EXPECT_FALSE(fs::exists(file()));
  // Releases the writer; the flush inside file_text then waits for the queued save to land.
  open.set_value();
  EXPECT_EQ(read_price_alerts(file_text()).value(), std::vector{alert("b", "BTC", 200, AlertDirection::above)});
}

TEST_F(AlertsTest, faulty_file_loads_empty_and_is_replaced_by_the_next_change) {
  fs::create_directories(root);
  // The record has no createdAt, which makes the whole list unreadable.
  const std::string faulty = R"([{"id":"a","symbol":"BTC","targetPrice":1,"direction":"above"}])";
  ASSERT_TRUE(core::write_file_atomic(file(), faulty));
  load_price_alerts(app, state);
  EXPECT_TRUE(state.alerts.empty());
  // Loading does not touch the file: its text stays until a command changes the list.
  EXPECT_EQ(file_text(), faulty);

  add_alert(app, state, "ETH", 2.5, AlertDirection::below);
  rt.file_writer().flush();
  // A fresh state shows what the file holds, independent of the list in memory.
  auto reloaded = AlertsState{};
  load_price_alerts(app, reloaded);
  ASSERT_EQ(reloaded.alerts.size(), 1u);
  EXPECT_EQ(reloaded.alerts[0].symbol, "ETH");
  EXPECT_EQ(reloaded.alerts[0].target_price, 2.5);
}

TEST_F(AlertsTest, infinite_target_is_refused_so_the_file_stays_loadable) {
  add_alert(app, state, "BTC", 100, AlertDirection::above);
  // The number is valid JSON but too large for a double, so it parses as infinity.
  const double overflow = json::parse("1e999").as_double();
  EXPECT_EQ(add_alert(app, state, "BTC", overflow, AlertDirection::below),
            std::unexpected(std::string("targetPrice must be a finite number")));
  rt.file_writer().flush();
  AlertsState reloaded;
  load_price_alerts(app, reloaded);
  // The refused alert reached neither the list nor the file: both still hold the one added first.
  EXPECT_EQ(reloaded.alerts, state.alerts);
  EXPECT_EQ(state.alerts.size(), 1u);
}

TEST_F(AlertsTest, unwritable_file_keeps_the_change_in_memory) {
  fs::create_directories(file());  // a folder in the file's place: every write fails
  auto list = answer(add_alert(app, state, "BTC", 100, AlertDirection::below));
  ASSERT_EQ(list.size(), 1u);
  // The alert leaves the list although its removal cannot be saved either; 99 is past the target
  // of below 100.
  EXPECT_EQ(fire_price_alerts(app, state, "BTC", 99).size(), 1u);
  EXPECT_TRUE(state.alerts.empty());
}

}  // namespace
}  // namespace vorlan
