// The trace log on its own: the marker decision, file names, the line
// format, rotation with a lowered limit, and lines from several threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "TqApi/api/cTqTraceLog.h"
#include "runtime/RuntimeTestKit.h"

namespace fs = std::filesystem;

namespace {

// The prefix "MM-DD-YYYY HH:MM:SS.mmm" is 11 + 8 + 4 = 23 characters. That is why the tests take
// substr(23) to reach " <tag> message".
const std::regex lineShape(R"(\d{2}-\d{2}-\d{4} \d{2}:\d{2}:\d{2}\.\d{3} <[TDEW]> .*)");

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  // getline strips each '\n'. A missing file gives an empty vector.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<fs::path> FilesIn(const std::string& dir) {
  std::vector<fs::path> files;
  // The listing is not recursive. It counts what the log left in the scratch directory, the marker
  // included.
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  return files;
}

void MakeMarker(const std::string& dir) {
  // An empty file is enough: the log checks only that the marker exists.
  std::ofstream(dir + "/TqDebug.dll") << "";
}

bool EndsWith(const std::string& s, const std::string& end) {
  // The size check comes first, so the compare offset cannot wrap below zero.
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

TEST(TraceLog, WithoutMarkerNothingIsWritten) {
  rtkit::ScratchDir dir;
  {
    cTqTraceLog log(dir.path.c_str(), cTqTraceLog::rotateLimitDefault);
    EXPECT_FALSE(log.IsEnabled());
    log.Trace(">> %s()", "TqInitialize");
    log.Report("The camera must be locked!");
    EXPECT_EQ(log.GetCurrentName(), "");
  }
  // The directory is listed after the log is destroyed, so nothing created at close-down escapes
  // the check.
  EXPECT_TRUE(FilesIn(dir.path).empty());
}

TEST(TraceLog, MarkerIsLookedAtOnceAtConstruction) {
  rtkit::ScratchDir dir;
  cTqTraceLog log(dir.path.c_str(), cTqTraceLog::rotateLimitDefault);
  MakeMarker(dir.path);  // too late for this log
  log.Trace("late");
  EXPECT_FALSE(log.IsEnabled());
  // The only file present is the marker written by this test.
  EXPECT_EQ(FilesIn(dir.path).size(), 1u);  // the marker only
}

TEST(TraceLog, NameCarriesDateTimeNumberAndEnding) {
  rtkit::ScratchDir dir;
  MakeMarker(dir.path);
  cTqTraceLog log(dir.path.c_str(), cTqTraceLog::rotateLimitDefault);
  ASSERT_TRUE(log.IsEnabled());
  std::string name = fs::path(log.GetCurrentName()).filename().string();
  std::smatch m;
  // The year is four digits. Month, day, hour, minute and second are not zero-padded. Next comes a
  // number, then "_TqApi_Current.log".
  ASSERT_TRUE(std::regex_match(
      name, m,
      std::regex(
          R"((\d{4})_(\d{1,2})_(\d{1,2})_(\d{1,2})_(\d{1,2})_(\d{1,2})_(\d+)_TqApi_Current\.log)")))
      << name;
  int month = std::stoi(m[2]);
  EXPECT_GE(month, 1);
  EXPECT_LE(month, 12);
  EXPECT_TRUE(fs::exists(log.GetCurrentName()));
  // The previous name stays empty until the first rotation.
  EXPECT_EQ(log.GetPreviousName(), "");
}

TEST(TraceLog, LinesHaveDateTimeElapsedMillisecondsTagAndMessage) {
  rtkit::ScratchDir dir;
  MakeMarker(dir.path);
  std::string name;
  {
    cTqTraceLog log(dir.path.c_str(), cTqTraceLog::rotateLimitDefault);
    name = log.GetCurrentName();
    log.Trace(">> %s()", "cTqGigEUpload::Open");
    rtkit::SleepMs(30);
    log.Trace("<< %s()", "cTqGigEUpload::Open");
    log.Report("The loader must be locked!");
    // The text goes in as a %s argument, so its percent signs are printed and not expanded.
    log.Trace("%s", "100% literal %d %s");
    log.Trace("%u is not reachable", 7u);
  }
  std::vector<std::string> lines = ReadLines(name);
  ASSERT_EQ(lines.size(), 5u);
  for (const std::string& l : lines) EXPECT_TRUE(std::regex_match(l, lineShape)) << l;
  // The first line of a log shows 000: the milliseconds are the fraction of
  // the time since that line, not of the wall-clock second.
  EXPECT_EQ(lines[0].substr(19, 4), ".000") << lines[0];
  EXPECT_EQ(lines[0].substr(23), " <T> >> cTqGigEUpload::Open()");
  // The '.' is at index 19, so characters 20 to 22 are the milliseconds. After the 30 ms sleep
  // they must read at least 25.
  int ms = std::stoi(lines[1].substr(20, 3));
  EXPECT_GE(ms, 25);
  EXPECT_LT(ms, 1000);
  EXPECT_EQ(lines[1].substr(23), " <T> << cTqGigEUpload::Open()");
  EXPECT_EQ(lines[2].substr(23), " <D> The loader must be locked!");
  EXPECT_EQ(lines[3].substr(23), " <T> 100% literal %d %s");
  EXPECT_EQ(lines[4].substr(23), " <T> 7 is not reachable");
  // month-day-year: the year is the third field.
  int year = std::stoi(lines[0].substr(6, 4));
  EXPECT_GE(year, 2024);
  EXPECT_LE(std::stoi(lines[0].substr(0, 2)), 12);
}

TEST(TraceLog, OverLongLinesAreCutButKeepTheirLineEnd) {
  rtkit::ScratchDir dir;
  MakeMarker(dir.path);
  std::string name;
  {
    cTqTraceLog log(dir.path.c_str(), cTqTraceLog::rotateLimitDefault);
    name = log.GetCurrentName();
    std::string longText(2000, 'x');
    log.Trace("%s", longText.c_str());
    log.Trace("next");
  }
  std::vector<std::string> lines = ReadLines(name);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 510u);  // 512-byte buffer: line, '\n', NUL
  // The next line is intact, so the cut line still ended with '\n'.
  EXPECT_TRUE(EndsWith(lines[1], "<T> next"));
}

