// The process-wide trace log, run in a working directory chosen by the test
// registration: with the marker present (TQ_EXPECT_TRACE=1) the entry and exit
// helper and TqReport write to it; without it nothing reaches any file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TqApi/api/cTqTraceLog.h"
#include "TqApi/api/cTqTraceScope.h"

namespace fs = std::filesystem;

namespace {

bool TraceExpected() {
  const char* v = std::getenv("TQ_EXPECT_TRACE");
  return v != nullptr && std::string(v) == "1";
}

std::vector<std::string> Tail(const std::string& path, size_t from) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  size_t n = 0;
  for (std::string line; std::getline(in, line); ++n)
    if (n >= from) lines.push_back(line.size() > 23 ? line.substr(23) : line);
  return lines;
}

size_t LineCount(const std::string& path) {
  return Tail(path, 0).size();
}

void Traced(bool fail) {
  TQ_TRACE("cTqTest::Traced");
  if (fail) throw std::runtime_error("out");
}

TEST(ProcessTraceLog, FollowsTheMarkerOfTheWorkingDirectory) {
  cTqTraceLog& log = cTqTraceLog::Instance();
  if (!TraceExpected()) {
    EXPECT_FALSE(log.IsEnabled());
    Traced(false);
    TqReport("The camera must be locked!");
    for (const auto& e : fs::directory_iterator(fs::current_path()))
      EXPECT_EQ(e.path().string().find("TqApi_"), std::string::npos) << e.path();
    return;
  }
  ASSERT_TRUE(log.IsEnabled());
  const std::string name = log.GetCurrentName();
  ASSERT_TRUE(fs::exists(name));
  EXPECT_EQ(fs::path(name).parent_path(), fs::path());  // no directory part

  size_t before = LineCount(name);
  Traced(false);
  EXPECT_THROW(Traced(true), std::runtime_error);
  TqReport("Deadlock!  You cannot call this TqAPI function from your frame callback.");
  TqTrace("XML file is %s", "builtin.xml");
  std::fflush(nullptr);
  std::vector<std::string> lines = Tail(name, before);
  std::vector<std::string> want = {
      " <T> >> cTqTest::Traced()",
      " <T> << cTqTest::Traced()",
      " <T> >> cTqTest::Traced()",
      " <T> << cTqTest::Traced()",  // written on the way out by the exception
      " <D> Deadlock!  You cannot call this TqAPI function from your frame callback.",
      " <T> XML file is builtin.xml",
  };
  EXPECT_EQ(lines, want);
  // Every run makes a fresh file; do not let them pile up in the build tree.
  std::error_code ec;
  fs::remove(name, ec);
}

}  // namespace
