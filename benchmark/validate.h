// Checks that the arrays hold exactly what the kernels' arithmetic must have produced.
#pragma once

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

// Prints "Solution Validates" or the first of a, b, c that fails, with its two sums, and
// returns the same verdict.
ValidationOutcome checkKORVEXresults();
