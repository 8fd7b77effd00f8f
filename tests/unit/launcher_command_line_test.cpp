// SPDX-License-Identifier: MIT
// The interpreter's command lines, and the longest directory it works from.
#include "command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bounded_copy.h"
#include "run_script.h"

namespace {

TEST(CommandLine, MultiThreadedRunsTheScript) {
  char line[kRunLineSize];
  int length =
      format_multi_threaded_command_line("tmp_runkorvexmulti_tmp2712.bat", line, sizeof line);
  EXPECT_STREQ(line, "\"c:\\windows\\system32\\cmd.exe\" /t:1f /k tmp_runkorvexmulti_tmp2712.bat");
  EXPECT_EQ(length, 69);
  EXPECT_EQ(strlen(line), 69u);
}

TEST(CommandLine, MultiThreadedIsCutToItsBuffer) {
  char line[12];
  EXPECT_EQ(format_multi_threaded_command_line("x.bat", line, sizeof line), 44);
  EXPECT_STREQ(line, "\"c:\\windows");
}

TEST(CommandLine, SingleThreadedStartsTheBenchmarkInTheSameConsole) {
  EXPECT_STREQ(kSingleThreadedCommandLine,
               "\"c:\\windows\\system32\\cmd.exe\" /t:1f /k start /b korvex5.8-32.exe ");
  EXPECT_EQ(strlen(kSingleThreadedCommandLine), 65u);
  EXPECT_EQ(kSingleThreadedCommandLine[64], ' ');
}

// The longest name the field holds still gives a command line that fits its buffer.
TEST(CommandLine, LongestScriptNameFitsTheCommandLineBuffer) {
  std::string name(kScriptNameSize - 1, 'n');
  char line[kRunLineSize];
  char command_line[kRunLineSize];
  int length = format_multi_threaded_command_line(name.c_str(), line, sizeof line);
  EXPECT_EQ(length, 39 + kScriptNameSize - 1);
  EXPECT_EQ(CopyBounded(line, kRunLineSize, command_line), 0);
  EXPECT_EQ(strlen(command_line), static_cast<size_t>(length));
}

// The longest current directory from which the interpreter finds a program: the directory,
// a backslash, the name and the terminating zero fill its 260 characters.
TEST(RunDirectory, LeavesRoomForTheBackslashAndTheProgramsName) {
  EXPECT_EQ(longest_run_directory(kMultiThreadedProgram), 238);
  EXPECT_EQ(longest_run_directory(kSingleThreadedProgram), 242);
  EXPECT_EQ(longest_run_directory(""), kInterpreterPathSize - 2);
}

TEST(RunDirectory, ProgramsAreTheOnesTheRunsName) {
  EXPECT_STREQ(kMultiThreadedProgram, "korvex5.8_omp-32.exe");
  EXPECT_STREQ(kSingleThreadedProgram, "korvex5.8-32.exe");
}

}  // namespace
