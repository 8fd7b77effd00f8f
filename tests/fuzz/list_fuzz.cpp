// SPDX-License-Identifier: MIT
// Fuzz target of the list-number form and of the whole MP_BLIST reader. The number reader
// must agree with the C library's strtoll in base 0 (clamped to int32) on value and end; the
// list reader must agree with the same loop written over strtoll, and never write outside
// its 64 entries (the list is a heap block of exactly 64, so AddressSanitizer sees a stray
// write).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "team_env.h"

namespace {

int32_t clamp32(long long v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

bool is_space(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// The list's rules over strtoll: a number, then an optional comma; a lone comma is entry 0;
// only white space may end the text otherwise.
bool reference_list(const char* text, std::vector<int32_t>* entries) {
  const char* p = text;
  while (*p != '\0') {
    char* end;
    long long v = strtoll(p, &end, 0);
    if (end != p) {
      entries->push_back(clamp32(v));
      p = end;
      if (*p == ',') p++;
    } else if (*p == ',') {
      entries->push_back(0);
      p++;
    } else {
      while (is_space(*p)) p++;
      return *p == '\0';
    }
  }
  return true;
}

[[noreturn]] void fail(const char* what, const std::string& text) {
  fprintf(stderr, "%s for \"%s\"\n", what, text.c_str());
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));

  // One number at the start of the text.
  const char* cursor = text.c_str();
  int32_t value = 0;
  bool read = read_list_number(&cursor, &value);
  char* end;
  long long reference = strtoll(text.c_str(), &end, 0);
  if (read != (end != text.c_str())) fail("number read / not read differs from strtoll", text);
  if (cursor != (read ? end : text.c_str())) fail("number ends elsewhere than strtoll's", text);
  if (read && value != clamp32(reference)) fail("number value differs from strtoll", text);

  // The whole list.
  const int32_t kUntouched = 0x5eed;
  int32_t* list = static_cast<int32_t*>(malloc(MAX_TEAM_SIZE * sizeof(int32_t)));
  for (int i = 0; i < MAX_TEAM_SIZE; i++) list[i] = kUntouched;
  bool valid = read_binding_list(text.c_str(), list);
  std::vector<int32_t> entries;
  bool reference_valid = reference_list(text.c_str(), &entries);
  if (valid != reference_valid) fail("list validity differs from the reference", text);
  if (valid) {
    for (int i = 0; i < MAX_TEAM_SIZE; i++) {
      int32_t expected = i < static_cast<int>(entries.size()) ? entries[i] : kUntouched;
      if (list[i] != expected) fail("list entry differs from the reference", text);
    }
  }
  free(list);
  return 0;
}
