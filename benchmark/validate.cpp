// SPDX-License-Identifier: MIT
// Validation of the final array contents against the replayed recurrence.
#include "validate.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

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

namespace {

// Relative to |observed|: dividing by a negative sum would make every error pass.
double relative_error(double expected, double observed) {
  return std::fabs(expected - observed) / std::fabs(observed);
}

}  // namespace

bool sum_validates(double expected, double observed) {
  // NaN compares false both ways, so it is rejected explicitly.
  const double error = relative_error(expected, observed);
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

bool check(char name, double expected, double observed, ValidationOutcome* outcome) {
  if (sum_validates(expected, observed)) return true;
  *outcome = {false, name, expected, observed, relative_error(expected, observed)};
  return false;
}

// The text of one printf call, however long ("%f" of a large sum has hundreds of digits).
template <typename... Args>
std::string formatted(const char* format, Args... args) {
  const int n = snprintf(nullptr, 0, format, args...);
  std::string text(n > 0 ? n : 0, '\0');
  snprintf(&text[0], text.size() + 1, format, args...);
  return text;
}

}  // namespace

ValidationOutcome validate_arrays() {
  const ExpectedValues e = expected_values(TRIAL_COUNT);
  const double n = static_cast<double>(ARRAY_SIZE);
  ValidationOutcome outcome{true, '\0', 0.0, 0.0, 0.0};
  // a, b, c in this order: the first that fails is the verdict.
  if (check('a', e.a * n, array_sum(a), &outcome) && check('b', e.b * n, array_sum(b), &outcome))
    check('c', e.c * n, array_sum(c), &outcome);
  return outcome;
}

std::vector<std::string> validation_lines(const ValidationOutcome& outcome) {
  if (outcome.validated) return {"Solution Validates\n"};
  return {formatted("Failed Validation on array %c[]\n", outcome.array),
          formatted("        Expected  : %f \n", outcome.expected),
          formatted("        Observed  : %f \n", outcome.observed)};
}

ValidationOutcome checkKORVEXresults() {
  const ValidationOutcome outcome = validate_arrays();
  for (const std::string& line : validation_lines(outcome)) printf("%s", line.c_str());
  return outcome;
}
