// SPDX-License-Identifier: MIT
// The two number forms, the binding list, the affinity mask, the numbering within given
// processors, and the variable names: the team's own and the run time's.
#include "team_env.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Test names from a case's own label: letters, digits and underscores only.
template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
  // Edits a copy, so the label in the case stays as written. GoogleTest needs distinct names
  // within a suite, so labels must still differ after the replacement: "a-b" and "a b" would both
  // become "a_b".
  std::string name = info.param.label;
  // The cast matters because isalnum is undefined for a negative value other than EOF, and plain
  // char may be signed.
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// There is no separate failure flag: text without a number expects 0, the same as the text "0".
struct IntegerCase {
  const char* label;
  const char* text;
  int value;
};

class IntegerForm : public testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerForm, Reads) {
  EXPECT_EQ(read_integer(GetParam().text), GetParam().value) << "\"" << GetParam().text << "\"";
}

// Only decimal digits count here: "010" is 10, and "0x10" is 0 because reading stops at the x. The
// list numbers below read the same two texts as 8 and 16, so the two readers can't be swapped.
// Values out of range stop at the nearest limit instead of wrapping: 2147483648 gives INT_MAX.
INSTANTIATE_TEST_SUITE_P(
    Team, IntegerForm,
    testing::Values(
        IntegerCase{"plain", "4", 4}, IntegerCase{"zero", "0", 0},
        IntegerCase{"negative", "-2", -2}, IntegerCase{"plus", "+7", 7},
        IntegerCase{"leading_blanks", " \t\n\v\f\r12", 12}, IntegerCase{"stops_at_letter", "4x", 4},
        IntegerCase{"letter_first", "x4", 0}, IntegerCase{"letters", "abc", 0},
        IntegerCase{"empty", "", 0}, IntegerCase{"sign_only", "-", 0},
        IntegerCase{"two_signs", "+-3", 0}, IntegerCase{"blank_after_sign", "- 3", 0},
        IntegerCase{"trailing_blank", "64 ", 64}, IntegerCase{"stops_at_comma", "8,4", 8},
        IntegerCase{"stops_at_point", "2.9", 2}, IntegerCase{"no_hex", "0x10", 0},
        IntegerCase{"leading_zeros", "010", 10}, IntegerCase{"int_max", "2147483647", INT_MAX},
        IntegerCase{"int_min", "-2147483648", INT_MIN},
        IntegerCase{"above_int_max", "2147483648", INT_MAX},
        IntegerCase{"below_int_min", "-2147483649", INT_MIN},
        IntegerCase{"huge", "99999999999999999999999999999x", INT_MAX},
        IntegerCase{"huge_negative", "-99999999999999999999999999999", INT_MIN}),
    case_name<IntegerCase>);

// When read is false, value is ignored and consumed is 0: a failed read must leave the cursor at
// the start, even before blanks it has looked past, as in " ,2".
struct ListNumberCase {
  const char* label;
  const char* text;
  bool read;
  int32_t value;
  int consumed;  // characters the number takes, leading white space included
};

class ListNumberForm : public testing::TestWithParam<ListNumberCase> {};

TEST_P(ListNumberForm, Reads) {
  const ListNumberCase& c = GetParam();
  const char* cursor = c.text;
  // No case expects -12345, so finding it afterwards proves that a failed read left the output
  // alone.
  int32_t value = -12345;
  EXPECT_EQ(read_list_number(&cursor, &value), c.read) << "\"" << c.text << "\"";
  EXPECT_EQ(cursor - c.text, c.consumed) << "\"" << c.text << "\"";
  EXPECT_EQ(value, c.read ? c.value : -12345) << "\"" << c.text << "\"";
}

