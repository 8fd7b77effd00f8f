// SPDX-License-Identifier: MIT
// Test program of the results file's append: appends numbered lines through the platform
// layer, as the benchmark appends its record, so that a test can run many writers of both
// kinds (native and Windows under Wine) into one file at once and count what arrived.
//   append_probe FILE WRITER COUNT
// appends COUNT lines {"writer":"WRITER","line":i,"padding":"..."} and exits 0; on a failed
// append it prints the reason and exits 1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: append_probe FILE WRITER COUNT\n");
    return 2;
  }
  const int count = atoi(argv[3]);
  // A line of about the size of a record, so that each append is one sizeable write.
  const std::string padding(800, 'x');
  for (int i = 0; i < count; i++) {
    const std::string line = std::string("{\"writer\":\"") + argv[2] +
                             "\",\"line\":" + std::to_string(i) + ",\"padding\":\"" + padding +
                             "\"}\n";
    char reason[256];
    if (!platform_append_to_file(argv[1], line.data(), line.size(), reason, sizeof reason)) {
      fprintf(stderr, "append_probe: line %d: %s\n", i, reason);
      return 1;
    }
  }
  return 0;
}
