// SPDX-License-Identifier: MIT
// korvex-fleet: the benchmark on every rank of an MPI job, one thread team per rank. The
// ranks measure first alone, one at a time, then together, entering every kernel at once;
// rank 0 prints each rank's figures, the spread over the nodes with the slow ones named,
// the aggregate of the ranks together and every rank's validation. Every wait of one rank
// for the others has a deadline (fleet_steps.h), so that a rank that stops answering ends
// the job with its name rather than holding it.
#include <mpi.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "fleet_checks.h"
#include "fleet_options.h"
#include "fleet_record.h"
#include "fleet_report.h"
#include "fleet_stats.h"
#include "fleet_steps.h"
#include "node_stderr.h"
#include "phase_bounds.h"
#include "platform/platform.h"
#include "rank_processors.h"
#include "rank_run.h"
#include "results_record.h"
#include "start_up.h"
#include "team.h"

#ifndef KORVEX_FLEET_TEST_FAULTS
#define KORVEX_FLEET_TEST_FAULTS 0
#endif

#if KORVEX_FLEET_TEST_FAULTS
#include "arrays.h"
#endif

namespace {

// Test builds only: whether the comma-separated list in `variable` holds `word`.
bool test_fault_asked(const char* variable, const char* word) {
  const char* value = KORVEX_FLEET_TEST_FAULTS ? getenv(variable) : nullptr;
  if (value == nullptr) return false;
  const std::string list = std::string(",") + value + ",";
  return list.find(std::string(",") + word + ",") != std::string::npos;
}

// Test builds only: KORVEX_FLEET_SPOIL=alone, together or both (alone,together) spoils one
// element of a after that phase's trials, so that this rank's validation of the phase fails.
void spoil_for_test(const char* phase) {
#if KORVEX_FLEET_TEST_FAULTS
  if (test_fault_asked("KORVEX_FLEET_SPOIL", phase)) a[0] = 0.0;
#else
  (void)phase;
#endif
}

// Test builds only: KORVEX_FLEET_STOP=<point> stops this rank there with SIGSTOP, as a
// frozen node stops: set-up, turn (its own), waiting (the first turn of another rank),
// together, end, finalize.
void stop_for_test(const char* point) {
  if (test_fault_asked("KORVEX_FLEET_STOP", point)) raise(SIGSTOP);
}

// What every rank says about itself before anything runs.
struct RankHello {
  char node[kNodeNameSize];
  BuildFacts build;
  FleetOptions::Action action;
};

// What every rank says once its team is started and its arrays are initialised.
struct RankSetUp {
  double pass_seconds;  // the doubling pass over a: one kernel pass of this rank
  ProcessorBits team_processors;
};

int most_ranks_on_one_node(const std::vector<std::string>& nodes) {
  std::map<std::string, int> count;
  int most = 0;
  for (const std::string& node : nodes) most = std::max(most, ++count[node]);
  return most;
}

// Every rank's record lines, in rank order, on rank 0 (elsewhere empty).
template <typename Wait>
std::string gather_text(const std::string& mine, int rank, int ranks, Wait wait) {
  const int length = static_cast<int>(mine.size());
  std::vector<int> lengths(rank == 0 ? ranks : 0), offsets(rank == 0 ? ranks : 0);
  MPI_Request request;
  MPI_Igather(&length, 1, MPI_INT, lengths.data(), 1, MPI_INT, 0, MPI_COMM_WORLD, &request);
  wait(&request);
  int total = 0;
  for (int r = 0; r < static_cast<int>(lengths.size()); r++) {
    offsets[r] = total;
    total += lengths[r];
  }
  std::string all(total, '\0');
  MPI_Igatherv(mine.data(), length, MPI_CHAR, &all[0], lengths.data(), offsets.data(), MPI_CHAR, 0,
               MPI_COMM_WORLD, &request);
  wait(&request);
  return all;
}

// The command line's outcome when a rank's asks for help or the version or is refused, -1
// when the run goes on. The lowest rank refused says why (every rank ends with 2), or else
// the lowest that asks prints its answer, the usage or the version (every rank ends with 0,
// that one with 2 when the answer was not written).
int command_line_status(const FleetOptions& options, const std::vector<RankHello>& hellos,
                        int rank) {
  int refused = -1, asked = -1;
  for (int r = static_cast<int>(hellos.size()) - 1; r >= 0; r--) {
    if (hellos[r].action == FleetOptions::Action::kRefused) refused = r;
    if (hellos[r].action == FleetOptions::Action::kHelp ||
        hellos[r].action == FleetOptions::Action::kVersion)
      asked = r;
  }
  if (refused >= 0) {
    if (rank == refused) fprintf(stderr, "%s\n", options.message.c_str());
    return kUsageStatus;
  }
  if (asked < 0) return -1;
  if (rank != asked) return 0;
  const bool version = options.action == FleetOptions::Action::kVersion;
  printf("%s", version ? fleet_version(KORVEX_PROGRAM_NAME, KORVEX_VERSION).c_str()
                       : fleet_usage(KORVEX_PROGRAM_NAME).c_str());
  char reason[256];
  if (report_written(reason, sizeof reason)) return 0;
  fprintf(stderr, "Error: the %s could not be written: %s\n", version ? "version" : "usage",
          reason);
  return kReportNotWrittenStatus;
}

}  // namespace

