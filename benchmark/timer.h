// SPDX-License-Identifier: MIT
// The wall clock of the benchmark and the probe of its granularity.
#pragma once

#include <cstdint>

// Counts per second of the performance counter; 0.0 until setup_counter_frequency succeeds.
extern double counter_frequency;

// A 64-bit count as double: the unsigned low half plus the signed high half times 2^32.
double counter_to_double(int64_t count);

// Reads the counter frequency once; false when the platform has none.
bool setup_counter_frequency(bool (*query)(int64_t*));
bool setup_counter_frequency();

// Seconds since the counter's own origin; only differences of two readings mean anything.
double mysecond();

// Smallest step of the clock in whole microseconds, 0 to 1000000, from 20 readings that are
// each at least a microsecond after a fresh reading. The clock can be replaced for tests.
int checktick(double (*clock)() = mysecond);