// A leading 0 selects octal, so "08" yields 0 and takes one character, leaving the cursor on the
// 8. In "0x" and "0xg" only the 0 is taken, as no hex digit follows. Numbers out of range are
// clamped but still consumed whole: 4294967296 takes all 10 characters and gives INT32_MAX, where
// a plain 32-bit wrap would give 0.
INSTANTIATE_TEST_SUITE_P(
    Team, ListNumberForm,
    testing::Values(
        ListNumberCase{"decimal", "6,", true, 6, 1}, ListNumberCase{"zero", "0", true, 0, 1},
        ListNumberCase{"octal", "010", true, 8, 3},
        ListNumberCase{"octal_stops_at_8", "08", true, 0, 1},
        ListNumberCase{"octal_17", "017x", true, 15, 3}, ListNumberCase{"hex", "0x10", true, 16, 4},
        ListNumberCase{"hex_upper", "0XfF,", true, 255, 4},
        ListNumberCase{"hex_without_digits", "0x", true, 0, 1},
        ListNumberCase{"hex_then_letter", "0xg", true, 0, 1},
        ListNumberCase{"negative", "-1", true, -1, 2}, ListNumberCase{"plus", "+3", true, 3, 2},
        ListNumberCase{"negative_hex", "-0x20", true, -32, 5},
        ListNumberCase{"leading_blanks", "  12 ", true, 12, 4},
        ListNumberCase{"int32_max", "2147483647", true, INT32_MAX, 10},
        ListNumberCase{"above_int32", "4294967296", true, INT32_MAX, 10},
        ListNumberCase{"huge_hex", "0xffffffffffffffffffff,", true, INT32_MAX, 22},
        ListNumberCase{"below_int32", "-2147483649", true, INT32_MIN, 11},
        ListNumberCase{"empty", "", false, 0, 0}, ListNumberCase{"comma", ",1", false, 0, 0},
        ListNumberCase{"letter", "a", false, 0, 0}, ListNumberCase{"sign_only", "-,", false, 0, 0},
        ListNumberCase{"blanks_only", "   ", false, 0, 0},
        ListNumberCase{"blank_then_comma", " ,2", false, 0, 0}),
    case_name<ListNumberCase>);

struct ListCase {
  const char* label;
  const char* text;
  bool valid;
  std::vector<int32_t> entries;  // the leading entries; every later one must still be 7
};

class BindingList : public testing::TestWithParam<ListCase> {};

TEST_P(BindingList, Reads) {
  const ListCase& c = GetParam();
  // One guard entry on each side: nothing may be written outside the 64 entries.
  int32_t storage[MAX_TEAM_SIZE + 2];
  // The filler is 7 and not 0 because an empty place between commas is stored as 0; with 7 an
  // untouched entry can be told from a written one.
  for (int32_t& entry : storage) entry = 7;
  // With this shift storage[0] is list[-1] and storage[MAX_TEAM_SIZE + 1] is list[MAX_TEAM_SIZE],
  // the two nearest places an overrun would hit.
  int32_t* list = storage + 1;
  EXPECT_EQ(read_binding_list(c.text, list), c.valid) << "\"" << c.text << "\"";
  // The guards are checked before the early return, so rejected lists must keep within bounds too.
  EXPECT_EQ(storage[0], 7);
  EXPECT_EQ(storage[MAX_TEAM_SIZE + 1], 7);
  // What a rejected list leaves in the entries is not pinned down, so callers get no promise about
  // it from this test.
  if (!c.valid) return;
  for (int i = 0; i < MAX_TEAM_SIZE; i++) {
    int32_t expected = i < static_cast<int>(c.entries.size()) ? c.entries[i] : 7;
    EXPECT_EQ(list[i], expected) << "entry " << i << " of \"" << c.text << "\"";
  }
}

// 65 numbers 100, 101, ... 164, each followed by a comma, then tail: the 65th is dropped.
const char* long_list(const char* tail) {
  // The cases keep only a pointer, so the text has to outlive this call, hence static. The table
  // holds two such texts at once, one with an empty tail and one without, and each needs its own
  // string; a second, different non-empty tail would overwrite the first.
  static std::string texts[2];
  std::string& text = texts[tail[0] == '\0' ? 0 : 1];
  text.clear();
  for (int i = 0; i <= MAX_TEAM_SIZE; i++) text += std::to_string(100 + i) + ",";
  text += tail;
  return text.c_str();
}

// For the long list, counting(100, 64) gives 100 to 163, so 164 must be missing from the result.
std::vector<int32_t> counting(int32_t first, int n) {
  std::vector<int32_t> v;
  for (int i = 0; i < n; i++) v.push_back(first + i);
  return v;
}

