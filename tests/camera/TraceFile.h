// The process trace log as the camera tests read it: the tests run in a
// directory holding the marker file, so diagnostic lines land in a file the
// test can search. Run elsewhere, the checks on report lines are skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "TqApi/api/cTqTraceLog.h"

inline bool TraceOn() {
  return cTqTraceLog::Instance().IsEnabled();
}

// Lines in the log so far.
inline size_t TraceMark() {
  if (!TraceOn()) return 0;
  std::ifstream in(cTqTraceLog::Instance().GetCurrentName());
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// Lines of the level `tag` ("<D>" diagnostic, "<T>" trace) with exactly this
// text, written after `mark`.
inline int Lines(const char* tag, const std::string& text, size_t mark) {
  std::ifstream in(cTqTraceLog::Instance().GetCurrentName());
  int hits = 0;
  size_t n = 0;
  const std::string tail = std::string(" ") + tag + " " + text;
  for (std::string line; std::getline(in, line); ++n)
    if (n >= mark && line.size() >= tail.size() &&
        line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
      ++hits;
  return hits;
}

inline int Reports(const std::string& text, size_t mark) {
  return Lines("<D>", text, mark);
}

// Each run writes a fresh log: do not let them pile up in the build tree.
class TraceFileCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    if (TraceOn()) std::remove(cTqTraceLog::Instance().GetCurrentName().c_str());
  }
};
