// SPDX-License-Identifier: MIT
// Checks that the arrays hold exactly what the kernels' arithmetic must have produced.
#pragma once

#include <string>
#include <vector>

// Expected value of every element of a, b and c after the initialisation, the doubling
// pass and `trials` trials, replayed on scalars in double precision.
struct ExpectedValues {
  double a, b, c;
};
ExpectedValues expected_values(int trials);

// True when the observed sum is within 1.0E-8 of the expected one, relative to the
// observed sum's magnitude. A sum that is not a number never passes.
bool sum_validates(double expected, double observed);

// The verdict of the validation. On failure: the first array that failed ('a', 'b' or 'c'),
// its expected and observed sums and their relative error; array is '\0' when all validate.
struct ValidationOutcome {
  bool validated;
  char array;
  double expected, observed, error;
};

// The verdict on the arrays as they are now, compared with the sums that TRIAL_COUNT trials
// must leave: the first of a, b, c that fails, or all validated. Prints nothing.
ValidationOutcome validate_arrays();

// The lines that the validation prints for its verdict, each ended by a line feed:
// "Solution Validates", or the failing array's line followed by its expected and observed
// sums.
std::vector<std::string> validation_lines(const ValidationOutcome& outcome);

// Validates the arrays, prints the verdict's lines (one write each) and returns the verdict.
ValidationOutcome checkKORVEXresults();
