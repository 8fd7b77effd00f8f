// SPDX-License-Identifier: MIT
// The run script: its name, the names taken for scripts, its lines and its whole text.
#include "run_script.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

// A process id of 2712 lands as decimal digits between a fixed prefix and ".bat". The name carries
// no path, so it resolves against whatever directory the run works from.
TEST(ScriptName, CarriesTheProcessIdAndNoDirectory) {
  char name[kScriptNameSize];
  format_script_name(2712, name, sizeof name);
  EXPECT_STREQ(name, "tmp_runkorvexmulti_tmp2712.bat");
  // A process id above INT_MAX reads as a signed number.
  format_script_name(static_cast<int>(0xFFFFFFFCu), name, sizeof name);
  EXPECT_STREQ(name, "tmp_runkorvexmulti_tmp-4.bat");
  // Ten bytes hold nine characters and the terminating zero, so the name stops after "tmp_runko".
  char small[10];
  format_script_name(2712, small, sizeof small);
  EXPECT_STREQ(small, "tmp_runko");
}

// The script as the multi-threaded run writes it.
std::string script(int processors, int threads, int stride) {
  // The argument order changes here: the tests name processors first, as the binding list tests
  // do, while run_script_text takes threads, stride, processors.
  return run_script_text(threads, stride, processors);
}

// Stride 2 on 4 processors wraps after two entries: 0, 2, 4 mod 4 = 0, 6 mod 4 = 2.
TEST(ScriptText, FourLinesEndedByLineFeedsOnly) {
  std::string text = script(4, 4, 2);
  EXPECT_EQ(text,
            "set OMP_NUM_THREADS=4\n"
            "set MP_BIND=yes\n"
            "set MP_BLIST=0,2,0,2\n"
            "korvex5.8_omp-32.exe\n");
  // The four lines with their line feeds are 22 + 16 + 21 + 21 bytes.
  EXPECT_EQ(text.size(), 80u);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(ScriptText, FollowsTheSettings) {
  EXPECT_EQ(script(4, 4, 1),
            "set OMP_NUM_THREADS=4\nset MP_BIND=yes\nset MP_BLIST=0,1,2,3\nkorvex5.8_omp-32.exe\n");
  EXPECT_EQ(script(3, 3, 1),
            "set OMP_NUM_THREADS=3\nset MP_BIND=yes\nset MP_BLIST=0,1,2\nkorvex5.8_omp-32.exe\n");
  EXPECT_EQ(script(8, 8, 2),
            "set OMP_NUM_THREADS=8\nset MP_BIND=yes\n"
            "set MP_BLIST=0,2,4,6,0,2,4,6\nkorvex5.8_omp-32.exe\n");
  // A team of zero still gives all four lines; the list after "MP_BLIST=" is just empty.
  EXPECT_EQ(script(4, 0, 1),
            "set OMP_NUM_THREADS=0\nset MP_BIND=yes\nset MP_BLIST=\nkorvex5.8_omp-32.exe\n");
}

// Lines are numbered 0 to 3, so 4 and -1 are the nearest indices outside. The preset text shows
// that the call empties the buffer itself instead of leaving old text in it.
TEST(ScriptText, LineOutsideTheScriptIsEmpty) {
  char line[16] = "unchanged";
  EXPECT_EQ(format_script_line(4, 4, "0", line, sizeof line), 0);
  EXPECT_STREQ(line, "");
  // The first call emptied the buffer; without new text the second check would pass even if
  // nothing were written.
  strcpy(line, "unchanged");
  EXPECT_EQ(format_script_line(-1, 4, "0", line, sizeof line), 0);
  EXPECT_STREQ(line, "");
}

// The result is the 7 characters stored, not the 16 of the whole line.
// format_multi_threaded_command_line differs: it returns the uncut length.
TEST(ScriptText, LineIsCutToItsBuffer) {
  char line[8];
  EXPECT_EQ(format_script_line(1, 4, "0", line, sizeof line), 7);
  EXPECT_STREQ(line, "set MP_");
}

// process_id counts only where is_script is true; the refused rows carry 0 as a filler.
struct ScriptNameCase {
  const char* file_name;
  bool is_script;
  uint32_t process_id;
};

class ScriptProcessId : public testing::TestWithParam<ScriptNameCase> {};

TEST_P(ScriptProcessId, TakesOnlyTheNamesTheRunFormats) {
  const ScriptNameCase& c = GetParam();
  // No row of the table has the id 12345, so any write to id on a refused name shows up below.
  uint32_t id = 12345;
  EXPECT_EQ(script_process_id(c.file_name, &id), c.is_script) << c.file_name;
  EXPECT_EQ(id, c.is_script ? c.process_id : 12345u) << c.file_name;
}

// A name is accepted when its number is spelled just as a signed 32-bit id prints. 0xFFFFFFFC must
// read "-4", so "4294967292" is refused although it is the same id; leading zeros, a plus sign and
// "-0" are refused too.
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
      // GoogleTest allows only letters, digits and underscores here. The cast keeps a negative
      // char out of isalnum, where it would be undefined.
      for (const char* p = info.param.file_name; *p != '\0'; ++p)
        name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      // The index keeps names unique: "tmp+12.bat" and "tmp 12.bat" both turn into "tmp_12_bat".
      // It also gives the empty file name a usable test name.
      return std::to_string(info.index) + "_" + name;
    });

}  // namespace
