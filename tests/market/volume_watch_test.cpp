/*
 * Feeds a volume window by hand, runs the spike check at chosen times and reads the emitted events
 * back from a recording sink. Samples are placed by their age before a fixed now, oldest first,
 * and a later check moves the time on without changing them. The window also carries state from
 * one check to the next, so repeated checks on the same window show the limits on how often it
 * evaluates and signals.
 */
#include "market/volume_watch.h"

#include "fakes/recording_sink.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace vorlan {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using core::Clock;

class VolumeWatch : public ::testing::Test {
 protected:
  // The fixture keeps a share of the sink it gives the app, to read the events later. app_ is
  // declared after rt_ and sink_ because it is built from them.
  VolumeWatch() : sink_(std::make_shared<testing::RecordingSink>()), rt_(1, 1), app_(rt_, sink_, {".", "."}) {}

  // A sample of `size` taken `age` before now.
  void sample(Clock::duration age, double size) { window_.samples.push_back({now_ - age, size}); }
  void check(Clock::duration later = 0s) { check_volume_spike(app_, "BTC", window_, now_ + later); }
  // Needs at least one volume event already sent: back() of an empty list is undefined.
  json::object last_volume() const { return sink_->events("volume").back().payload().as_object(); }

  const Clock::time_point now_ = Clock::time_point{} + 100h;
  std::shared_ptr<testing::RecordingSink> sink_;
  core::Runtime rt_;
  App app_;
  VolumeWindow window_;
};

TEST_F(VolumeWatch, empty_window_is_warming_with_nothing) {
  check();
  EXPECT_EQ(sink_->events("volume").back().json,
            R"({"symbol":"BTC","recentVolume":0.0,"baselineVolume":0.0,"spike":false,"warming":true})");
}

TEST_F(VolumeWatch, readings_from_the_window) {
  struct Case {
    const char* name;
    std::vector<std::pair<Clock::duration, double>> samples;  // age, size; oldest first
    double recent;
    double baseline;
    bool spike;
    bool warming;
  };
  // The baseline is the volume older than 120 s, divided by the age of the oldest sample and
  // scaled to 120 s. With 3 at 600 s and 3 at 300 s that is 6 / 600 × 120 = 1.2. For the spike row
  // it is 1 / 1200 × 120 = 0.1, and 2 is well over 4 × 0.1.
  const Case cases[] = {
      {"only recent trades: no baseline yet", {{100s, 5}, {10s, 5}}, 10, 0, false, true},
      {"a sample exactly 120 s old is recent", {{120s, 1}}, 1, 0, false, true},
      {"oldest older sample under 180 s: warming", {{179s, 1}, {10s, 1}}, 1, 0, false, true},
      {"baseline over 600 s of older trades", {{600s, 3}, {300s, 3}, {60s, 1}}, 1, 6.0 / 600 * 120, false, false},
      {"more than 4x the baseline", {{1200s, 1}, {30s, 2}}, 2, 0.1, true, false},
      {"exactly 4x is no spike", {{1200s, 5}, {30s, 2}}, 2, 0.5, false, false},
      {"under the 0.5 minimum is no spike", {{1200s, 0.01}, {30s, 0.4}}, 0.4, 0.001, false, false},
      {"a sample exactly 1800 s old is kept", {{1800s, 1.5}, {30s, 0.1}}, 0.1, 0.1, false, false},
  };
  for (const auto& c : cases) {
    // A new window also clears the 5 s limit. Without that, later rows, checked at the same now_,
    // would not be evaluated.
    window_ = {};
    for (auto [age, size] : c.samples) sample(age, size);
    check();
    auto v = last_volume();
    EXPECT_DOUBLE_EQ(v.at("recentVolume").to_number<double>(), c.recent) << c.name;
    EXPECT_NEAR(v.at("baselineVolume").to_number<double>(), c.baseline, 1e-12) << c.name;
    EXPECT_EQ(v.at("spike").as_bool(), c.spike) << c.name;
    EXPECT_EQ(v.at("warming").as_bool(), c.warming) << c.name;
  }
}

TEST_F(VolumeWatch, prunes_always_but_evaluates_at_most_every_5_s) {
  sample(1801s, 1);
  sample(10s, 1);
  check();
  EXPECT_EQ(window_.samples.size(), 1u);
  EXPECT_EQ(sink_->events("volume").size(), 1u);

  window_.samples.push_front({now_ - 1800s + 4800ms, 1});  // over 1800 s old at +4.9 s
  // The front sample is now 1800.1 s old. It has to go even though this check comes too early to
  // emit a reading.
  check(4900ms);
  EXPECT_EQ(window_.samples.size(), 1u);
  EXPECT_EQ(sink_->events("volume").size(), 1u);
  check(5s);
  EXPECT_EQ(sink_->events("volume").size(), 2u);
}

TEST_F(VolumeWatch, spike_signals_at_most_every_600_s_with_the_ratio_in_words) {
  sample(1200s, 3);  // baseline 3 / 1200 s × 120 s = 0.3
  sample(30s, 2.0);
  check();
  auto signals = sink_->events("signal");
  ASSERT_EQ(signals.size(), 1u);
  auto s = signals[0].payload().as_object();
  // 2.0 / 0.3 is 6.67, rounded to one decimal.
  EXPECT_EQ(s.at("message").as_string(), "BTC trade volume 6.7x its trailing 30m baseline in the last 2 minutes");
  EXPECT_EQ(s.at("source").as_string(), "Volume watcher");
  EXPECT_EQ(s.at("kind").as_string(), "volume-spike");
  EXPECT_EQ(s.at("symbol").as_string(), "BTC");
  EXPECT_TRUE(s.at("id").as_string().starts_with("volume-BTC-"));
  // now_ is 100 h past the clock's zero, just 360,000,000 ms, so a value this large can't be now_
  // in milliseconds.
  EXPECT_GT(s.at("ts").as_int64(), 1'600'000'000'000);

  // The spike lasts: every reading says so, but one signal per 600 s.
  window_.samples.push_back({now_ + 5min - 10s, 2.0});
  // Still a spike: the older volume is 3 + 2 over 1500 s, a baseline of 0.4, and 2.0 is more than
  // 1.6.
  check(5min);
  EXPECT_TRUE(last_volume().at("spike").as_bool());
  EXPECT_EQ(sink_->events("signal").size(), 1u);
  window_.samples.push_back({now_ + 10min, 2.0});
  // The oldest sample is exactly 1800 s old and so still counts: 7 / 1800 × 120 is about 0.467,
  // and 2.0 just passes four times that, 1.87. Exactly 600 s after the first signal a second one
  // is allowed.
  check(10min);
  ASSERT_EQ(sink_->events("signal").size(), 2u);
  EXPECT_NE(sink_->events("signal")[0].payload().at("id"), sink_->events("signal")[1].payload().at("id"));
}

}  // namespace
}  // namespace vorlan
