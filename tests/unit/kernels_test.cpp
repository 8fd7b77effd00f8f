// SPDX-License-Identifier: MIT
// The division rule and the values every loop leaves in every element, at every store width.
#include "kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "config.h"
#include "platform/platform.h"
#include "vector_kernels.h"

namespace {

struct DivisionCase {
  int n, team_size, chunk, last_length;
};

class DivisionRule : public testing::TestWithParam<DivisionCase> {};

TEST_P(DivisionRule, BlocksCoverTheRangeInOrder) {
  const DivisionCase& d = GetParam();
  int next = 0;
  for (int t = 0; t < d.team_size; t++) {
    Block block = team_block(d.n, d.team_size, t);
    EXPECT_EQ(block.first, t * d.chunk) << "thread " << t;
    if (t < d.team_size - 1) {
      EXPECT_EQ(block.count, d.chunk) << "thread " << t;
      EXPECT_EQ(block.first % 4, 0);
    } else {
      EXPECT_EQ(block.count, d.last_length);
    }
    if (block.count > 0) {
      EXPECT_EQ(block.first, next) << "gap or overlap before thread " << t;
      next = block.first + block.count;
    }
  }
  EXPECT_EQ(next, d.n);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, DivisionRule,
    testing::Values(
        DivisionCase{10000000, 1, 10000000, 10000000}, DivisionCase{10000000, 2, 5000000, 5000000},
        DivisionCase{10000000, 3, 3333332, 3333336}, DivisionCase{10000000, 4, 2500000, 2500000},
        DivisionCase{10000000, 6, 1666664, 1666680}, DivisionCase{10000000, 8, 1250000, 1250000},
        DivisionCase{10000000, 16, 625000, 625000}, DivisionCase{10000000, 32, 312500, 312500},
        DivisionCase{40000000, 64, 625000, 625000},
        // N / T below 4: chunk 0, the last thread does everything
        DivisionCase{7, 2, 0, 7}, DivisionCase{12, 4, 0, 12}, DivisionCase{100, 64, 0, 100}),
    [](const testing::TestParamInfo<DivisionCase>& info) {
      return "N" + std::to_string(info.param.n) + "_T" + std::to_string(info.param.team_size);
    });

// Arrays with guard elements on each side, to catch writes outside the block. Each array
// starts `shift` elements (an even number: the classic loops need 16 bytes) past a 64-byte
// boundary, so that the wider loops meet blocks whose written array is not on a whole store,
// and arrays that are not aligned alike, as in the test build, whose arrays lie 100002
// elements apart.
struct Shifts {
  int c, b, a;
};

class Arrays {
 public:
  Arrays(int n, Shifts shifts) : n_(n) {
    const int shift[3] = {shifts.a, shifts.b, shifts.c};
    for (int i = 0; i < 3; i++) {
      storage_[i].assign(n + 32, -99.0);
      // 64-byte aligned start, then 8 guard elements and the shift
      uintptr_t p = reinterpret_cast<uintptr_t>(storage_[i].data());
      mem_[i] = storage_[i].data() + ((64 - p % 64) % 64) / sizeof(double) + shift[i];
    }
  }
  double* a() { return mem_[0] + 8; }
  double* b() { return mem_[1] + 8; }
  double* c() { return mem_[2] + 8; }
  void expect_all(double va, double vb, double vc, const char* stage) {
    for (int j = -8; j < n_ + 8; j++) {
      bool inside = j >= 0 && j < n_;
      ASSERT_EQ(a()[j], inside ? va : -99.0) << stage << " a[" << j << "]";
      ASSERT_EQ(b()[j], inside ? vb : -99.0) << stage << " b[" << j << "]";
      ASSERT_EQ(c()[j], inside ? vc : -99.0) << stage << " c[" << j << "]";
    }
  }

