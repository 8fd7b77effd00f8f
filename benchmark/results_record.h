// SPDX-License-Identifier: MIT
// The results record: one line of JSON per run, appended after the report to the file that
// KORVEX_RESULTS names, so that programs can read the results without parsing the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host_report.h"
#include "report.h"
#include "validate.h"

// What the record says about the run besides the build settings and the kernels' figures.
struct RunFacts {
  std::string program;    // the build's file name without extension, e.g. "korvex5.8_omp-32"
  std::string time_utc;   // ISO 8601, e.g. "2026-12-24T11:30:00Z"
  std::string host;       // the computer's name
  std::string os;         // see platform_os_text
  std::string processor;  // the cpuid brand string
  int processors;         // the processor count the team took as available
  int threads;            // the team size (1 without a team)
  bool bind;
  std::vector<int32_t> binding;  // where each thread runs: its processor, or kUnboundThread
                                 // when its binding failed; empty without binding
  bool pinned;                   // the single-thread build pinned itself
  uint64_t old_process_mask, system_mask, new_process_mask;
  int clock_granularity_us;
  TrialStatistics statistics;  // the kernels' figures, averaged: the table's own in the benchmark
  ValidationOutcome validation;
};

// The facts that every record of this process shares: the program, host, OS and processor,
// the team (its size, the processors it counts as available and each thread's machine
// processor: team_processor) or, in the single-thread build, its pinning. The caller adds the
// time, the clock's granularity, the statistics and the validation.
RunFacts this_run_facts(const PinnedMasks& pinned);

// Record schema version: a reader that finds another number must not guess.
constexpr int kResultsSchema = 1;

// A binding entry for a thread that runs unbound; the record gives null.
constexpr int32_t kUnboundThread = -1;

// Exit status of a run whose record could not be written (the report was complete).
constexpr int kRecordNotWrittenStatus = 3;

// The record as one line of JSON ended by a line feed: the facts, the build settings and, per
// kernel, the rate and the average, minimum and maximum times of the facts' statistics
// (averaged, as print_results_table leaves them), all at full precision. Text that is not UTF-8
// gets the replacement character, so the line is always valid JSON. JSON has no number
// for NaN or an infinity: such a sum or error of a failed validation is null, and the
// failure's "non_finite" names it ("NaN", "Infinity" or "-Infinity").
std::string results_record_line(const RunFacts& facts);

// The moment `seconds` after 1970-01-01T00:00:00Z in ISO 8601 to the second, UTC, e.g.
// "2026-12-24T11:30:00Z", in the Gregorian calendar; any 64-bit count (also after 2038).
std::string iso8601_utc(int64_t seconds);

// The time now, UTC, in ISO 8601 to the second.
std::string utc_time_now();

// Appends the run's record to the file at path in one write; false with the reason when the
// record could not be made or written, and then no part of it is in the file.
bool append_results_record(const char* path, const RunFacts& facts, char* reason,
                           size_t reason_size);
