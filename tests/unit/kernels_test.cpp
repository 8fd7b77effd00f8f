// SPDX-License-Identifier: MIT
// The division rule and the values every loop leaves in every element.
#include "kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "config.h"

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
    testing::Values(DivisionCase{10000000, 1, 10000000, 10000000},
                    DivisionCase{10000000, 2, 5000000, 5000000},
                    DivisionCase{10000000, 3, 3333332, 3333336},
                    DivisionCase{10000000, 4, 2500000, 2500000},
                    DivisionCase{10000000, 6, 1666664, 1666680},
                    DivisionCase{10000000, 8, 1250000, 1250000},
                    DivisionCase{10000000, 16, 625000, 625000},
                    DivisionCase{10000000, 32, 312500, 312500},
                    DivisionCase{40000000, 64, 625000, 625000},
                    // N / T below 4: chunk 0, the last thread does everything
                    DivisionCase{7, 2, 0, 7}, DivisionCase{12, 4, 0, 12},
                    DivisionCase{100, 64, 0, 100}),
    [](const testing::TestParamInfo<DivisionCase>& info) {
      return "N" + std::to_string(info.param.n) + "_T" + std::to_string(info.param.team_size);
    });

// Aligned arrays with a guard element on each side, to catch writes outside the block.
class Arrays {
 public:
  explicit Arrays(int n) : n_(n) {
    for (int i = 0; i < 3; i++) {
      storage_[i].assign(n + 24, -99.0);
      // 64-byte aligned start, then 8 guard elements
      uintptr_t p = reinterpret_cast<uintptr_t>(storage_[i].data());
      mem_[i] = storage_[i].data() + ((64 - p % 64) % 64) / sizeof(double);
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

struct ValueCase {
  int n, team_size;  // block lengths below, at and above both thresholds, with tails
};

class KernelValues : public testing::TestWithParam<ValueCase> {};

TEST_P(KernelValues, EveryElementGetsTheSpecifiedValue) {
  const int n = GetParam().n, team = GetParam().team_size;
  Arrays x(n);
  over_team(n, team, [&](Block blk) { init_kernel(x.a(), x.b(), x.c(), blk); });
  x.expect_all(1.0, 2.0, 0.0, "initialisation");
  over_team(n, team, [&](Block blk) { double_kernel(x.a(), blk); });
  x.expect_all(2.0, 2.0, 0.0, "doubling pass");

  over_team(n, team, [&](Block blk) { copy_kernel(x.a(), x.c(), blk); });
  x.expect_all(2.0, 2.0, 2.0, "copy");
  over_team(n, team, [&](Block blk) { scale_kernel(x.c(), x.b(), blk); });
  x.expect_all(2.0, 6.0, 2.0, "scale");
  over_team(n, team, [&](Block blk) { add_kernel(x.a(), x.b(), x.c(), blk); });
  x.expect_all(2.0, 6.0, 8.0, "add");
  over_team(n, team, [&](Block blk) { triad_kernel(x.b(), x.c(), x.a(), blk); });
  x.expect_all(30.0, 6.0, 8.0, "triad");

  over_team(n, team, [&](Block blk) { copy_kernel_memcpy(x.a(), x.c(), blk); });
  x.expect_all(30.0, 6.0, 30.0, "block copy");
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, KernelValues,
    testing::Values(ValueCase{1, 1}, ValueCase{7, 1}, ValueCase{8, 1}, ValueCase{15, 2},
                    ValueCase{8333, 1}, ValueCase{8334, 1}, ValueCase{12500, 1},
                    ValueCase{12502, 1}, ValueCase{100006, 3}, ValueCase{10, 4}),
    [](const testing::TestParamInfo<ValueCase>& info) {
      return "N" + std::to_string(info.param.n) + "_T" + std::to_string(info.param.team_size);
    });

TEST(KernelValues, TriadIsOneMultiplicationThenOneAddition) {
  // 0.1 + 3 * 0.7 rounds differently when fused or kept in extended precision.
  alignas(16) double b[10], c[10], a[10];
  for (int j = 0; j < 10; j++) {
    b[j] = 0.1 * (j + 1);
    c[j] = 0.7 / (j + 1);
  }
  triad_kernel(b, c, a, Block{0, 10});
  for (int j = 0; j < 10; j++) {
    volatile double product = SCALAR * c[j];
    volatile double sum = b[j] + product;
    EXPECT_EQ(a[j], sum) << j;
  }
}

}  // namespace