 private:
  int n_;
  std::vector<double> storage_[3];
  double* mem_[3];
};

// Runs every loop over the blocks of a team of `team_size`, as the regions would.
template <typename Loop>
void over_team(int n, int team_size, Loop loop) {
  for (int t = 0; t < team_size; t++) loop(team_block(n, team_size, t));
}

// The loops of a store width: the classic ones of kernels.h, and in the native builds the
// wider ones, which run only where the processor and the operating system have them.
const VectorKernels kClassic = {init_kernel,  double_kernel, copy_kernel,
                                scale_kernel, add_kernel,    triad_kernel};

#if KORVEX_VECTOR_WIDTHS
const VectorWidth kWidths[] = {VectorWidth::classic, VectorWidth::avx2, VectorWidth::avx512};

const VectorKernels& loops_of(VectorWidth width) { return vector_kernels(width); }

const char* missing_here(VectorWidth width) {
  VectorFacts facts;
  platform_vector_facts(&facts);
  return vector_width_missing(width, facts);
}
#else
const VectorWidth kWidths[] = {VectorWidth::classic};

const VectorKernels& loops_of(VectorWidth) { return kClassic; }

const char* missing_here(VectorWidth) { return nullptr; }
#endif

#define SKIP_WHERE_MISSING(width)                \
  if (const char* missing = missing_here(width)) \
  GTEST_SKIP() << vector_width_name(width) << " cannot run here: " << missing

struct ValueCase {
  int n, team_size;  // block lengths below, at and above both thresholds, with tails
  Shifts shifts;
};

class KernelValues : public testing::TestWithParam<std::tuple<VectorWidth, ValueCase>> {};

TEST_P(KernelValues, EveryElementGetsTheSpecifiedValue) {
  const VectorWidth width = std::get<0>(GetParam());
  SKIP_WHERE_MISSING(width);
  const VectorKernels& loops = loops_of(width);
  const ValueCase& v = std::get<1>(GetParam());
  const int n = v.n, team = v.team_size;
  Arrays x(n, v.shifts);
  over_team(n, team, [&](Block blk) { loops.init(x.a(), x.b(), x.c(), blk); });
  x.expect_all(1.0, 2.0, 0.0, "initialisation");
  over_team(n, team, [&](Block blk) { loops.doubling(x.a(), blk); });
  x.expect_all(2.0, 2.0, 0.0, "doubling pass");

  over_team(n, team, [&](Block blk) { loops.copy(x.a(), x.c(), blk); });
  x.expect_all(2.0, 2.0, 2.0, "copy");
  over_team(n, team, [&](Block blk) { loops.scale(x.c(), x.b(), blk); });
  x.expect_all(2.0, 6.0, 2.0, "scale");
  over_team(n, team, [&](Block blk) { loops.add(x.a(), x.b(), x.c(), blk); });
  x.expect_all(2.0, 6.0, 8.0, "add");
  over_team(n, team, [&](Block blk) { loops.triad(x.b(), x.c(), x.a(), blk); });
  x.expect_all(30.0, 6.0, 8.0, "triad");

  over_team(n, team, [&](Block blk) { copy_kernel_memcpy(x.a(), x.c(), blk); });
  x.expect_all(30.0, 6.0, 30.0, "block copy");
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, KernelValues,
    testing::Combine(testing::ValuesIn(kWidths),
                     testing::Values(ValueCase{1, 1, {0, 0, 0}}, ValueCase{7, 1, {0, 0, 0}},
                                     ValueCase{8, 1, {0, 0, 0}}, ValueCase{15, 2, {0, 0, 0}},
                                     ValueCase{8333, 1, {0, 0, 0}}, ValueCase{8334, 1, {0, 0, 0}},
                                     ValueCase{12500, 1, {0, 0, 0}}, ValueCase{12502, 1, {0, 0, 0}},
                                     ValueCase{100006, 3, {0, 0, 0}}, ValueCase{10, 4, {0, 0, 0}},
                                     // Written arrays off a whole store, and arrays aligned apart.
                                     ValueCase{100006, 3, {0, 2, 4}},
                                     ValueCase{12502, 1, {6, 2, 0}}, ValueCase{8334, 1, {2, 4, 6}},
                                     ValueCase{37, 3, {2, 0, 6}}, ValueCase{50001, 7, {2, 4, 6}},
                                     ValueCase{75001, 5, {4, 6, 2}})),
    [](const testing::TestParamInfo<std::tuple<VectorWidth, ValueCase>>& info) {
      const ValueCase& v = std::get<1>(info.param);
      return std::string(vector_width_name(std::get<0>(info.param))) + "_N" + std::to_string(v.n) +
             "_T" + std::to_string(v.team_size) + "_S" + std::to_string(v.shifts.c) +
             std::to_string(v.shifts.b) + std::to_string(v.shifts.a);
    });

class KernelArithmetic : public testing::TestWithParam<VectorWidth> {};

TEST_P(KernelArithmetic, TriadIsOneMultiplicationThenOneAddition) {
  SKIP_WHERE_MISSING(GetParam());
  // 0.1 + 3 * 0.7 rounds differently when fused or kept in extended precision. Forty
  // elements: the vector loop's part and the element-wise tail of every width.
  alignas(64) double b[40], c[40], a[40];
  for (int j = 0; j < 40; j++) {
    b[j] = 0.1 * (j + 1);
    c[j] = 0.7 / (j + 1);
  }
  loops_of(GetParam()).triad(b, c, a, Block{0, 40});
  for (int j = 0; j < 40; j++) {
    volatile double product = SCALAR * c[j];
    volatile double sum = b[j] + product;
    EXPECT_EQ(a[j], sum) << j;
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, KernelArithmetic, testing::ValuesIn(kWidths),
                         [](const testing::TestParamInfo<VectorWidth>& info) {
                           return std::string(vector_width_name(info.param));
                         });

}  // namespace
