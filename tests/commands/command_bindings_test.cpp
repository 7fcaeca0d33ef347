// The page's commands through the real table: arguments, states and bodies meet.
#include "commands/commands.h"
#include "core/runtime.h"
#include "settings/alerts.h"

#include <boost/asio.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>

namespace vorlan {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;

// Gives each test its own app with a data folder and no event sink. States are not registered
// here, so a test has to manage the ones its commands need.
struct Harness {
  // The process id and test name keep parallel runs apart. The name is available only while a test
  // is running, so a Harness cannot be a global.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("vorlan-bindings-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  core::Runtime rt{1, 1};
  App app{rt, nullptr, {.data_dir = dir}};
  ~Harness() {
    // Writes are queued, so they must finish before the folder is removed, or a late one could
    // bring files back.
    rt.file_writer().flush();
    std::filesystem::remove_all(dir);
  }

  CommandResult call(std::string_view name, std::string_view args) {
    // The context lives for one call: run returns when the command has finished, so get does not
    // wait.
    asio::io_context ctx;
    auto fut = asio::co_spawn(ctx, dispatch(app, name, json::parse(args)), asio::use_future);
    ctx.run();
    return fut.get();
  }
};

TEST(CommandBindings, alert_commands_keep_one_list_and_its_file) {
  Harness h;
  h.app.manage<AlertsState>();
  auto added = h.call("add_alert", R"({"symbol":"BTC","targetPrice":70000,"direction":"above"})");
  ASSERT_TRUE(added) << added.error();
  ASSERT_EQ(added->as_array().size(), 1u);
  auto id = std::string(added->as_array()[0].at("id").as_string());
  // The command may answer before its file is on disk; flushing makes the existence check
  // reliable.
  h.rt.file_writer().flush();
  EXPECT_TRUE(std::filesystem::exists(h.dir / "price_alerts.json"));
  EXPECT_EQ(h.call("list_alerts", "{}").value(), *added);
  EXPECT_EQ(h.call("remove_alert", R"({"id":")" + id + R"("})").value(), json::array{});
}

// The first case has valid arguments, so only the unmanaged state can fail it. Each case gets a
// new Harness, so nothing carries over.
TEST(CommandBindings, argument_and_state_errors_come_before_the_body) {
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"add_alert", R"({"symbol":"BTC","targetPrice":1,"direction":"above"})",
       "state not managed for field `state` on command `add_alert`. You must call `.manage()` before using this "
       "command"},
      {"notes_save", "{}", "invalid args `json` for command `notes_save`: command notes_save missing required key json"},
      {"log_client_error", R"({"message":5})",
       "invalid args `message` for command `log_client_error`: invalid type: integer `5`, expected a string"},
      {"http_fetch", R"({"url":"http://api.coingecko.com/"})", "host not allowed: api.coingecko.com"},
      {"orderflow_status", "{}",
       "state not managed for field `state` on command `orderflow_status`. You must call `.manage()` before using "
       "this command"},
  };
  for (const auto& c : cases) {
    Harness h;
    auto got = h.call(c.name, c.args);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name;
  }
}

TEST(CommandBindings, notes_round_trip_through_dispatch) {
  Harness h;
  ASSERT_TRUE(h.call("notes_save", R"({"json":"[{\"t\":1}]"})"));
  // The notes are stored and returned as text: the answer is a JSON string holding the array, not
  // a parsed array.
  EXPECT_EQ(h.call("notes_load", "{}").value(), json::string(R"([{"t":1}])"));
}

}  // namespace
}  // namespace vorlan
