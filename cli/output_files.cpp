// SPDX-License-Identifier: MIT
// Checks of the files korvex writes, made before anything runs.
#include "output_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The path with its directory made absolute and free of links, so that two names of one file
// compare equal before the file exists; the path itself when its directory cannot be found.
std::string resolved(const std::string& path) {
  char* real = realpath(directory_of(path).c_str(), nullptr);
  if (real == nullptr) return path;
  std::string whole = std::string(real) + "/" + path.substr(path.rfind('/') + 1);
  free(real);
  return whole;
}

}  // namespace

std::string unwritable_reason(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return strerror(EISDIR);
    return access(path.c_str(), W_OK) == 0 ? "" : strerror(errno);
  }
  if (errno != ENOENT) return strerror(errno);
  return access(directory_of(path).c_str(), W_OK | X_OK) == 0 ? "" : strerror(errno);
}

std::string records_problem(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode))
    return "it is a FIFO, not a regular file";
  if (stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
    return "it is a socket, not a regular file";
  return unwritable_reason(path);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat first, second;
  if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0)
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  return resolved(a) == resolved(b);
}

namespace {

int g_output_error = 0;

}  // namespace

void show(const std::string& text) {
  errno = 0;
  if ((fputs(text.c_str(), stdout) == EOF || fflush(stdout) != 0) && g_output_error == 0)
    g_output_error = errno != 0 ? errno : EIO;
}

int standard_output_error() { return g_output_error; }

bool write_line(FILE* out, const std::string& line) {
  errno = 0;
  const std::string text = line + "\n";
  if (fwrite(text.data(), 1, text.size(), out) == text.size() && fflush(out) == 0) return true;
  if (errno == 0) errno = EIO;
  return false;
}
