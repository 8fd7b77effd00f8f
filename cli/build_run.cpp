// SPDX-License-Identifier: MIT
// A build's run as korvex's child: its files in the private directory, its end read the way
// every loop of runs reads it, and its record.
#include "build_run.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include <nlohmann/json.hpp>

#include "messages.h"
#include "platform/memory_room.h"
#include "platform/platform.h"  // platform_append_to_file, platform_host_name

namespace {

// Keys in the order written: the build's record keeps its order.
using json = nlohmann::ordered_json;

// Free space below which a file system is taken as full.
constexpr uint64_t kFullBytes = 1 << 20;

}  // namespace

// The fields of *record are filled as they are checked, so after a false return it may hold some
// new rates beside old ones; use it only when this returns true.
bool read_build_record(const std::string& text, BuildRecord* record, std::string* error) {
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  // Only the last line counts, since the file may hold several appended records: "a\nb\n" loses
  // its final line end above and leaves "b" here. Text without a line feed is kept whole.
  line = line.substr(line.rfind('\n') == std::string::npos ? 0 : line.rfind('\n') + 1);
  if (line.empty()) {
    *error = "the build wrote no record";
    return false;
  }
  // A missing key in at(), broken JSON and the checks below all throw, so one handler turns every
  // rejection into *error.
  try {
    json value = json::parse(line);
    const json& kernels = value.at("kernels");
    for (int k = 0; k < kKernelCount; ++k) {
      const json& rate = kernels.at(kKernelRows[k].name).at("rate_mb_s");
      if (!rate.is_number())
        throw std::runtime_error(std::string(kKernelRows[k].name) + " has no rate");
      // The test that follows is written as "not above 0" so that a value that compares false with
      // everything is refused along with 0 and negative rates.
      record->rates_mb_s[k] = rate.get<double>();
      // The statistics take ratios and logarithms of the rates.
      if (!(record->rates_mb_s[k] > 0))
        throw std::runtime_error(std::string(kKernelRows[k].name) + "'s rate is not above 0");
    }
    const json& validated = value.at("validated");
    if (!validated.is_boolean()) throw std::runtime_error("\"validated\" is not true or false");
    record->validated = validated.get<bool>();
    // Cleared here because a record that is used again would otherwise keep the failure of an
    // earlier run.
    record->failure.clear();
    if (!record->validated) {
      // The failure's details are optional: when they are absent or of another shape the record is
      // still accepted, and rates_line then says "validation failed" without an array.
      auto failure = value.find("validation_failure");
      if (failure != value.end() && failure->is_object() && failure->contains("array") &&
          (*failure)["array"].is_string())
        record->failure = "array " + (*failure)["array"].get<std::string>();
    }
  } catch (const std::exception& e) {
    *error = std::string("the build's record is not one korvex can read: ") + e.what();
    return false;
  }
  // Set last, so the text is replaced only by a line that passed every check.
  record->text = line;
  return true;
}

std::string record_text_field(const BuildRecord& record, const char* key) {
  // Parses the line again outside any try block, so the record must come from a successful
  // read_build_record; an empty text would throw.
  const json value = json::parse(record.text);
  const auto field = value.find(key);
  return field != value.end() && field->is_string() ? field->get<std::string>() : "";
}

std::string rate_text(double rate) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", rate);
  return text;
}

std::string rates_line(const BuildRecord& record) {
  std::string line;
  for (int j = 0; j < kKernelCount; ++j)
    line += std::string(j == 0 ? "" : ", ") + kKernelRows[j].name + " " +
            rate_text(record.rates_mb_s[j]);
  return line + " MB/s, " +
         (record.validated
              ? "validated"
              : "validation failed" + (record.failure.empty() ? "" : " (" + record.failure + ")"));
}

// child.status has two meanings: the exit status when the child exited, else the number of the
// signal that ended it.
std::string status_text(const ChildOutcome& child) {
  return child.exited ? "status " + std::to_string(child.status) : signal_name(child.status);
}

bool start_build_runs(std::string* directory) {
  std::string error;
  if (!make_private_directory(directory, &error)) {
    say("cannot make a directory for the rounds' records in " + escaped_text(error));
    return false;
  }
  // The stop signals are taken only once the directory exists, so a failure above returns before
  // that step.
  take_stop_signals();
  return true;
}

// Over two pairs the sides run 0 1 1 0: pair 2, run 0 gives 1 - 0 = 1. Pairs count from 1;
// counting from 0 would swap the order of every pair.
int side_of_run(int pair, int run) { return pair % 2 == 1 ? run : 1 - run; }

// The time has a resolution of one second, so the process id tells apart invocations started
// within the same second on one host. Call it once and keep the result, as a later call gives
// another time.
std::string series_name() {
  const std::time_t now = std::time(nullptr);
  char time_text[32] = "";
  if (const std::tm* utc = std::gmtime(&now))
    std::strftime(time_text, sizeof time_text, "%Y-%m-%dT%H:%M:%SZ", utc);
  char host[256];
  platform_host_name(host, sizeof host);
  return std::string(time_text) + "-" + host + "-" + std::to_string(process_id());
}

