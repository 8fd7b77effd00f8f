// SPDX-License-Identifier: MIT
// korvex: reads the command line, places the team on the processors this process may use,
// says what will run and warns of arrays within the caches, and replaces itself with the
// chosen benchmark build (installed under ../libexec/korvex, or in its own directory), or
// runs it round after round, or checks its array size against four times it, or runs it
// once for each point of a sweep.
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ab.h"
#include "cache_check.h"
#include "child_process.h"
#include "korvex_options.h"
#include "latency.h"
#include "messages.h"
#include "output_files.h"
#include "platform/platform.h"
#include "rounds.h"
#include "run_plan.h"
#include "shell_words.h"
#include "size_check.h"
#include "sweep.h"
#include "sweep_plan.h"
#include "vector_width.h"

namespace {

// The processors this process may use (taskset, cgroups), ascending. A set is sized for
// 1024 processors at first and grown while the kernel's mask is larger.
bool allowed_processors(std::vector<int>* allowed) {
  for (int count = 1024; count <= (1 << 20); count *= 2) {
    cpu_set_t* set = CPU_ALLOC(count);
    if (set == nullptr) return false;
    size_t size = CPU_ALLOC_SIZE(count);
    if (sched_getaffinity(0, size, set) == 0) {
      for (int p = 0; p < count; ++p)
        if (CPU_ISSET_S(p, size, set)) allowed->push_back(p);
      CPU_FREE(set);
      return !allowed->empty();
    }
    int error = errno;
    CPU_FREE(set);
    errno = error;
    if (error != EINVAL) return false;
  }
  return false;
}

// The directory of this program's own file, with its trailing slash.
bool own_directory(std::string* directory) {
  std::vector<char> path(4096);
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return false;
    if (static_cast<size_t>(length) < path.size()) {
      std::string self(path.data(), static_cast<size_t>(length));
      *directory = self.substr(0, self.rfind('/') + 1);
      return true;
    }
    path.resize(path.size() * 2);
  }
}

// path without its "." and ".." components and doubled slashes, read as written: for a path
// that begins with a directory without links, such as this program's (/proc/self/exe), the
// same directory as the kernel would find.
std::string without_dot_components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string normal;
  for (const std::string& part : parts) normal += "/" + part;
  return normal.empty() ? "/" : normal;
}

// The directory the builds lie in, with its trailing slash: in an installed tree the one
// KORVEX_BUILDS_DIR names from this program's directory (bin/ to libexec/korvex/, so that a
// relocated prefix works too); in a build tree, which has no such directory, this program's.
// Only a directory that is not there (or a file in its place) means a build tree: one that
// this user may not enter (a mode of 700 from an install under umask 077) is still the
// builds', so that the run's failure names it and the reason, not a build missing beside
// korvex.
std::string builds_directory(const std::string& own) {
  const std::string named = own + KORVEX_BUILDS_DIR;
  char* installed = realpath(named.c_str(), nullptr);
  if (installed == nullptr)
    return errno == ENOENT || errno == ENOTDIR ? own : without_dot_components(named) + "/";
  struct stat info;
  std::string directory = own;
  if (stat(installed, &info) == 0 && S_ISDIR(info.st_mode))
    directory = std::string(installed) + "/";
  free(installed);
  return directory;
}

// The usage line after the message: the sweeps' synopsis for a sweep's command line, a
// latency command's for its own. korvex ab's messages are one line each: its synopsis is
// too long to repeat under every one.
int usage_error(const std::string& message, const CommandLine& line) {
  if (line.ab) {
    say(message + " (korvex --help shows korvex ab's options)");
    return kUsageStatus;
  }
  say(message);
  if (line.latency != Latency::none)
    fprintf(stderr, "Usage: %s\n",
            line.latency == Latency::loaded ? kLoadedLatencyUsage : kLatencyUsage);
  else if (line.sweep != Sweep::none) fprintf(stderr, "Usage: %s\n", kSweepUsage);
  else fprintf(stderr, "%s\n", kUsageLine);
  return kUsageStatus;
}

