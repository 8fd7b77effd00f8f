// SPDX-License-Identifier: MIT
// The korvex command line: its options, the checks of their values, and the usage and help
// texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "traffic.h"
#include "vector_width.h"

enum class Build { omp64, omp32, single };
// korvex sweep threads|sizes: the build run once per team size or per array size.
enum class Sweep { none, threads, sizes };
// korvex latency | loaded-latency: korvex's own pointer chase, alone or beside streaming
// threads (latency.h).
enum class Latency { none, idle, loaded };

// The bounds of the count options; a team is also at most MAX_TEAM_SIZE (team_env.h).
constexpr int kMinThreads = 1;
constexpr int kMinStride = 1;
constexpr int kMaxStride = 2147483647;
// The bounds of --rounds and --max-rounds. Six rounds are the fewest whose extremes bound
// the median at 95 % (see round_statistics.h), so --rounds auto can stop no earlier.
constexpr int kMinRounds = 1;
constexpr int kMaxRounds = 1000;
constexpr int kMinMaxRounds = 6;
constexpr int kDefaultMaxRounds = 30;
// CommandLine::rounds for --rounds auto.
constexpr int kAutoRounds = 0;
// The highest processor number --processor takes: the most korvex reads of its affinity.
constexpr int kMaxProcessor = (1 << 20) - 1;

// korvex ab: what the command line gives one of the two setups.
struct SideOptions {
  bool given = false;            // --a or --b was on the command line
  std::string options;           // the options of a single run, as one text
  std::vector<std::string> env;  // --a-env / --b-env VAR=VALUE, in order
  std::string wrap;              // --a-wrap / --b-wrap: a command the build runs under
};

struct CommandLine {
  Build build = Build::omp64;
  int threads = 0;  // 0: one thread for each processor the process may use
  int stride = 1;
  int array_size = 0;  // --array-size: the sized build's; 0: the build's own static arrays
  int rounds = 1;      // kAutoRounds: until the medians settle, at most max_rounds
  int max_rounds = kDefaultMaxRounds;
  bool has_max_rounds = false;
  bool check_size = false;  // --check-size: alternated rounds at the array size and four times it
  bool verbose = false;     // show every round's report
  bool quiet = false;       // no line per round, pair or point, nor the line of what runs
  bool has_results = false;
  std::string results;   // the file named by --results
  VectorRequest vector;  // --vector: the store width of the loops (default classic)
  Sweep sweep = Sweep::none;
  std::vector<int> thread_counts;  // sweep threads --threads LIST; empty: 1 to the default team
  std::vector<int> sizes;          // sweep sizes --sizes LIST; empty: from the caches
  std::string csv;                 // sweep --csv FILE; empty: standard output
  std::string plot;                // sweep --plot FILE; empty: no picture
  bool ab = false;                 // korvex ab: two setups in turn
  bool has_rounds = false;         // --rounds was given (korvex ab's default is auto)
  SideOptions sides[2];            // korvex ab's A and B
  Latency latency = Latency::none;
  int processor = -1;                // --processor: the chase's; -1: the first allowed
  bool small_pages = false;          // --pages 4k
  Traffic traffic = Traffic::read;   // loaded-latency --traffic
  std::vector<uint64_t> byte_sizes;  // latency --sizes, in bytes; empty: from the caches
  std::vector<uint32_t> pauses;      // loaded-latency --pauses; empty: the default scale
};

enum class Action { run, help, version, usage_error };

struct ParseOutcome {
  Action action = Action::run;
  std::string message;  // for a usage error: one line, without its line end
  CommandLine line;
};

// Reads argv with getopt_long (GNU style: "--threads 4", "--threads=4", "-t4", "-t 4",
// unambiguous abbreviations of the long names). The first problem found, in command-line
// order, is the outcome; --help and --version end the reading where they stand. Text from
// argv appears in a message only as escaped_text (messages.h) shows it.
ParseOutcome parse_command_line(int argc, char* argv[]);

// The command line of one side of korvex ab (0: A, 1: B): the shared options (those of a
// single run that the command line gives outside --a and --b) with the side's own options
// over them. False with the message for a side whose options do not split as a shell splits
// them, are not those of a single run (--build, --threads, --stride, --vector,
// --array-size), or do not go together with the shared ones.
bool side_command_line(const CommandLine& line, int side, CommandLine* side_line,
                       std::string* message);

// The synopses below are each without their last line end, in lines of at most 79 columns,
// those after the first indented by 7 columns (under the word after "Usage: ").
// korvex ab's synopsis, "korvex ab --a 'OPTIONS' [...]".
extern const char kAbUsage[];
// "Usage: korvex [...]".
extern const char kUsageLine[];
// The sweeps' synopsis, "korvex sweep threads|sizes [...]", which --help shows below the
// usage line, indented as its continuation, and a sweep's usage error after "Usage: ". So
// are the latency commands' synopses.
extern const char kSweepUsage[];
extern const char kLatencyUsage[];
extern const char kLoadedLatencyUsage[];
// What --help prints after the synopses: what the command does, one line per option, in
// lines of at most 79 columns.
extern const char kHelpBody[];
