// SPDX-License-Identifier: MIT
// Stands in for a benchmark build beside the korvex command: prints the name it was started
// by, its arguments, its working directory and the variables korvex sets, one "NAME=value"
// line each ("NAME unset" when absent), and exits with the status given in KX_PROBE_STATUS
// (0 without it).
//
// For korvex's rounds, KX_PROBE_ROUNDS gives what each run does, entries separated by ';'
// (run k takes entry k, the last entry repeating), and KX_PROBE_COUNTER names the file that
// counts the runs so far:
//   "C,S,A,T"         a record with these rates (text copied as given) appended to
//                     KORVEX_RESULTS, validated
//   "C,S,A,T,failed"  the same, its validation failed in array b
//   "exit N"          no record, exit status N
//   "signal N"        no record, ended by signal N
//   "norecord"        no record, exit status 0
//   "wait"            writes its process id to <counter>.pid and waits for a signal
// KX_PROBE_MESSAGE, when set, is printed on standard error. KX_PROBE_SCALE multiplies the
// rates of a record (korvex ab's sides set it apart); KX_PROBE_LOG names a file to which
// each run appends KX_PROBE_SIDE and a line end (the order of korvex ab's runs).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1)
    parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  return parts;
}

// The number of this run, 0 for the first, counted in the file at path.
int next_run(const char* path) {
  int runs = 0;
  if (FILE* f = fopen(path, "r")) {
    if (fscanf(f, "%d", &runs) != 1) runs = 0;
    fclose(f);
  }
  if (FILE* f = fopen(path, "w")) {
    fprintf(f, "%d\n", runs + 1);
    fclose(f);
  }
  return runs;
}

int write_record(const char* program, const std::vector<std::string>& fields) {
  const char* path = getenv("KORVEX_RESULTS");
  const char* threads = getenv("OMP_NUM_THREADS");
  const bool failed = fields.size() > 4 && fields[4] == "failed";
  std::string kernels;
  const char* names[] = {"Copy", "Scale", "Add", "Triad"};
  const char* scale = getenv("KX_PROBE_SCALE");
  for (int k = 0; k < 4; ++k) {
    std::string rate = fields[k];
    if (scale != nullptr) {
      char scaled[64];
      snprintf(scaled, sizeof scaled, "%.17g", atof(rate.c_str()) * atof(scale));
      rate = scaled;
    }
    kernels += std::string(k ? "," : "") + "\"" + names[k] + "\":{\"rate_mb_s\":" + rate +
               ",\"avg_s\":0.5,\"min_s\":0.25,\"max_s\":0.75}";
  }
  FILE* f = path != nullptr ? fopen(path, "a") : nullptr;
  if (f == nullptr) return 3;
  fprintf(f,
          "{\"schema\":1,\"program\":\"%s\",\"host\":\"probe\",\"threads\":%s,"
          "\"kernels\":{%s},\"validated\":%s,\"validation_failure\":%s}\n",
          program, threads != nullptr ? threads : "1", kernels.c_str(), failed ? "false" : "true",
          failed ? "{\"array\":\"b\",\"expected\":2.0,\"observed\":1.5,\"error\":0.25}" : "null");
  return fclose(f) == 0 ? 0 : 3;
}

// What run `run` of KX_PROBE_ROUNDS does; returns its exit status.
int play_round(const char* program, const char* rounds, const char* counter) {
  std::vector<std::string> entries = split(rounds, ';');
  const int run = next_run(counter);
  const std::string entry = entries[std::min(static_cast<size_t>(run), entries.size() - 1)];
  if (entry.compare(0, 5, "exit ") == 0) return atoi(entry.c_str() + 5);
  if (entry.compare(0, 7, "signal ") == 0) {
    fflush(stdout);
    raise(atoi(entry.c_str() + 7));
    return 1;
  }
  if (entry == "norecord") return 0;
  if (entry == "wait") {
    if (FILE* f = fopen((std::string(counter) + ".pid").c_str(), "w")) {
      fprintf(f, "%d\n", static_cast<int>(getpid()));
      fclose(f);
    }
    for (;;) pause();
  }
  std::vector<std::string> fields = split(entry, ',');
  if (fields.size() < 4) {
    fprintf(stderr, "probe: bad entry '%s'\n", entry.c_str());
    return 1;
  }
  return write_record(program, fields);
}

}  // namespace

int main(int argc, char**) {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  self[length < 0 ? 0 : length] = '\0';
  const char* name = strrchr(self, '/');
  const char* program = name != nullptr ? name + 1 : self;
  printf("program=%s\n", program);
  printf("arguments=%d\n", argc - 1);
  char directory[4096];
  printf("cwd=%s\n", getcwd(directory, sizeof directory) != nullptr ? directory : "(unknown)");
  for (const char* variable : {"OMP_NUM_THREADS", "MP_BIND", "MP_BLIST", "NUMBER_OF_PROCESSORS",
                               "KORVEX_VECTOR", "KORVEX_RESULTS", "KORVEX_ARRAY_SIZE"}) {
    const char* value = getenv(variable);
    if (value != nullptr) printf("%s=%s\n", variable, value);
    else printf("%s unset\n", variable);
  }
  fflush(stdout);
  if (const char* message = getenv("KX_PROBE_MESSAGE")) fprintf(stderr, "%s\n", message);
  if (const char* log = getenv("KX_PROBE_LOG")) {
    if (FILE* f = fopen(log, "a")) {
      const char* side = getenv("KX_PROBE_SIDE");
      fprintf(f, "%s\n", side != nullptr ? side : "-");
      fclose(f);
    }
  }
  const char* rounds = getenv("KX_PROBE_ROUNDS");
  const char* counter = getenv("KX_PROBE_COUNTER");
  if (rounds != nullptr && counter != nullptr) return play_round(program, rounds, counter);
  const char* status = getenv("KX_PROBE_STATUS");
  return status != nullptr ? atoi(status) : 0;
}
