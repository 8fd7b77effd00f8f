// SPDX-License-Identifier: MIT
// The loops, written with SSE2 so that their shape is fixed: two doubles per operation,
// eight elements per step, a non-temporal prefetch 512 bytes ahead in every array read,
// streaming stores and a fence on long blocks, and a plain loop for the last length mod 8.
#include "kernels.h"

#include <emmintrin.h>
#include <cstring>
#include <type_traits>

#include "config.h"

namespace {

constexpr int kPrefetchElements = 512 / sizeof(double);

template <bool Stream>
inline void store(double* p, __m128d v) {
  if constexpr (Stream) {
    _mm_stream_pd(p, v);
  } else {
    _mm_store_pd(p, v);
  }
}

inline void prefetch(const double* p) {
  _mm_prefetch(reinterpret_cast<const char*>(p + kPrefetchElements), _MM_HINT_NTA);
}

// Number of elements of the block that the vector loop handles: the rest, count mod 8,
// goes element by element.
inline int vector_part(Block block) { return block.count - block.count % 8; }

// Only `a` takes streaming stores, `b` and `c` ordinary ones. This is the loop shape the
// builds have always shipped with; the pass is not timed, so the kind of store changes no
// figure. What matters is that each thread writes, and so first touches, its own blocks.
template <bool Stream>
void init_loop(double* a, double* b, double* c, int first, int end) {
  const __m128d one = _mm_set1_pd(1.0), two = _mm_set1_pd(2.0), zero = _mm_setzero_pd();
  for (int j = first; j < end; j += 8) {
    store<Stream>(a + j, one);
    store<Stream>(a + j + 2, one);
    store<Stream>(a + j + 4, one);
    store<Stream>(a + j + 6, one);
    store<false>(b + j, two);
    store<false>(b + j + 2, two);
    store<false>(b + j + 4, two);
    store<false>(b + j + 6, two);
    store<false>(c + j, zero);
    store<false>(c + j + 2, zero);
    store<false>(c + j + 4, zero);
    store<false>(c + j + 6, zero);
  }
}

// out[j] = k * in[j] (doubling pass and Scale).
template <bool Stream>
void scale_loop(const double* in, double* out, double k, int first, int end) {
  const __m128d s = _mm_set1_pd(k);
  for (int j = first; j < end; j += 8) {
    prefetch(in + j);
    __m128d x0 = _mm_load_pd(in + j), x1 = _mm_load_pd(in + j + 2);
    __m128d x2 = _mm_load_pd(in + j + 4), x3 = _mm_load_pd(in + j + 6);
    store<Stream>(out + j, _mm_mul_pd(s, x0));
    store<Stream>(out + j + 2, _mm_mul_pd(s, x1));
    store<Stream>(out + j + 4, _mm_mul_pd(s, x2));
    store<Stream>(out + j + 6, _mm_mul_pd(s, x3));
  }
}

template <bool Stream>
void copy_loop(const double* in, double* out, int first, int end) {
  for (int j = first; j < end; j += 8) {
    prefetch(in + j);
    __m128d x0 = _mm_load_pd(in + j), x1 = _mm_load_pd(in + j + 2);
    __m128d x2 = _mm_load_pd(in + j + 4), x3 = _mm_load_pd(in + j + 6);
    store<Stream>(out + j, x0);
    store<Stream>(out + j + 2, x1);
    store<Stream>(out + j + 4, x2);
    store<Stream>(out + j + 6, x3);
  }
}

template <bool Stream>
void add_loop(const double* x, const double* y, double* out, int first, int end) {
  for (int j = first; j < end; j += 8) {
    prefetch(x + j);
    prefetch(y + j);
    store<Stream>(out + j, _mm_add_pd(_mm_load_pd(x + j), _mm_load_pd(y + j)));
    store<Stream>(out + j + 2, _mm_add_pd(_mm_load_pd(x + j + 2), _mm_load_pd(y + j + 2)));
    store<Stream>(out + j + 4, _mm_add_pd(_mm_load_pd(x + j + 4), _mm_load_pd(y + j + 4)));
    store<Stream>(out + j + 6, _mm_add_pd(_mm_load_pd(x + j + 6), _mm_load_pd(y + j + 6)));
  }
}

// out[j] = x[j] + k * y[j]: one multiplication, then one addition.
template <bool Stream>
void triad_loop(const double* x, const double* y, double* out, double k, int first, int end) {
  const __m128d s = _mm_set1_pd(k);
  for (int j = first; j < end; j += 8) {
    prefetch(x + j);
    prefetch(y + j);
    store<Stream>(out + j, _mm_add_pd(_mm_load_pd(x + j), _mm_mul_pd(s, _mm_load_pd(y + j))));
    store<Stream>(out + j + 2,
                  _mm_add_pd(_mm_load_pd(x + j + 2), _mm_mul_pd(s, _mm_load_pd(y + j + 2))));
    store<Stream>(out + j + 4,
                  _mm_add_pd(_mm_load_pd(x + j + 4), _mm_mul_pd(s, _mm_load_pd(y + j + 4))));
    store<Stream>(out + j + 6,
                  _mm_add_pd(_mm_load_pd(x + j + 6), _mm_mul_pd(s, _mm_load_pd(y + j + 6))));
  }
}

// Runs the vector loop with streaming stores and a fence above the threshold, ordinary
// stores otherwise; returns where the element-wise tail starts.
template <typename Loop>
int vector_loop(Block block, int threshold, Loop loop) {
  const int end = block.first + vector_part(block);
  if (block.count > threshold) {
    loop(std::true_type{}, block.first, end);
    _mm_sfence();
  } else {
    loop(std::false_type{}, block.first, end);
  }
  return end;
}

inline int block_end(Block block) { return block.first + block.count; }

}  // namespace

