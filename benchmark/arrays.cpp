// Storage of the benchmark arrays.
#include "arrays.h"

alignas(64) BenchmarkArrays arrays;
