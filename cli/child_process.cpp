// SPDX-License-Identifier: MIT
// posix_spawn, wait4, sigtimedwait and mkdtemp for korvex's rounds.
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "messages.h"

// Runs a program as a child while this process keeps control of the stop signals.
// take_stop_signals has to come first: it fills the signal sets that run_child and
// stop_signal_pending read, and blocks those signals so that they stay pending until sigtimedwait
// collects them. run_child then alternates between a wait4 that does not block and a timed wait
// for signals until the child has been reaped.
extern char** environ;

namespace {

sigset_t g_caller_mask;      // the mask korvex was started with, for its children
sigset_t g_default_signals;  // signals whose disposition children get back: SIGPIPE
sigset_t g_stop_signals;     // SIGINT, SIGTERM, SIGHUP, SIGQUIT unless the caller ignored them
sigset_t g_awaited;          // g_stop_signals and SIGCHLD

// Without a new action sigaction only queries. A failed query counts as not ignored.
bool ignored(int signal_number) {
  struct sigaction current;
  return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

}  // namespace

void take_stop_signals() {
  sigemptyset(&g_stop_signals);
  sigemptyset(&g_default_signals);
  // A shell starts a background job without job control with SIGINT ignored: Ctrl-C is
  // then not meant for it, nor for its rounds.
  // nohup ignores SIGHUP, for the same reason.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    if (!ignored(s)) sigaddset(&g_stop_signals, s);
  g_awaited = g_stop_signals;
  sigaddset(&g_awaited, SIGCHLD);
  sigprocmask(SIG_BLOCK, &g_awaited, &g_caller_mask);
  // A pipe whose reader went and a file size limit fail the write instead of ending korvex.
  for (int s : {SIGPIPE, SIGXFSZ}) {
    if (ignored(s)) continue;
    sigaddset(&g_default_signals, s);
    signal(s, SIG_IGN);
  }
}

int stop_signal_pending() {
  const timespec now = {0, 0};
  siginfo_t info;
  int s = sigtimedwait(&g_stop_signals, &info, &now);
  return s > 0 ? s : 0;
}

bool stop_signal_waiting() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    if (sigismember(&g_stop_signals, s) && sigismember(&pending, s)) return true;
  return false;
}

ChildOutcome run_child(const std::string& program, const std::string& out_path,
                       const std::string& err_path, double sample_seconds,
                       const std::function<void(int pid)>& sample,
                       const std::vector<std::string>& arguments) {
  ChildOutcome outcome;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &g_caller_mask);
  posix_spawnattr_setsigdefault(&attributes, &g_default_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // A SIGCHLD of an earlier child must not count for this one.
  sigset_t child_ended;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  const timespec now = {0, 0};
  siginfo_t info;
  while (sigtimedwait(&child_ended, &info, &now) == SIGCHLD) {
  }

  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  // A program named without a directory (a wrapper's, "numactl") is looked for on PATH.
  const bool on_path = program.find('/') == std::string::npos;
  int error = on_path ? posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ)
                      : posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    outcome.start_error = error;
    return outcome;
  }

  const long sample_ns = static_cast<long>(sample_seconds * 1e9);
  const timespec interval = {sample_ns / 1000000000, sample_ns % 1000000000};
  int status = 0;
  rusage usage;
  bool stopped = false;  // the child is stopped (said once per stop)
  for (;;) {
    pid_t ended = wait4(child, &status, WNOHANG | WUNTRACED | WCONTINUED, &usage);
    if (ended == child && WIFSTOPPED(status)) {
      if (!stopped)
        say(program.substr(program.rfind('/') + 1) + " (process " + std::to_string(child) +
            ") is stopped by " + signal_name(WSTOPSIG(status)) +
            "; korvex waits for it to go on (Ctrl-C ends it)");
      stopped = true;
      continue;
    }
    if (ended == child && WIFCONTINUED(status)) {
      stopped = false;
      continue;
    }
    if (ended == child) break;
    if (ended < 0) {  // not for a child of our own; but never wait for nothing
      memset(&usage, 0, sizeof usage);
      status = 0;
      break;
    }
    int s = sigtimedwait(&g_awaited, &info, &interval);
    if (s < 0 && errno == EAGAIN) {
      sample(static_cast<int>(child));
    } else if (s > 0 && sigismember(&g_stop_signals, s)) {
      kill(child, outcome.stop_signal == 0 ? SIGTERM : SIGKILL);
      kill(child, SIGCONT);  // a stopped child receives the SIGTERM only once it goes on
      outcome.stop_signal = s;
    }
  }
  outcome.wall_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  outcome.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  outcome.involuntary_switches = usage.ru_nivcsw;
  outcome.exited = WIFEXITED(status);
  outcome.status = outcome.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return outcome;
}

