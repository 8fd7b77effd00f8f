// SPDX-License-Identifier: MIT
// What korvex says on standard error: every line of its own starts with "korvex: ", added
// here once, and text from the command line or the environment appears escaped.
#pragma once

#include <string>
#include <vector>

// Writes "korvex: ", the message and a line end on standard error. A message is built
// without the prefix (the refusals of the plans, the warnings, the reasons), so that it is
// written exactly once, wherever the line comes from.
void say(const std::string& message);

// Text from the command line or the environment as a message shows it: printable ASCII and
// well-formed UTF-8 of printable characters as they are; a backslash and a single quote
// after a backslash; a line feed, tab and carriage return as \n, \t and \r; every other
// control character (C0, DEL, C1) and every byte that is not part of well-formed UTF-8 as
// \xNN. So no raw control byte or broken character reaches the terminal, and the messages'
// single quotes stay unambiguous.
std::string escaped_text(const std::string& text);

// A command line for a message that the user can paste into a shell: each word in single
// quotes where it needs them. It is shown as it is unless a word holds a control character or
// a byte that is not well-formed UTF-8; then escaped_text shows the whole, as for any outside
// text.
std::string shell_command_text(const std::vector<std::string>& words);
