// SPDX-License-Identifier: MIT
// korvex latency and loaded-latency: the chase on its processor at each point, in rounds, the
// streaming team beside it, the table, the CSV, the records and the picture, and Ctrl-C.
#pragma once

#include <string>

#include "latency_plan.h"

struct LatencySetup {
  LatencyPlan plan;       // it passed its checks
  int rounds = 1;         // per point; kAutoRounds: until its interval is within 1 % of it
  int max_rounds = 0;     // for kAutoRounds
  std::string results;    // the file for the points' records; empty: none
  std::string csv;        // the CSV's file; empty: none
  std::string plot;       // the picture's file; empty: none
  std::string directory;  // the builds' directory (the picture's script), with its slash
};

// How the chase is timed: at each point (and in each round) a warm-up, then kLatencyPasses
// passes of at least kLatencyPassSeconds: idle the best of them, under load their mean.
constexpr int kLatencyPasses = 5;
constexpr double kLatencyPassSeconds = 0.1;

// Runs the points and returns korvex's exit status: 0 after every point; 130 after Ctrl-C
// (SIGINT; 143 after SIGTERM, 129 after SIGHUP), which stops the running point and keeps the
// points before it; 3 when a record cannot be written; 2 when the table, the CSV or the
// picture cannot be written; 126 when the chase or a streaming thread cannot be bound to its
// processor or cannot get its memory.
int run_latency(const LatencySetup& setup);
