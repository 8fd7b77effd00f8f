// SPDX-License-Identifier: MIT
// A command's words split as a shell splits them, and nothing more: blanks separate words,
// single quotes keep everything up to the next one, double quotes keep everything but a
// backslash before ", \, $ or `, and a backslash outside quotes keeps the next character.
// No variable, command, glob or tilde is expanded, and nothing runs: the words are given to
// the program as they stand.
#pragma once

#include <string>
#include <vector>

// False, with the reason in *error ("an unclosed ' quote"), for a quote that is not closed or
// a backslash at the end.
bool split_shell_words(const std::string& text, std::vector<std::string>* words,
                       std::string* error);