TEST(TraceLog, RotatesAfterTheLineThatCrossesTheLimit) {
  rtkit::ScratchDir dir;
  MakeMarker(dir.path);
  const uint64_t limit = 1000;
  cTqTraceLog log(dir.path.c_str(), limit);
  const std::string first = log.GetCurrentName();

  // Each line is 24 + 5 + 40 + 1 = 70 bytes: the 15th line ends at 1050.
  const std::string pad(34, 'a');
  // Fourteen lines make 980 bytes, below 1000. The fifteenth reaches 1050 and triggers the
  // rotation.
  for (int i = 0; i < 15; ++i) log.Trace("L%04d %s", i, pad.c_str());
  std::string rotated = log.GetPreviousName();
  ASSERT_TRUE(EndsWith(rotated, "TqApi_old.log")) << rotated;
  // Removing "TqApi_old.log" (13 characters) and "TqApi_Current.log" (17 characters) leaves the
  // date, time and number prefix, which both names must share.
  EXPECT_EQ(rotated.substr(0, rotated.size() - 13), first.substr(0, first.size() - 17));
  // After rotation, the first name must either be gone or be reused as the current file.
  EXPECT_FALSE(fs::exists(first) && first != log.GetCurrentName());
  std::vector<std::string> old = ReadLines(rotated);
  ASSERT_EQ(old.size(), 15u);
  // The crossing line stays in the old file, so that file ends above the limit.
  EXPECT_GT(fs::file_size(rotated), limit);
  EXPECT_NE(old.back().find("L0014"), std::string::npos);  // the crossing line is last

  log.Trace("L%04d %s", 15, pad.c_str());
  std::vector<std::string> fresh = ReadLines(log.GetCurrentName());
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_NE(fresh[0].find("L0015"), std::string::npos);
  EXPECT_TRUE(EndsWith(log.GetCurrentName(), "TqApi_Current.log"));

  // Second rotation: the first rotated file goes before the second takes
  // the ending; at most two files of the run remain.
  for (int i = 16; i < 30; ++i) log.Trace("L%04d %s", i, pad.c_str());
  std::string rotated2 = log.GetPreviousName();
  ASSERT_TRUE(EndsWith(rotated2, "TqApi_old.log"));
  std::vector<std::string> old2 = ReadLines(rotated2);
  ASSERT_EQ(old2.size(), 15u);
  EXPECT_NE(old2.front().find("L0015"), std::string::npos);
  EXPECT_NE(old2.back().find("L0029"), std::string::npos);
  // The marker is left out of the count.
  size_t logs = 0;
  for (const fs::path& p : FilesIn(dir.path))
    if (p.filename() != "TqDebug.dll") ++logs;
  EXPECT_LE(logs, 2u);
  // Apart from the marker and the current file, the only file allowed is the latest rotated one.
  for (const fs::path& p : FilesIn(dir.path)) {
    if (p.filename() == "TqDebug.dll" || p.string() == log.GetCurrentName()) continue;
    EXPECT_EQ(p.string(), rotated2);  // no earlier rotated file is left
  }
}

TEST(TraceLog, LinesFromSeveralThreadsNeverInterleave) {
  rtkit::ScratchDir dir;
  MakeMarker(dir.path);
  std::string name;
  {
    cTqTraceLog log(dir.path.c_str(), cTqTraceLog::rotateLimitDefault);
    name = log.GetCurrentName();
    // Each writer copies its thread number and shares the log by reference. The threads are
    // declared after the log, so they are joined and destroyed before it is.
    auto writer = [&log](int who) {
      return [&log, who] {
        for (int i = 0; i < 500; ++i) log.Trace("thread %d line %d %s", who, i, "abcdefghij");
        return StatusCode(0);
      };
    };
    rtkit::FnThread a(writer(1)), b(writer(2)), c(writer(3));
    ASSERT_EQ(a.Start(), StatusOk);
    ASSERT_EQ(b.Start(), StatusOk);
    ASSERT_EQ(c.Start(), StatusOk);
    a.WaitFor(0);
    b.WaitFor(0);
    c.WaitFor(0);
  }
  std::vector<std::string> lines = ReadLines(name);
  // 3 threads × 500 lines = 1500. If every line matches the full shape, no two writes were split
  // or merged.
  ASSERT_EQ(lines.size(), 1500u);
  const std::regex shape(
      R"(\d{2}-\d{2}-\d{4} \d{2}:\d{2}:\d{2}\.\d{3} <T> thread \d line \d+ abcdefghij)");
  for (const std::string& l : lines) ASSERT_TRUE(std::regex_match(l, shape)) << l;
}

}  // namespace
