// korvex-fleet: the benchmark on every rank of an MPI job, one thread team per rank. The
// ranks measure first alone, one at a time, then together, entering every kernel at once;
// rank 0 prints each rank's figures, the spread over the nodes with the slow ones named,
// the aggregate of the ranks together and every rank's validation.
#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "fleet_record.h"
#include "fleet_report.h"
#include "fleet_stats.h"
#include "node_stderr.h"
#include "platform/platform.h"
#include "rank_processors.h"
#include "rank_run.h"
#include "results_record.h"
#include "team.h"

#ifndef KORVEX_FLEET_TEST_FAULTS
#define KORVEX_FLEET_TEST_FAULTS 0
#endif

#if KORVEX_FLEET_TEST_FAULTS
#include "arrays.h"
#endif

namespace {

bool run_finished = false;

// A rank that leaves before the end (a fatal start-up error of its team, exit status 127)
// takes the whole job with it, with its own status, rather than leaving the other ranks
// waiting for it in the next collective. MPI_Abort ends every rank, under mpirun and srun.
void abort_job_unless_finished(int status, void*) {
  if (run_finished) return;
  fflush(stdout);
  MPI_Abort(MPI_COMM_WORLD, status != 0 ? status : 1);
}

// Test builds only: KORVEX_FLEET_SPOIL=alone or =together spoils one element of a after
// that phase's trials, so that this rank's validation of the phase fails.
void spoil_for_test(const char* phase) {
#if KORVEX_FLEET_TEST_FAULTS
  const char* spoil = getenv("KORVEX_FLEET_SPOIL");
  if (spoil && strcmp(spoil, phase) == 0) a[0] = 0.0;
#else
  (void)phase;
#endif
}

// A barrier whose waiters sleep between looks, so that ranks waiting their turn leave the
// processors and the memory to the rank that measures.
void quiet_barrier() {
  MPI_Request request;
  MPI_Ibarrier(MPI_COMM_WORLD, &request);
  const timespec pause = {0, 1000000};  // 1 ms
  for (;;) {
    int done = 0;
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    if (done) return;
    nanosleep(&pause, nullptr);
  }
}

void barrier() { MPI_Barrier(MPI_COMM_WORLD); }

// Every rank's record lines, in rank order, on rank 0 (elsewhere empty).
std::string gather_text(const std::string& mine, int rank, int ranks) {
  const int length = static_cast<int>(mine.size());
  std::vector<int> lengths(rank == 0 ? ranks : 0), offsets(rank == 0 ? ranks : 0);
  MPI_Gather(&length, 1, MPI_INT, lengths.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  int total = 0;
  for (int r = 0; r < static_cast<int>(lengths.size()); r++) {
    offsets[r] = total;
    total += lengths[r];
  }
  std::string all(total, '\0');
  MPI_Gatherv(mine.data(), length, MPI_CHAR, &all[0], lengths.data(), offsets.data(), MPI_CHAR,
              0, MPI_COMM_WORLD);
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  // The set the launcher bound this process to, read before any thread binds itself.
  RankFacts facts;
  facts.processors = processors_of_this_rank();
  number_team_processors_within(facts.processors);

  MPI_Init(&argc, &argv);
  int rank = 0, ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  RankResult mine;
  memset(&mine, 0, sizeof mine);
  char node[MPI_MAX_PROCESSOR_NAME] = "";
  int node_length = 0;
  MPI_Get_processor_name(node, &node_length);
  snprintf(mine.node, sizeof mine.node, "%s", node);
  mine.rank = rank;
  prefix_stderr_with_node(mine.node, rank);
  on_exit(abort_job_unless_finished, nullptr);

  start_team();
  facts.time_utc = utc_time_now();
  if (rank == 0) {
    print_header();
    print_fleet_size(ranks);
    print_separator();
    fflush(stdout);
  }

  mine.threads = team_threads();
  mine.quantum_us = probe_clock();
  reset_arrays();

  // Alone: rank by rank, the others asleep in the barrier that ends each turn.
  static TrialSeconds alone_seconds;
  quiet_barrier();
  for (int turn = 0; turn < ranks; turn++) {
    if (turn == rank) {
      run_trials(alone_seconds, [] {});
      spoil_for_test("alone");
      mine.alone.validation = validate_into(mine.alone.verdict);
    }
    quiet_barrier();
  }
  phase_statistics(alone_seconds, mine.alone.kernels);

  // Together: the validation expects the arrays as they were before the first trial.
  static TrialSeconds together_seconds;
  reset_arrays();
  run_trials(together_seconds, barrier);
  spoil_for_test("together");
  mine.together.validation = validate_into(mine.together.verdict);
  phase_statistics(together_seconds, mine.together.kernels);

  // Per trial and kernel the slowest rank's time, and every rank's figures, on rank 0.
  static TrialSeconds slowest_seconds;
  MPI_Reduce(together_seconds, slowest_seconds, kKernelCount * TRIAL_COUNT, MPI_DOUBLE, MPI_MAX,
             0, MPI_COMM_WORLD);
  std::vector<RankResult> results(rank == 0 ? ranks : 0);
  MPI_Gather(&mine, sizeof mine, MPI_BYTE, results.data(), sizeof mine, MPI_BYTE, 0,
             MPI_COMM_WORLD);

  // Records, when rank 0's KORVEX_RESULTS names a file: every rank's lines, appended there
  // by rank 0 in one write.
  const char* results_path = rank == 0 ? getenv("KORVEX_RESULTS") : nullptr;
  int want_records = results_path != nullptr && results_path[0] != '\0';
  MPI_Bcast(&want_records, 1, MPI_INT, 0, MPI_COMM_WORLD);
  std::string records;
  int records_made = 1;
  if (want_records) {
    std::string lines;
    try {
      lines = rank_record_lines(mine, facts);
    } catch (const std::exception& e) {
      fprintf(stderr, "Error: the results record could not be made: %s\n", e.what());
      records_made = 0;
    }
    records = gather_text(lines, rank, ranks);
    MPI_Allreduce(MPI_IN_PLACE, &records_made, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  }

  int status = 0;
  if (rank == 0) {
    KernelStats slowest[kKernelCount];
    phase_statistics(slowest_seconds, slowest);
    double aggregate_rate[kKernelCount];
    for (int j = 0; j < kKernelCount; j++)
      aggregate_rate[j] = aggregate_rate_mb_s(ranks, kernel_bytes[j], slowest[j].min_s);

    print_alone_table(results);
    print_separator();
    print_node_statistics(results);
    print_separator();
    print_aggregate(aggregate_rate);
    print_separator();
    status = print_validation_summary(results) ? 0 : 1;
    print_separator();
    fflush(stdout);

    // All ranks' records or none: the file never holds a partial set.
    char reason[256] = "a rank's record could not be made";
    if (want_records &&
        (!records_made || !platform_append_to_file(results_path, records.data(),
                                                   records.size(), reason, sizeof reason))) {
      fprintf(stderr, "Error: the results record could not be written to %s: %s\n",
              results_path, reason);
      if (status == 0) status = kRecordNotWrittenStatus;
    }
  }
  // Every rank ends with the job's status (0; 1: a validation failed; 3: the records could
  // not be written), so that the launcher reports it whichever rank it hears from first.
  MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
  run_finished = true;
  MPI_Finalize();
  return status;
}
