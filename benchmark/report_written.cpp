// SPDX-License-Identifier: MIT
// Whether the report reached standard output: the check at the end of every run that prints one.
#include <cerrno>
#include <cstdio>

#include "platform/platform.h"
#include "report.h"

bool report_written(char* reason, size_t reason_size) {
  errno = 0;
  const bool flushed = fflush(stdout) == 0;
  if (flushed && !ferror(stdout)) return true;
  platform_last_error_text(reason, reason_size);
  return false;
}