// A comma with nothing before it stores 0, but a comma at the end opens no further entry: ",,"
// gives two zeros, not three, and "5," gives just 5. A blank can separate numbers by itself, yet a
// blank followed by a comma is refused. Text beyond the 64th entry is still checked, so a stray
// letter there rejects the whole list.
INSTANTIATE_TEST_SUITE_P(
    Team, BindingList,
    testing::Values(
        ListCase{"even", "0,2,4,6", true, {0, 2, 4, 6}},
        ListCase{"blank_after_comma", "0, 2, 4", true, {0, 2, 4}},
        ListCase{"blank_separates", "1 3", true, {1, 3}},
        ListCase{"tab_separates", "1\t3", true, {1, 3}},
        ListCase{"trailing_comma", "5,", true, {5}}, ListCase{"leading_comma", ",5", true, {0, 5}},
        ListCase{"two_commas", "1,,2", true, {1, 0, 2}},
        ListCase{"only_commas", ",,", true, {0, 0}},
        ListCase{"octal_and_hex", "010,0x10", true, {8, 16}},
        ListCase{"octal_then_decimal", "08", true, {0, 8}},
        ListCase{"negative", "-1,3", true, {-1, 3}}, ListCase{"empty", "", true, {}},
        ListCase{"blank_alone", " ", true, {}}, ListCase{"trailing_blanks", "3,4 \t", true, {3, 4}},
        ListCase{"blanks_after_comma_at_end", "3, ", true, {3}},
        ListCase{"sixty_five_entries", long_list(""), true, counting(100, 64)},
        ListCase{"letter", "0,a", false, {}}, ListCase{"letter_after_number", "2x", false, {}},
        ListCase{"hex_without_digits", "0x", false, {}}, ListCase{"sign_alone", "1,-", false, {}},
        ListCase{"blank_before_comma", "0 ,2", false, {}},
        ListCase{"blank_then_comma_at_start", " ,2", false, {}},
        ListCase{"semicolon", "0;1", false, {}}, ListCase{"letter_after_blanks", "1  z", false, {}},
        ListCase{"bad_entry_after_64th", long_list("q"), false, {}}),
    case_name<ListCase>);

TEST(BindingList, LongValidListWritesNoMoreThan64Entries) {
  std::string text;
  for (int i = 0; i < 5000; i++) text += "1,";
  int32_t storage[MAX_TEAM_SIZE + 1];
  // Only the slot just past the end needs a starting value; the final check on the last real entry
  // shows that the list was filled right up to it.
  storage[MAX_TEAM_SIZE] = -9;
  EXPECT_TRUE(read_binding_list(text.c_str(), storage));
  EXPECT_EQ(storage[MAX_TEAM_SIZE], -9);
  EXPECT_EQ(storage[MAX_TEAM_SIZE - 1], 1);
}

// Processor n maps to bit n, so 6 gives 1 << 6 = 0x40. Shifting a 32-bit value by 32 or more, or
// by a negative count, is undefined in C++, so the zeros expected outside 0 to 31 cannot be left
// to the shift.
TEST(AffinityMask, OneBitForProcessorsZeroTo31) {
  EXPECT_EQ(affinity_mask(0), 0x1u);
  EXPECT_EQ(affinity_mask(2), 0x4u);
  EXPECT_EQ(affinity_mask(4), 0x10u);
  EXPECT_EQ(affinity_mask(6), 0x40u);
  EXPECT_EQ(affinity_mask(31), 0x80000000u);
  EXPECT_EQ(affinity_mask(32), 0u);
  EXPECT_EQ(affinity_mask(63), 0u);
  EXPECT_EQ(affinity_mask(-1), 0u);
  EXPECT_EQ(affinity_mask(INT32_MIN), 0u);
  EXPECT_EQ(affinity_mask(INT32_MAX), 0u);
}

// Numbers that count a rank's processors, as the fleet gives them to the team.
TEST(NumberedProcessor, TheNthOfTheGivenProcessors) {
  // The processors have gaps, so a position cannot pass for a processor number: 3 is in the list,
  // but as a position it lies past the end and gives -1.
  const std::vector<int> rank = {3, 5, 9};
  EXPECT_EQ(numbered_processor(rank, 0), 3);
  EXPECT_EQ(numbered_processor(rank, 2), 9);
  EXPECT_EQ(numbered_processor(rank, 3), -1);
  EXPECT_EQ(numbered_processor(rank, -1), -1);
  EXPECT_EQ(numbered_processor({}, 0), -1);
}

