// SPDX-License-Identifier: MIT
// Fuzz target of the integer form (OMP_NUM_THREADS, NCPUS, NCPUS_MAX, NUMBER_OF_PROCESSORS):
// any text reads without fault, and as the C library's strtoll in base 10, clamped to int.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "team_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An environment value ends at its first NUL.
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));

  int value = read_integer(text.c_str());
  long long reference = strtoll(text.c_str(), nullptr, 10);
  if (reference > INT_MAX) reference = INT_MAX;
  if (reference < INT_MIN) reference = INT_MIN;
  if (value != reference) {
    fprintf(stderr, "read_integer(\"%s\") = %d, strtoll gives %lld\n", text.c_str(), value,
            reference);
    abort();
  }
  return 0;
}
