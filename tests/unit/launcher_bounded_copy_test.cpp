// SPDX-License-Identifier: MIT
// The bounded copy: copies that fit, copies that are cut, and the run's own buffer sizes.
#include "bounded_copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "run_script.h"

namespace {

TEST(CopyBounded, InsufficientBufferIsTheNegativeWindowsStatus) {
  EXPECT_EQ(static_cast<uint32_t>(COPY_INSUFFICIENT_BUFFER), 0x8007007Au);
  EXPECT_LT(COPY_INSUFFICIENT_BUFFER, 0);
}

struct CopyCase {
  const char* source;
  int capacity;
  int32_t result;
  const char* copied;  // the destination's text afterwards; nullptr: nothing written
};

class CopyBoundedTable : public testing::TestWithParam<CopyCase> {};

TEST_P(CopyBoundedTable, CopiesOrCutsWithinTheCapacity) {
  const CopyCase& c = GetParam();
  char destination[32];
  memset(destination, '#', sizeof destination);
  EXPECT_EQ(CopyBounded(c.source, c.capacity, destination), c.result);
  int capacity = c.capacity < 0 ? 0 : c.capacity;
  if (c.copied != nullptr) {
    EXPECT_STREQ(destination, c.copied);
    EXPECT_EQ(strnlen(destination, capacity), strlen(c.copied));
  }
  for (int i = capacity; i < static_cast<int>(sizeof destination); ++i)
    ASSERT_EQ(destination[i], '#') << "byte " << i << " beyond the capacity was written";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyBoundedTable,
    testing::Values(CopyCase{"abc", 8, 0, "abc"},
                    CopyCase{"abc", 4, 0, "abc"},  // exactly the capacity: text and zero
                    CopyCase{"abc", 3, COPY_INSUFFICIENT_BUFFER, "ab"},  // one byte short
                    CopyCase{"abc", 1, COPY_INSUFFICIENT_BUFFER, ""},
                    CopyCase{"", 1, 0, ""},
                    CopyCase{"abc", 0, COPY_INSUFFICIENT_BUFFER, nullptr},
                    CopyCase{"abc", -1, COPY_INSUFFICIENT_BUFFER, nullptr}),
    [](const testing::TestParamInfo<CopyCase>& info) {
      const CopyCase& c = info.param;
      std::string source = c.source[0] == '\0' ? "empty" : c.source;
      std::string capacity = c.capacity < 0 ? "m" + std::to_string(-c.capacity)
                                            : std::to_string(c.capacity);
      return source + "_into_" + capacity;
    });

// The run's own buffers: a name that fills the field exactly and one a byte longer.
TEST(CopyBounded, FullSizeBuffers) {
  std::string fits(SCRIPT_NAME_SIZE - 1, 'n');
  std::string too_long(SCRIPT_NAME_SIZE, 'n');
  char copy[SCRIPT_NAME_SIZE];
  EXPECT_EQ(CopyBounded(fits.c_str(), SCRIPT_NAME_SIZE, copy), 0);
  EXPECT_EQ(std::string(copy), fits);
  EXPECT_EQ(CopyBounded(too_long.c_str(), SCRIPT_NAME_SIZE, copy), COPY_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(copy), fits);
}

}  // namespace
