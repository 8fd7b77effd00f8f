// SPDX-License-Identifier: MIT
// mmap and madvise for the chase's buffers and the streaming threads' blocks, smaps for their
// huge pages, getrusage for the process's use.
#include "mapped_memory.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/platform.h"  // platform_advise_huge_pages

namespace {

// Maps more anonymous memory than asked, hands out an aligned stretch of it, and reads from the
// kernel how much of a range lies on huge pages. A MappedMemory owns its mapping: map() makes it,
// a move passes it on, and release() gives it back. The free functions keep no state and answer
// -1, zeros or an empty string when the system does not tell.
constexpr size_t kHugePageBytes = size_t{2} << 20;

// Rounds up to a multiple of 2 MiB: 3 MiB becomes 4 MiB, while 2 MiB and 0 stay as they are.
size_t whole_huge_pages(size_t bytes) {
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

}  // namespace

// The members already hold their defaults here, so the release() within the assignment finds
// nothing to unmap.
MappedMemory::MappedMemory(MappedMemory&& other) noexcept { *this = std::move(other); }

MappedMemory& MappedMemory::operator=(MappedMemory&& other) noexcept {
  if (this != &other) {
    release();
    mapping_ = other.mapping_;
    mapping_bytes_ = other.mapping_bytes_;
    data_ = other.data_;
    bytes_ = other.bytes_;
    huge_advised_ = other.huge_advised_;
    // Without this the destructor of other would unmap pages that now belong to this object.
    other.mapping_ = nullptr;
    other.data_ = nullptr;
    other.mapping_bytes_ = other.bytes_ = 0;
  }
  return *this;
}

MappedMemory::~MappedMemory() { release(); }

void MappedMemory::release() {
  // munmap gets the address and length that mmap dealt in, not the aligned data_ and bytes_ within
  // them.
  if (mapping_ != nullptr) munmap(mapping_, mapping_bytes_);
  mapping_ = data_ = nullptr;
  mapping_bytes_ = bytes_ = 0;
}

bool MappedMemory::map(size_t bytes, bool huge_pages, std::string* error) {
  // An earlier mapping goes first, so a failure below leaves the object empty.
  release();
  const size_t length = whole_huge_pages(bytes);
  // One huge page more than asked, so that a 2 MiB boundary lies within the first.
  if (length > SIZE_MAX - kHugePageBytes) {
    *error = strerror(ENOMEM);
    return false;
  }
  const size_t mapped = length + kHugePageBytes;
  void* mapping = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    *error = strerror(errno);
    return false;
  }
  mapping_ = mapping;
  mapping_bytes_ = mapped;
  const uintptr_t address = reinterpret_cast<uintptr_t>(mapping);
  // The next 2 MiB boundary: a mapping at 0x7f0000001000 gives 0x7f0000200000. The bytes skipped
  // are fewer than the extra huge page, so length bytes still fit behind it.
  data_ = reinterpret_cast<void*>((address + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes);
  bytes_ = length;
  if (huge_pages) huge_advised_ = platform_advise_huge_pages(data_, bytes_);
  else madvise(data_, bytes_, MADV_NOHUGEPAGE);  // where THP is "always", too
  return true;
}

double huge_page_share(const void* start, size_t bytes, const std::string& smaps_root) {
  std::ifstream smaps(smaps_root + "/smaps");
  if (!smaps || bytes == 0) return -1;
  const uintptr_t first = reinterpret_cast<uintptr_t>(start);
  const uintptr_t end = first + bytes;
  bool inside = false;
  bool said = false;
  double huge = 0;
  uintptr_t from = 0, to = 0;
  std::string line;
  while (std::getline(smaps, line)) {
    unsigned long long low = 0, high = 0;
    char dash = 0;
    std::istringstream head(line);
    // A mapping's first line: "7f0000000000-7f0000400000 rw-p ...".
    if (head >> std::hex >> low >> dash >> high && dash == '-' && line.find(':') > line.find(' ')) {
      from = static_cast<uintptr_t>(low);
      to = static_cast<uintptr_t>(high);
      // Both ranges exclude their end, so a mapping that merely touches the memory does not count.
      inside = from < end && to > first;
      continue;
    }
    long long kb = 0;
    if (inside && sscanf(line.c_str(), "AnonHugePages: %lld kB", &kb) == 1) {
      // Tells a field of 0 kB, a share of 0, from no field at all, which gives -1.
      said = true;
      // A mapping may reach beyond the memory's ends: count no more than its part of them.
      const double part = static_cast<double>(std::min(to, end) - std::max(from, first));
      // With 6 MiB huge in a mapping of which 4 MiB lie in the memory, 4 MiB are counted.
      huge += std::min(static_cast<double>(kb) * 1024, part);
    }
  }
  return said ? std::min(1.0, huge / static_cast<double>(bytes)) : -1;
}

ProcessUse process_use() {
  ProcessUse use;
  rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return use;
  use.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  use.involuntary_switches = usage.ru_nivcsw;
  return use;
}

std::string transparent_huge_pages_mode(const std::string& sysfs_root) {
  std::ifstream file(sysfs_root + "/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  if (!file || !std::getline(file, text)) return "";
  const size_t open = text.find('['), close = text.find(']');
  // "always [madvise] never" has its brackets at 7 and 15, which gives the 7 characters from 8,
  // "madvise".
  return open != std::string::npos && close > open ? text.substr(open + 1, close - open - 1) : "";
}
