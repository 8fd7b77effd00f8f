// SPDX-License-Identifier: MIT
// The host report's version table, its build and service-pack lines, and the pinning of the
// single-thread build, against the platform's own answers.
#include "host_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#ifndef _WIN32
#include <sys/utsname.h>
#endif

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

OSVERSIONINFOA record(uint32_t major, uint32_t minor, uint32_t build, const char* csd) {
  OSVERSIONINFOA info;
  memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  info.dwMajorVersion = major;
  info.dwMinorVersion = minor;
  info.dwBuildNumber = build;
  info.dwPlatformId = 2;
  snprintf(info.szCSDVersion, sizeof info.szCSDVersion, "%s", csd);
  return info;
}

std::string report_of(const OSVERSIONINFOA& info) {
  CaptureStdout();
  PrintOSVersion(info);
  return GetCapturedStdout();
}

struct VersionCase {
  const char* name;
  uint32_t major, minor, build;
  const char* csd;
  const char* expected;  // the whole report
};

const VersionCase kVersionCases[] = {
    {"NT4", 4, 0, 1381, "Service Pack 6a",
     "Windows NT4 or 95 detected.\nOS Build number 1381\nService Pack Level: Service Pack 6a\n"},
    {"Win98", 4, 10, 0x040A08AE, " A ",
     "Windows 98 detected.\nOS Build number 67766446\nService Pack Level:  A \n"},
    {"WinMe", 4, 90, 3000, "",
     "Windows Me detected.\nOS Build number 3000\nService Pack Level: \n"},
    {"Minor4_9", 4, 9, 1, "",
     "Unknown Minor OS Version (4.9)\nOS Build number 1\nService Pack Level: \n"},
    {"Minor4_1", 4, 1, 2, "x",
     "Unknown Minor OS Version (4.1)\nOS Build number 2\nService Pack Level: x\n"},
    {"Win2000", 5, 0, 2195, "Service Pack 4",
     "Windows 2000 detected.\nOS Build number 2195\nService Pack Level: Service Pack 4\n"},
    {"WinXP", 5, 1, 2600, "Service Pack 3",
     "Windows XP detected.\nOS Build number 2600\nService Pack Level: Service Pack 3\n"},
    {"Server2003", 5, 2, 3790, "Service Pack 2",
     "Windows Server2003 or Server2003 R2 detected.\nOS Build number 3790\n"
     "Service Pack Level: Service Pack 2\n"},
    {"Minor5_3", 5, 3, 0, "",
     "Unknown Minor OS Version (5.3)\nOS Build number 0\nService Pack Level: \n"},
    {"Vista", 6, 0, 6002, "Service Pack 2",
     "Windows Vista or Server2008 detected.\nOS Build number 6002\nService Pack Level: Service "
     "Pack 2\n"},
    {"Win7", 6, 1, 7601, "Service Pack 1",
     "Unknown Minor OS Version (6.1)\nOS Build number 7601\nService Pack Level: Service Pack 1\n"},
    {"Win8", 6, 2, 9200, "",
     "Unknown Minor OS Version (6.2)\nOS Build number 9200\nService Pack Level: \n"},
    {"Win10", 10, 0, 19045, "",
     "OS Major-Minor Version not recognized (10.0)\nOS Build number 19045\nService Pack Level: \n"},
    {"NT351", 3, 51, 1057, "Service Pack 5",
     "OS Major-Minor Version not recognized (3.51)\nOS Build number 1057\n"
     "Service Pack Level: Service Pack 5\n"},
    // What a failed query leaves in the zero-filled record.
    {"Zero", 0, 0, 0, "",
     "OS Major-Minor Version not recognized (0.0)\nOS Build number 0\nService Pack Level: \n"},
    // Major 4 with minor 90 selects a line, 90 alone as major does not.
    {"Major90", 90, 4, 5, "",
     "OS Major-Minor Version not recognized (90.4)\nOS Build number 5\nService Pack Level: \n"},
    // The fields are printed as signed decimals: the upper bits of the build are not masked.
    {"AllBitsSet", 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF, "",
     "OS Major-Minor Version not recognized (-1.-2)\nOS Build number -1\nService Pack Level: \n"},
    {"Major4Negative", 4, 0x80000000, 0x80000000, "",
     "Unknown Minor OS Version (4.-2147483648)\nOS Build number -2147483648\nService Pack Level: "
     "\n"},
};

