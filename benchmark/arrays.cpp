// SPDX-License-Identifier: MIT
// Storage of the benchmark arrays, and the advice that puts them on huge pages.
#include "arrays.h"

#include "platform/platform.h"

alignas(kArrayAlignment) BenchmarkArrays arrays;

namespace {

// The kernel picks the page size of a piece of memory when it is first written, which is the
// team's initialisation in main: the advice goes in before main runs. Where the system has no
// huge pages, or refuses them, the arrays stay on ordinary pages and the run is the same.
[[maybe_unused]] const bool huge_pages_advised = platform_advise_huge_pages(&arrays, sizeof arrays);

}  // namespace
