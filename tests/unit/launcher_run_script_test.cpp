// SPDX-License-Identifier: MIT
// Text of the runs: bounded copy, script name, the four script lines and the command lines.
#include "run_script.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "settings.h"

namespace {

TEST(CopyBounded, InsufficientBufferIsTheNegativeWindowsStatus) {
  EXPECT_EQ(static_cast<uint32_t>(COPY_INSUFFICIENT_BUFFER), 0x8007007Au);
  EXPECT_LT(COPY_INSUFFICIENT_BUFFER, 0);
}

struct CopyCase {
  const char* source;
  int capacity;
  int32_t result;
  const char* copied;  // the destination's text afterwards; nullptr: nothing written
};

class CopyBoundedTable : public testing::TestWithParam<CopyCase> {};

TEST_P(CopyBoundedTable, CopiesOrCutsWithinTheCapacity) {
  const CopyCase& c = GetParam();
  char destination[32];
  memset(destination, '#', sizeof destination);
  EXPECT_EQ(CopyBounded(c.source, c.capacity, destination), c.result);
  int capacity = c.capacity < 0 ? 0 : c.capacity;
  if (c.copied != nullptr) {
    EXPECT_STREQ(destination, c.copied);
    EXPECT_EQ(strnlen(destination, capacity), strlen(c.copied));
  }
  for (int i = capacity; i < static_cast<int>(sizeof destination); ++i)
    ASSERT_EQ(destination[i], '#') << "byte " << i << " beyond the capacity was written";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyBoundedTable,
    testing::Values(CopyCase{"abc", 8, 0, "abc"},
                    CopyCase{"abc", 4, 0, "abc"},  // exactly the capacity: text and zero
                    CopyCase{"abc", 3, COPY_INSUFFICIENT_BUFFER, "ab"},  // one byte short
                    CopyCase{"abc", 1, COPY_INSUFFICIENT_BUFFER, ""},
                    CopyCase{"", 1, 0, ""},
                    CopyCase{"abc", 0, COPY_INSUFFICIENT_BUFFER, nullptr},
                    CopyCase{"abc", -1, COPY_INSUFFICIENT_BUFFER, nullptr}),
    [](const testing::TestParamInfo<CopyCase>& info) {
      const CopyCase& c = info.param;
      std::string source = c.source[0] == '\0' ? "empty" : c.source;
      std::string capacity = c.capacity < 0 ? "m" + std::to_string(-c.capacity)
                                            : std::to_string(c.capacity);
      return source + "_into_" + capacity;
    });

// The run's own buffers: a name that fills the field exactly and one a byte longer.
TEST(CopyBounded, FullSizeBuffers) {
  std::string fits(SCRIPT_NAME_SIZE - 1, 'n');
  std::string too_long(SCRIPT_NAME_SIZE, 'n');
  char copy[SCRIPT_NAME_SIZE];
  EXPECT_EQ(CopyBounded(fits.c_str(), SCRIPT_NAME_SIZE, copy), 0);
  EXPECT_EQ(std::string(copy), fits);
  EXPECT_EQ(CopyBounded(too_long.c_str(), SCRIPT_NAME_SIZE, copy), COPY_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(copy), fits);
}

TEST(ScriptName, CarriesTheProcessIdAndNoDirectory) {
  char name[SCRIPT_NAME_SIZE];
  FormatScriptName(2712, name, sizeof name);
  EXPECT_STREQ(name, "tmp_runkorvexmulti_tmp2712.bat");
  // A process id above INT_MAX reads as a signed number.
  FormatScriptName(static_cast<int>(0xFFFFFFFCu), name, sizeof name);
  EXPECT_STREQ(name, "tmp_runkorvexmulti_tmp-4.bat");
  char small[10];
  FormatScriptName(2712, small, sizeof small);
  EXPECT_STREQ(small, "tmp_runko");
}

// The script as the multi-threaded run writes it: the four lines in order, each formatted
// into the line buffer with the binding list built for line 3.
std::string script(int processors, int threads, int stride) {
  char list[BINDING_LIST_SIZE];
  list[0] = '\0';
  BuildBindingList(threads, stride, list, processors);
  std::string text;
  for (int i = 0; i < SCRIPT_LINE_COUNT; ++i) {
    char line[RUN_LINE_SIZE];
    int length = FormatScriptLine(i, threads, list, line, sizeof line);
    EXPECT_EQ(length, static_cast<int>(strlen(line)));
    text.append(line, length);
  }
  return text;
}

TEST(ScriptText, FourLinesEndedByLineFeedsOnly) {
  std::string text = script(4, 4, 2);
  EXPECT_EQ(text,
            "set OMP_NUM_THREADS=4\n"
            "set MP_BIND=yes\n"
            "set MP_BLIST=0,2,0,2\n"
            "korvex5.8_omp-32.exe\n");
  EXPECT_EQ(text.size(), 80u);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(ScriptText, FollowsTheSettings) {
  EXPECT_EQ(script(4, 4, 1),
            "set OMP_NUM_THREADS=4\nset MP_BIND=yes\nset MP_BLIST=0,1,2,3\nkorvex5.8_omp-32.exe\n");
  EXPECT_EQ(script(3, 3, 1),
            "set OMP_NUM_THREADS=3\nset MP_BIND=yes\nset MP_BLIST=0,1,2\nkorvex5.8_omp-32.exe\n");
  EXPECT_EQ(script(8, 8, 2), "set OMP_NUM_THREADS=8\nset MP_BIND=yes\n"
                             "set MP_BLIST=0,2,4,6,0,2,4,6\nkorvex5.8_omp-32.exe\n");
  EXPECT_EQ(script(4, 0, 1),
            "set OMP_NUM_THREADS=0\nset MP_BIND=yes\nset MP_BLIST=\nkorvex5.8_omp-32.exe\n");
}

TEST(ScriptText, LineOutsideTheScriptIsEmpty) {
  char line[16] = "unchanged";
  EXPECT_EQ(FormatScriptLine(4, 4, "0", line, sizeof line), 0);
  EXPECT_STREQ(line, "");
  strcpy(line, "unchanged");
  EXPECT_EQ(FormatScriptLine(-1, 4, "0", line, sizeof line), 0);
  EXPECT_STREQ(line, "");
}

TEST(ScriptText, LineIsCutToItsBuffer) {
  char line[8];
  EXPECT_EQ(FormatScriptLine(1, 4, "0", line, sizeof line), 7);
  EXPECT_STREQ(line, "set MP_");
}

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

struct ScriptNameCase {
  const char* file_name;
  bool is_script;
  uint32_t process_id;
};

class ScriptProcessId : public testing::TestWithParam<ScriptNameCase> {};

TEST_P(ScriptProcessId, TakesOnlyTheNamesTheRunFormats) {
  const ScriptNameCase& c = GetParam();
  uint32_t id = 12345;
  EXPECT_EQ(script_process_id(c.file_name, &id), c.is_script) << c.file_name;
  EXPECT_EQ(id, c.is_script ? c.process_id : 12345u) << c.file_name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, ScriptProcessId,
    testing::Values(ScriptNameCase{"tmp_runkorvexmulti_tmp2712.bat", true, 2712},
                    ScriptNameCase{"tmp_runkorvexmulti_tmp0.bat", true, 0},
                    ScriptNameCase{"tmp_runkorvexmulti_tmp2147483647.bat", true, 2147483647u},
                    // An id above INT_MAX is formatted negative.
                    ScriptNameCase{"tmp_runkorvexmulti_tmp-4.bat", true, 0xFFFFFFFCu},
                    ScriptNameCase{"tmp_runkorvexmulti_tmp-2147483648.bat", true, 0x80000000u},
                    // Names the run never formats.
                    ScriptNameCase{"tmp_runkorvexmulti_tmp4294967292.bat", false, 0},
                    ScriptNameCase{"tmp_runkorvexmulti_tmp2147483648.bat", false, 0},
                    ScriptNameCase{"tmp_runkorvexmulti_tmp99999999999999999999.bat", false, 0},
                    ScriptNameCase{"tmp_runkorvexmulti_tmp012.bat", false, 0},
                    ScriptNameCase{"tmp_runkorvexmulti_tmp-0.bat", false, 0},
                    ScriptNameCase{"tmp_runkorvexmulti_tmp+12.bat", false, 0},
                    ScriptNameCase{"tmp_runkorvexmulti_tmp 12.bat", false, 0},
                    ScriptNameCase{"tmp_runkorvexmulti_tmp.bat", false, 0},
                    ScriptNameCase{"tmp_runkorvexmulti_tmp-.bat", false, 0},
                    ScriptNameCase{"tmp_runkorvexmulti_tmp12.bat.txt", false, 0},
                    ScriptNameCase{"tmp_runkorvexmulti_tmp12.BAT", false, 0},
                    ScriptNameCase{"tmp_runkorvexmulti_tmp12x.bat", false, 0},
                    ScriptNameCase{"xtmp_runkorvexmulti_tmp12.bat", false, 0},
                    ScriptNameCase{"TMP_RUN~1.BAT", false, 0}, ScriptNameCase{"", false, 0}),
    [](const testing::TestParamInfo<ScriptNameCase>& info) {
      std::string name;
      for (const char* p = info.param.file_name; *p != '\0'; ++p)
        name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return std::to_string(info.index) + "_" + name;
    });

}  // namespace
