// SPDX-License-Identifier: MIT
// Splitting a command's text into its words, the shell's quoting without its expansions.
#include "shell_words.h"

// Walks the text once, building the current word in word and adding it to *words at each blank and
// at the end. Quoted and escaped pieces join whatever touches them, so a'b c'd gives the one word
// ab cd. On false, *words still holds the words finished before the unclosed quote or last
// backslash.
bool split_shell_words(const std::string& text, std::vector<std::string>* words,
                       std::string* error) {
  words->clear();
  std::string word;
  // Kept apart from word, which may be empty: '' sets this and so yields an empty word, while a
  // run of blanks yields none.
  bool in_word = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words->push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      const size_t close = text.find('\'', i + 1);
      if (close == std::string::npos) {
        *error = "an unclosed ' quote";
        return false;
      }
      word += text.substr(i + 1, close - i - 1);
      i = close;
    } else if (c == '"') {
      size_t j = i + 1;
      for (; j < text.size() && text[j] != '"'; ++j) {
        if (text[j] == '\\' && j + 1 < text.size() &&
            std::string("\"\\$`").find(text[j + 1]) != std::string::npos)
          ++j;
        word += text[j];
      }
      if (j >= text.size()) {
        *error = "an unclosed \" quote";
        return false;
      }
      i = j;
    } else if (c == '\\') {
      if (i + 1 >= text.size()) {
        *error = "a backslash at the end";
        return false;
      }
      word += text[++i];
    } else {
      word += c;
    }
  }
  if (in_word) words->push_back(word);
  return true;
}
