// SPDX-License-Identifier: MIT
// The six loops of the benchmark over one thread's block, and the rule that divides the
// index range over the thread team.
#pragma once

#include "kernel_table.h"  // the timed kernels and their order

// A thread's share of the index range: elements first .. first + count - 1.
struct Block {
  int first;
  int count;  // 0 or less: the thread does nothing in this region
};

// Thread t of a team of T gets a block of q - q mod 4 elements (q = N / T); the last thread
// takes the rest. Block starts stay multiples of 4 elements, so vector accesses stay aligned.
inline Block team_block(int n, int team_size, int t) {
  int q = n / team_size;
  int chunk = q - q % 4;
  Block block;
  block.first = t * chunk;
  block.count = (t == team_size - 1) ? n - (team_size - 1) * chunk : chunk;
  return block;
}

// Blocks longer than these (in elements) use non-temporal stores and a store fence: about
// 200,000 bytes of traffic per thread for loops touching two or three arrays per index.
constexpr int kStreamThreshold2 = 12500;
constexpr int kStreamThreshold3 = 8333;

// Each loop requires 16-byte aligned arrays and block.first a multiple of 2.
void init_kernel(double* a, double* b, double* c, Block block);             // a=1, b=2, c=0
void double_kernel(double* a, Block block);                                 // a = 2a
void copy_kernel(const double* a, double* c, Block block);                  // c = a
void copy_kernel_memcpy(const double* a, double* c, Block block);           // c = a, by block copy
void scale_kernel(const double* c, double* b, Block block);                 // b = SCALAR c
void add_kernel(const double* a, const double* b, double* c, Block block);  // c = a + b
void triad_kernel(const double* b, const double* c, double* a, Block block);  // a = b + SCALAR c
