// SPDX-License-Identifier: MIT
// The rising lists of korvex's options: team sizes and array sizes, with their ranges.
#include "number_lists.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "array_size.h"  // read_array_size, array_size_rule: the sized build's rules
#include "messages.h"
#include "team_env.h"  // MAX_TEAM_SIZE

namespace {

// A whole decimal number from 1 to high, digits only.
bool read_whole(const std::string& text, int high, int* value) {
  // Ten characters at most keep strtoll far from overflow, and the digits-only test refuses the
  // signs and leading spaces that strtoll would accept. Leading zeros pass: "004" reads as 4.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const long long number = strtoll(text.c_str(), nullptr, 10);
  // The bound is tested on the wide number, before the narrowing: 4294967300 has ten digits and
  // would become 4 as a 32-bit int.
  if (number < 1 || number > high) return false;
  *value = static_cast<int>(number);
  return true;
}

// Fixes the upper bound, so that the reader has the two-argument shape read_list takes as a plain
// function pointer.
bool read_team_size(const std::string& text, int* value) {
  return read_whole(text, MAX_TEAM_SIZE, value);
}

bool read_one_size(const std::string& text, int* value) {
  return read_array_size(text.c_str(), value);
}

// A rising list of entries, each a value or a range FROM-TO of them. read: one value;
// expand: a range's values; what: the rule of the values, for *why.
template <typename Number>
bool read_list(const char* text, bool (*read)(const std::string&, Number*),
               std::vector<Number> (*expand)(Number, Number), const std::string& what,
               std::vector<Number>* values, std::string* why) {
  // Values gather here and reach *values only after the last entry passes, so a refused list
  // leaves the caller's vector as it was.
  std::vector<Number> found;
  const std::string list = text;
  size_t from = 0;
  for (;;) {
    const size_t comma = list.find(',', from);
    // With no comma left, substr takes the rest of the list. A comma at the end or two in a row
    // give an empty entry, which goes to read like any other.
    const std::string entry = list.substr(from, comma == std::string::npos ? comma : comma - from);
    // Only the first dash splits: "1-2-3" becomes "1" and "2-3", and a digits-only reader refuses
    // the second. "-4" likewise has an empty low end.
    const size_t dash = entry.find('-');
    Number low = 0, high = 0;
    if (dash == std::string::npos
            ? !read(entry, &low)
            : !read(entry.substr(0, dash), &low) || !read(entry.substr(dash + 1), &high)) {
      *why = "must be " + what + " and ranges FROM-TO of them, in a rising list, not '" +
             escaped_text(list) + "'";
      return false;
    }
    std::vector<Number> part = {low};
    if (dash != std::string::npos) {
      // This has to come before expand, whose functions count on from < to: "8-4" would give no
      // values from whole_range and just 4 from the stepped ranges. Equal ends, as in "4-4", are
      // refused too.
      if (high <= low) {
        *why = "has a range that does not rise, " + escaped_text(entry) + ", in '" +
               escaped_text(list) + "'";
        return false;
      }
      part = expand(low, high);
    }
    for (Number value : part) {
      // The comparison runs across entries as well as within one, and equal values fail: "1-4,4"
      // stops at the second 4.
      if (!found.empty() && value <= found.back()) {
        *why = "must rise: " + std::to_string(value) + " comes after " +
               std::to_string(found.back()) + " in '" + escaped_text(list) + "'";
        return false;
      }
      found.push_back(value);
    }
    // Counted after each entry's expansion, so exactly kMaxSweepPoints values still pass. Stepped
    // ranges stay short: the widest in bytes, 128 to 2^38, spans 31 doublings and gives 63 points.
    if (found.size() > static_cast<size_t>(kMaxSweepPoints)) {
      *why = "gives more than " + std::to_string(kMaxSweepPoints) + " points: '" +
             escaped_text(list) + "'";
      return false;
    }
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  *values = found;
  return true;
}

// A size in bytes: digits, and K, M or G for 1024, 1024^2 or 1024^3 of them, as sysfs
// writes cache sizes; from kMinLatencyBytes to kMaxLatencyBytes.
bool read_byte_size(const std::string& text, uint64_t* value) {
  size_t digits = text.find_first_not_of("0123456789");
  // An empty text needs its own test: the search finds nothing in it, as in a text of digits
  // alone, and std::stoull would throw on the empty count.
  if (digits == 0 || text.empty()) return false;
  if (digits == std::string::npos) digits = text.size();
  const std::string unit = text.substr(digits);
  int shift = 0;
  if (unit == "K") shift = 10;
  else if (unit == "M") shift = 20;
  else if (unit == "G") shift = 30;
  else if (!unit.empty()) return false;
  // Twelve digits are enough for kMaxLatencyBytes written without a unit, 274877906944, and few
  // enough that std::stoull cannot throw for range.
  if (digits > 12) return false;
  const uint64_t count = std::stoull(text.substr(0, digits));
  // Shifting the limit down instead of the count up avoids overflow. For G the limit is 2^38 >> 30
  // = 256, so 256G passes and 257G does not.
  if (count > (kMaxLatencyBytes >> shift)) return false;
  const uint64_t number = count << shift;
  if (number < kMinLatencyBytes) return false;
  *value = number;
  return true;
}

// A pause in cycles: digits, 0 to kMaxPauseCycles.
bool read_pause(const std::string& text, uint32_t* value) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long long number = std::stoull(text);
  // Tested before the cast to 32 bits, which would turn 4294967297 into 1.
  if (number > kMaxPauseCycles) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

// The nearest even number to value.
int nearest_even(double value) { return 2 * static_cast<int>(std::llround(value / 2)); }

}  // namespace

std::vector<int> whole_range(int from, int to) {
  std::vector<int> counts;
  for (int n = from; n <= to; ++n) counts.push_back(n);
  return counts;
}

bool read_thread_list(const char* text, std::vector<int>* counts, std::string* why) {
  return read_list(text, read_team_size, whole_range,
                   "team sizes from 1 to " + std::to_string(MAX_TEAM_SIZE), counts, why);
}

bool read_size_list(const char* text, std::vector<int>* sizes, std::string* why) {
  return read_list(text, read_one_size, sweep_size_range,
                   "array sizes, each " + array_size_rule() + ",", sizes, why);
}

bool read_byte_list(const char* text, std::vector<uint64_t>* sizes, std::string* why) {
  return read_list(text, read_byte_size, byte_size_range,
                   "sizes in bytes from " + std::to_string(kMinLatencyBytes) + " (two lines) to " +
                       std::to_string(kMaxLatencyBytes) +
                       ", each a number with K, M or G after it or none,",
                   sizes, why);
}

bool read_pause_list(const char* text, std::vector<uint32_t>* pauses, std::string* why) {
  return read_list(text, read_pause, pause_range,
                   "pauses in cycles from 0 to " + std::to_string(kMaxPauseCycles), pauses, why);
}

std::vector<uint64_t> byte_size_range(uint64_t from, uint64_t to) {
  std::vector<uint64_t> sizes;
  for (int k = 0;; ++k) {
    // Each step is computed from the start, not from the step before, so rounding to lines does
    // not build up: 128 to 512 gives 128, 192, 256, 384, 512.
    const double exact = static_cast<double>(from) * std::pow(2.0, k / 2.0);
    // Whole lines, but for the range's own ends.
    const uint64_t size =
        k == 0 ? from : static_cast<uint64_t>(std::llround(exact / kLineBytes)) * kLineBytes;
    // Stopping at to or beyond, before the push, leaves to for the line after the loop, where it
    // is added once even when a step lands on it.
    if (size >= to) break;
    if (sizes.empty() || size > sizes.back()) sizes.push_back(size);
  }
  sizes.push_back(to);
  return sizes;
}

std::vector<uint32_t> pause_range(uint32_t from, uint32_t to) {
  std::vector<uint32_t> pauses;
  // Zero cannot be doubled, so it goes in by itself and the steps start from 1: 0 to 8 gives 0, 1,
  // 2, 3, 4, 6, 8.
  if (from == 0) pauses.push_back(0);
  for (int k = 0;; ++k) {
    const uint32_t pause =
        static_cast<uint32_t>(std::llround(std::max<uint32_t>(from, 1) * std::pow(2.0, k / 2.0)));
    if (pause >= to) break;
    // Small steps can round to the same pause: from 1, the next step 1.41 is 1 again and is
    // dropped.
    if (pauses.empty() || pause > pauses.back()) pauses.push_back(pause);
  }
  pauses.push_back(to);
  return pauses;
}

std::vector<int> sweep_size_range(int from, int to) {
  std::vector<int> sizes;
  for (int k = 0;; ++k) {
    // 1000 to 4000 gives 1000, 1414, 2000, 2828, 4000. From 2, the step 2.83 rounds back to 2,
    // which the test below drops.
    const int size = nearest_even(from * std::pow(2.0, k / 2.0));
    if (size >= to) break;
    if (sizes.empty() || size > sizes.back()) sizes.push_back(size);
  }
  sizes.push_back(to);
  return sizes;
}
