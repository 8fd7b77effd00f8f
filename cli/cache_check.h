// SPDX-License-Identifier: MIT
// Whether a build's arrays lie well beyond the last-level caches of the team's
// processors, read from sysfs: a measurement of main memory needs the three arrays
// together at least four times as large as those caches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How many times the caches' total the three arrays must be.
constexpr int kArraysOverCaches = 4;

// The last-level caches of some processors: each cache once, however many of the
// processors share it.
struct LastLevelCaches {
  int level = 0;  // the highest cache level of the processors
  int count = 0;  // distinct caches at that level
  uint64_t total_bytes = 0;
};

// A sysfs cache size ("32768K", "1M", "512") in bytes; 0 when it is not one.
uint64_t cache_size_bytes(const std::string& text);

// Reads <sysfs_root>/devices/system/cpu/cpuN/cache/index*/{level,size,shared_cpu_list,type}
// for each processor N (sysfs_root is "/sys" but for tests). A processor's last-level
// cache is its data or unified cache of the highest level; caches of the same level, type
// and processors sharing them are one. False when no processor has a cache entry.
bool read_last_level_caches(const std::string& sysfs_root, const std::vector<int>& processors,
                            LastLevelCaches* caches);

// The caches of one level of some processors (data and unified caches, not instruction
// caches): each cache once, however many of the processors share it.
struct CacheLevel {
  int level = 0;
  int count = 0;             // distinct caches of the level
  uint64_t each_bytes = 0;   // the size of one of them, when they all have the same; else 0
  uint64_t total_bytes = 0;  // all of them together
};

// Every cache level of the processors, lowest first, read as read_last_level_caches reads
// them. False when no processor has a cache entry.
bool read_cache_levels(const std::string& sysfs_root, const std::vector<int>& processors,
                       std::vector<CacheLevel>* levels);

// The point of a curve against size (points: the sizes, ascending) that lies well inside each
// cache level (level_bytes: the levels' sizes as the points see them, lowest level first),
// and the one beyond them all: for each level, the point nearest, on a logarithmic scale, to
// the middle between the level below (for the first level: the smallest point, which may
// be that point) and the level itself, strictly below the level and above the level below;
// beyond the levels, the largest point when it is at least kArraysOverCaches times the last
// level (none without levels). level_bytes.size() + 1 indices into points, -1 where no point lies
// there.
std::vector<int> points_inside_levels(const std::vector<uint64_t>& level_bytes,
                                      const std::vector<uint64_t>& points);

// The warning for standard error when the build's three arrays (array_bytes together) are
// less than kArraysOverCaches times the caches, naming both sizes and the remedy: the
// 64-bit build's arrays (larger_bytes; 0 for none to offer) where they are large enough
// and the build is not that one, else --array-size with the arrays needed (where it can
// make them). Empty when the arrays are large enough.
std::string cache_warning(const std::string& program, uint64_t array_bytes, uint64_t larger_bytes,
                          const LastLevelCaches& caches);
