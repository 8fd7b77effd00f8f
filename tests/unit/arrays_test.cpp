// SPDX-License-Identifier: MIT
// Placement of the three static arrays.
#include "arrays.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(Arrays, AreContiguousInTheOrderCBAAndAligned) {
  EXPECT_EQ(b - c, ARRAY_SIZE + ARRAY_OFFSET);
  EXPECT_EQ(a - b, ARRAY_SIZE + ARRAY_OFFSET);
  for (const double* x : {a, b, c}) EXPECT_EQ(reinterpret_cast<uintptr_t>(x) % 16, 0u);
  EXPECT_EQ(sizeof arrays, 3 * sizeof(double) * (ARRAY_SIZE + ARRAY_OFFSET));
}

// The loader must honour the object's alignment (on Linux a huge page) wherever it places
// the program; else the first and last huge page of the arrays are lost.
TEST(Arrays, StartWhereTheirAlignmentSays) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&arrays) % kArrayAlignment, 0u);
}

}  // namespace
