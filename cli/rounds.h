// SPDX-License-Identifier: MIT
// korvex --rounds: the build run again and again as a child, one line per round, the
// summary of the rounds' rates with the verdict on the machine, and their records.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "child_process.h"

// korvex's exit statuses after runs of a build as a child (rounds, sweeps): its lines or
// its CSV could not be written; a record could not be read or written; 128 + the signal
// that ended a run or stopped korvex (those of a build that could not be started:
// child_process.h).
constexpr int kOutputStatus = 2;
constexpr int kRecordStatus = 3;
constexpr int kSignalStatusBase = 128;

// A rate in MB/s as the lines show it: "12345.7".
std::string rate_text(double rate);
// How a child's run ended: "status 127", "SIGKILL".
std::string status_text(const ChildOutcome& c);

// One run of a build as a child, its record in a private file: what it left.
struct BuildRun {
  ChildOutcome child;
  std::string report;    // its standard output
  std::string messages;  // its standard error
  std::string record;    // the text of its records file
};

// Runs the build at program_path with KORVEX_RESULTS set to stem.jsonl, its output going to
// stem.report and stem.messages, sample() called every kSampleSeconds while it runs; the
// three files are read and removed.
BuildRun run_build(const std::string& program_path, const std::string& stem,
                   const std::function<void()>& sample);

// 0 when the build started; else, after a line on standard error, kNotFoundStatus or
// kCannotRunStatus.
int start_failure_status(const BuildRun& run, const std::string& program_path);

// Appends text to the records file at path; a stop signal ends a wait for its lock. False
// after a line on standard error saying that `what` could not be written there and why, or,
// when a stop signal came, without a word (the caller stops).
bool append_records(const std::string& path, const std::string& text, const std::string& what);

// What made a failed run of a build end as it did, beyond its status, as the rest of the line
// that says so ("" when nothing is known): a SIGKILL that korvex did not send (a memory
// limit, the system's out-of-memory killer: the memory room read under system_root), or
// korvex's private directory on a full file system (where the build's output went).
std::string end_cause(const ChildOutcome& child, const std::string& directory,
                      const std::string& system_root = "");

// The least rounds of --rounds auto.
constexpr int kMinAutoRounds = 5;
// How often the runnable tasks are counted while a round runs.
constexpr double kSampleSeconds = 0.5;

struct RoundsSetup {
  std::string program_path;     // the build beside korvex
  std::string program;          // its file name
  int rounds = 2;               // 2 or more, or kAutoRounds
  int max_rounds = 0;           // for kAutoRounds
  bool verbose = false;         // show every round's report and its machine figures
  std::string results;          // the file for the series' records; empty: none
  int threads = 1;              // the team's size
  std::vector<int> processors;  // the processor of each thread
  std::string proc_root = "/proc";
};

// The "series" of this invocation's records, "2026-12-24T11:30:00Z-host-1234": the same for
// every record it writes, different in another invocation.
std::string series_name();

// Makes the private directory for the rounds' records and takes the stop signals
// (take_stop_signals); false, after saying why on standard error, when there is none.
bool start_rounds(std::string* directory);

// Runs the rounds and returns korvex's exit status: 0 after the rounds (also when a
// validation failed, as the build's own status is then 0); a round's own status when it
// ended with one (or 128 + the signal that ended it), after the rounds before it are
// summarised; 128 + the signal for a Ctrl-C (SIGINT) or SIGTERM, likewise; 3 when a round's
// record cannot be read or the series' records cannot be written; 2 when korvex's output
// could not be written; 126 or 127 when the build cannot be started.
int run_rounds(const RoundsSetup& setup);