// Writes the help or the version on standard output; one that cannot be written whole (a
// full disk, a closed or broken output) is said on standard error, with the usage status.
int print_answer(const std::string& text, const char* what) {
  // Nothing is run after an answer, so a broken pipe can be an error to report rather than
  // a signal that ends the program without a word.
  signal(SIGPIPE, SIG_IGN);
  errno = 0;
  if (fputs(text.c_str(), stdout) != EOF && fflush(stdout) == 0) return 0;
  say(std::string("the ") + what + " could not be written: " + strerror(errno));
  return kUsageStatus;
}

// The records file of the command line (--results, else the caller's KORVEX_RESULTS; empty:
// none). Its faults are found before anything runs, not after minutes of rounds: false with
// the message said when records could not be appended to it.
bool results_writable(const CommandLine& line, std::string* results) {
  const char* caller = getenv("KORVEX_RESULTS");
  *results = line.has_results ? line.results : caller != nullptr ? caller : "";
  if (results->empty()) return true;
  const std::string problem = records_problem(*results);
  if (problem.empty()) return true;
  say("the results record could not be written to " + escaped_text(*results) + ": " + problem);
  return false;
}

// korvex sweep: its points planned (the default sizes from the last-level caches of the
// team's processors), refused or warned of, then run.
int sweep_main(const CommandLine& line, const std::vector<int>& allowed,
               const CallerVariables& caller, const std::string& directory) {
  uint64_t cache_bytes = 0;
  LastLevelCaches caches;
  if (line.sweep == Sweep::sizes) {
    const RunPlan team = plan_run(line, allowed, caller);
    if (team.refusal.empty() && read_last_level_caches("/sys", team.processors, &caches))
      cache_bytes = caches.total_bytes;
  }
  SweepSetup setup;
  setup.plan = plan_sweep(line, allowed, caller, cache_bytes);
  if (!setup.plan.refusal.empty()) {
    say(setup.plan.refusal);
    return kUsageStatus;
  }
  if (!results_writable(line, &setup.results)) return kRecordStatus;
  const SweepPoint& last = setup.plan.points.back();
  if (line.sweep == Sweep::threads &&
      read_last_level_caches("/sys", last.plan.processors, &caches)) {
    const std::string warning =
        cache_warning(last.plan.program, last.plan.array_bytes, kLargestArrayBytes, caches);
    if (!warning.empty()) setup.plan.warnings.push_back(warning);
  }
  if (read_cache_levels("/sys", last.plan.processors, &setup.levels))
    for (const CacheLevel& l : setup.levels)
      setup.cache_lines.push_back(
          cache_line_argument(l.level, l.count, l.each_bytes, l.total_bytes));
  setup.sweep = line.sweep;
  setup.directory = directory;
  setup.stride = line.stride;
  setup.csv = line.csv;
  setup.quiet = line.quiet;
  setup.plot = line.plot;
  setup.rounds = line.rounds;
  setup.max_rounds = line.max_rounds;
  return run_sweep(setup);
}