int main(int argc, char** argv) {
  // A report to a closed pipe fails with its error and status 2, as in the builds.
  platform_report_write_failures();
  const FleetOptions options = parse_fleet_options(argc, argv);
  const double timeout_seconds = options.phase_timeout_seconds;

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
  // A job of one rank (korvex-fleet run without mpirun, or -np 1) has no other node to tell
  // it from: its messages speak as the command.
  if (ranks > 1) prefix_stderr_with_node(mine.node, rank);
  else platform_speak_as("korvex-fleet");
  start_steps();

  // Start: every rank's node, build and command line, before anything runs.
  RankHello hello;
  memset(&hello, 0, sizeof hello);
  snprintf(hello.node, sizeof hello.node, "%s", mine.node);
  hello.build = this_build();
  hello.action = options.action;
  std::vector<RankHello> hellos(ranks);
  MPI_Request request;
  MPI_Iallgather(&hello, sizeof hello, MPI_BYTE, hellos.data(), sizeof hello, MPI_BYTE,
                 MPI_COMM_WORLD, &request);
  const double start_bound = start_bound_seconds(timeout_seconds);
  finish_step(&request, Step{StepKind::kStart, 0, start_bound}, steps_clock_seconds() + start_bound,
              Pace::kQuiet);
  std::vector<std::string> nodes;
  std::vector<BuildFacts> builds;
  for (const RankHello& h : hellos) {
    nodes.emplace_back(h.node, strnlen(h.node, sizeof h.node));
    builds.push_back(h.build);
  }
  know_nodes(nodes);

  const int command_status = command_line_status(options, hellos, rank);
  if (command_status >= 0) {
    finalize_within(start_bound);
    return command_status;
  }
  // Figures of different arrays or trial counts cannot stand in one table.
  const std::string builds_error = different_builds_line(builds, nodes);
  if (!builds_error.empty()) {
    if (rank == 0) fprintf(stderr, "%s\n", builds_error.c_str());
    finalize_within(start_bound);
    return kDifferentBuildsStatus;
  }

  const double set_up_started = steps_clock_seconds();
  start_benchmark(Calibration::none);
  facts.time_utc = utc_time_now();
  if (rank == 0) {
    print_header();
    print_fleet_size(ranks);
    print_separator();
    fflush(stdout);
  }

  mine.threads = team_threads();
  mine.quantum_us = probe_clock();
  RankSetUp set_up;
  memset(&set_up, 0, sizeof set_up);
  set_up.pass_seconds = reset_arrays();
  set_up.team_processors = processor_bits(team_processors_in_use());
  stop_for_test("set-up");
  std::vector<RankSetUp> set_ups(ranks);
  MPI_Iallgather(&set_up, sizeof set_up, MPI_BYTE, set_ups.data(), sizeof set_up, MPI_BYTE,
                 MPI_COMM_WORLD, &request);
  const double set_up_bound =
      set_up_bound_seconds(steps_clock_seconds() - set_up_started, timeout_seconds);
  finish_step(&request, Step{StepKind::kSetUp, 0, set_up_bound},
              steps_clock_seconds() + set_up_bound, Pace::kQuiet);
  if (rank == 0) {
    std::vector<TeamPlace> places;
    for (int r = 0; r < ranks; r++)
      places.push_back(TeamPlace{nodes[r], processors_of_bits(set_ups[r].team_processors)});
    for (const std::string& line : shared_processor_lines(places))
      fprintf(stderr, "%s\n", line.c_str());
  }

  // Alone: rank by rank, the others asleep in the barrier that ends each turn.
  static TrialSeconds alone_seconds;
  double slowest_turn_seconds = 0.0;
  bool waited = false;
  for (int turn = 0; turn < ranks; turn++) {
    const double turn_started = steps_clock_seconds();
    if (turn == rank) {
      stop_for_test("turn");
      run_trials(alone_seconds, [] {});
      spoil_for_test("alone");
      mine.alone.validation = validate_into(mine.alone.verdict);
    } else if (!waited) {
      waited = true;
      stop_for_test("waiting");
    }
    const double turn_bound = turn_bound_seconds(set_ups[turn].pass_seconds, timeout_seconds);
    checked_barrier(Step{StepKind::kTurn, turn, turn_bound}, turn_started + turn_bound,
                    Pace::kQuiet);
    slowest_turn_seconds = std::max(slowest_turn_seconds, steps_clock_seconds() - turn_started);
  }
  phase_statistics(alone_seconds, mine.alone.kernels);

  // Together: the validation expects the arrays as they were before the first trial. The
  // phase and the run's end after it each have the bound of the slowest turn.
  const double together_bound =
      together_bound_seconds(slowest_turn_seconds, most_ranks_on_one_node(nodes), timeout_seconds);
  const Step together{StepKind::kTogether, 0, together_bound};
  const double together_deadline = steps_clock_seconds() + together_bound;
  static TrialSeconds together_seconds;
  reset_arrays();
  stop_for_test("together");
  run_trials(together_seconds, [&] { checked_barrier(together, together_deadline, Pace::kSpin); });
  spoil_for_test("together");
  mine.together.validation = validate_into(mine.together.verdict);
  phase_statistics(together_seconds, mine.together.kernels);

  stop_for_test("end");
  const Step end{StepKind::kEnd, 0, together_bound};
  const double end_deadline = steps_clock_seconds() + together_bound;
  const auto wait_end = [&](MPI_Request* r) { finish_step(r, end, end_deadline, Pace::kQuiet); };

  // Per trial and kernel the slowest rank's time, and every rank's figures, on rank 0.
  static TrialSeconds slowest_seconds;
  MPI_Ireduce(together_seconds, slowest_seconds, kKernelCount * TRIAL_COUNT, MPI_DOUBLE, MPI_MAX, 0,
              MPI_COMM_WORLD, &request);
  wait_end(&request);
  std::vector<RankResult> results(rank == 0 ? ranks : 0);
  MPI_Igather(&mine, sizeof mine, MPI_BYTE, results.data(), sizeof mine, MPI_BYTE, 0,
              MPI_COMM_WORLD, &request);
  wait_end(&request);

  // Records, when rank 0's KORVEX_RESULTS names a file: every rank's lines, appended there
  // by rank 0 in one write.
  const char* results_path = rank == 0 ? getenv("KORVEX_RESULTS") : nullptr;
  int want_records = results_path != nullptr && results_path[0] != '\0';
  MPI_Ibcast(&want_records, 1, MPI_INT, 0, MPI_COMM_WORLD, &request);
  wait_end(&request);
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
    records = gather_text(lines, rank, ranks, wait_end);
    MPI_Iallreduce(MPI_IN_PLACE, &records_made, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD, &request);
    wait_end(&request);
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
    const bool validated = print_validation_summary(results);
    print_separator();
    // A report that did not arrive (a full disk, a closed output) is no success.
    char report_reason[256];
    const bool report_ok = report_written(report_reason, sizeof report_reason);

    // All ranks' records or none: the file never holds a partial set.
    char record_reason[256] = "a rank's record could not be made";
    const bool records_ok =
        !want_records ||
        (records_made && platform_append_to_file(results_path, records.data(), records.size(),
                                                 record_reason, sizeof record_reason));
    if (!report_ok) fprintf(stderr, "Error: the report could not be written: %s\n", report_reason);
    if (!records_ok)
      fprintf(stderr, "Error: the results record could not be written to %s: %s\n", results_path,
              record_reason);
    status = !report_ok    ? kReportNotWrittenStatus
             : !validated  ? 1
             : !records_ok ? kRecordNotWrittenStatus
                           : 0;
  }
  // Every rank ends with the job's status (0; 1: a validation failed; 2: the report could not
  // be written; 3: the records could not be written), so that the launcher reports it
  // whichever rank it hears from first. Rank 0 may have waited for the records file's lock
  // meanwhile, as long as an append waits for it.
  const Step last{StepKind::kEnd, 0, together_bound + kAppendLockWaitSeconds};
  const double last_deadline = steps_clock_seconds() + last.bound_seconds;
  MPI_Ibcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD, &request);
  finish_step(&request, last, last_deadline, Pace::kQuiet);
  stop_for_test("finalize");
  finalize_within(together_bound);
  return status;
}
