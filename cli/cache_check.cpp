// SPDX-License-Identifier: MIT
// The last-level caches from sysfs, and the warning when the arrays do not leave them.
#include "cache_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <tuple>

#include "array_size.h"  // array_size_holding: the --array-size that makes arrays large enough

namespace {

constexpr int kMaxCacheIndex = 64;  // index0, index1, ... stop at the first that is absent
constexpr double kMiB = 1024.0 * 1024.0;

// The first line of a sysfs file, or false.
bool read_line(const std::string& path, std::string* line) {
  std::ifstream file(path);
  return static_cast<bool>(file && std::getline(file, *line));
}

struct CacheEntry {
  int level;
  std::string type;
  // Together with level and type this text identifies one physical cache: processors that share it
  // read the same list.
  std::string shared;  // the processors that share it, as sysfs lists them
  uint64_t bytes;
};

std::string mib_text(uint64_t bytes) {
  char text[32];
  snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / kMiB);
  return text;
}

// The data and unified caches of processor p, each with a size.
std::vector<CacheEntry> cache_entries(const std::string& sysfs_root, int p) {
  const std::string cpu = sysfs_root + "/devices/system/cpu/cpu" + std::to_string(p) + "/cache/";
  std::vector<CacheEntry> entries;
  for (int i = 0; i < kMaxCacheIndex; ++i) {
    const std::string index = cpu + "index" + std::to_string(i) + "/";
    std::string level, size, type, shared;
    // A missing level file ends the list, while a missing size or type below skips just that
    // index.
    if (!read_line(index + "level", &level)) break;
    if (!read_line(index + "size", &size) || !read_line(index + "type", &type)) continue;
    // Instruction caches hold none of the arrays' data, so they must not add to the sizes.
    if (type == "Instruction") continue;
    // A cache without its list of sharers is taken as the processor's own.
    if (!read_line(index + "shared_cpu_list", &shared)) shared = "cpu" + std::to_string(p);
    const int number = atoi(level.c_str());
    const uint64_t bytes = cache_size_bytes(size);
    // atoi gives 0 for text that is not a number and cache_size_bytes gives 0 for a size it cannot
    // read; both entries are dropped, so later code can rely on levels and sizes above 0.
    if (number > 0 && bytes > 0) entries.push_back(CacheEntry{number, type, shared, bytes});
  }
  return entries;
}

}  // namespace

// Reads sizes such as "32768K", which gives 32768 << 10 = 33554432 bytes. Text without leading
// digits or with any other unit gives 0, which callers take as unknown.
uint64_t cache_size_bytes(const std::string& text) {
  uint64_t value = 0;
  size_t at = 0;
  // The bound stops the reading of digits before the value can wrap; a digit left over then
  // becomes part of the unit, and the result is 0.
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && value < (uint64_t{1} << 40))
    value = value * 10 + static_cast<uint64_t>(text[at++] - '0');
  if (at == 0) return 0;
  std::string unit = text.substr(at);
  if (unit.empty()) return value;
  if (unit == "K") return value << 10;
  if (unit == "M") return value << 20;
  if (unit == "G") return value << 30;
  return 0;
}

// Works in two passes: first the highest cache level of each processor, then the sum over distinct
// caches. *caches is left untouched when no processor has a usable entry.
bool read_last_level_caches(const std::string& sysfs_root, const std::vector<int>& processors,
                            LastLevelCaches* caches) {
  std::vector<CacheEntry> last;  // each processor's last-level cache
  // The set drops repeated processors and visits the rest in ascending order.
  for (int p : std::set<int>(processors.begin(), processors.end())) {
    // Level 0 marks "none found", as real entries start at 1.
    CacheEntry best{0, "", "", 0};
    for (const CacheEntry& e : cache_entries(sysfs_root, p))
      if (e.level > best.level) best = e;
    if (best.level > 0) last.push_back(best);
  }
  if (last.empty()) return false;
  LastLevelCaches found;
  for (const CacheEntry& e : last) found.level = std::max(found.level, e.level);
  std::set<std::tuple<int, std::string, std::string>> counted;
  for (const CacheEntry& e : last) {
    // Counts a shared cache once: eight processors with the lists "0-3" and "4-7" and 32 MiB each
    // give a count of 2 and 64 MiB, not 256 MiB.
    if (!counted.insert(std::make_tuple(e.level, e.type, e.shared)).second) continue;
    ++found.count;
    found.total_bytes += e.bytes;
  }
  *caches = found;
  return true;
}