// The words of a wrapper command, its program found (a path, or on PATH); false with the
// message when it is not there or cannot run.
bool wrapper_words(const std::string& text, const char* option, std::vector<std::string>* words,
                   std::string* message) {
  std::string error;
  if (!split_shell_words(text, words, &error)) {
    *message = std::string(option) + " '" + escaped_text(text) + "' has " + error;
    return false;
  }
  const std::string& program = words->front();
  std::vector<std::string> places;
  if (program.find('/') != std::string::npos) {
    places.push_back(program);
  } else {
    const char* path = getenv("PATH");
    std::string rest = path != nullptr ? path : "";
    for (size_t at = 0; at <= rest.size();) {
      const size_t colon = std::min(rest.find(':', at), rest.size());
      const std::string directory = rest.substr(at, colon - at);
      places.push_back((directory.empty() ? "." : directory) + "/" + program);
      at = colon + 1;
    }
  }
  for (const std::string& place : places) {
    struct stat info;
    if (stat(place.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(place.c_str(), X_OK) == 0)
      return true;
  }
  *message = std::string(option) + " '" + escaped_text(text) + "': " + escaped_text(program) +
             (program.find('/') != std::string::npos ? " is not a program that can run here"
                                                     : " is not found on PATH");
  return false;
}

// korvex ab: each side's command line planned as a single run's, refused or warned of, then
// the pairs.
int ab_main(const CommandLine& line, const std::vector<int>& allowed, const CallerVariables& caller,
            const std::string& directory) {
  AbSetup setup;
  setup.pairs = line.rounds;
  setup.max_pairs = line.max_rounds;
  setup.verbose = line.verbose;
  setup.quiet = line.quiet;
  VectorFacts facts;
  platform_vector_facts(&facts);
  for (int side = 0; side < 2; ++side) {
    const char* name = side == 0 ? "--a" : "--b";
    const SideOptions& given = line.sides[side];
    CommandLine side_line;
    std::string message;
    if (!side_command_line(line, side, &side_line, &message)) return usage_error(message, line);
    AbSide& s = setup.sides[side];
    s.options = given.options;
    const std::string vector_refused = vector_refusal(side_line.vector, facts);
    if (!vector_refused.empty()) {
      say(std::string(name) + ": " + vector_refused);
      return kUsageStatus;
    }
    s.plan = plan_run(side_line, allowed, caller);
    if (!s.plan.refusal.empty()) {
      say(std::string(name) + ": " + s.plan.refusal);
      return kUsageStatus;
    }
    s.program_path = directory + s.plan.program;
    for (const std::string& v : given.env)
      s.env.emplace_back(v.substr(0, v.find('=')), v.substr(v.find('=') + 1));
    if (!given.wrap.empty() &&
        !wrapper_words(given.wrap, side == 0 ? "--a-wrap" : "--b-wrap", &s.wrapper, &message)) {
      say(message);
      return kUsageStatus;
    }
  }
  if (!results_writable(line, &setup.results)) return kRecordStatus;
  for (int side = 0; side < 2; ++side) {
    const AbSide& s = setup.sides[side];
    if (!line.quiet) say(std::string(side == 0 ? "A: " : "B: ") + s.plan.summary);
    for (const std::string& warning : s.plan.warnings) say(warning);
  }
  return run_ab(setup);
}

// korvex latency and loaded-latency: planned and checked, then measured.
int latency_main(const CommandLine& line, const std::vector<int>& allowed,
                 const std::string& directory) {
  LatencySetup setup;
  setup.plan = plan_latency(line, allowed);
  if (!setup.plan.refusal.empty()) {
    say(setup.plan.refusal);
    return kUsageStatus;
  }
  setup.rounds = line.rounds;
  setup.max_rounds = line.max_rounds;
  // The points' records go where a single run's record would: --results, else the caller's
  // KORVEX_RESULTS.
  if (!results_writable(line, &setup.results)) return kRecordStatus;
  setup.csv = line.csv;
  setup.plot = line.plot;
  setup.directory = directory;
  return run_latency(setup);
}

}  // namespace

