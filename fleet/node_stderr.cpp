// SPDX-License-Identifier: MIT
// The node prefix on standard error, as a glibc cookie stream in place of stderr.
#include "node_stderr.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

struct PrefixedStream {
  std::string prefix;
  bool at_line_start = true;
};

PrefixedStream node_stream;

bool write_all(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(STDERR_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Called under the stream's lock. Each line goes out in one write with its prefix, so
// lines of different threads do not mix within a line.
ssize_t write_prefixed(void* cookie, const char* data, size_t size) {
  PrefixedStream& stream = *static_cast<PrefixedStream*>(cookie);
  std::string out;
  for (size_t i = 0; i < size; i++) {
    if (stream.at_line_start) out += stream.prefix;
    out += data[i];
    stream.at_line_start = data[i] == '\n';
  }
  return write_all(out.data(), out.size()) ? static_cast<ssize_t>(size) : -1;
}

}  // namespace

void prefix_stderr_with_node(const char* node, int rank) {
  node_stream.prefix = std::string(node) + " (rank " + std::to_string(rank) + "): ";
  cookie_io_functions_t functions = {nullptr, write_prefixed, nullptr, nullptr};
  FILE* stream = fopencookie(&node_stream, "w", functions);
  if (stream == nullptr) return;  // the plain stderr stays: unprefixed, but nothing is lost
  setvbuf(stream, nullptr, _IONBF, 0);
  fflush(stderr);
  stderr = stream;  // glibc's stderr is an ordinary variable that a program may set
}
