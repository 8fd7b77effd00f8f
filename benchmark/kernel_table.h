// SPDX-License-Identifier: MIT
// The timed kernels, one row each, in the order of every trial, table and record: Copy,
// Scale, Add, Triad. Everything that lists the kernels follows this table: the trials
// (regions.h), the report's rows and byte counts (report.cpp), the results record, korvex's
// rounds, sweeps and CSV, the fleet's tables; the Python tools take the kernels from the
// records, which list them in this order.
//
// A new kernel is a row here, its loop (kernels.h, vector_loops.inc for the wider widths),
// and its entry in kKernelLoopsOfRun (regions.h), which a static_assert holds to this table.
#pragma once

struct KernelRow {
  const char* name;   // "Copy": the records, korvex's lines and CSV, the fleet's tables
  const char* label;  // "Copy:      ": the report's row label, 11 characters
  int arrays;         // arrays the kernel reads or writes at each index: its bytes per index / 8
};

inline constexpr KernelRow kKernelRows[] = {
    {"Copy", "Copy:      ", 2},   // c = a
    {"Scale", "Scale:     ", 2},  // b = SCALAR c
    {"Add", "Add:       ", 3},    // c = a + b
    {"Triad", "Triad:     ", 3},  // a = b + SCALAR c
};

constexpr int kKernelCount = static_cast<int>(sizeof kKernelRows / sizeof kKernelRows[0]);

// A kernel's index in the table by its name, at compile time (-1 for no such kernel), for
// code that must name one kernel's row: regions.h's loops.
constexpr int kernel_index(const char* name) {
  for (int j = 0; j < kKernelCount; j++) {
    const char* row = kKernelRows[j].name;
    int i = 0;
    while (row[i] != '\0' && row[i] == name[i]) i++;
    if (row[i] == name[i]) return j;
  }
  return -1;
}
