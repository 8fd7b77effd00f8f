// SPDX-License-Identifier: MIT
// Replays fuzz inputs through a target's entry point without libFuzzer: each argument is one
// input file. The normal test run uses it on the corpus kept in the repository, with any
// compiler and under the sanitizer build; a broken property aborts the run.
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s input-file...\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; i++) {
    FILE* f = fopen(argv[i], "rb");
    if (f == nullptr) {
      fprintf(stderr, "cannot open %s\n", argv[i]);
      return 2;
    }
    std::vector<uint8_t> data;
    for (int ch; (ch = fgetc(f)) != EOF;) data.push_back(static_cast<uint8_t>(ch));
    fclose(f);
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  printf("%d inputs replayed\n", argc - 1);
  return 0;
}
