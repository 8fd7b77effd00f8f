// SPDX-License-Identifier: MIT
// The korvex command line: getopt_long over the options, strict checks of their values.
#include "korvex_options.h"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "team_env.h"  // MAX_TEAM_SIZE: the largest team the team builds accept

const char kUsageLine[] =
    "Usage: korvex [--threads N] [--stride S] [--build omp64|omp32|single] [--results FILE] "
    "[--help] [--version]";

const char kHelpBody[] =
    "Runs the KORVEX memory-bandwidth benchmark build that lies beside this program, with\n"
    "thread i of its team bound to entry (i * S) mod P of the P processors this process may\n"
    "use, in ascending order.\n"
    "\n"
    "  -t, --threads N     team threads, 1 to 64 (default: one for each processor this\n"
    "                      process may use, at most 64)\n"
    "  -s, --stride S      step between the processors of consecutive threads (default 1)\n"
    "  -b, --build B       omp64 (default), omp32, or single: one thread that pins\n"
    "                      itself to processor 0; takes no --threads or --stride\n"
    "      --results FILE  the benchmark appends a record of the run to FILE\n"
    "  -h, --help          print this help and exit\n"
    "  -V, --version       print the version and exit\n";

namespace {

// Long options without a short form get values above any character.
enum { kResultsOption = 256 };

const option kOptions[] = {
    {"threads", required_argument, nullptr, 't'},
    {"stride", required_argument, nullptr, 's'},
    {"build", required_argument, nullptr, 'b'},
    {"results", required_argument, nullptr, kResultsOption},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
// A leading ':' makes a missing value ':' rather than '?', and keeps getopt quiet.
const char kShortOptions[] = ":t:s:b:hV";

// The long name of the option whose value is value, or nullptr for none of ours.
const char* long_name_of(int value) {
  for (const option* o = kOptions; o->name != nullptr; ++o)
    if (o->val == value) return o->name;
  return nullptr;
}

// A whole decimal number from low to high, digits only: no sign, blank or trailing text.
bool read_count(const char* text, int low, int high, int* value) {
  if (text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  long number = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || number < low || number > high) return false;
  *value = static_cast<int>(number);
  return true;
}

ParseOutcome usage_error(std::string message) {
  ParseOutcome outcome;
  outcome.action = Action::usage_error;
  outcome.message = "korvex: " + message;
  return outcome;
}

}  // namespace

ParseOutcome parse_command_line(int argc, char* argv[]) {
  ParseOutcome outcome;
  CommandLine& line = outcome.line;
  bool team_option = false;
  opterr = 0;
  optind = 0;  // glibc: start afresh, also when called a second time
  int c;
  while ((c = getopt_long(argc, argv, kShortOptions, kOptions, nullptr)) != -1) {
    switch (c) {
      case 't':
        if (!read_count(optarg, 1, MAX_TEAM_SIZE, &line.threads))
          return usage_error("--threads must be a whole number from 1 to " +
                             std::to_string(MAX_TEAM_SIZE) + ", not '" + optarg + "'");
        team_option = true;
        break;
      case 's':
        if (!read_count(optarg, 1, INT_MAX, &line.stride))
          return usage_error(std::string("--stride must be a whole number from 1 up, not '") +
                             optarg + "'");
        team_option = true;
        break;
      case 'b':
        if (strcmp(optarg, "omp64") == 0) {
          line.build = Build::omp64;
        } else if (strcmp(optarg, "omp32") == 0) {
          line.build = Build::omp32;
        } else if (strcmp(optarg, "single") == 0) {
          line.build = Build::single;
        } else {
          return usage_error(std::string("--build must be omp64, omp32 or single, not '") +
                             optarg + "'");
        }
        break;
      case kResultsOption:
        if (optarg[0] == '\0') return usage_error("--results needs a file name");
        line.has_results = true;
        line.results = optarg;
        break;
      case 'h':
        outcome.action = Action::help;
        return outcome;
      case 'V':
        outcome.action = Action::version;
        return outcome;
      case ':':  // optopt is the option that takes a value
        return usage_error(std::string("option '--") + long_name_of(optopt) + "' needs a value");
      default: {  // '?'
        // A known option given a value it does not take ("--help=x") leaves its own value
        // in optopt, an unknown short option its letter; an unknown long option leaves 0
        // and stands whole at optind - 1.
        if (const char* name = long_name_of(optopt))
          return usage_error(std::string("option '--") + name + "' takes no value");
        if (optopt != 0)
          return usage_error(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        std::string text = argv[optind - 1];
        return usage_error("unknown option '" + text.substr(0, text.find('=')) + "'");
      }
    }
  }
  if (optind < argc) return usage_error(std::string("unexpected argument '") + argv[optind] + "'");
  if (line.build == Build::single && team_option)
    return usage_error("--build single runs one thread and takes no --threads or --stride");
  return outcome;
}
