// SPDX-License-Identifier: MIT
// Host report and processor pinning.
#include "host_report.h"

#include <cstdio>
#include <cstring>

// The major number picks the group and the minor number the name within it. Numbers without a name
// are printed as they are: 6.1 gives "Unknown Minor OS Version (6.1)", and 10.0 reaches the last
// branch as not recognized.
void PrintOSVersion(OSVERSIONINFOA info) {
  const int major = static_cast<int>(info.dwMajorVersion);
  const int minor = static_cast<int>(info.dwMinorVersion);
  if (major == 4) {
    if (minor == 0) printf("Windows NT4 or 95 detected.\n");
    else if (minor == 10) printf("Windows 98 detected.\n");
    else if (minor == 90) printf("Windows Me detected.\n");
    else printf("Unknown Minor OS Version (4.%d)\n", minor);
  } else if (major == 5) {
    if (minor == 0) printf("Windows 2000 detected.\n");
    else if (minor == 1) printf("Windows XP detected.\n");
    else if (minor == 2) printf("Windows Server2003 or Server2003 R2 detected.\n");
    else printf("Unknown Minor OS Version (5.%d)\n", minor);
  } else if (major == 6) {
    if (minor == 0) printf("Windows Vista or Server2008 detected.\n");
    else printf("Unknown Minor OS Version (6.%d)\n", minor);
  } else {
    printf("OS Major-Minor Version not recognized (%d.%d)\n", major, minor);
  }
  printf("OS Build number %d\n", static_cast<int>(info.dwBuildNumber));
  // The text field need not be terminated: never read past its 128 characters.
  const int length = static_cast<int>(strnlen(info.szCSDVersion, sizeof info.szCSDVersion));
  // The precision limits how many characters printf reads, so the text needs no terminator.
  printf("Service Pack Level: %.*s\n", length, info.szCSDVersion);
}

void print_host_report() {
  OSVERSIONINFOA info;
  memset(&info, 0, sizeof info);  // a failed query then prints zeros and an empty text
  // The Windows version query expects the record's size in this field beforehand; setting it ahead
  // of the memset would clear it again.
  info.dwOSVersionInfoSize = sizeof info;
  platform_os_version(&info);
  PrintOSVersion(info);
}

PinnedMasks pin_to_processor_zero() {
  uintptr_t process_mask = 0, system_mask = 0;  // zeros when the query fails
  // Runs before the pinning, so that the old masks are those the process started this function
  // with.
  platform_process_affinity(&process_mask, &system_mask);
  printf("Old Process Affinity Mask = 0x%lx System Affinity Mask = 0x%lx\n",
         static_cast<unsigned long>(process_mask), static_cast<unsigned long>(system_mask));
  // Bit n of an affinity mask stands for processor n, so the value 1 selects processor 0 alone.
  const uintptr_t pin_mask = 1;
  platform_set_process_affinity(pin_mask);
  printf("New Process Affinity Mask = 0x%lx\n", static_cast<unsigned long>(pin_mask));
  // The third mask is the one requested above, not one read back from the system.
  return {process_mask, system_mask, pin_mask};
}
