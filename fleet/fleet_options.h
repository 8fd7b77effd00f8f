// SPDX-License-Identifier: MIT
// korvex-fleet's command line: --help, --version, --phase-timeout SECONDS, and nothing else.
#pragma once

#include <string>

// The exit status of a command line that is refused.
constexpr int kUsageStatus = 2;

// The longest --phase-timeout accepted: a week, far beyond any run, and small enough that a
// deadline of the monotonic clock plus it stays exact. The shortest: a second, as a rank's
// start and its answers to the others take some milliseconds even when nothing is wrong (a
// bound below that would have a healthy rank name itself late).
constexpr double kLongestPhaseTimeoutSeconds = 604800.0;
constexpr double kShortestPhaseTimeoutSeconds = 1.0;

struct FleetOptions {
  enum class Action { kRun, kHelp, kVersion, kRefused };
  Action action = Action::kRun;
  // Above 0: every phase's bound in seconds, in place of the one the ranks' figures give.
  double phase_timeout_seconds = 0.0;
  // Action::kRefused: the one line that says why, starting with "Error: ", without its
  // line feed.
  std::string message;
};

// Reads the arguments after the program name. "--help" (also "-h") asks for the usage,
// "--version" (also "-V") for the version, the first of them given for its answer;
// "--phase-timeout SECONDS" and "--phase-timeout=SECONDS" take a decimal number of seconds
// (digits, at most one point: no sign, blank, exponent or hexadecimal) from
// kShortestPhaseTimeoutSeconds to kLongestPhaseTimeoutSeconds. Anything else, or a missing
// or bad number, is refused. A refusal wins over a request for help or the version anywhere
// on the line.
FleetOptions parse_fleet_options(int argc, const char* const* argv);

// The text --help prints, in lines of at most 79 columns, ended by a line feed.
std::string fleet_usage(const char* program);

// The line --version prints: the program's name and version, ended by a line feed.
std::string fleet_version(const char* program, const char* version);
