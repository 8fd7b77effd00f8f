// Validation of the final array contents against the replayed recurrence.
#include "validate.h"

#include <cmath>
#include <cstdio>

#include "arrays.h"
#include "config.h"

ExpectedValues expected_values(int trials) {
  ExpectedValues e{1.0, 2.0, 0.0};
  e.a = 2.0 * e.a;  // the doubling pass of the clock estimate
  for (int k = 0; k < trials; k++) {
    e.c = e.a;
    e.b = SCALAR * e.c;
    e.c = e.a + e.b;
    e.a = e.b + SCALAR * e.c;
  }
  return e;
}

bool sum_validates(double expected, double observed) {
  // Relative to |observed|: dividing by a negative sum would make every error pass.
  // NaN compares false both ways, so it is rejected explicitly.
  const double error = std::fabs(expected - observed) / std::fabs(observed);
  return !std::isnan(error) && error <= 1.0E-8;
}

namespace {

// Even and odd indices summed apart, then added.
double array_sum(const double* x) {
  double even = 0.0, odd = 0.0;
  int j = 0;
  for (; j + 1 < ARRAY_SIZE; j += 2) {
    even += x[j];
    odd += x[j + 1];
  }
  if (j < ARRAY_SIZE) even += x[j];
  return even + odd;
}

bool check(const char* name, double expected, double observed) {
  if (sum_validates(expected, observed)) return true;
  printf("Failed Validation on array %s[]\n", name);
  printf("        Expected  : %f \n", expected);
  printf("        Observed  : %f \n", observed);
  return false;
}

}  // namespace

void checkKORVEXresults() {
  const ExpectedValues e = expected_values(TRIAL_COUNT);
  const double n = static_cast<double>(ARRAY_SIZE);
  if (!check("a", e.a * n, array_sum(a))) return;
  if (!check("b", e.b * n, array_sum(b))) return;
  if (!check("c", e.c * n, array_sum(c))) return;
  printf("Solution Validates\n");
}
