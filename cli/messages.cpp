// SPDX-License-Identifier: MIT
// korvex's lines on standard error and the escaping of outside text in them.
#include "messages.h"

#include <cstdio>

namespace {

// The length of the well-formed UTF-8 sequence of two to four bytes at text[at], or 0. The
// second byte's range excludes overlong forms, surrogates and values above U+10FFFF.
size_t utf8_sequence_length(const std::string& text, size_t at) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    unsigned char byte = static_cast<unsigned char>(text[at + i]);
    if (byte < low || byte > high) return 0;
    low = 0x80;
    high = 0xbf;
  }
  return length;
}

void append_hex(std::string* out, unsigned char byte) {
  char escape[5];
  snprintf(escape, sizeof escape, "\\x%02x", byte);
  *out += escape;
}

}  // namespace

void say(const std::string& message) { fprintf(stderr, "korvex: %s\n", message.c_str()); }

std::string escaped_text(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    unsigned char byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x80) {
      size_t length = utf8_sequence_length(text, at);
      // U+0080 to U+009F, the C1 controls, are 0xc2 0x80 to 0xc2 0x9f.
      bool control = length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0;
      if (length == 0 || control) {
        size_t shown = length == 0 ? 1 : length;
        for (size_t i = 0; i < shown; ++i)
          append_hex(&out, static_cast<unsigned char>(text[at + i]));
        at += shown;
      } else {
        out.append(text, at, length);
        at += length;
      }
      continue;
    }
    switch (byte) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) append_hex(&out, byte);
        else out += static_cast<char>(byte);
    }
    ++at;
  }
  return out;
}

std::string shell_command_text(const std::vector<std::string>& words) {
  std::string command;
  for (const std::string& word : words) {
    std::string shown = word;
    if (word.empty() ||
        word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "0123456789/._-=+,:@%") != std::string::npos) {
      shown = "'";
      for (char c : word) shown += c == '\'' ? std::string("'\\''") : std::string(1, c);
      shown += "'";
    }
    command += (command.empty() ? "" : " ") + shown;
  }
  // Backslashes and quotes are the shell's here; anything else escaped_text would change is
  // not for the terminal.
  std::string plain;
  for (char c : command)
    if (c != '\\' && c != '\'') plain += c;
  return escaped_text(plain) == plain ? command : escaped_text(command);
}
