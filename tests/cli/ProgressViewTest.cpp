// The progress view's lines: bars on a terminal, a plain line per stage
// change otherwise.
#include <gtest/gtest.h>

#include <cstdio>

#include "cli/CProgressView.h"

namespace {

using Row = CProgressView::tRow;

// Flushes the buffered output and rewinds to the start, then reads in 512-byte blocks until fread
// returns 0, giving everything the view wrote.
std::string Written(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  return text;
}

// Every row has the same label, so the expected lines differ only in stage, progress and status.
Row MakeRow(int32_t stage, int32_t progress) {
  Row row;
  row.label = "0x000001 (02-2152A-00042)";
  row.stage = stage;
  row.progress = progress;
  return row;
}

TEST(ProgressViewTest, BarLines) {
  const std::string line =
      CProgressView::BarLine(MakeRow(CUploadSequence::StageLoadingFpga, 60), 200);
  // A width of 200 leaves the line uncut. The bar has 30 cells, so 60% draws 18 '#' and 12 '-'.
  EXPECT_EQ(line, "0x000001 (02-2152A-00042)  [##################------------]  60%  Loading...");
  Row finished = MakeRow(CUploadSequence::StageFinished, 0);
  finished.status = CUploadSequence::tStatus::VerifyFailed;
  // A finished row shows 100% whatever its progress, followed by its status text.
  EXPECT_NE(CProgressView::BarLine(finished, 200)
                .find("100%  Failure during verify.  The camera's firmware is likely corrupt."),
            std::string::npos);
  Row restarting = MakeRow(CUploadSequence::StageFinished, 0);
  restarting.restarting = true;
  // A finished row that is restarting shows the waiting text instead.
  EXPECT_NE(CProgressView::BarLine(restarting, 200).find("Waiting for the camera to run again"),
            std::string::npos);
  // At width 20 the line is cut to exactly 20 characters.
  EXPECT_EQ(CProgressView::BarLine(MakeRow(CUploadSequence::StageLoadingUc, 0), 20).size(), 20u)
      << "cut to the terminal's width";
}

TEST(ProgressViewTest, PlainLinesOnStageChangesOnly) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // false selects plain mode: one line per stage change, with no redrawing.
  CProgressView view(file, false);
  view.Show({MakeRow(CUploadSequence::StageOpening, 0)});
  // A repeated row with the same stage writes no second line.
  view.Show({MakeRow(CUploadSequence::StageOpening, 0)});
  // The percentages in the plain lines are 0%, 33% and 50% for opening, Uc loading and FPGA
  // loading, each shown with row progress 0.
  view.Show({MakeRow(CUploadSequence::StageLoadingUc, 0)});
  view.Show({MakeRow(CUploadSequence::StageLoadingUc, 40)});  // progress alone: no line
  view.Show({MakeRow(CUploadSequence::StageLoadingFpga, 0)});
  // Message writes its own line, and Clear adds nothing in plain mode.
  view.Message("a result");
  view.Clear();
  EXPECT_EQ(Written(file),
            "0x000001 (02-2152A-00042): Starting firmware upload... (0%)\n"
            "0x000001 (02-2152A-00042): Loading... (33%)\n"
            "0x000001 (02-2152A-00042): Loading... (50%)\n"
            "a result\n");
  std::fclose(file);
}

TEST(ProgressViewTest, BarsAreRedrawnInPlace) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // true selects terminal mode, which redraws the bars in place.
  CProgressView view(file, true);
  view.Show({MakeRow(CUploadSequence::StageErasing, 0), MakeRow(CUploadSequence::StageOpening, 0)});
  view.Show({MakeRow(CUploadSequence::StageLoadingUc, 0)});
  view.Message("done");
  view.Clear();
  const std::string text = Written(file);
  // Two bars drawn, then the cursor goes two lines up and clears before the
  // next drawing; the message clears the one bar line and draws it again.
  EXPECT_NE(text.find("   0%  Erasing old"), std::string::npos) << text;
  EXPECT_NE(text.find("\x1b[2F\x1b[J"), std::string::npos) << text;
  EXPECT_NE(text.find("\x1b[1F\x1b[Jdone\n"), std::string::npos) << text;
  // The last 7 characters are the 4 of the one-line cursor-up sequence plus the 3 of the clear
  // sequence.
  EXPECT_EQ(text.substr(text.size() - 7), "\x1b[1F\x1b[J") << "the bars are taken away at the end";
  std::fclose(file);
}

}  // namespace
