// SPDX-License-Identifier: MIT
// Which kind of store each loop runs on a block as long as its streaming threshold and on one
// element longer, at every store width this machine runs: read off the instructions that ran.
// A child process runs the loop once under ptrace, one instruction at a time, and the parent
// looks at each instruction before it runs and counts the non-temporal stores and the store
// fences. Nothing in the benchmark is changed or hooked for it, and nothing is timed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "kernels.h"
#include "platform/platform.h"
#include "vector_kernels.h"

namespace {

// ---- what an instruction is, from its first bytes (64-bit mode) ----

enum class Kind { other, nontemporal_store, store_fence };

// Operand and address size, lock, repeat and segment prefixes.
bool legacy_prefix(unsigned char byte) {
  static const unsigned char kPrefixes[] = {0x66, 0x67, 0xf0, 0xf2, 0xf3, 0x2e,
                                            0x36, 0x3e, 0x26, 0x64, 0x65};
  return memchr(kPrefixes, byte, sizeof kPrefixes) != nullptr;
}

// The non-temporal stores are the opcodes 2B (movntps, movntpd and their VEX and EVEX forms),
// E7 (movntdq, movntq) and C3 (movnti) of the 0F map; sfence is 0F AE F8. In 64-bit mode C5
// and C4 always open a VEX prefix and 62 an EVEX one, which carry the map in their payload.
Kind kind_of(const unsigned char* code) {
  int i = 0;
  while (i < 14 && legacy_prefix(code[i])) i++;
  if ((code[i] & 0xf0) == 0x40) i++;  // REX
  unsigned map = 0, opcode = 0, modrm = 0;
  if (code[i] == 0x0f) {
    map = 1;
    opcode = code[i + 1];
    modrm = code[i + 2];
  } else if (code[i] == 0xc5) {
    map = 1;
    opcode = code[i + 2];
  } else if (code[i] == 0xc4) {
    map = code[i + 1] & 0x1fU;
    opcode = code[i + 3];
  } else if (code[i] == 0x62) {
    map = code[i + 1] & 0x07U;
    opcode = code[i + 4];
  }
  if (map != 1) return Kind::other;
  if (opcode == 0x2b || opcode == 0xe7 || opcode == 0xc3) return Kind::nontemporal_store;
  if (code[i] == 0x0f && opcode == 0xae && modrm == 0xf8) return Kind::store_fence;
  return Kind::other;
}

TEST(InstructionKinds, NamesTheStoresAndTheFence) {
  struct Row {
    std::vector<unsigned char> code;
    Kind kind;
    const char* what;
  };
  const Row rows[] = {
      {{0x66, 0x0f, 0x2b, 0x08}, Kind::nontemporal_store, "movntpd %xmm1,(%rax)"},
      {{0x66, 0x41, 0x0f, 0x2b, 0x0c, 0x24}, Kind::nontemporal_store, "movntpd %xmm1,(%r12)"},
      {{0xc5, 0xfd, 0x2b, 0x08}, Kind::nontemporal_store, "vmovntpd %ymm1,(%rax)"},
      {{0xc4, 0xc1, 0x7d, 0x2b, 0x0c, 0x24}, Kind::nontemporal_store, "vmovntpd %ymm1,(%r12)"},
      {{0x62, 0xf1, 0xfd, 0x48, 0x2b, 0x08}, Kind::nontemporal_store, "vmovntpd %zmm1,(%rax)"},
      {{0x0f, 0xc3, 0x08}, Kind::nontemporal_store, "movnti %ecx,(%rax)"},
      {{0x0f, 0xae, 0xf8}, Kind::store_fence, "sfence"},
      {{0x0f, 0xae, 0xe8}, Kind::other, "lfence"},
      {{0x0f, 0xae, 0xf0}, Kind::other, "mfence"},
      {{0x0f, 0x29, 0x08}, Kind::other, "movaps %xmm1,(%rax)"},
      {{0x66, 0x0f, 0x29, 0x08}, Kind::other, "movapd %xmm1,(%rax)"},
      {{0xc5, 0xfd, 0x11, 0x08}, Kind::other, "vmovupd %ymm1,(%rax)"},
      {{0x62, 0xf1, 0xfd, 0x48, 0x11, 0x08}, Kind::other, "vmovupd %zmm1,(%rax)"},
      {{0x0f, 0x18, 0x00}, Kind::other, "prefetchnta (%rax)"},
      {{0x48, 0x2b, 0x08}, Kind::other, "sub (%rax),%rcx"},
      {{0xc4, 0xe2, 0x7d, 0x2b, 0xc1}, Kind::other, "vpackusdw %ymm1,%ymm0,%ymm0 (0F38 map)"},
  };
  for (const Row& row : rows) {
    std::vector<unsigned char> code = row.code;
    code.resize(16, 0x90);
    EXPECT_EQ(kind_of(code.data()), row.kind) << row.what;
  }
}

// ---- one call, traced ----

struct Trace {
  std::string failure;  // empty: the call ran to its end
  long instructions = 0;
  long nontemporal_stores = 0;
  long store_fences = 0;
  long last_nontemporal_store = -1;  // the instruction's number in the run, -1: none
  long last_store_fence = -1;
};

constexpr int kNoTraceStatus = 3;  // the child could not ask to be traced

// Runs call() in a child process stepped one instruction at a time, from the child's first
// stop to its end.
Trace trace(const std::function<void()>& call) {
  Trace t;
  const pid_t child = fork();
  if (child < 0) {
    t.failure = std::string("fork: ") + strerror(errno);
    return t;
  }
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kNoTraceStatus);
    raise(SIGSTOP);
    call();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) {
    t.failure = WEXITSTATUS(status) == kNoTraceStatus ? "ptrace(PTRACE_TRACEME) refused"
                                                      : "the child ended before its first stop";
    return t;
  }
  for (;;) {
    user_regs_struct regs{};
    if (ptrace(PTRACE_GETREGS, child, nullptr, &regs) != 0) {
      t.failure = std::string("PTRACE_GETREGS: ") + strerror(errno);
      break;
    }
    unsigned char code[16];
    errno = 0;
    for (int w = 0; w < 2; w++) {
      const long word =
          ptrace(PTRACE_PEEKTEXT, child, reinterpret_cast<void*>(regs.rip + 8 * w), nullptr);
      memcpy(code + 8 * w, &word, sizeof word);
    }
    if (errno != 0) {
      t.failure = std::string("PTRACE_PEEKTEXT: ") + strerror(errno);
      break;
    }
    switch (kind_of(code)) {
      case Kind::nontemporal_store:
        t.nontemporal_stores++;
        t.last_nontemporal_store = t.instructions;
        break;
      case Kind::store_fence:
        t.store_fences++;
        t.last_store_fence = t.instructions;
        break;
      case Kind::other: break;
    }
    t.instructions++;
    if (ptrace(PTRACE_SINGLESTEP, child, nullptr, nullptr) != 0) {
      t.failure = std::string("PTRACE_SINGLESTEP: ") + strerror(errno);
      break;
    }
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
      if (WEXITSTATUS(status) != 0) t.failure = "the child ended with a failure";
      return t;
    }
    if (WIFSIGNALED(status)) {
      t.failure = std::string("the child ended by signal ") + strsignal(WTERMSIG(status));
      return t;
    }
    if (!WIFSTOPPED(status) || WSTOPSIG(status) != SIGTRAP) {
      t.failure = std::string("the child stopped by signal ") + strsignal(WSTOPSIG(status));
      break;
    }
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return t;
}

