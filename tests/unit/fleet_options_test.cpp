// SPDX-License-Identifier: MIT
// korvex-fleet's command line: what runs, what asks for the usage, what is refused and how.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fleet_options.h"

namespace {

using Action = FleetOptions::Action;

// Builds the argument list a program would get from its command line, so each table row holds only
// what follows the program name. The vector is taken by value, so the insertion changes a copy and
// the row stays as written for the failure text.
FleetOptions parse(std::vector<const char*> arguments) {
  // The name takes index 0 and is counted: {"--phase-timeout", "5"} is parsed with a count of 3.
  // No null pointer follows the last entry, so the parser has to stop at the count.
  arguments.insert(arguments.begin(), "korvex-fleet");
  return parse_fleet_options(static_cast<int>(arguments.size()), arguments.data());
}

TEST(FleetOptions, RunHelpAndTimeouts) {
  // A timeout of 0.0 stands for the option not having been given. A value read before --help is
  // still kept, as the row with 3.0 shows.
  struct Case {
    std::vector<const char*> arguments;
    Action action;
    double timeout_seconds;
  } cases[] = {
      {{}, Action::kRun, 0.0},
      {{"--help"}, Action::kHelp, 0.0},
      {{"-h"}, Action::kHelp, 0.0},
      {{"--phase-timeout", "5"}, Action::kRun, 5.0},
      {{"--phase-timeout=1.25"}, Action::kRun, 1.25},
      {{"--phase-timeout", "1"}, Action::kRun, 1.0},
      {{"--phase-timeout", "007.50"}, Action::kRun, 7.5},
      {{"--phase-timeout", "604800"}, Action::kRun, 604800.0},
      {{"--phase-timeout", "3", "--phase-timeout", "7"}, Action::kRun, 7.0},  // the last counts
      {{"--phase-timeout", "3", "--help"}, Action::kHelp, 3.0},
      {{"--version"}, Action::kVersion, 0.0},
      {{"-V"}, Action::kVersion, 0.0},
      // The first answer asked for is given.
      {{"--version", "--help"}, Action::kVersion, 0.0},
      {{"-h", "-V"}, Action::kHelp, 0.0},
  };
  for (const Case& c : cases) {
    const FleetOptions options = parse(c.arguments);
    // The number printed on failure leaves out the program name, and several rows share it.
    EXPECT_EQ(options.action, c.action) << c.arguments.size();
    // Exact comparison works because values such as 1.25 and 7.5 have an exact binary form; a new
    // row with 0.1 steps would depend on rounding.
    EXPECT_EQ(options.phase_timeout_seconds, c.timeout_seconds);
    EXPECT_EQ(options.message, "");
  }
}

// Every refusal is one line that names what is wrong, bytes that cannot be printed escaped;
// a refusal wins over --help before or after it.
TEST(FleetOptions, RefusedWithOneLine) {
  // Ends just after the opening quote, so each row adds the rejected value and the closing quote:
  // "5s'" gives "not '5s'", and an empty value gives "not ''".
  const std::string bad_number =
      "Error: --phase-timeout needs a number of seconds from 1 to 604800 in decimal digits, "
      "not '";
  // A missing value has a shorter message, as there is nothing to quote. A backslash is escaped
  // although it prints, so a typed "\x0a" cannot be mistaken for an escaped newline.
  struct Case {
    std::vector<const char*> arguments;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "Error: unknown argument '--bogus' (--help lists the options)"},
      {{"run"}, "Error: unknown argument 'run' (--help lists the options)"},
      {{"--help", "-x"}, "Error: unknown argument '-x' (--help lists the options)"},
      {{"-x", "--help"}, "Error: unknown argument '-x' (--help lists the options)"},
      {{"--version", "-x"}, "Error: unknown argument '-x' (--help lists the options)"},
      {{"--vers"}, "Error: unknown argument '--vers' (--help lists the options)"},
      {{"--phase-timeout"}, "Error: --phase-timeout needs a number of seconds"},
      {{"--phase-timeoutx"},
       "Error: unknown argument '--phase-timeoutx' (--help lists the options)"},
      {{"--phase-timeout", "0"}, bad_number + "0'"},
      {{"--phase-timeout", "-3"}, bad_number + "-3'"},
      {{"--phase-timeout", "5s"}, bad_number + "5s'"},
      {{"--phase-timeout", ""}, bad_number + "'"},
      {{"--phase-timeout", "inf"}, bad_number + "inf'"},
      {{"--phase-timeout", "nan"}, bad_number + "nan'"},
      {{"--phase-timeout", "604801"}, bad_number + "604801'"},
      {{"--phase-timeout="}, bad_number + "'"},
      // Only decimal digits and a point: strtod's other forms are refused.
      {{"--phase-timeout", "0x10"}, bad_number + "0x10'"},
      {{"--phase-timeout", " 5"}, bad_number + " 5'"},
      {{"--phase-timeout", "+5"}, bad_number + "+5'"},
      {{"--phase-timeout", "1e2"}, bad_number + "1e2'"},
      {{"--phase-timeout", "1.2.3"}, bad_number + "1.2.3'"},
      {{"--phase-timeout", "."}, bad_number + ".'"},
      // Below the floor: a healthy rank would name itself late.
      {{"--phase-timeout", "1e-9"}, bad_number + "1e-9'"},
      {{"--phase-timeout", "0.999"}, bad_number + "0.999'"},
      {{"--a\nb"}, "Error: unknown argument '--a\\x0ab' (--help lists the options)"},
      {{"\xc3"}, "Error: unknown argument '\\xc3' (--help lists the options)"},
      {{"back\\slash"}, "Error: unknown argument 'back\\x5cslash' (--help lists the options)"},
  };
  for (const Case& c : cases) {
    const FleetOptions options = parse(c.arguments);
    // The timeout is not compared here, so callers get no promise about it after a refusal.
    EXPECT_EQ(options.action, Action::kRefused) << c.message;
    EXPECT_EQ(options.message, c.message);
    // Also guards the table itself: an expected message holding a raw newline would pass the
    // comparison above but fail here.
    EXPECT_EQ(options.message.find('\n'), std::string::npos);
  }
}

TEST(FleetOptions, UsageNamesTheProgramAndEveryOption) {
  const std::string usage = fleet_usage("korvex-fleet");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(usage.rfind("Usage: korvex-fleet [--phase-timeout SECONDS] [--help] [--version]\n", 0),
            0u)
      << usage;
  // The newline and indent tie the match to the option's own line; the synopsis alone would
  // satisfy a search for the bare name.
  EXPECT_NE(usage.find("\n  --phase-timeout SECONDS"), std::string::npos);
  EXPECT_NE(usage.find("\n  -h, --help"), std::string::npos);
  EXPECT_NE(usage.find("\n  -V, --version"), std::string::npos);
  EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
