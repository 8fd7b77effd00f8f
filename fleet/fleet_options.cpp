// SPDX-License-Identifier: MIT
// korvex-fleet's command line.
#include "fleet_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// An argument as it may be printed on one line: bytes outside printable ASCII as \xNN.
std::string shown(const char* argument) {
  // A backslash is escaped too, so a printed \x always starts an escape: the argument a\x41 comes
  // out as a\x5cx41.
  std::string text;
  // Read as unsigned char, since a plain char may be signed: a byte such as 0xe9 would then be
  // negative and print as more than two hex digits.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(argument); *p; p++) {
    if (*p >= 0x20 && *p < 0x7f && *p != '\\') {
      text += static_cast<char>(*p);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02x", *p);
      text += escaped;
    }
  }
  return text;
}

FleetOptions refused(const std::string& message) {
  FleetOptions options;
  options.action = FleetOptions::Action::kRefused;
  options.message = "Error: " + message;
  return options;
}

// The seconds of --phase-timeout, or a negative value when `text` is not a decimal number
// of seconds in range.
double timeout_seconds(const char* text) {
  // The characters are checked before strtod, which would also take blanks, signs, exponents,
  // hexadecimal, "inf" and "nan". "1.5" and "90." pass; "", "." and "1.2.3" do not.
  int digits = 0, points = 0;
  for (const char* p = text; *p != '\0'; p++) {
    if (*p >= '0' && *p <= '9') digits++;
    else if (*p == '.') points++;
    else return -1.0;
  }
  if (digits == 0 || points > 1) return -1.0;
  const double seconds = strtod(text, nullptr);
  // A digit string too long for a double becomes infinity in strtod and is refused here as too
  // large.
  if (seconds < kShortestPhaseTimeoutSeconds || seconds > kLongestPhaseTimeoutSeconds) return -1.0;
  return seconds;
}

}  // namespace

// A refusal returns at once, while a request for help or the version is only noted until the loop
// ends, so a bad argument after --help still refuses the line. When the timeout is given twice,
// the last value counts.
FleetOptions parse_fleet_options(int argc, const char* const* argv) {
  static const char kTimeout[] = "--phase-timeout";
  FleetOptions options;
  // The first of --help and --version answers, as getopt would have it.
  FleetOptions::Action answer = FleetOptions::Action::kRun;
  for (int i = 1; i < argc; i++) {
    const char* argument = argv[i];
    const bool help = strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0;
    if (help || strcmp(argument, "--version") == 0 || strcmp(argument, "-V") == 0) {
      // Only the first request is kept: "-V --help" gives the version.
      if (answer == FleetOptions::Action::kRun)
        answer = help ? FleetOptions::Action::kHelp : FleetOptions::Action::kVersion;
      continue;
    }
    const char* value = nullptr;
    // The next argument is the value whatever it looks like: in "--phase-timeout --help" the word
    // "--help" is refused as a bad number.
    if (strcmp(argument, kTimeout) == 0) {
      if (i + 1 >= argc) return refused("--phase-timeout needs a number of seconds");
      value = argv[++i];
    } else if (strncmp(argument, kTimeout, sizeof kTimeout - 1) == 0 &&
               argument[sizeof kTimeout - 1] == '=') {
      // sizeof counts the terminating null, so it is 16 for the 15 characters of the option: the
      // '=' is at index 15 and the value starts at 16. "--phase-timeout=" gives an empty value,
      // which is refused.
      value = argument + sizeof kTimeout;
    } else {
      return refused("unknown argument '" + shown(argument) + "' (--help lists the options)");
    }
    options.phase_timeout_seconds = timeout_seconds(value);
    // An accepted value is at least 1, so a negative one can only mean a bad number.
    if (options.phase_timeout_seconds < 0.0)
      return refused(
          "--phase-timeout needs a number of seconds from 1 to 604800 in decimal "
          "digits, not '" +
          shown(value) + "'");
  }
  options.action = answer;
  return options;
}

// The exit statuses and the default timeout are written out by hand, so a change to a constant
// such as kUsageStatus or kDifferentBuildsStatus must be repeated in this text.
std::string fleet_usage(const char* program) {
  return std::string("Usage: ") + program + " [--phase-timeout SECONDS] [--help] [--version]\n" +
         "Runs the benchmark on every rank of an MPI job, one thread team per rank\n"
         "(start it with mpirun or srun), and prints the fleet's table on rank 0.\n"
         "\n"
         "  --phase-timeout SECONDS  end the job when a rank has not finished a phase\n"
         "                           within SECONDS (default: ten times what the\n"
         "                           ranks' own passes predict, plus 30 s)\n"
         "  -h, --help               print this text and exit\n"
         "  -V, --version            print the version and exit\n"
         "\n"
         "The team's variables (OMP_NUM_THREADS, MP_BIND, MP_BLIST, ...) are those of\n"
         "the benchmark's team builds; KORVEX_RESULTS=<file> on rank 0 appends the\n"
         "records. Exit status: 0 every rank validated; 1 a validation failed; 2 a bad\n"
         "command line or a report that could not be written; 3 records that could not\n"
         "be written; 4 a rank that did not finish a phase in time; 5 ranks that run\n"
         "different builds; 127 a rank's team start-up failed.\n";
}

std::string fleet_version(const char* program, const char* version) {
  return std::string(program) + " " + version + "\n";
}
