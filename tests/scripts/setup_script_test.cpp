// scripts/setup.sh against fake dpkg, dpkg-query, apt-get and sudo put first on PATH: the real
// package tools are never run.
#include "fixtures_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace vorlan {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is a temporary, so the file is closed at the end of that statement, before it is made
// executable and before a shell runs it.
void write_tool(const fs::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms::owner_all);
}

struct SetupRun {
  std::string output;  // standard output and error
  std::string calls;   // one line per call of a fake tool
  // Stays -1 when popen fails. Otherwise it is the wait status from pclose, where 0 means a normal
  // exit with code 0.
  int status = -1;
};

// `audit` is what the fake `dpkg --audit` prints; every package reads as not installed.
SetupRun run_setup(const std::string& audit, int audit_status) {
  // The counter separates runs within one process and the process id separates test processes
  // running side by side.
  static std::atomic<int> n{0};
  const fs::path dir = fs::temp_directory_path() / ("vorlan-setup-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
  fs::remove_all(dir);
  fs::create_directories(dir / "bin");
  const std::string calls = (dir / "calls").string();
  std::ofstream(dir / "audit") << audit;
  // The call is logged before anything else, so an audit that exits with a failing status is
  // recorded too. Calls other than --audit fall through the if and succeed.
  write_tool(dir / "bin" / "dpkg", "echo \"dpkg $*\" >> '" + calls + "'\n" +
                                       "if [ \"$1\" = --audit ]; then cat '" + (dir / "audit").string() + "'; exit " +
                                       std::to_string(audit_status) + "; fi\n");
  write_tool(dir / "bin" / "dpkg-query", "exit 1\n");
  write_tool(dir / "bin" / "apt-get", "echo \"apt-get $*\" >> '" + calls + "'\n");
  // Replaces itself with the given command under the same PATH, so a sudo apt-get also ends at the
  // fake and is logged under its own name.
  write_tool(dir / "bin" / "sudo", "exec \"$@\"\n");

  const fs::path script = fs::path(vorlan_fixtures_dir) / ".." / ".." / "scripts" / "setup.sh";
  const std::string command = "PATH='" + (dir / "bin").string() + "':\"$PATH\" bash '" + script.string() + "' 2>&1";
  SetupRun run;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return run;
  char buf[4096];
  // Reads to end of file before pclose, so the script is never cut off by a closed pipe while it
  // still prints.
  for (size_t got; (got = std::fread(buf, 1, sizeof buf, p)) > 0;) run.output.append(buf, got);
  run.status = ::pclose(p);
  run.calls = read_all(calls);
  fs::remove_all(dir);
  return run;
}

TEST(SetupScript, finishes_an_interrupted_install_before_apt_runs) {
  constexpr std::string_view kNote = "setup: an earlier install was interrupted; finishing it first (dpkg --configure -a)\n";
  const std::string half_configured =
      "The following packages are only half configured, probably due to problems\n"
      "configuring them the first time.  The configuration should be retried using\n"
      "dpkg --configure <package> or the configure menu option in dselect:\n"
      " libgumbo-dev         HTML5 parsing library (development files)\n";
  struct Case {
    const char* name;
    std::string audit;
    int audit_status;
    bool configures;
  } cases[] = {
      {"a clean machine", "", 0, false},
      {"half-configured packages", half_configured, 0, true},
      {"the same with the failing status of some dpkg versions", half_configured, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SetupRun run = run_setup(c.audit, c.audit_status);
    EXPECT_EQ(run.status, 0) << run.output;
    const size_t update = run.calls.find("apt-get update");
    // The newline ends the logged line, so extra arguments after -a would not match.
    const size_t configure = run.calls.find("dpkg --configure -a\n");
    ASSERT_NE(update, std::string::npos) << run.calls;
    EXPECT_NE(run.calls.find("apt-get install"), std::string::npos) << run.calls;
    if (c.configures) {
      ASSERT_NE(configure, std::string::npos) << run.calls;
      // Each call appends one line to the log, so a smaller offset means an earlier call.
      EXPECT_LT(configure, update) << run.calls;
      // Equal first and last positions rule out a repeated note, but they are also equal when it
      // is absent; the next check covers that.
      EXPECT_EQ(run.output.find(kNote), run.output.rfind(kNote)) << run.output;
      EXPECT_NE(run.output.find(kNote), std::string::npos) << run.output;
    } else {
      EXPECT_EQ(configure, std::string::npos) << run.calls;
      EXPECT_EQ(run.output.find("interrupted"), std::string::npos) << run.output;
    }
  }
}

}  // namespace
}  // namespace vorlan
