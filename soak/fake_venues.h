#pragma once
// The soak's misbehaving venues: one loopback WebSocket fake per venue (KuCoin's token
// service beside its stream), each serving a few real frames and then ending the
// connection a different way every time, and now and then going down for a while.
// They run in a process of their own and report on a pipe, one line per fact.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::soak {

// The venues the back end connects to, by exchange name.
struct VenueRow {
  std::string_view exchange;
  std::vector<std::string> frames;  // sent after each upgrade, in order
};
// In a frame, replaced by the stream's number (1 for the fake's first): the streams without a
// status of their own show by their events which stream each came from.
inline constexpr std::string_view kSessionMark = "{session}";
inline constexpr std::chrono::milliseconds kDownFor{700};
inline constexpr std::chrono::milliseconds kNoticeLimit{10000};
std::vector<VenueRow> soak_venues();

// Serves until `chaos_seconds` have passed, then serves calmly (frames, connections kept) until stdin
// closes. Lines on stdout:
//   "url <exchange> <ws url>", "token <http url>" (KuCoin's token service) and "bot_price <http url>"
//   (the built-in bot's price service) at start, then "ready";
//   "quiet <exchange> <from ns>" when a venue's fake has gone down and ended its streams (steady
//   clock, the same clock as the parent's); it stays down kDownFor at least, then until the line
//   "seen <exchange>" comes on stdin, kNoticeLimit at most;
//   "down <exchange> <from ns> <to ns>" for each window in which the venue's fake took no stream,
//   once the window is over;
//   "calm" once the schedule is over; "upgrades <exchange> <n>" per venue on exit.
int run_fake_venues(double chaos_seconds);

}  // namespace vorlan::soak
