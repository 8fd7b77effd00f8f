// SPDX-License-Identifier: MIT
// The Linux calls of korvex's own measuring threads (korvex latency and loaded-latency):
// memory mapped on huge pages or kept on small ones, the share of it on huge pages, and the
// processor time and context switches of this process.
#pragma once

#include <cstddef>
#include <string>

// Anonymous memory on a 2 MiB boundary (the size of a huge page), whole huge pages long,
// advised onto huge pages (platform_advise_huge_pages) or kept on small ones
// (MADV_NOHUGEPAGE), so that the translation's cost shows. Its pages come when first
// written, on the node of the thread that writes them. Unmapped when destroyed.
class MappedMemory {
 public:
  MappedMemory() = default;
  MappedMemory(const MappedMemory&) = delete;
  MappedMemory& operator=(const MappedMemory&) = delete;
  MappedMemory(MappedMemory&& other) noexcept;
  MappedMemory& operator=(MappedMemory&& other) noexcept;
  ~MappedMemory();

  // Maps at least bytes (above 0); false with the system's reason in *error. huge_advised()
  // says afterwards whether the system took the advice of huge pages.
  bool map(size_t bytes, bool huge_pages, std::string* error);
  void* data() const { return data_; }
  size_t bytes() const { return bytes_; }
  bool huge_advised() const { return huge_advised_; }

 private:
  void release();
  void* mapping_ = nullptr;  // what mmap gave, before the alignment
  size_t mapping_bytes_ = 0;
  void* data_ = nullptr;
  size_t bytes_ = 0;
  bool huge_advised_ = false;
};

// The share of the memory's first bytes that lies on huge pages now, from the
// AnonHugePages of its mappings in /proc/self/smaps (smaps_root: "/proc/self" but for
// tests); -1 when the system does not say.
double huge_page_share(const void* start, size_t bytes,
                       const std::string& smaps_root = "/proc/self");

// What this process has used so far, all its threads together (getrusage).
struct ProcessUse {
  double cpu_seconds = 0;  // user and system time
  long involuntary_switches = 0;
};
ProcessUse process_use();

// The mode of transparent huge pages, the word in brackets of
// /sys/kernel/mm/transparent_hugepage/enabled ("always", "madvise", "never"); empty when the
// system has no such file.
std::string transparent_huge_pages_mode(const std::string& sysfs_root = "/sys");
