// SPDX-License-Identifier: MIT
// The fleet run's waits with deadlines, and how the ranks that are there name the others.
#include "fleet_steps.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "phase_bounds.h"

namespace {

// What a waiting rank sends every other rank once a deadline has passed: that it is there,
// and whether it came to its wait only after another rank's deadline had passed (a rank that
// measured past the bound). Whichever step it waits at: some collectives let a rank that
// only sends go on to the next one (the ranks but the root of a gather), and a rank that
// waits anywhere answers, while a stopped or a late one does not count.
struct Note {
  int late;
};
constexpr int kNoteTag = 2112;  // the run's only point-to-point messages

int my_rank = 0;
int rank_count = 1;
std::vector<std::string> node_names;
bool job_ending = false;  // the run has finished, or this rank is ending the job

Note incoming;
MPI_Request note_request = MPI_REQUEST_NULL;
std::vector<bool> there;  // per rank: it has said that it waits, and came in time

void receive_note() {
  MPI_Irecv(&incoming, 1, MPI_INT, MPI_ANY_SOURCE, kNoteTag, MPI_COMM_WORLD, &note_request);
}

// Takes a note that has arrived, if one has.
bool take_note() {
  int arrived = 0;
  MPI_Status status;
  MPI_Test(&note_request, &arrived, &status);
  if (!arrived) return false;
  if (!incoming.late) there[status.MPI_SOURCE] = true;
  receive_note();
  return true;
}

void pause_briefly() {
  const timespec pause = {0, 1000000};  // 1 ms
  nanosleep(&pause, nullptr);
}

// Keeps taking notes for `seconds`.
void listen(double seconds) {
  const double end = steps_clock_seconds() + seconds;
  while (steps_clock_seconds() < end)
    if (!take_note()) pause_briefly();
}

std::string node_of(int rank) {
  return rank < static_cast<int>(node_names.size()) ? node_names[rank] : std::string();
}

[[noreturn]] void end_job(const Step& step, bool late) {
  job_ending = true;
  there[my_rank] = !late;
  static Note mine;
  mine = Note{late ? 1 : 0};
  static std::vector<MPI_Request> sends;
  sends.assign(rank_count, MPI_REQUEST_NULL);
  for (int r = 0; r < rank_count; r++)
    if (r != my_rank) MPI_Isend(&mine, 1, MPI_INT, r, kNoteTag, MPI_COMM_WORLD, &sends[r]);
  listen(kAnswerSeconds);

  // The lowest rank that is there speaks; should it not (stopped meanwhile), this one does.
  int speaker = -1;
  for (int r = 0; r < rank_count && speaker < 0; r++)
    if (there[r]) speaker = r;
  if (speaker != my_rank) listen(2 * kAnswerSeconds);
  int missing = 0;
  for (int r = 0; r < rank_count; r++) {
    if (there[r]) continue;
    fprintf(stderr, "%s\n", not_finished_line(step, r, node_of(r)).c_str());
    missing++;
  }
  if (missing == 0) fprintf(stderr, "%s\n", reached_late_line(step).c_str());
  fflush(stdout);
  MPI_Abort(MPI_COMM_WORLD, kRankNotFinishedStatus);
  std::_Exit(kRankNotFinishedStatus);
}

void abort_job_unless_finished(int status, void*) {
  if (job_ending) return;
  job_ending = true;
  fflush(stdout);
  MPI_Abort(MPI_COMM_WORLD, status != 0 ? status : 1);
}

}  // namespace

void start_steps() {
  MPI_Comm_rank(MPI_COMM_WORLD, &my_rank);
  MPI_Comm_size(MPI_COMM_WORLD, &rank_count);
  there.assign(rank_count, false);
  receive_note();
  on_exit(abort_job_unless_finished, nullptr);
}

void know_nodes(const std::vector<std::string>& nodes) { node_names = nodes; }

double steps_clock_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void finish_step(MPI_Request* request, const Step& step, double deadline_seconds, Pace pace) {
  // A note that is there already, or a deadline passed already, when this rank comes to its
  // wait: it comes late.
  for (bool first = true;; first = false) {
    int done = 0;
    MPI_Test(request, &done, MPI_STATUS_IGNORE);
    if (done) return;
    if (take_note()) end_job(step, first);
    if (steps_clock_seconds() >= deadline_seconds) end_job(step, first);
    if (pace == Pace::kQuiet) pause_briefly();
  }
}

void checked_barrier(const Step& step, double deadline_seconds, Pace pace) {
  MPI_Request request;
  MPI_Ibarrier(MPI_COMM_WORLD, &request);
  finish_step(&request, step, deadline_seconds, pace);
}

void finalize_within(double bound_seconds) {
  job_ending = true;
  MPI_Cancel(&note_request);
  MPI_Wait(&note_request, MPI_STATUS_IGNORE);

  std::mutex mutex;
  std::condition_variable finalized;
  bool returned = false;
  std::thread guard([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (finalized.wait_for(lock, std::chrono::duration<double>(bound_seconds),
                           [&] { return returned; }))
      return;
    fprintf(stderr, "Error: a rank did not reach the end of MPI (MPI_Finalize) within %s\n",
            bound_text(bound_seconds).c_str());
    std::_Exit(kRankNotFinishedStatus);
  });
  MPI_Finalize();
  {
    std::lock_guard<std::mutex> lock(mutex);
    returned = true;
  }
  finalized.notify_one();
  guard.join();
}
