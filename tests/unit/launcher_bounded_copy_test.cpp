// SPDX-License-Identifier: MIT
// The bounded copy: copies that fit, copies that are cut, and the run's own buffer sizes.
#include "bounded_copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "run_script.h"

namespace {

TEST(CopyBounded, InsufficientBufferIsTheNegativeWindowsStatus) {
  EXPECT_EQ(static_cast<uint32_t>(kCopyInsufficientBuffer), 0x8007007Au);
  EXPECT_LT(kCopyInsufficientBuffer, 0);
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
                    CopyCase{"abc", 3, kCopyInsufficientBuffer, "ab"},  // one byte short
                    CopyCase{"abc", 1, kCopyInsufficientBuffer, ""}, CopyCase{"", 1, 0, ""},
                    CopyCase{"abc", 0, kCopyInsufficientBuffer, nullptr},
                    CopyCase{"abc", -1, kCopyInsufficientBuffer, nullptr}),
    [](const testing::TestParamInfo<CopyCase>& info) {
      const CopyCase& c = info.param;
      std::string source = c.source[0] == '\0' ? "empty" : c.source;
      std::string capacity =
          c.capacity < 0 ? "m" + std::to_string(-c.capacity) : std::to_string(c.capacity);
      return source + "_into_" + capacity;
    });

// The run's own buffers: a name that fills the field exactly and one a byte longer.
TEST(CopyBounded, FullSizeBuffers) {
  std::string fits(kScriptNameSize - 1, 'n');
  std::string too_long(kScriptNameSize, 'n');
  char copy[kScriptNameSize];
  EXPECT_EQ(CopyBounded(fits.c_str(), kScriptNameSize, copy), 0);
  EXPECT_EQ(std::string(copy), fits);
  EXPECT_EQ(CopyBounded(too_long.c_str(), kScriptNameSize, copy), kCopyInsufficientBuffer);
  EXPECT_EQ(std::string(copy), fits);
}

}  // namespace