// Unlike read_last_level_caches this keeps every level, with the same rule for counting a shared
// cache once. The result is sorted by level, and *levels changes only on success.
bool read_cache_levels(const std::string& sysfs_root, const std::vector<int>& processors,
                       std::vector<CacheLevel>* levels) {
  std::set<std::tuple<int, std::string, std::string>> counted;
  std::vector<CacheLevel> found;
  for (int p : std::set<int>(processors.begin(), processors.end())) {
    for (const CacheEntry& e : cache_entries(sysfs_root, p)) {
      if (!counted.insert(std::make_tuple(e.level, e.type, e.shared)).second) continue;
      auto at = std::find_if(found.begin(), found.end(),
                             [&](const CacheLevel& l) { return l.level == e.level; });
      if (at == found.end()) {
        // Count and total start at 0 because the lines below add this first cache too.
        found.push_back(CacheLevel{e.level, 0, e.bytes, 0});
        at = found.end() - 1;
      }
      ++at->count;
      at->total_bytes += e.bytes;
      // each_bytes becomes 0 once two caches of a level differ in size, and it stays 0, since no
      // entry has a size of 0.
      if (at->each_bytes != e.bytes) at->each_bytes = 0;
    }
  }
  if (found.empty()) return false;
  std::sort(found.begin(), found.end(),
            [](const CacheLevel& a, const CacheLevel& b) { return a.level < b.level; });
  *levels = found;
  return true;
}

// Gives one index into points for each level, then one for memory beyond the last level; -1 means
// that no point fits. Both lists must ascend, as front() and back() are taken as the smallest and
// largest point and level_bytes[i - 1] as the lower bound.
std::vector<int> points_inside_levels(const std::vector<uint64_t>& level_bytes,
                                      const std::vector<uint64_t>& points) {
  std::vector<int> inside;
  if (points.empty()) return std::vector<int>(level_bytes.size() + 1, -1);
  for (size_t i = 0; i < level_bytes.size(); ++i) {
    const double below =
        i == 0 ? static_cast<double>(points.front()) : static_cast<double>(level_bytes[i - 1]);
    const double level = static_cast<double>(level_bytes[i]);
    // The middle on a logarithmic scale: between 32 KiB and 512 KiB it is 128 KiB, so of the
    // points 64, 128 and 256 KiB the second is chosen.
    const double middle = 0.5 * (std::log(below) + std::log(level));
    int best = -1;
    for (size_t k = 0; k < points.size(); ++k) {
      const double size = static_cast<double>(points[k]);
      // A point must be larger than the level before and smaller than this one. The first level's
      // lower bound is the smallest point itself, so that point may be chosen there.
      if (size >= level || (i == 0 ? size < below : size <= below)) continue;
      if (best < 0 || std::fabs(std::log(size) - middle) <
                          std::fabs(std::log(static_cast<double>(points[best])) - middle))
        best = static_cast<int>(k);
    }
    // Pushed even when it is -1, so that the position in the result stays the level's index.
    inside.push_back(best);
  }
  const bool beyond =
      !level_bytes.empty() && points.back() >= kArraysOverCaches * level_bytes.back();
  // Only the largest point can stand for memory, and only when it reaches kArraysOverCaches times
  // the last level.
  inside.push_back(beyond ? static_cast<int>(points.size()) - 1 : -1);
  return inside;
}

// Returns the empty string when there is nothing to warn of. With 32 MiB of caches the arrays need
// 128 MiB; the words "four times" in the message are fixed text and must agree with
// kArraysOverCaches.
std::string cache_warning(const std::string& program, uint64_t array_bytes, uint64_t larger_bytes,
                          const LastLevelCaches& caches) {
  const uint64_t needed = kArraysOverCaches * caches.total_bytes;
  if (caches.count == 0 || array_bytes >= needed) return "";
  std::string what = caches.count == 1 ? "the last-level cache of the team's processors (" +
                                             mib_text(caches.total_bytes) + ")"
                                       : "the " + std::to_string(caches.count) +
                                             " last-level caches of the team's processors (" +
                                             mib_text(caches.total_bytes) + " together)";
  std::string remedy;
  // A result of 0 means that no --array-size can be offered, and the remedy then names only the
  // bytes needed. The omp64 build is preferred when its arrays are larger than the present ones
  // and large enough.
  const int size_needed = array_size_holding(needed);
  if (array_bytes < larger_bytes && larger_bytes >= needed)
    remedy = "run --build omp64 (" + mib_text(larger_bytes) + " of arrays)";
  else if (size_needed != 0)
    remedy = "run --array-size " + std::to_string(size_needed) + " or more (" + mib_text(needed) +
             " of arrays)";
  else remedy = "run a build with arrays of " + mib_text(needed) + " or more";
  return "warning: the arrays of " + program + " (" + mib_text(array_bytes) +
         ") are less than four times " + what + ": its rates are partly the caches'; " + remedy;
}