void init_kernel(double* a, double* b, double* c, Block block) {
  if (block.count <= 0) return;
  int j = vector_loop(block, kStreamThreshold3, [&](auto stream, int first, int end) {
    init_loop<decltype(stream)::value>(a, b, c, first, end);
  });
  for (; j < block_end(block); j++) {
    a[j] = 1.0;
    b[j] = 2.0;
    c[j] = 0.0;
  }
}

void double_kernel(double* a, Block block) {
  if (block.count <= 0) return;
  int j = vector_loop(block, kStreamThreshold2, [&](auto stream, int first, int end) {
    scale_loop<decltype(stream)::value>(a, a, 2.0, first, end);
  });
  for (; j < block_end(block); j++) a[j] = 2.0 * a[j];
}

void copy_kernel(const double* a, double* c, Block block) {
  if (block.count <= 0) return;
  int j = vector_loop(block, kStreamThreshold2, [&](auto stream, int first, int end) {
    copy_loop<decltype(stream)::value>(a, c, first, end);
  });
  for (; j < block_end(block); j++) c[j] = a[j];
}

void copy_kernel_memcpy(const double* a, double* c, Block block) {
  if (block.count <= 0) return;
  std::memcpy(c + block.first, a + block.first, sizeof(double) * block.count);
}

void scale_kernel(const double* c, double* b, Block block) {
  if (block.count <= 0) return;
  int j = vector_loop(block, kStreamThreshold2, [&](auto stream, int first, int end) {
    scale_loop<decltype(stream)::value>(c, b, SCALAR, first, end);
  });
  for (; j < block_end(block); j++) b[j] = SCALAR * c[j];
}

void add_kernel(const double* a, const double* b, double* c, Block block) {
  if (block.count <= 0) return;
  int j = vector_loop(block, kStreamThreshold3, [&](auto stream, int first, int end) {
    add_loop<decltype(stream)::value>(a, b, c, first, end);
  });
  for (; j < block_end(block); j++) c[j] = a[j] + b[j];
}

void triad_kernel(const double* b, const double* c, double* a, Block block) {
  if (block.count <= 0) return;
  int j = vector_loop(block, kStreamThreshold3, [&](auto stream, int first, int end) {
    triad_loop<decltype(stream)::value>(b, c, a, SCALAR, first, end);
  });
  for (; j < block_end(block); j++) a[j] = b[j] + SCALAR * c[j];
}
