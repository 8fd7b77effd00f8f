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
constexpr uint64_t kBytesPerKilobyte = 1024;  // /proc/meminfo's "kB"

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
  // strtoll would skip leading blanks and accept a sign, so the first character has to be a digit;
  // this also turns away empty text.
  if (text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long long number = strtoll(text, &end, 10);
  // errno reports a number too large for long long, and *end catches trailing text such as "100x".
  // *size is written only after every test has passed.
  if (errno != 0 || *end != '\0' || number < kMinArraySize || number > kMaxArraySize ||
      number % 2 != 0)
    return false;
  *size = static_cast<int>(number);
  return true;
}

// The 64-bit cast comes before the multiplication by the size: 1000000000 elements take
// 24000000000 bytes, more than 32 bits hold.
uint64_t arrays_bytes(int size) { return 3 * sizeof(double) * static_cast<uint64_t>(size); }

int array_size_holding(uint64_t bytes) {
  const uint64_t per_element = 3 * sizeof(double);
  // Rounds up to whole elements, then to an even count: 100 bytes give 123 / 24 = 5, then 6
  // elements (144 bytes). Zero bytes give 0, which the last line raises to kMinArraySize.
  uint64_t size = (bytes + per_element - 1) / per_element;
  size += size % 2;
  if (size > static_cast<uint64_t>(kMaxArraySize)) return 0;
  return size < kMinArraySize ? kMinArraySize : static_cast<int>(size);
}

double arrays_megabytes(int size) {
  return (3.0 * sizeof(double) * static_cast<double>(size)) / kBytesPerMegabyte;
}

bool meminfo_available_bytes(const std::string& text, uint64_t* bytes) {
  static const char kKey[] = "MemAvailable:";
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    // A last line without a newline still counts; at then passes the end of the text and the loop
    // stops.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.compare(0, sizeof kKey - 1, kKey) != 0) continue;
    const char* cursor = line.c_str() + sizeof kKey - 1;
    while (*cursor == ' ' || *cursor == '\t') cursor++;
    if (*cursor < '0' || *cursor > '9') return false;
    char* unit = nullptr;
    errno = 0;
    const unsigned long long kilobytes = strtoull(cursor, &unit, 10);
    // The limit is tested before the multiplication by 1024, so the product cannot wrap. The unit
    // must be exactly " kB" up to the end of the line.
    if (errno != 0 || strcmp(unit, " kB") != 0 || kilobytes > UINT64_MAX / kBytesPerKilobyte)
      return false;
    *bytes = kilobytes * kBytesPerKilobyte;
    return true;
  }
  return false;
}

bool available_memory_bytes(const char* path, uint64_t* bytes) {
  FILE* file = fopen(path, "r");
  if (file == nullptr) return false;
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  // fread returns 0 both at the end of the file and on an error; ferror tells them apart and needs
  // the file still open.
  const bool read_whole = !ferror(file);
  fclose(file);
  return read_whole && meminfo_available_bytes(text, bytes);
}

std::string memory_shortfall(int size, uint64_t available, const char* meminfo_path) {
  // Compares exact byte counts, with equality counting as a fit; the rounded megabytes serve only
  // the message.
  if (arrays_bytes(size) <= available) return "";
  return "needs " + megabytes_text(arrays_megabytes(size)) +
         " for its three arrays, more than the " +
         megabytes_text(static_cast<double>(available) / kBytesPerMegabyte) +
         " available (MemAvailable in " + meminfo_path + ")";
}