int main(int argc, char* argv[]) {
  ParseOutcome outcome = parse_command_line(argc, argv);
  switch (outcome.action) {
    case Action::usage_error: return usage_error(outcome.message, outcome.line);
    case Action::help:
      return print_answer(std::string(kUsageLine) + "\n       " + kSweepUsage + "\n       " +
                              kAbUsage + "\n       " + kLatencyUsage + "\n       " +
                              kLoadedLatencyUsage + "\n" + kHelpBody,
                          "help");
    case Action::version:
      return print_answer(std::string("korvex ") + KORVEX_VERSION + "\n", "version");
    case Action::run: break;
  }

  // A width the processor lacks would fault at its first instruction: refused before the
  // build starts (the build checks again, for a run without korvex).
  VectorFacts vector_facts;
  platform_vector_facts(&vector_facts);
  const std::string vector_refused = vector_refusal(outcome.line.vector, vector_facts);
  if (!vector_refused.empty()) {
    say(vector_refused);
    return kUsageStatus;
  }

  std::vector<int> allowed;
  if (!allowed_processors(&allowed)) {
    say(std::string("cannot read the processors this process may use: ") + strerror(errno));
    return kNotFoundStatus;
  }
  std::string directory;
  if (!own_directory(&directory)) {
    say(std::string("cannot find its own directory (/proc/self/exe): ") + strerror(errno));
    return kNotFoundStatus;
  }
  directory = builds_directory(directory);

  // The builds' messages then speak as korvex: "korvex: ..." rather than "Error: ...".
  setenv("KORVEX_VOICE", "korvex", 1);
  CallerVariables caller;
  caller.ncpus_max = getenv("NCPUS_MAX");
  caller.mp_warn = getenv("MP_WARN");
  if (outcome.line.sweep != Sweep::none)
    return sweep_main(outcome.line, allowed, caller, directory);
  if (outcome.line.ab) return ab_main(outcome.line, allowed, caller, directory);
  if (outcome.line.latency != Latency::none) return latency_main(outcome.line, allowed, directory);
  // --check-size runs the sized build at the build's array size and at four times it, with
  // the same team: the larger arrays' plan only has to fit.
  SizeCheckLines check;
  if (outcome.line.check_size) {
    check = size_check_lines(outcome.line);
    if (!check.refusal.empty()) {
      say(check.refusal);
      return kUsageStatus;
    }
  }
  RunPlan plan = plan_run(outcome.line.check_size ? check.smaller : outcome.line, allowed, caller);
  if (!plan.refusal.empty()) {
    say(plan.refusal);
    return kUsageStatus;
  }
  if (outcome.line.check_size) {
    const std::string refusal = plan_run(check.larger, allowed, caller).refusal;
    if (!refusal.empty()) {
      say("--check-size cannot run four times the arrays: " + refusal);
      return kUsageStatus;
    }
  }
  // The size check keeps its rounds' records to itself.
  std::string results;
  if (!outcome.line.check_size && !results_writable(outcome.line, &results)) return kRecordStatus;
  for (const auto& variable : plan.environment) {
    if (setenv(variable.first.c_str(), variable.second.c_str(), 1) != 0) {
      say("cannot set " + variable.first + ": " + strerror(errno));
      return kCannotRunStatus;
    }
  }
  if (!outcome.line.quiet) say(plan.summary);
  for (const std::string& warning : plan.warnings) say(warning);
  LastLevelCaches caches;
  const bool caches_known = read_last_level_caches("/sys", plan.processors, &caches);
  if (caches_known) {
    // A size given is changed with --array-size, not with another build.
    std::string warning =
        cache_warning(plan.program, plan.array_bytes,
                      outcome.line.array_size != 0 ? 0 : kLargestArrayBytes, caches);
    if (!warning.empty()) say(warning);
  }
  std::string program = directory + plan.program;
  if (outcome.line.check_size)
    return run_size_check(
        program, outcome.line.array_size != 0 ? plan.program : program_of(outcome.line.build),
        check.size, caches_known ? kArraysOverCaches * caches.total_bytes : 0, outcome.line.quiet);
  if (outcome.line.rounds != 1) {
    RoundsSetup setup;
    setup.program_path = program;
    setup.program = plan.program;
    setup.rounds = outcome.line.rounds;
    setup.max_rounds = outcome.line.max_rounds;
    setup.verbose = outcome.line.verbose;
    setup.quiet = outcome.line.quiet;
    // The series' records go where a single run's record would.
    setup.results = results;
    setup.threads = static_cast<int>(plan.processors.size());
    setup.processors = plan.processors;
    return run_rounds(setup);
  }
  char* const program_argv[] = {&program[0], nullptr};
  execv(program.c_str(), program_argv);
  int error = errno;
  int status = 0;
  const std::string reason = start_error_reason(program, error, &status);
  say("cannot run " + escaped_text(program) + ": " + reason);
  return status;
}
