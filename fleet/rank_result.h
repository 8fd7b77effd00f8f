// SPDX-License-Identifier: MIT
// What one rank measured, as it travels to rank 0: plain data of fixed size.
#pragma once

#include "report.h"
#include "validate.h"

constexpr int kNodeNameSize = 256;  // Open MPI's MPI_MAX_PROCESSOR_NAME
constexpr int kVerdictSize = 256;   // the validation's lines: one, or three on a failure

// One kernel over trials 1 .. TRIAL_COUNT - 1, as the benchmark's table counts them.
struct KernelStats {
  double rate_mb_s;  // from the best time
  double avg_s;
  double min_s;
  double max_s;
};

struct PhaseResult {
  KernelStats kernels[kKernelCount];
  ValidationOutcome validation;
  char verdict[kVerdictSize];  // the validation's own lines, as it printed them
};

// A new figure of a rank is a field here (plain data: it travels as bytes), set on the rank
// (rank_run.cpp or main.cpp), printed by rank 0 (fleet_report.cpp) and, where the records
// should carry it, added to the rank's record lines (fleet_record.cpp); its line in
// docs/fleet.md says what it means.
struct RankResult {
  char node[kNodeNameSize];
  int rank;
  int threads;
  int quantum_us;        // the clock granularity the rank's probe found
  PhaseResult alone;     // the rank by itself, the others waiting
  PhaseResult together;  // every rank at once
};

inline bool phase_validates(const PhaseResult& phase) { return phase.validation.validated; }

inline bool rank_validates(const RankResult& r) {
  return phase_validates(r.alone) && phase_validates(r.together);
}
