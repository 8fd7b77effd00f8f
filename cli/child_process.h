// SPDX-License-Identifier: MIT
// The Linux calls of korvex's rounds: a private temporary directory, a build run as a
// child with its output in files, its end awaited with its resource use, and Ctrl-C
// (SIGINT) or SIGTERM turned into a stop of the rounds instead of korvex's end.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "exit_status.h"

// Blocks the stop signals (SIGINT, SIGTERM, and SIGHUP and SIGQUIT, which a closed terminal
// or ssh session and Ctrl-\ send, each unless the caller ignored it) and SIGCHLD, so that they
// are received only while a round is awaited or asked for by stop_signal_pending; ignores
// SIGPIPE and SIGXFSZ, so that an output that breaks and a file size limit are errors to
// report. Children get the caller's signal mask and dispositions back. Call once, before the
// first round.
void take_stop_signals();

// A stop signal that came while no round ran (and consumes it), or 0.
int stop_signal_pending();
// Whether a stop signal has come, without consuming it: for a wait that must end when one
// comes (the records file's lock).
bool stop_signal_waiting();

struct ChildOutcome {
  int start_error = 0;      // errno when the program could not be started, else 0
  bool exited = false;      // ended by exit(): status is its exit status
  int status = 0;           // the exit status, or the signal that ended it
  int stop_signal = 0;      // the stop signal that came while it ran, which ended it
  double wall_seconds = 0;  // from its start to its end
  double cpu_seconds = 0;   // its user and system time, all threads
  long involuntary_switches = 0;
};

// Runs program (with the arguments given, this process's environment; looked for on PATH
// when its name has no directory) with standard
// output going to out_path and standard error to err_path, and waits for its end. Every
// sample_seconds while it runs, sample(its process id) is called. A stop signal stops the child
// (SIGTERM; SIGKILL at a second one) and is noted in stop_signal. A child that is stopped (SIGSTOP,
// a debugger) is said on standard error once per stop; a stop signal then sends it SIGCONT after
// the SIGTERM, which a stopped process would not receive.
ChildOutcome run_child(const std::string& program, const std::string& out_path,
                       const std::string& err_path, double sample_seconds,
                       const std::function<void(int pid)>& sample,
                       const std::vector<std::string>& arguments = {});

// Why a program could not be started with the error `error`, for "cannot run PATH: REASON",
// and korvex's exit status: kNotFoundStatus for a program that is not there,
// kCannotRunStatus for one that is there but cannot run. A program that is there, yet started with
// ENOENT, lacks its program loader (the ELF interpreter, e.g. the 32-bit /lib/ld-linux.so.2 on a
// system without 32-bit support): that is the reason given, with kCannotRunStatus.
std::string start_error_reason(const std::string& program, int error, int* status);

// Makes a directory of this process's own under TMPDIR (else /tmp); false with the reason.
bool make_private_directory(std::string* path, std::string* error);

// Removes the files (those that exist), or an empty directory.
void remove_files(const std::vector<std::string>& files);
void remove_directory(const std::string& path);

// The text of a file, empty when it cannot be read.
std::string file_text(const std::string& path);

// This process's id, for the series' name.
int process_id();

// The signal's name: "SIGINT", "SIGKILL".
std::string signal_name(int signal);
