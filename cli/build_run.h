// SPDX-License-Identifier: MIT
// One run of a benchmark build as korvex's child, with its record in a private file: how it
// ended, the record it wrote, and the line of its rates. The rounds, the sweeps, the size
// check and the runs of two setups each run their builds through this and keep only what is
// their own (their loop, their statistics, their output).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "kernel_table.h"

// A build's record, as korvex reads it from the file the build appended it to.
struct BuildRecord {
  std::string text;                 // the record's line, without its line end
  double rates_mb_s[kKernelCount];  // each kernel's best rate, above 0
  bool validated = false;
  std::string failure;  // when not validated: e.g. "array b", else empty
};

// The last line of a record file's text: false, with the reason in *error, when it is not a
// record with every kernel's rate above 0 and a validation verdict.
bool read_build_record(const std::string& text, BuildRecord* record, std::string* error);

// The text of a record's key (e.g. "processor", "host"), empty when it has none.
std::string record_text_field(const BuildRecord& record, const char* key);

// A rate in MB/s as the lines show it: "12345.7".
std::string rate_text(double rate);
// The kernels' rates and the verdict, as every line about a run shows them: "Copy 100.0,
// Scale 200.0, Add 300.0, Triad 400.0 MB/s, validated" (or "validation failed (array b)").
std::string rates_line(const BuildRecord& record);
// How a child's run ended: "status 127", "SIGKILL".
std::string status_text(const ChildOutcome& child);

// How often a run's sample() is called while it runs.
constexpr double kSampleSeconds = 0.5;

// Makes the private directory for the runs' files and takes the stop signals
// (take_stop_signals); false, after saying why on standard error, when there is none.
bool start_build_runs(std::string* directory);

// Two setups taken in turn: the setup (0 or 1) of the run-th run (0 or 1) of pair `pair`
// (from 1), 0 1 in odd pairs and 1 0 in even ones. A drift of the machine, which a plain
// 0 1 0 1 ... would put on one setup's side of every pair, then falls on both alike.
int side_of_run(int pair, int run);

// The "series" of this invocation's records, "2026-12-24T11:30:00Z-host-1234": the same for
// every record it writes, different in another invocation.
std::string series_name();

// Appends text to the records file at path; a stop signal ends a wait for its lock. False
// after a line on standard error saying that `what` could not be written there and why, or,
// when a stop signal came, without a word (the caller stops).
bool append_records(const std::string& path, const std::string& text, const std::string& what);

// What one run of a build came to.
struct BuildOutcome {
  ChildOutcome child;
  std::string report;  // the build's standard output
  BuildRecord record;  // when ok()
  // korvex's exit status when the run cannot count (the build did not start, ended with a
  // status or a signal, or left no record it can read); 0 otherwise.
  int status = 0;
  int stop = 0;  // a stop signal that came while it ran: the run does not count
  bool ok() const { return status == 0 && stop == 0; }
};

// The runs of one loop (a series of rounds, the points of a sweep, a size check), each its
// files in the loop's private directory, each end read the same way: a build that cannot be
// started (126, 127 with the reason), a stop signal (the run does not count), the build's
// messages on standard error (shown once while they repeat), a status or a signal ("korvex:
// round 3 ended with status 2" and its likely cause, the report before it), a record that
// cannot be read (status 3, the report before it).
class BuildRunner {
 public:
  // what: "round", "point" for the lines; report_to: where a failed run's report goes.
  BuildRunner(const std::string& directory, const char* what, FILE* report_to);

  // Runs the build at program_path as run k of the loop, under the wrapper's words when it
  // has any (the build's path its last argument), sample(its process id) called every
  // kSampleSeconds while it runs; KORVEX_RESULTS names its private record file, the rest of
  // the environment is this process's.
  BuildOutcome run(
      const std::string& program_path, int k,
      const std::function<void(int pid)>& sample = [](int) {},
      const std::vector<std::string>& wrapper = {});

 private:
  std::string directory_;
  const char* what_;
  FILE* report_to_;
  std::string shown_messages_;
};

// What made a failed run of a build end as it did, beyond its status, as the rest of the line
// that says so ("" when nothing is known): a SIGKILL that korvex did not send (a memory
// limit, the system's out-of-memory killer: the memory room read under system_root), or
// korvex's private directory on a full file system (where the build's output went).
std::string end_cause(const ChildOutcome& child, const std::string& directory,
                      const std::string& system_root = "");
