// SPDX-License-Identifier: MIT
// The OS version lines at the start of the report, and the pinning of the single-thread build.
#pragma once

#include "platform/platform.h"

// Three lines: the Windows version the numbers name, the build number, the service-pack text.
void PrintOSVersion(OSVERSIONINFOA info);

// Queries the version into a zero-filled record and prints it.
void print_host_report();

// The masks of the pinning: the process's and the system's as found, and the one set.
struct PinnedMasks {
  uintptr_t process_mask, system_mask, set_mask;
};

// Reports the process's affinity masks, pins the process to processor 0, reports the mask set.
PinnedMasks pin_to_processor_zero();
