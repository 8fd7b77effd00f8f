// SPDX-License-Identifier: MIT
// The array size of a sized run: reading it, and the memory its arrays need against what the
// system has available.
#include "array_size.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kBytesPerMegabyte = 1048576.0;

// Even the largest 64-bit byte count comes to 14 digits of megabytes, so the text always fits the
// buffer.
std::string megabytes_text(double megabytes) {
  char text[64];
  snprintf(text, sizeof text, "%.1f MB", megabytes);
  return text;
}

}  // namespace

std::string array_size_rule() {
  return "an even whole number from " + std::to_string(kMinArraySize) + " to " +
         std::to_string(kMaxArraySize);
}

bool read_array_size(const char* text, int* size) {
  // strtoll itself would skip leading blanks and take a sign; testing the first character rules
  // those out, and empty text too.
  if (text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  // strtoll reports overflow only through errno and never clears it, so an older error would
  // refuse a good number.
  errno = 0;
  const long long number = strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || number < kMinArraySize || number > kMaxArraySize ||
      number % 2 != 0)
    return false;
  *size = static_cast<int>(number);
  return true;
}

// The cast keeps the product in 64 bits on 32-bit builds: the largest size needs 24,000,000,000
// bytes.
uint64_t arrays_bytes(int size) { return 3 * sizeof(double) * static_cast<uint64_t>(size); }

int array_size_holding(uint64_t bytes) {
  const uint64_t per_element = 3 * sizeof(double);
  // Rounds up to whole elements, then to an even count: 100 bytes give 5, then 6.
  uint64_t size = (bytes + per_element - 1) / per_element;
  size += size % 2;
  if (size > static_cast<uint64_t>(kMaxArraySize)) return 0;
  // Zero bytes give size 0, which is raised to the minimum.
  return size < kMinArraySize ? kMinArraySize : static_cast<int>(size);
}

double arrays_megabytes(int size) {
  return (3.0 * sizeof(double) * static_cast<double>(size)) / kBytesPerMegabyte;
}

std::string memory_shortfall(uint64_t bytes, const MemoryRoom& room) {
  const double may_take = kArraysMemoryShare * static_cast<double>(room.bytes);
  if (static_cast<double>(bytes) <= may_take) return "";
  char share[32];
  snprintf(share, sizeof share, "%.0f %%", 100 * kArraysMemoryShare);
  return "needs " + megabytes_text(static_cast<double>(bytes) / kBytesPerMegabyte) +
         " for its three arrays, more than the " + megabytes_text(may_take / kBytesPerMegabyte) +
         " it may take (" + share + " of the " +
         megabytes_text(static_cast<double>(room.bytes) / kBytesPerMegabyte) +
         " available: " + room.source + ")";
}

std::string arrays_memory_shortfall(uint64_t bytes, const std::string& root) {
  MemoryRoom room;
  // The room is used only after its reading succeeded.
  return platform_memory_room(root, &room) ? memory_shortfall(bytes, room) : "";
}