// Each field holds its own variable, asked for once, and an absent one stays absent: the
// names that the team's start-up and the bench reference share.
TEST(TeamVariables, EachFieldHoldsItsOwnVariable) {
  // Being static, the vector can be used in the lambda without a capture, and a lambda without
  // captures converts to a plain function pointer.
  static std::vector<std::string> asked;
  const TeamEnv env = team_env_of([](const char* name) -> const char* {
    asked.push_back(name);
    // Each variable's value is its own name, so a field filled from the wrong variable shows which
    // one it got. NCPUS alone is absent; the exact comparison keeps NCPUS_MAX present.
    return strcmp(name, "NCPUS") == 0 ? nullptr : name;
  });
  EXPECT_STREQ(env.mp_warn, "MP_WARN");
  EXPECT_STREQ(env.ncpus_max, "NCPUS_MAX");
  EXPECT_STREQ(env.omp_num_threads, "OMP_NUM_THREADS");
  EXPECT_EQ(env.ncpus, nullptr);
  EXPECT_STREQ(env.number_of_processors, "NUMBER_OF_PROCESSORS");
  EXPECT_STREQ(env.mp_bind, "MP_BIND");
  EXPECT_STREQ(env.mp_blist, "MP_BLIST");
  // Seven fields and seven requests: a variable asked for twice would raise the count even if the
  // fields came out right.
  EXPECT_EQ(asked.size(), 7u);
}

struct NameCase {
  const char* label;
  const char* entry;
  const char* name;  // nullptr: not a run time variable
};

class RunTimeVariable : public testing::TestWithParam<NameCase> {};

TEST_P(RunTimeVariable, RecognisesTheRunTimesNames) {
  // The size decides the "too_long" case: its name has 30 characters, which do not fit in 24 with
  // the terminating null, and the expected answer is false, not a shortened name.
  char name[24];
  // Gives the buffer a known string, so a true result without a written name fails the comparison
  // instead of reading indeterminate characters.
  strcpy(name, "unchanged");
  bool found = run_time_variable_name(GetParam().entry, name, sizeof name);
  EXPECT_EQ(found, GetParam().name != nullptr) << GetParam().entry;
  if (found) {
    EXPECT_STREQ(name, GetParam().name);
  }
}

// The prefix must stand at the very start and include its underscore, which rules out "XOMP_NUM"
// and "OMPX". Lower case is recognised and copied as it stands. Windows keeps per-drive
// directories in entries that begin with an equals sign, so the name before the first one is empty
// there.
INSTANTIATE_TEST_SUITE_P(
    Team, RunTimeVariable,
    testing::Values(NameCase{"omp", "OMP_NUM_THREADS=4", "OMP_NUM_THREADS"},
                    NameCase{"gomp", "GOMP_CPU_AFFINITY=0-3", "GOMP_CPU_AFFINITY"},
                    NameCase{"acc", "ACC_PROFLIB=x", "ACC_PROFLIB"},
                    NameCase{"lower_case", "omp_places=cores", "omp_places"},
                    NameCase{"empty_value", "OMP_DYNAMIC=", "OMP_DYNAMIC"},
                    NameCase{"prefix_only", "OMP_=1", "OMP_"},
                    NameCase{"too_long", "OMP_TEAMS_THREAD_LIMIT_DEV_ALL=1", nullptr},
                    NameCase{"ncpus", "NCPUS=8", nullptr},
                    NameCase{"mp_bind", "MP_BIND=yes", nullptr},
                    NameCase{"no_underscore", "OMPX=1", nullptr},
                    NameCase{"inside", "XOMP_NUM=1", nullptr},
                    NameCase{"windows_drive", "=C:=C:\\", nullptr},
                    NameCase{"number_of_processors", "NUMBER_OF_PROCESSORS=4", nullptr}),
    case_name<NameCase>);

}  // namespace