class VersionTable : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionTable, PrintsTheLineOfTheTableThenBuildAndServicePack) {
  const VersionCase& c = GetParam();
  EXPECT_EQ(report_of(record(c.major, c.minor, c.build, c.csd)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionTable, testing::ValuesIn(kVersionCases),
                         [](const testing::TestParamInfo<VersionCase>& i) { return i.param.name; });

int line_count(const std::string& text) {
  int n = 0;
  for (char ch : text) n += ch == '\n';
  return n;
}

TEST(VersionTable, EveryVersionPairGivesThreeLines) {
  const uint32_t values[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 89, 90, 91, 0x7FFFFFFF, 0xFFFFFFFF};
  for (uint32_t major : values) {
    for (uint32_t minor : values) {
      const std::string out = report_of(record(major, minor, 1, "Service Pack 1"));
      ASSERT_EQ(line_count(out), 3) << major << "." << minor << ":\n" << out;
      ASSERT_EQ(out.back(), '\n');
      EXPECT_NE(out.find("\nOS Build number 1\nService Pack Level: Service Pack 1\n"),
                std::string::npos)
          << out;
    }
  }
}

TEST(ServicePack, AnUnterminatedTextStopsAtTheEndOfItsField) {
  // The record is passed by value and the text is its last field: whatever follows the copy
  // on the stack must not reach the report.
  OSVERSIONINFOA info = record(5, 1, 2600, "");
  memset(info.szCSDVersion, 'x', sizeof info.szCSDVersion);
  const std::string out = report_of(info);
  EXPECT_EQ(out, "Windows XP detected.\nOS Build number 2600\nService Pack Level: " +
                     std::string(128, 'x') + "\n");
}

TEST(ServicePack, TextEndsAtTheFirstNul) {
  OSVERSIONINFOA info = record(6, 0, 6002, "Service Pack 2");
  memcpy(info.szCSDVersion + 15, "garbage", 8);  // after the terminator at 14
  EXPECT_EQ(report_of(info),
            "Windows Vista or Server2008 detected.\nOS Build number 6002\nService Pack Level: "
            "Service Pack 2\n");
}

TEST(ServicePack, A127CharacterTextIsPrintedWhole) {
  OSVERSIONINFOA info = record(5, 2, 3790, "");
  memset(info.szCSDVersion, 'y', 127);
  const std::string out = report_of(info);
  EXPECT_NE(out.find("Service Pack Level: " + std::string(127, 'y') + "\n"), std::string::npos);
}

// The host report of the platform this test runs on.
TEST(HostReport, PrintsThreeLinesFromThePlatformQuery) {
  OSVERSIONINFOA info;
  memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  platform_os_version(&info);
  ASSERT_NE(memchr(info.szCSDVersion, '\0', sizeof info.szCSDVersion), nullptr)
      << "the platform leaves its service-pack text terminated";

  CaptureStdout();
  print_host_report();
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(out, report_of(info));
  EXPECT_EQ(line_count(out), 3);
#ifdef _WIN32
  // Every Windows (and Wine) version this program runs on is at least NT 4.
  EXPECT_GE(info.dwMajorVersion, 4u) << out;
  EXPECT_EQ(info.dwOSVersionInfoSize, sizeof info);
#else
  // A kernel release such as 5.1 or 6.0 must not pass for a Windows version: the numbers
  // stay at zero and the kernel speaks through the text.
  utsname u;
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(info.dwMajorVersion, 0u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwBuildNumber, 0u);
  EXPECT_EQ(out,
            "OS Major-Minor Version not recognized (0.0)\nOS Build number 0\nService Pack Level: " +
                std::string(u.sysname) + " " + u.release + "\n");
#endif
}

std::string hex(uintptr_t mask) {
  char text[32];
  snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(mask));
  return text;
}

// Pins this test's process and asks the system where it may now run.
TEST(Pinning, ReportsTheOldMasksAndLeavesTheProcessOnProcessorZero) {
  uintptr_t before = 0, system = 0;
  platform_process_affinity(&before, &system);
  ASSERT_NE(before, 0u) << "the affinity query works on this platform";
  ASSERT_NE(system, 0u);
  EXPECT_EQ(before & ~system, 0u) << "the process may run only on processors of the system";

  CaptureStdout();
  pin_to_processor_zero();
  const std::string out = GetCapturedStdout();

  uintptr_t after = 0, system_after = 0;
  platform_process_affinity(&after, &system_after);
  platform_set_process_affinity(before);  // leave the test process as it was

  EXPECT_EQ(out, "Old Process Affinity Mask = " + hex(before) + " System Affinity Mask = " +
                     hex(system) + "\nNew Process Affinity Mask = 0x1\n");
  if (system & 1) {
    EXPECT_EQ(after, 1u) << "the system confirms processor 0 alone";
  }
  EXPECT_EQ(system_after, system);
}

}  // namespace
