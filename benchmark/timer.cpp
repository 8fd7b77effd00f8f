// SPDX-License-Identifier: MIT
// Timer: the performance counter turned into seconds, and the granularity probe.
#include "timer.h"

#include "platform/platform.h"

double counter_frequency = 0.0;

double counter_to_double(int64_t count) {
  const uint64_t bits = static_cast<uint64_t>(count);
  const uint32_t low = static_cast<uint32_t>(bits);
  const int32_t high = static_cast<int32_t>(bits >> 32);
  return static_cast<double>(low) + static_cast<double>(high) * 4294967296.0;
}

bool setup_counter_frequency(bool (*query)(int64_t*)) {
  int64_t ticks_per_second = 0;
  if (!query(&ticks_per_second)) return false;
  counter_frequency = counter_to_double(ticks_per_second);
  return true;
}

bool setup_counter_frequency() { return setup_counter_frequency(platform_counter_frequency); }

double mysecond() { return counter_to_double(platform_counter_ticks()) / counter_frequency; }

int checktick(double (*clock)()) {
  constexpr int kSamples = 20;
  constexpr double kMinimumStepSeconds = 1.0E-6;
  double samples[kSamples];

  for (double& sample : samples) {
    const double t1 = clock();
    double t2;
    while (((t2 = clock()) - t1) < kMinimumStepSeconds) {
    }
    sample = t2;
  }

  int minimum = 1000000;
  for (int i = 1; i < kSamples; i++) {
    const double delta_us = 1.0E6 * (samples[i] - samples[i - 1]);
    // Truncated toward zero, a negative step clamped to 0. A step at or above the minimum
    // cannot lower it, and is kept out of the conversion, where it might not fit an int.
    if (delta_us < minimum) minimum = delta_us > 0.0 ? static_cast<int>(delta_us) : 0;
  }
  return minimum;
}
