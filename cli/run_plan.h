// SPDX-License-Identifier: MIT
// What a korvex command line runs: the benchmark build, the variables it is given, what
// korvex says before the run, or why it runs nothing.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "array_size.h"
#include "korvex_options.h"

// The caller's variables that bear on a run; nullptr for a variable that is absent.
struct CallerVariables {
  const char* ncpus_max = nullptr;
  const char* mp_warn = nullptr;
};

struct RunPlan {
  // Not empty: the command line cannot run as asked on these processors or with the
  // caller's variables; one line for standard error, without its line end, and nothing runs.
  std::string refusal;
  std::string program;          // file name of the build, found beside korvex
  std::vector<int> processors;  // the processor of each thread, in thread order
  uint64_t array_bytes = 0;     // the build's three arrays together
  std::vector<std::pair<std::string, std::string>> environment;  // set before it starts
  // What runs: the build, the threads and their processors; one line, without its line end.
  std::string summary;
  std::vector<std::string> warnings;  // lines for standard error after the summary
};

// The file name of a build with static arrays, and the elements of each of its arrays.
const char* program_of(Build build);
int static_array_size(Build build);

// The three arrays of the 64-bit build together, in bytes: the largest of the builds.
extern const uint64_t kLargestArrayBytes;

// MP_BLIST for a team of threads (1 or more) placed with stride (1 or more) over the
// processors the process may use (allowed: ascending, not empty): Pelorun's binding list
// over allowed.size() processors, each entry i then naming allowed[i]. On a machine whose
// processors 0 to P-1 are all allowed the list is exactly Pelorun's.
std::string team_binding_list(int threads, int stride, const std::vector<int>& allowed);

// Ascending numbers (not empty) as ranges, as taskset writes them: "0-3,7,9-11".
std::string number_ranges(const std::vector<int>& numbers);

// The build and its environment for a command line that passed its checks, run by a
// process that may use the processors allowed (ascending, not empty).
//
// A team build gets OMP_NUM_THREADS (threads: as given, else one for each allowed
// processor, at most the largest team and at most the caller's NCPUS_MAX), MP_BIND=yes,
// MP_BLIST, and NUMBER_OF_PROCESSORS set to the count of allowed processors, which is what
// the build's own count of available processors means here. The caller's NCPUS_MAX is a
// limit the caller set: a value the builds reject, or a --threads above it, is refused.
// Threads that share a processor are warned about (unless the caller's MP_WARN says no,
// as for the build's own warning), and so are threads on processors from 32 up, which the
// builds cannot bind (their masks are 32 bits).
//
// The single-thread build pins itself to processor 0: it is refused when processor 0 is
// not allowed. Every build gets KORVEX_VECTOR, the --vector asked for, and KORVEX_RESULTS
// with --results.
//
// With --array-size the sized build runs, with KORVEX_ARRAY_SIZE, as the 64-bit team build
// would. Any build is refused when its arrays need more than they may take of this
// process's memory room (MemAvailable, a memory cgroup's limit: array_size.h), read under
// system_root ("" for the system itself; a room that cannot be read says nothing, and the
// sized build checks again).
RunPlan plan_run(const CommandLine& line, const std::vector<int>& allowed,
                 const CallerVariables& caller, const std::string& system_root = "");

// The line (without its line end) with which korvex refuses a --vector width that this
// processor or its operating system, as the facts say, cannot run: its first instruction
// would fault in the build. Empty when the width runs; widest and fastest always do, the
// build resolves them (the widest there is; every width there is, timed).
std::string vector_refusal(const VectorRequest& vector, const VectorFacts& facts);
