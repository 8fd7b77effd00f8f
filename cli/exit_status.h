// SPDX-License-Identifier: MIT
// korvex's exit statuses, all of them: the manual page's EXIT STATUS lists the same.
#pragma once

// A command line that runs nothing: refused (the usage), or help or version that could not
// be written.
constexpr int kUsageStatus = 2;
// The lines, the CSV or the picture could not be written.
constexpr int kOutputStatus = 2;
// A build's record could not be read, or a record could not be written.
constexpr int kRecordStatus = 3;
// A program that could not be started, as shells and env(1) use them: it is there but
// cannot run; it is not there.
constexpr int kCannotRunStatus = 126;
constexpr int kNotFoundStatus = 127;
// 128 + the signal that ended a build's run, or that stopped korvex.
constexpr int kSignalStatusBase = 128;
