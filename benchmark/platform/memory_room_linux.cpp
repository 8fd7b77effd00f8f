// SPDX-License-Identifier: MIT
// The memory room of this process on Linux: MemAvailable, and the memory cgroup's limits
// less their use, level by level.
#include "memory_room.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

constexpr uint64_t kBytesPerKilobyte = 1024;  // /proc/meminfo's "kB"
// cgroup v1 writes "no limit" as the largest page count in bytes (9223372036854771712 with
// 4 KiB pages); anything from 2^62 up is taken as none.
constexpr uint64_t kNoLimit = uint64_t{1} << 62;

bool read_text(const std::string& path, std::string* text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream whole;
  whole << file.rdbuf();
  *text = whole.str();
  return !file.bad();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A whole decimal number, nothing before or after it but blanks and a line end.
bool number_of(const std::string& text, uint64_t* number) {
  const char* start = text.c_str();
  while (*start == ' ') start++;
  if (*start < '0' || *start > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = strtoull(start, &end, 10);
  while (*end == ' ' || *end == '\n') end++;
  if (errno != 0 || *end != '\0') return false;
  *number = value;
  return true;
}

// The value of key in a memory.stat text ("inactive_file 12345"), 0 when absent.
uint64_t stat_value(const std::string& text, const char* key) {
  for (const std::string& line : lines_of(text)) {
    const std::vector<std::string> words = words_of(line);
    uint64_t value = 0;
    if (words.size() == 2 && words[0] == key && number_of(words[1], &value)) return value;
  }
  return 0;
}

std::string megabytes_text(uint64_t bytes) {
  char text[64];
  snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  return text;
}

// A memory hierarchy: its mount point, the part of the hierarchy mounted there, and the
// process's cgroup in it.
struct Hierarchy {
  bool v2 = false;
  std::string mount_point;
  std::string mount_root;
  std::string cgroup;
};

// The memory hierarchies this process is in: the cgroup v2 one, and v1's with the memory
// controller.
std::vector<Hierarchy> memory_hierarchies(const std::string& root) {
  std::string cgroups, mounts;
  std::vector<Hierarchy> found;
  if (!read_text(root + "/proc/self/cgroup", &cgroups) ||
      !read_text(root + "/proc/self/mountinfo", &mounts))
    return found;
  std::string v2_path, v1_path;
  bool in_v2 = false, in_v1 = false;
  for (const std::string& line : lines_of(cgroups)) {
    // "0::/path" (v2), "4:memory:/path" or "4:cpu,memory:/path" (v1).
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      v2_path = path;
      in_v2 = true;
    }
    std::string listed = controllers;
    for (char& ch : listed)
      if (ch == ',') ch = ' ';
    for (const std::string& c : words_of(listed))
      if (c == "memory") {
        v1_path = path;
        in_v1 = true;
      }
  }
  for (const std::string& line : lines_of(mounts)) {
    // id parent major:minor root mount-point options [optional fields] - type source super
    const std::vector<std::string> words = words_of(line);
    size_t dash = 0;
    while (dash < words.size() && words[dash] != "-") dash++;
    if (dash < 5 || dash + 1 >= words.size()) continue;
    const std::string& type = words[dash + 1];
    const std::string super = dash + 3 < words.size() ? "," + words[dash + 3] + "," : "";
    Hierarchy h;
    h.mount_root = words[3];
    h.mount_point = words[4];
    if (type == "cgroup2" && in_v2) {
      h.v2 = true;
      h.cgroup = v2_path;
    } else if (type == "cgroup" && in_v1 && super.find(",memory,") != std::string::npos) {
      h.cgroup = v1_path;
    } else {
      continue;
    }
    found.push_back(h);
  }
  return found;
}

struct Level {
  std::string cgroup;
  uint64_t limit = 0;
  uint64_t room = 0;
};

// The tightest level of one hierarchy from the process's cgroup up to the mounted root;
// false when no level has a limit.
bool tightest_level(const std::string& root, const Hierarchy& h, Level* tightest) {
  // The cgroup's path within the part of the hierarchy that is mounted: a container without
  // a cgroup namespace sees the whole path, one with a namespace its own cgroup as "/".
  std::string relative = h.cgroup;
  if (h.mount_root != "/" && relative.compare(0, h.mount_root.size(), h.mount_root) == 0)
    relative = relative.substr(h.mount_root.size());
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  bool found = false;
  for (;;) {
    std::string directory = root;
    directory += h.mount_point;
    directory += relative;
    std::string limit_text, usage_text, stat_text;
    uint64_t limit = 0, usage = 0;
    const bool limited =
        read_text(directory + (h.v2 ? "/memory.max" : "/memory.limit_in_bytes"), &limit_text) &&
        number_of(limit_text, &limit) && limit < kNoLimit &&
        read_text(directory + (h.v2 ? "/memory.current" : "/memory.usage_in_bytes"), &usage_text) &&
        number_of(usage_text, &usage);
    if (limited) {
      read_text(directory + "/memory.stat", &stat_text);
      const uint64_t reclaimable =
          stat_value(stat_text, h.v2 ? "inactive_file" : "total_inactive_file");
      const uint64_t used = usage > reclaimable ? usage - reclaimable : 0;
      const uint64_t room = limit > used ? limit - used : 0;
      if (!found || room < tightest->room) {
        tightest->cgroup =
            h.mount_root == "/" ? (relative.empty() ? "/" : relative) : h.mount_root + relative;
        tightest->limit = limit;
        tightest->room = room;
      }
      found = true;
    }
    if (relative.empty()) return found;
    relative = relative.substr(0, relative.rfind('/'));
  }
}

}  // namespace

bool meminfo_available_bytes(const std::string& text, uint64_t* bytes) {
  static const char kKey[] = "MemAvailable:";
  for (const std::string& line : lines_of(text)) {
    if (line.compare(0, sizeof kKey - 1, kKey) != 0) continue;
    const char* cursor = line.c_str() + sizeof kKey - 1;
    while (*cursor == ' ' || *cursor == '\t') cursor++;
    if (*cursor < '0' || *cursor > '9') return false;
    char* unit = nullptr;
    errno = 0;
    const unsigned long long kilobytes = strtoull(cursor, &unit, 10);
    if (errno != 0 || strcmp(unit, " kB") != 0 || kilobytes > UINT64_MAX / kBytesPerKilobyte)
      return false;
    *bytes = kilobytes * kBytesPerKilobyte;
    return true;
  }
  return false;
}

bool platform_memory_room(const std::string& root, MemoryRoom* room) {
  *room = MemoryRoom{};
  std::string meminfo;
  uint64_t available = 0;
  const std::string meminfo_path = root + "/proc/meminfo";
  const bool has_available =
      read_text(meminfo_path, &meminfo) && meminfo_available_bytes(meminfo, &available);
  if (has_available) {
    room->bytes = available;
    room->source = "MemAvailable in " + meminfo_path;
  }
  bool limited = false;
  Level tightest;
  for (const Hierarchy& h : memory_hierarchies(root)) {
    Level level;
    if (!tightest_level(root, h, &level)) continue;
    if (!limited || level.room < tightest.room) tightest = level;
    limited = true;
  }
  if (limited) {
    room->cgroup_limit = tightest.limit;
    room->cgroup = tightest.cgroup;
    if (!has_available || tightest.room < available) {
      room->bytes = tightest.room;
      room->source = "the limit of memory cgroup " + tightest.cgroup + " (" +
                     megabytes_text(tightest.limit) + ") less its use";
    }
  }
  return has_available || limited;
}
