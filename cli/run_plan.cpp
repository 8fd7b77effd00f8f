// SPDX-License-Identifier: MIT
// The build a korvex command line runs, the team variables it hands over, and what korvex
// says about the run first.
#include "run_plan.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "binding_list.h"   // BuildBindingList, Pelorun's binding list
#include "korvex_builds.h"  // the builds' file names and array sizes
#include "messages.h"
#include "team_env.h"  // MAX_TEAM_SIZE, read_integer: the builds' reading of NCPUS_MAX

namespace {

// The builds' affinity masks are 32 bits: processors from this one up cannot be named.
constexpr int kFirstUnboundProcessor = 32;
// The processor the single-thread build pins itself to.
constexpr int kSingleBuildProcessor = 0;
// The 64-bit team build with its arrays made at start-up, of KORVEX_ARRAY_SIZE elements.
constexpr char kSizedProgram[] = KORVEX_OMP64_SIZED_PROGRAM;

// The elements of each array in the builds.
constexpr uint64_t k64BitArraySize = KORVEX_64BIT_ARRAY_SIZE;
constexpr uint64_t k32BitArraySize = KORVEX_32BIT_ARRAY_SIZE;
// One element of the array size stands for a double in each of three arrays, 24 bytes with 8-byte
// doubles: 1000 elements take 24000 bytes.
constexpr uint64_t kArrayBytesPerElement = 3 * sizeof(double);

// Covers static arrays only; plan_run replaces the figure when --array-size is given. The size is
// widened before the multiplication, so the product is formed in 64 bits and not in int.
uint64_t array_bytes_of(Build build) {
  return static_cast<uint64_t>(static_array_size(build)) * kArrayBytesPerElement;
}

// "1 thread" / "2 threads".
std::string counted(int count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string summary_of(const char* program, const std::vector<int>& processors) {
  std::string list;
  for (int p : processors) list += (list.empty() ? "" : ",") + std::to_string(p);
  int threads = static_cast<int>(processors.size());
  return std::string("running ") + program + " with " + counted(threads, "thread") +
         (threads == 1 ? " on processor " : " on processors ") + list;
}

// The build's rule: MP_WARN whose first character is n or N silences its warnings.
bool warnings_wanted(const char* mp_warn) {
  // An absent variable leaves the warnings on, and the null test must come first because the other
  // tests read the first character.
  return mp_warn == nullptr || (mp_warn[0] != 'n' && mp_warn[0] != 'N');
}

// Reads back a comma-separated list such as "3,7" into 3 and 7; an empty list gives no numbers.
// The text must hold only decimal numbers and single commas, since the loop moves on by the digits
// strtol consumes.
std::vector<int> numbers_of(const std::string& list) {
  std::vector<int> numbers;
  for (const char* cursor = list.c_str(); *cursor != '\0';) {
    char* end = nullptr;
    numbers.push_back(static_cast<int>(strtol(cursor, &end, 10)));
    // Steps over the comma, or stays on the terminator, which ends the loop.
    cursor = (*end == ',') ? end + 1 : end;
  }
  return numbers;
}

// The team's size, or a refusal in *refusal.
int team_size(const CommandLine& line, const std::vector<int>& allowed,
              const CallerVariables& caller, std::string* refusal) {
  int limit = MAX_TEAM_SIZE;
  if (caller.ncpus_max != nullptr) {
    int value = read_integer(caller.ncpus_max);
    if (value < 1 || value > MAX_TEAM_SIZE) {
      *refusal = "NCPUS_MAX in the environment must be a team size from 1 to " +
                 std::to_string(MAX_TEAM_SIZE) + ", not '" + escaped_text(caller.ncpus_max) + "'";
      return 0;
    }
    limit = value;
  }
  if (line.threads == 0) return std::min(static_cast<int>(allowed.size()), limit);
  if (line.threads > limit) {
    *refusal = "--threads " + std::to_string(line.threads) +
               " is more than NCPUS_MAX in the environment allows (" + std::to_string(limit) + ")";
    return 0;
  }
  return line.threads;
}

void add_team_warnings(const CommandLine& line, const std::vector<int>& processors,
                       const std::vector<int>& allowed, const CallerVariables& caller,
                       RunPlan* plan) {
  int threads = static_cast<int>(processors.size());
  int usable = static_cast<int>(allowed.size());
  int used = static_cast<int>(std::set<int>(processors.begin(), processors.end()).size());
  if (used < threads && warnings_wanted(caller.mp_warn)) {
    std::string where =
        used == usable ? "on the " + counted(usable, "processor") + " this process may use"
                       : "on " + std::to_string(used) + " of the " + counted(usable, "processor") +
                             " this process may use (stride " + std::to_string(line.stride) + ")";
    plan->warnings.push_back("warning: threads share processors: " + counted(threads, "thread") +
                             " " + where);
  }
  std::vector<int> unbound_threads;
  std::set<int> unbound_processors;
  for (int t = 0; t < threads; ++t) {
    if (processors[static_cast<size_t>(t)] >= kFirstUnboundProcessor) {
      unbound_threads.push_back(t);
      unbound_processors.insert(processors[static_cast<size_t>(t)]);
    }
  }
  if (!unbound_threads.empty()) {
    std::vector<int> on(unbound_processors.begin(), unbound_processors.end());
    plan->warnings.push_back(
        std::string("warning: the builds bind processors 0 to 31 only (32-bit "
                    "masks): ") +
        (unbound_threads.size() == 1 ? "thread " : "threads ") + number_ranges(unbound_threads) +
        (on.size() == 1 ? ", on processor " : ", on processors ") + number_ranges(on) +
        (unbound_threads.size() == 1 ? ", runs unbound" : ", run unbound"));
  }
}

}  // namespace

const char* program_of(Build build) {
  switch (build) {
    case Build::omp64: return KORVEX_OMP64_PROGRAM;
    case Build::omp32: return KORVEX_OMP32_PROGRAM;
    case Build::single: return KORVEX_SINGLE32_PROGRAM;
  }
  // Reached only by a value that is none of the enumerators above.
  return "";
}

int static_array_size(Build build) {
  // The 32-bit team build and the single-thread build share one array size.
  return static_cast<int>(build == Build::omp64 ? k64BitArraySize : k32BitArraySize);
}

// A const at namespace scope would be private to this source file; the extern declaration in
// run_plan.h gives it external linkage, so that header must stay included here.
const uint64_t kLargestArrayBytes = k64BitArraySize * kArrayBytesPerElement;

std::string team_binding_list(int threads, int stride, const std::vector<int>& allowed) {
  // Pelorun's list counts processors 0 to P-1; here P is the count of allowed processors
  // and each number is an index into them, so a process limited to 3,7 runs on 3 and 7.
  char indices[kBindingListSize];
  indices[0] = '\0';
  BuildBindingList(threads, stride, indices, static_cast<int>(allowed.size()));
  std::string list;
  for (int index : numbers_of(indices)) {
    if (!list.empty()) list += ',';
    // at() throws for an index outside allowed instead of reading past its end.
    list += std::to_string(allowed.at(static_cast<size_t>(index)));
  }
  return list;
}

std::string number_ranges(const std::vector<int>& numbers) {
  std::string text;
  for (size_t first = 0; first < numbers.size();) {
    size_t last = first;
    while (last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1) ++last;
    if (!text.empty()) text += ',';
    text += std::to_string(numbers[first]);
    if (last > first) text += "-" + std::to_string(numbers[last]);
    first = last + 1;
  }
  return text;
}

RunPlan plan_run(const CommandLine& line, const std::vector<int>& allowed,
                 const CallerVariables& caller, const std::string& system_root) {
  RunPlan plan;
  plan.program = program_of(line.build);
  plan.array_bytes = array_bytes_of(line.build);
  // The static builds cannot check for themselves: their arrays are there before main, and
  // a memory limit kills them without a word once they are written.
  const uint64_t needed = line.array_size != 0 ? arrays_bytes(line.array_size) : plan.array_bytes;
  const std::string shortfall = arrays_memory_shortfall(needed, system_root);
  if (!shortfall.empty()) {
    plan.refusal =
        (line.array_size != 0 ? "--array-size " + std::to_string(line.array_size) : plan.program) +
        " " + shortfall;
    return plan;
  }
  if (line.array_size != 0) {
    plan.program = kSizedProgram;
    plan.array_bytes = arrays_bytes(line.array_size);
    plan.environment.emplace_back(kArraySizeVariable, std::to_string(line.array_size));
  }
  if (line.build == Build::single) {
    if (!std::binary_search(allowed.begin(), allowed.end(), kSingleBuildProcessor)) {
      plan.refusal =
          "--build single pins itself to processor 0, which this process "
          "may not use (it may use " +
          number_ranges(allowed) + ")";
      return plan;
    }
    plan.processors = {kSingleBuildProcessor};
    plan.summary = summary_of(plan.program.c_str(), plan.processors);
  } else {
    int threads = team_size(line, allowed, caller, &plan.refusal);
    if (!plan.refusal.empty()) return plan;
    std::string list = team_binding_list(threads, line.stride, allowed);
    plan.environment.emplace_back("OMP_NUM_THREADS", std::to_string(threads));
    plan.environment.emplace_back("MP_BIND", "yes");
    plan.environment.emplace_back("MP_BLIST", list);
    plan.environment.emplace_back("NUMBER_OF_PROCESSORS", std::to_string(allowed.size()));
    plan.processors = numbers_of(list);
    plan.summary = summary_of(plan.program.c_str(), plan.processors);
    add_team_warnings(line, plan.processors, allowed, caller, &plan);
  }
  if (line.array_size != 0)
    plan.summary += ", arrays of " + std::to_string(line.array_size) + " elements";
  plan.environment.emplace_back("KORVEX_VECTOR", vector_request_name(line.vector));
  if (line.has_results) plan.environment.emplace_back("KORVEX_RESULTS", line.results);
  return plan;
}

std::string vector_refusal(const VectorRequest& vector, const VectorFacts& facts) {
  const bool build_resolves = vector.widest || vector.fastest;
  const char* missing = build_resolves ? nullptr : vector_width_missing(vector.width, facts);
  if (missing == nullptr) return "";
  return std::string("--vector ") + vector_request_name(vector) + ": " + missing;
}