bool append_records(const std::string& path, const std::string& text, const std::string& what) {
  char reason[256];
  if (platform_append_to_file(path.c_str(), text.data(), text.size(), reason, sizeof reason,
                              stop_signal_waiting))
    return true;
  // The reason text also tells the two kinds of failure apart: kAppendGivenUp means the wait was
  // ended by a stop signal, which is passed on without a message.
  if (strcmp(reason, kAppendGivenUp) != 0)
    say(what + " could not be written to " + escaped_text(path) + ": " + reason);
  return false;
}

// what_ keeps the pointer and not a copy, so the text must outlive the runner, as a string literal
// does. report_to_ is written and flushed here but not closed.
BuildRunner::BuildRunner(const std::string& directory, const char* what, FILE* report_to)
    : directory_(directory), what_(what), report_to_(report_to) {}

// The outcome is judged in a fixed order: failure to start, stop signal, messages, exit status or
// signal, and the record last. The first failure found decides the result, so a record is parsed
// only after an exit with status 0.
BuildOutcome BuildRunner::run(const std::string& program_path, int k,
                              const std::function<void(int pid)>& sample,
                              const std::vector<std::string>& wrapper) {
  const std::string stem = directory_ + "/" + what_ + "-" + std::to_string(k);
  const std::string record_path = stem + ".jsonl";
  const std::string report_path = stem + ".report";
  const std::string messages_path = stem + ".messages";
  // The child inherits this variable, so it must be set before the start. It replaces any value
  // already there and stays set in this process after the run.
  setenv("KORVEX_RESULTS", record_path.c_str(), 1);
  BuildOutcome outcome;
  if (wrapper.empty()) {
    outcome.child = run_child(program_path, report_path, messages_path, kSampleSeconds, sample);
  } else {
    // The wrapper's first word becomes the program and the others its arguments: the words "w",
    // "-x" start w with the arguments "-x" and the build's path.
    std::vector<std::string> arguments(wrapper.begin() + 1, wrapper.end());
    arguments.push_back(program_path);
    outcome.child =
        run_child(wrapper[0], report_path, messages_path, kSampleSeconds, sample, arguments);
  }
  outcome.report = file_text(report_path);
  const std::string messages = file_text(messages_path);
  const std::string record_text = file_text(record_path);
  // All three files are in memory by now; removing them before the first return keeps every
  // outcome from leaving them behind.
  remove_files({record_path, report_path, messages_path});
  const ChildOutcome& child = outcome.child;

  if (child.start_error != 0) {
    const std::string& started = wrapper.empty() ? program_path : wrapper[0];
    const std::string reason = start_error_reason(started, child.start_error, &outcome.status);
    say("cannot run " + escaped_text(started) + ": " + reason);
    return outcome;
  }
  // Ctrl-C reaches the build too, which may end before korvex hears of it.
  outcome.stop = child.stop_signal != 0 ? child.stop_signal : stop_signal_pending();
  // Returns with status still 0; ok() is false through stop alone, and an interrupted run is not
  // reported as a failed one.
  if (outcome.stop != 0) return outcome;
  // Compared with the last run's messages only, so a warning that goes away and returns is shown
  // again.
  if (messages != shown_messages_) {
    fputs(messages.c_str(), stderr);
    shown_messages_ = messages;
  }
  const std::string run_name = std::string(what_) + " " + std::to_string(k);
  std::string error;
  if (!child.exited || child.status != 0) {
    fputs(outcome.report.c_str(), report_to_);
    // Flushed so that the report comes out before the line on its failure, even when the two go to
    // different streams.
    fflush(report_to_);
    say(run_name + " ended with " + status_text(child) + end_cause(child, directory_));
    outcome.status = child.exited ? child.status : kSignalStatusBase + child.status;
  } else if (!read_build_record(record_text, &outcome.record, &error)) {
    fputs(outcome.report.c_str(), report_to_);
    fflush(report_to_);
    say(run_name + ": " + escaped_text(error));
    outcome.status = kRecordStatus;
  }
  return outcome;
}

std::string end_cause(const ChildOutcome& child, const std::string& directory,
                      const std::string& system_root) {
  // A SIGKILL with a stop signal recorded is left out, because the text below says that korvex did
  // not send it.
  if (!child.exited && child.status == SIGKILL && child.stop_signal == 0) {
    MemoryRoom room;
    // A limit of 0 stands for no cgroup limit, and then the system's killer is named instead. A
    // limit of 536870912 bytes is shown as "512.0 MB".
    if (platform_memory_room(system_root, &room) && room.cgroup_limit != 0) {
      char limit[64];
      snprintf(limit, sizeof limit, "%.1f MB", static_cast<double>(room.cgroup_limit) / 1048576.0);
      return ", which korvex did not send: the likely cause is the memory limit of cgroup " +
             room.cgroup + " (" + limit + ")";
    }
    return ", which korvex did not send: the likely cause is the system's out-of-memory "
           "killer (the kernel's log names it)";
  }
  // f_bavail counts blocks of f_frsize bytes, and the cast makes the product 64 bits wide. With
  // blocks of 4096 bytes, 255 free ones (1044480 bytes) count as full and 256 do not.
  struct statvfs space;
  if ((!child.exited || child.status != 0) && statvfs(directory.c_str(), &space) == 0 &&
      static_cast<uint64_t>(space.f_bavail) * space.f_frsize < kFullBytes)
    return "; the file system of korvex's private directory " + escaped_text(directory) +
           " is full, so the build's report and messages may be lost (TMPDIR names another)";
  return "";
}
