// SPDX-License-Identifier: MIT
// How much memory this process may still take (Linux): what the system has available, and
// what the memory cgroup the process runs in (a container, a systemd slice, a batch job)
// still allows. The native sized build and korvex refuse arrays beyond it.
#pragma once

#include <cstdint>
#include <string>

struct MemoryRoom {
  uint64_t bytes = 0;  // the smaller of the two figures found
  // Where that figure comes from, for messages: "MemAvailable in /proc/meminfo", or "the
  // limit of memory cgroup /batch/job7 (600.0 MB) less its use".
  std::string source;
  // The tightest memory cgroup limit above this process, and its cgroup; 0 and empty when
  // no level of the hierarchy has one.
  uint64_t cgroup_limit = 0;
  std::string cgroup;
};

// Reads MemAvailable (/proc/meminfo) and the memory cgroup of this process
// (/proc/self/cgroup, the hierarchies' mount points in /proc/self/mountinfo): cgroup v2's
// memory.max, memory.current and memory.stat, v1's memory.limit_in_bytes,
// memory.usage_in_bytes and memory.stat, on every level from the process's cgroup up to the
// hierarchy's root. A level's room is its limit less its use, where the use leaves out the
// inactive file cache that the kernel reclaims before it kills. Every path is read under
// root ("" for the system itself, a fixture tree in tests). False when neither MemAvailable
// nor a limit was found: then nothing can be said of the memory.
bool platform_memory_room(const std::string& root, MemoryRoom* room);

// MemAvailable of a /proc/meminfo text ("MemAvailable:   21474836 kB"), in bytes; false when
// the text has no such line.
bool meminfo_available_bytes(const std::string& text, uint64_t* bytes);