namespace {

// The program loader that the ELF file at path names (its PT_INTERP), and whether the file
// is a 32-bit one; false when the file is no ELF program or names no loader.
bool elf_loader(const std::string& path, std::string* loader, bool* is_32bit) {
  std::ifstream file(path, std::ios::binary);
  unsigned char ident[16] = {};
  if (!file.read(reinterpret_cast<char*>(ident), sizeof ident) ||
      memcmp(ident,
             "\x7f"
             "ELF",
             4) != 0 ||
      ident[5] != 1)  // little-endian only
    return false;
  *is_32bit = ident[4] == 1;
  // The program header table: offset, entry size and count, at the class's own places.
  uint64_t table = 0;
  uint16_t entry_size = 0, entries = 0;
  file.seekg(*is_32bit ? 28 : 32);
  if (*is_32bit) {
    uint32_t offset = 0;
    file.read(reinterpret_cast<char*>(&offset), 4);
    table = offset;
    file.seekg(42);
  } else {
    file.read(reinterpret_cast<char*>(&table), 8);
    file.seekg(54);
  }
  file.read(reinterpret_cast<char*>(&entry_size), 2);
  file.read(reinterpret_cast<char*>(&entries), 2);
  for (uint16_t i = 0; file && i < entries; i++) {
    file.seekg(static_cast<std::streamoff>(table + uint64_t{i} * entry_size));
    uint32_t type = 0;
    file.read(reinterpret_cast<char*>(&type), 4);
    if (type != 3) continue;  // PT_INTERP
    uint64_t offset = 0, size = 0;
    if (*is_32bit) {
      uint32_t o = 0, s = 0;
      file.read(reinterpret_cast<char*>(&o), 4);
      file.seekg(8, std::ios::cur);
      file.read(reinterpret_cast<char*>(&s), 4);
      offset = o;
      size = s;
    } else {
      file.seekg(4, std::ios::cur);
      file.read(reinterpret_cast<char*>(&offset), 8);
      file.seekg(16, std::ios::cur);
      file.read(reinterpret_cast<char*>(&size), 8);
    }
    if (!file || size == 0 || size > 4096) return false;
    std::string name(static_cast<size_t>(size), '\0');
    file.seekg(static_cast<std::streamoff>(offset));
    if (!file.read(&name[0], static_cast<std::streamsize>(size))) return false;
    *loader = name.c_str();  // up to its terminating zero
    return !loader->empty();
  }
  return false;
}

}  // namespace

std::string start_error_reason(const std::string& program, int error, int* status) {
  *status = error == ENOENT ? kNotFoundStatus : kCannotRunStatus;
  std::string reason = strerror(error);
  std::string loader;
  bool is_32bit = false;
  if (error == ENOENT && access(program.c_str(), F_OK) == 0 &&
      elf_loader(program, &loader, &is_32bit) && access(loader.c_str(), F_OK) != 0) {
    *status = kCannotRunStatus;
    reason =
        "its program loader " + loader + " is missing" +
        (is_32bit ? " (this system has no 32-bit support: the package libc6-i386 gives it)" : "");
  }
  return reason;
}

bool make_private_directory(std::string* path, std::string* error) {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/korvex-rounds-XXXXXX";
  // mkdtemp replaces the six X in place, so it needs a writable copy with a terminating null.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    *error = pattern.substr(0, pattern.rfind('/')) + ": " + strerror(errno);
    return false;
  }
  *path = name.data();
  return true;
}

void remove_files(const std::vector<std::string>& files) {
  for (const std::string& file : files) unlink(file.c_str());
}

// rmdir refuses a directory that still has entries, so its files have to be removed first.
void remove_directory(const std::string& path) { rmdir(path.c_str()); }

std::string file_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  // An empty file inserts nothing and sets text's failbit, which does no harm: str() still returns
  // the empty string.
  if (file) text << file.rdbuf();
  return text.str();
}

int process_id() { return static_cast<int>(getpid()); }

std::string signal_name(int signal_number) {
  // This GNU call gives the name without its SIG prefix, or null for a number it does not know.
  const char* name = sigabbrev_np(signal_number);
  return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal_number);
}
