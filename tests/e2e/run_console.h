// SPDX-License-Identifier: MIT
// The console of a run, for the test helpers that watch Pelorun's runs from another
// process: find the command interpreter (cmd.exe) a launcher process started, attach to its
// console, read the console's text and close its window as its close button does.
#pragma once

#include <windows.h>

#include <string>

// The id of a process named exe_name whose parent is parent_id, or 0.
DWORD find_child_process(DWORD parent_id, const char* exe_name);

// Attaches this process to the console of the cmd.exe that parent_id started, trying for up
// to wait_ms: the interpreter may not be there yet, and a freshly started one may not have
// its console yet. The interpreter's id, or 0. While attached, this process's standard
// streams are that console; detach_console() ends that.
DWORD attach_run_console(DWORD parent_id, DWORD wait_ms);
void detach_console();

// The text of the attached console, rows 0 to the cursor's row, one line of output a line:
// a row filled to its last column was wrapped by the console and goes on in the next row, so
// the two are joined (deep working directories make the prompt longer than a row). Blanks
// at the ends of the lines are removed. first_attribute is the colour of the first cell.
struct ConsoleText {
  std::string text;
  WORD first_attribute = 0;
};
bool read_attached_console(ConsoleText* out);

// Closes the console window of the run that parent_id started (WM_CLOSE, as its close button
// does) and waits up to wait_ms for the interpreter to end. False, with a message on
// standard error naming `who`, when there was no console or the interpreter did not end.
bool close_run_console(DWORD parent_id, DWORD wait_ms, const char* who);
