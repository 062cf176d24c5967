// What the interoperability tests share: the skip for machines that lack the virtual
// network or one of the independent tools, a private directory, and line helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ToolProcess.h"
#include "tests/support/CamNet.h"

namespace interop {

using namespace std::chrono_literals;

// Empty when the test can run here, else why not.
inline std::string Unavailable(const std::vector<std::string>& tools) {
  if (auto why = CamNet::Unavailable(); !why.empty()) return why;
  for (const std::string& tool : tools)
    if (!ToolProcess::OnPath(tool))
      return tool + " is not installed (scripts/setup-deps.sh installs it)";
  return "";
}

#define INTEROP_NEEDS(...)                                                                \
  do {                                                                                    \
    if (auto why = ::interop::Unavailable({__VA_ARGS__}); !why.empty()) GTEST_SKIP() << why; \
  } while (0)

// A fresh directory under /tmp for one test's files.
inline std::string MakeDirectory() {
  char dir[] = "/tmp/interop-XXXXXX";
  if (!mkdtemp(dir)) throw std::runtime_error("cannot make a directory");
  return dir;
}

inline std::string WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  return path;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

inline bool HasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : Lines(text))
    if (l == line) return true;
  return false;
}

}  // namespace interop
