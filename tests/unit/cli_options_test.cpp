// SPDX-License-Identifier: MIT
// How the korvex command's messages show text from the command line and the environment, and
// how it reads the store width.
#include "korvex_options.h"
#include "messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Printable text and well-formed UTF-8 stay as they are; controls, backslash and quote are
// escaped, and every byte outside well-formed UTF-8 is shown as \xNN, one byte at a time,
// so that the bytes after a broken sequence are read afresh.
TEST(CliEscapedText, ShowsNoRawControlOrBrokenByte) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"", ""},
      {"omp64 runs.jsonl", "omp64 runs.jsonl"},
      {"4\n", "4\\n"},
      {"a\tb\rc", "a\\tb\\rc"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"\x01\x7f", "\\x01\\x7f"},
      {"it's \\", "it\\'s \\\\"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // é: two bytes
      {"\xe2\x82\xac 5", "\xe2\x82\xac 5"},        // €: three
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},    // an emoji: four
      {"\xc2\xa0", "\xc2\xa0"},                    // no-break space, printable
      {"\xc2\x9b"
       "31m",
       "\\xc2\\x9b31m"},  // C1 control CSI
      {"\xff", "\\xff"},
      {"\x80x", "\\x80x"},  // a lone continuation byte
      {"a\xc3", "a\\xc3"},  // a sequence cut at the end
      {"\xc3(", "\\xc3("},  // a lead byte without its rest
      {"\xe2\x82", "\\xe2\\x82"},
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong '/'
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},           // overlong again
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},      // U+10FFFF itself
  };
  for (const auto& c : cases) EXPECT_EQ(escaped_text(c.text), c.shown) << c.shown;
}

// --vector takes a width's name exactly (GNU forms of the option included); anything else is
// a usage error that names the widths and the value as given.
TEST(CliOptions, VectorTakesTheNamesOfTheWidths) {
  const struct {
    std::vector<std::string> args;
    bool widest;
    VectorWidth width;
    bool fastest = false;
  } good[] = {{{}, false, VectorWidth::classic},
              {{"--vector", "avx2"}, false, VectorWidth::avx2},
              {{"--vector=avx512"}, false, VectorWidth::avx512},
              {{"--vec", "widest"}, true, VectorWidth::classic},
              {{"--vector", "fastest"}, false, VectorWidth::classic, true},
              {{"--vector=fastest", "--vector", "widest"}, true, VectorWidth::classic},
              {{"--vector", "avx512", "--vector", "classic"}, false, VectorWidth::classic}};
  for (const auto& g : good) {
    std::vector<std::string> words = {"korvex"};
    words.insert(words.end(), g.args.begin(), g.args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    const ParseOutcome outcome = parse_command_line(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(outcome.action, Action::run) << outcome.message;
    EXPECT_EQ(outcome.line.vector.widest, g.widest);
    EXPECT_EQ(outcome.line.vector.fastest, g.fastest);
    if (!g.widest && !g.fastest) {
      EXPECT_EQ(outcome.line.vector.width, g.width);
    }
  }
  std::string bad[] = {"korvex", "--vector", "AVX-512"};
  char* argv[] = {&bad[0][0], &bad[1][0], &bad[2][0]};
  const ParseOutcome outcome = parse_command_line(3, argv);
  EXPECT_EQ(outcome.action, Action::usage_error);
  EXPECT_EQ(outcome.message,
            "--vector must be classic, avx2, avx512, widest or fastest, not 'AVX-512'");
}

// korvex ab: a --vector given outside --a and --b reaches both sides, whatever width it
// names (fastest and widest, which are no width, too), and a side's own --vector wins.
TEST(CliOptions, AbSidesTakeTheSharedVectorUnlessTheirOwn) {
  const struct {
    const char* shared;  // nullptr: none
    const char* a;
    const char* b;
    const char* a_width;
    const char* b_width;
  } cases[] = {
      {"fastest", "-t 1", "-t 2", "fastest", "fastest"},
      {"widest", "", "--vector avx2", "widest", "avx2"},
      {"avx512", "--vector fastest", "", "fastest", "avx512"},
      {nullptr, "--vector fastest", "--vector classic", "fastest", "classic"},
      {"classic", "", "--vector=widest", "classic", "widest"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = {"korvex", "ab", "--a", c.a, "--b", c.b};
    if (c.shared != nullptr) words.insert(words.end(), {"--vector", c.shared});
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    const ParseOutcome outcome = parse_command_line(static_cast<int>(words.size()), argv.data());
    ASSERT_EQ(outcome.action, Action::run) << outcome.message;
    const char* widths[] = {c.a_width, c.b_width};
    for (int side = 0; side < 2; side++) {
      CommandLine side_line;
      std::string message;
      ASSERT_TRUE(side_command_line(outcome.line, side, &side_line, &message)) << message;
      EXPECT_STREQ(vector_request_name(side_line.vector), widths[side])
          << (c.shared ? c.shared : "(none)") << ", side " << side;
    }
  }
}

}  // namespace