// ---- the loops at their thresholds ----

// Arrays of n elements on a 64-byte boundary, so that every width's vector part starts at
// the block's first element.
struct Arrays {
  explicit Arrays(int n) : storage(3 * (n + 8) + 8, 1.0) {
    const auto p = reinterpret_cast<uintptr_t>(storage.data());
    double* first = storage.data() + ((64 - p % 64) % 64) / sizeof(double);
    a = first;
    b = first + n + 8 - (n % 8);
    c = b + n + 8 - (n % 8);
  }
  std::vector<double> storage;
  double* a;
  double* b;
  double* c;
};

struct LoopRow {
  const char* name;
  int threshold;  // blocks longer than this stream
  void (*run)(const VectorKernels& loops, Arrays& x, Block block);
};

const LoopRow kLoopRows[] = {
    {"init", kStreamThreshold3,
     [](const VectorKernels& l, Arrays& x, Block k) { l.init(x.a, x.b, x.c, k); }},
    {"doubling", kStreamThreshold2,
     [](const VectorKernels& l, Arrays& x, Block k) { l.doubling(x.a, k); }},
    {"copy", kStreamThreshold2,
     [](const VectorKernels& l, Arrays& x, Block k) { l.copy(x.a, x.c, k); }},
    {"scale", kStreamThreshold2,
     [](const VectorKernels& l, Arrays& x, Block k) { l.scale(x.c, x.b, k); }},
    {"add", kStreamThreshold3,
     [](const VectorKernels& l, Arrays& x, Block k) { l.add(x.a, x.b, x.c, k); }},
    {"triad", kStreamThreshold3,
     [](const VectorKernels& l, Arrays& x, Block k) { l.triad(x.b, x.c, x.a, k); }},
};

// Failures name the row by its loop.
void PrintTo(const LoopRow& row, std::ostream* out) { *out << row.name; }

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

class StreamingThreshold : public testing::TestWithParam<std::tuple<VectorWidth, LoopRow>> {};

TEST_P(StreamingThreshold, OnlyLongerBlocksStreamAndFenceAfterTheirStores) {
  const VectorWidth width = std::get<0>(GetParam());
  if (const char* missing = missing_here(width))
    GTEST_SKIP() << vector_width_name(width) << " cannot run here: " << missing;
  const LoopRow& row = std::get<1>(GetParam());
  const VectorKernels& loops = loops_of(width);
  Arrays x(row.threshold + 1);

  const Trace at = trace([&] { row.run(loops, x, Block{0, row.threshold}); });
  ASSERT_EQ(at.failure, "");
  EXPECT_EQ(at.nontemporal_stores, 0)
      << row.name << " streams a block of its threshold's length, " << row.threshold;
  EXPECT_EQ(at.store_fences, 0) << row.name << " fences a block it does not stream";

  const Trace above = trace([&] { row.run(loops, x, Block{0, row.threshold + 1}); });
  ASSERT_EQ(above.failure, "");
  EXPECT_GT(above.nontemporal_stores, 0)
      << row.name << " does not stream a block one element longer than its threshold";
  EXPECT_EQ(above.store_fences, 1)
      << row.name << " on a streamed block: one store fence, after the loop, expected";
  if (above.nontemporal_stores > 0 && above.store_fences > 0) {
    EXPECT_GT(above.last_store_fence, above.last_nontemporal_store)
        << row.name << ": the store fence runs before the last non-temporal store";
  }
}

INSTANTIATE_TEST_SUITE_P(StoreKinds, StreamingThreshold,
                         testing::Combine(testing::ValuesIn(kWidths), testing::ValuesIn(kLoopRows)),
                         [](const testing::TestParamInfo<std::tuple<VectorWidth, LoopRow>>& info) {
                           return std::string(vector_width_name(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
