// The program's start-up pieces: the "/l" option, the application log
// (truncated, silent when it cannot open) and the catalogue from the blob.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/CApp.h"
#include "catalogue/CFirmwareCatalogue.h"
#include "catalogue/CatalogueBlobs.h"

namespace {

TEST(AppStartTest, LogOptionFromTheCommandLine) {
  struct Row {
    std::vector<std::string> arguments;
    std::string path;
  };
  // Each row pairs arguments with the expected path: "/l" or "/L" anywhere takes the next
  // argument, the first such option wins, "-l" is not the option, and "/l" with nothing after it
  // gives no path.
  const Row rows[] = {
      {{"tarnwick"}, ""},
      {{"tarnwick", "/l"}, ""},
      {{"tarnwick", "/l", "a.log"}, "a.log"},
      {{"tarnwick", "/L", "a.log"}, "a.log"},
      {{"tarnwick", "/l", "a.log", "/l", "b.log"}, "a.log"},
      {{"tarnwick", "x", "/L", "b.log", "y"}, "b.log"},
      {{"tarnwick", "-l", "a.log"}, ""},
      {{"tarnwick", "a.log", "/l"}, ""},
  };
  for (const Row& row : rows) {
    std::string joined;
    for (const auto& a : row.arguments) joined += a + " ";
    EXPECT_EQ(CApp::LogPathFromArguments(row.arguments), row.path) << joined;
  }
}

TEST(AppStartTest, LogFileIsTruncatedAndSilentWhenItCannotOpen) {
  char pattern[] = "/tmp/tarnwick-applog-XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  // The file starts with text so that the expected contents below show that opening truncates it.
  ASSERT_EQ(write(fd, "old text\n", 9), 9);
  close(fd);
  {
    CLogFile log;
    log.Open(pattern);
    ASSERT_TRUE(log.IsOpen());
    log.Print("Welcome page activated.");
    log.Print("%u cameras\n", 3u);
  }
  std::ifstream in(pattern);
  std::stringstream text;
  text << in.rdbuf();
  // Print adds no line break of its own: the two calls run together.
  EXPECT_EQ(text.str(), "Welcome page activated.3 cameras\n");
  std::remove(pattern);

  CLogFile nowhere;
  nowhere.Open("/nonexistent-dir/x.log");
  EXPECT_FALSE(nowhere.IsOpen());
  // Printing to a log that never opened must simply do nothing.
  nowhere.Print("%s", "nothing happens");
}

TEST(AppStartTest, EmptyCatalogueBlobGivesAnEmptyCatalogue) {
  EXPECT_TRUE(CApp::LoadCatalogue(nullptr, 0).Empty());
  // A zero size gives an empty catalogue even with a real pointer.
  const unsigned char byte = 0;
  EXPECT_TRUE(CApp::LoadCatalogue(&byte, 0).Empty());
  const blobs::Bytes blob = blobs::ValidBundle(2, {blobs::Part(2, 2152, 'A')});
  EXPECT_EQ(CApp::LoadCatalogue(blob.data(), blob.size()).Size(), 1u);
}

}  // namespace
