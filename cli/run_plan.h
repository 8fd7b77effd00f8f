// SPDX-License-Identifier: MIT
// What a korvex command line runs: the benchmark build and the variables it is given.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "korvex_options.h"

struct RunPlan {
  std::string program;  // file name of the build, found beside korvex
  std::vector<std::pair<std::string, std::string>> environment;  // set before it starts
};

// MP_BLIST for a team of threads (1 or more) placed with stride (1 or more) over the
// processors the process may use (allowed: ascending, not empty): Pelorun's binding list
// over allowed.size() processors, each entry i then naming allowed[i]. On a machine whose
// processors 0 to P-1 are all allowed the list is exactly Pelorun's.
std::string team_binding_list(int threads, int stride, const std::vector<int>& allowed);

// The build and its environment for a command line that passed its checks. A team build
// gets OMP_NUM_THREADS, MP_BIND=yes and MP_BLIST (threads: as given, else one for each
// allowed processor, at most the largest team); every build gets KORVEX_RESULTS with
// --results.
RunPlan plan_run(const CommandLine& line, const std::vector<int>& allowed);
