// SPDX-License-Identifier: MIT
// The rising lists of korvex's options: team sizes and array sizes, with their ranges.
#include "number_lists.h"

#include <cmath>
#include <cstdlib>

#include "array_size.h"  // read_array_size, array_size_rule: the sized build's rules
#include "messages.h"
#include "team_env.h"  // MAX_TEAM_SIZE

namespace {

// A whole decimal number from 1 to high, digits only.
bool read_whole(const std::string& text, int high, int* value) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const long long number = strtoll(text.c_str(), nullptr, 10);
  if (number < 1 || number > high) return false;
  *value = static_cast<int>(number);
  return true;
}

bool read_team_size(const std::string& text, int* value) {
  return read_whole(text, MAX_TEAM_SIZE, value);
}

bool read_one_size(const std::string& text, int* value) {
  return read_array_size(text.c_str(), value);
}

// A rising list of entries, each a value or a range FROM-TO of them. read: one value;
// expand: a range's values; what: the rule of the values, for *why.
bool read_list(const char* text, bool (*read)(const std::string&, int*),
               std::vector<int> (*expand)(int, int), const std::string& what,
               std::vector<int>* values, std::string* why) {
  std::vector<int> found;
  const std::string list = text;
  size_t from = 0;
  for (;;) {
    const size_t comma = list.find(',', from);
    const std::string entry = list.substr(from, comma == std::string::npos ? comma : comma - from);
    const size_t dash = entry.find('-');
    int low = 0, high = 0;
    if (dash == std::string::npos
            ? !read(entry, &low)
            : !read(entry.substr(0, dash), &low) || !read(entry.substr(dash + 1), &high)) {
      *why = "must be " + what + " and ranges FROM-TO of them, in a rising list, not '" +
             escaped_text(list) + "'";
      return false;
    }
    std::vector<int> part = {low};
    if (dash != std::string::npos) {
      if (high <= low) {
        *why = "has a range that does not rise, " + escaped_text(entry) + ", in '" +
               escaped_text(list) + "'";
        return false;
      }
      part = expand(low, high);
    }
    for (int value : part) {
      if (!found.empty() && value <= found.back()) {
        *why = "must rise: " + std::to_string(value) + " comes after " +
               std::to_string(found.back()) + " in '" + escaped_text(list) + "'";
        return false;
      }
      found.push_back(value);
    }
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

std::vector<int> sweep_size_range(int from, int to) {
  std::vector<int> sizes;
  for (int k = 0;; ++k) {
    const int size = nearest_even(from * std::pow(2.0, k / 2.0));
    if (size >= to) break;
    if (sizes.empty() || size > sizes.back()) sizes.push_back(size);
  }
  sizes.push_back(to);
  return sizes;
}
