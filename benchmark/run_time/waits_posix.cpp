// SPDX-License-Identifier: MIT
// How the OpenMP run time's threads wait, in the Linux team builds.
#include "run_time.h"

// libgomp's Linux waits poll for a while before they sleep, and take fewer polls when the
// team has more threads than processors.
void run_time_poll_before_sleeping(bool) {}

// The run time's own waits are not seen here.
long run_time_sleeps_after_polling() { return 0; }
