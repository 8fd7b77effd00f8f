// SPDX-License-Identifier: MIT
// The arrays of the sized build: their size read from KORVEX_ARRAY_SIZE and checked against
// the memory available, then one block made and advised onto huge pages, before main.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "array_size.h"
#include "arrays.h"
#include "platform/platform.h"

int sized_array_size = 0;
double* a = nullptr;
double* b = nullptr;
double* c = nullptr;

namespace {

// Exit status when the checked arrays still cannot be had: a fatal start-up error, as the
// team's.
constexpr int kArraysNotMadeStatus = 127;

// _Exit: exit() here, inside the static initialisation, would run the destructors of
// objects that are not constructed yet.
[[noreturn]] void end_start_up(const std::string& message, int status) {
  fprintf(stderr, "Error: %s\n", message.c_str());
  _Exit(status);
}

// Runs before every initialisation of default priority, so that the report's byte counts
// (report.cpp) are computed from the size read here; after the team builds' constructor
// (priority 101), which takes the team's variables and reads no size. The arrays' pages are
// first written by the team's initialisation in main, after the advice, as in the static
// builds, so the kernel gives them huge pages and puts each thread's block near its thread.
__attribute__((constructor(102))) void make_sized_arrays() {
  int size = KORVEX_DEFAULT_ARRAY_SIZE;
  const char* text = getenv(kArraySizeVariable);
  if (text != nullptr && !read_array_size(text, &size))
    end_start_up(std::string(kArraySizeVariable) + " must be " + array_size_rule(),
                 kArraySizeRefusedStatus);
  const std::string shortfall = arrays_memory_shortfall(arrays_bytes(size), "");
  if (!shortfall.empty())
    end_start_up(std::string(kArraySizeVariable) + " " + std::to_string(size) + " " + shortfall,
                 kArraySizeRefusedStatus);
  // aligned_alloc wants a whole number of alignments.
  const size_t bytes =
      (arrays_bytes(size) + kArrayAlignment - 1) / kArrayAlignment * kArrayAlignment;
  void* block = aligned_alloc(kArrayAlignment, bytes);
  if (block == nullptr) {
    char reason[64];
    snprintf(reason, sizeof reason, " (%.1f MB) could not be allocated: ", arrays_megabytes(size));
    end_start_up(
        "the three arrays of " + std::to_string(size) + " elements" + reason + strerror(errno),
        kArraysNotMadeStatus);
  }
  platform_advise_huge_pages(block, bytes);
  c = static_cast<double*>(block);
  b = c + size;
  a = b + size;
  sized_array_size = size;
}

}  // namespace
