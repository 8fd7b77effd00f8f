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
  char line[RUN_LINE_SIZE];
  int length = FormatMultiThreadedCommandLine("tmp_runkorvexmulti_tmp2712.bat", line, sizeof line);
  EXPECT_STREQ(line, "\"c:\\windows\\system32\\cmd.exe\" /t:1f /k tmp_runkorvexmulti_tmp2712.bat");
  EXPECT_EQ(length, 69);
  EXPECT_EQ(strlen(line), 69u);
}

TEST(CommandLine, MultiThreadedIsCutToItsBuffer) {
  char line[12];
  EXPECT_EQ(FormatMultiThreadedCommandLine("x.bat", line, sizeof line), 44);
  EXPECT_STREQ(line, "\"c:\\windows");
}

TEST(CommandLine, SingleThreadedStartsTheBenchmarkInTheSameConsole) {
  EXPECT_STREQ(SINGLE_THREADED_COMMAND_LINE,
               "\"c:\\windows\\system32\\cmd.exe\" /t:1f /k start /b korvex5.8-32.exe ");
  EXPECT_EQ(strlen(SINGLE_THREADED_COMMAND_LINE), 65u);
  EXPECT_EQ(SINGLE_THREADED_COMMAND_LINE[64], ' ');
}

// The longest name the field holds still gives a command line that fits its buffer.
TEST(CommandLine, LongestScriptNameFitsTheCommandLineBuffer) {
  std::string name(SCRIPT_NAME_SIZE - 1, 'n');
  char line[RUN_LINE_SIZE];
  char command_line[RUN_LINE_SIZE];
  int length = FormatMultiThreadedCommandLine(name.c_str(), line, sizeof line);
  EXPECT_EQ(length, 39 + SCRIPT_NAME_SIZE - 1);
  EXPECT_EQ(CopyBounded(line, RUN_LINE_SIZE, command_line), 0);
  EXPECT_EQ(strlen(command_line), static_cast<size_t>(length));
}

// The longest current directory from which the interpreter finds a program: the directory,
// a backslash, the name and the terminating zero fill its 260 characters.
TEST(RunDirectory, LeavesRoomForTheBackslashAndTheProgramsName) {
  EXPECT_EQ(longest_run_directory(MULTI_THREADED_PROGRAM), 238);
  EXPECT_EQ(longest_run_directory(SINGLE_THREADED_PROGRAM), 242);
  EXPECT_EQ(longest_run_directory(""), INTERPRETER_PATH_SIZE - 2);
}

TEST(RunDirectory, ProgramsAreTheOnesTheRunsName) {
  EXPECT_STREQ(MULTI_THREADED_PROGRAM, "korvex5.8_omp-32.exe");
  EXPECT_STREQ(SINGLE_THREADED_PROGRAM, "korvex5.8-32.exe");
}

}  // namespace
