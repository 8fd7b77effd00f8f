// SPDX-License-Identifier: MIT
// The records korvex appends for a series of rounds and for a sweep's points: every round's record
// with "round", "rounds" and "series" added as the round ends, then one summary record.
#pragma once

#include <string>
#include <vector>

#include "build_run.h"
#include "kernel_table.h"
#include "machine_verdict.h"
#include "round_statistics.h"

// What the summary record says besides the rounds' own keys.
struct SeriesSummary {
  KernelSummary kernels[kKernelCount];
  Drift drift;  // of the rounds' levels (round_levels)
  Verdict verdict;
  bool auto_rounds = false;  // --rounds auto: "settled" is given
  bool settled = false;
};

// The line (ended by a line feed) for the records file of round `round` of a series that
// plans `planned` rounds (--rounds N: N; --rounds auto: the most it may run): the round's
// record with "round", "rounds" (planned) and "series" added. korvex appends it as the round
// ends, so that a series cut short keeps the rounds before.
std::string round_record_line(const BuildRecord& record, int round, int planned,
                              const std::string& series);

// The line (ended by a line feed) of the series' summary record, appended after its last
// round: the first round's keys without "round", and "rounds" (the rounds it ran),
// "series", "summary", the kernels' statistics (rate_mb_s the median), "validated" for all
// rounds (and the first failed round's validation_failure), "verdict", "evidence" and, for
// --rounds auto, "settled". Numbers keep their full precision. Empty without rounds.
std::string summary_record_line(const std::vector<BuildRecord>& rounds, const std::string& series,
                                const SeriesSummary& summary);

// The line (ended by a line feed) for the records file of point `point` of a sweep of
// `points`: the point's record with "sweep" (sweep: "threads" or "sizes"), "point",
// "points" and "series" added.
std::string sweep_point_record(const BuildRecord& record, const char* sweep, int point, int points,
                               const std::string& series);
