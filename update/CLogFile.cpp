// The application log. One lock serialises Open and every Print as a whole,
// so messages of different writers never interleave inside one call.
#include "update/CLogFile.h"

#include <cstdarg>

CLogFile::~CLogFile() {
  Close();
}

void CLogFile::Open(const std::string& newPath) {
  std::lock_guard<std::recursive_mutex> hold(lock);
  if (file != nullptr) {
    std::fclose(file);
    file = nullptr;
  }
  path = newPath;
  // "w+": created when missing, truncated when present. "x" is not wanted:
  // an existing log is reused, as every run starts a fresh one.
  file = std::fopen(path.c_str(), "w+");
}

void CLogFile::Print(const char* format, ...) {
  std::lock_guard<std::recursive_mutex> hold(lock);
  if (file == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(file, format, arguments);
  va_end(arguments);
}

void CLogFile::Close() {
  std::lock_guard<std::recursive_mutex> hold(lock);
  if (file != nullptr) {
    std::fclose(file);
    file = nullptr;
  }
}

bool CLogFile::IsOpen() const {
  std::lock_guard<std::recursive_mutex> hold(lock);
  return file != nullptr;
}

std::string CLogFile::Path() const {
  std::lock_guard<std::recursive_mutex> hold(lock);
  return path;
}
