// The application log: a plain text file the wizard's pages (and the
// command-line front end) write their messages to. Off until Open succeeds.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

class CLogFile {
 public:
  CLogFile() = default;
  ~CLogFile();
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;

  // Closes any open file, then creates or truncates `path`. A failed open is
  // silent: logging simply stays off.
  void Open(const std::string& path);
  // printf-style; writes nothing (and formats nothing) while no file is open.
  // No time stamp, no line end added: messages carry their own.
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Closes the file, so that everything written so far is on disk.
  void Close();
  bool IsOpen() const;
  std::string Path() const;

 private:
  mutable std::recursive_mutex lock;
  std::FILE* file = nullptr;
  std::string path;
};
