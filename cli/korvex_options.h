// SPDX-License-Identifier: MIT
// The korvex command line: its options, the checks of their values, and the usage and help
// texts.
#pragma once

#include <string>

enum class Build { omp64, omp32, single };

struct CommandLine {
  Build build = Build::omp64;
  int threads = 0;  // 0: one thread for each processor the process may use
  int stride = 1;
  bool has_results = false;
  std::string results;  // the file named by --results
};

enum class Action { run, help, version, usage_error };

struct ParseOutcome {
  Action action = Action::run;
  std::string message;  // for a usage error: one line, without its line end
  CommandLine line;
};

// Reads argv with getopt_long (GNU style: "--threads 4", "--threads=4", "-t4", "-t 4",
// unambiguous abbreviations of the long names). The first problem found, in command-line
// order, is the outcome; --help and --version end the reading where they stand.
ParseOutcome parse_command_line(int argc, char* argv[]);

// "Usage: korvex [...]", one line without its line end.
extern const char kUsageLine[];
// What --help prints after the usage line: what the command does, one line per option.
extern const char kHelpBody[];
