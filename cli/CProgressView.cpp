// Bars with ANSI cursor movement (up a line, clear a line); plain lines
// otherwise. Bar lines are cut to the terminal's width, as a wrapped line
// would throw the cursor arithmetic off.
#include "cli/CProgressView.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int barCells = 30;
constexpr const char* restartText = "Waiting for the camera to run again...";

}  // namespace

CProgressView::CProgressView(std::FILE* out, bool terminal) : out(out), terminal(terminal) {}

bool CProgressView::IsTerminal(std::FILE* out) {
  const char* term = std::getenv("TERM");
  return isatty(fileno(out)) != 0 && term != nullptr && std::strcmp(term, "dumb") != 0;
}

std::string CProgressView::RowText(const tRow& row) {
  if (row.restarting) return restartText;
  return CUploadSequence::StageText(row.stage, row.status);
}

std::string CProgressView::BarLine(const tRow& row, int width) {
  const int32_t position =
      row.restarting ? 100 : CUploadSequence::BarPosition(row.stage, row.progress);
  const int filled = position * barCells / 100;
  std::string line = row.label;
  if (line.size() < 26) line.append(26 - line.size(), ' ');
  line +=
      " [" + std::string(size_t(filled), '#') + std::string(size_t(barCells - filled), '-') + "] ";
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", position);
  line += percent;
  line += "  " + RowText(row);
  if (width > 0 && int(line.size()) > width) line.resize(size_t(width));
  return line;
}

std::string CProgressView::PlainLine(const tRow& row) {
  std::string line = row.label + ": " + RowText(row);
  if (!row.restarting && row.stage != CUploadSequence::StageFinished) {
    line += " (" + std::to_string(CUploadSequence::BarPosition(row.stage, row.progress)) + "%)";
  }
  return line;
}

int CProgressView::Width() const {
  winsize size{};
  if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col - 1;
  return 79;
}

void CProgressView::Erase() {
  if (drawn == 0) return;
  // Up to the first bar line, then clear to the end of the screen.
  std::fprintf(out, "\x1b[%dF\x1b[J", drawn);
  drawn = 0;
}

void CProgressView::Draw() {
  const int width = Width();
  for (const tRow& row : shown) {
    std::fprintf(out, "%s\n", BarLine(row, width).c_str());
    ++drawn;
  }
  std::fflush(out);
}

void CProgressView::Show(const std::vector<tRow>& rows) {
  if (terminal) {
    Erase();
    shown = rows;
    Draw();
    return;
  }
  for (const tRow& row : rows) {
    // The stage decides when a plain line is due; the percentage it carries
    // is where the bar stands as the stage begins.
    const std::string key = RowText(row) + "|" + std::to_string(row.stage);
    if (said[row.label] == key) continue;
    said[row.label] = key;
    std::fprintf(out, "%s\n", PlainLine(row).c_str());
  }
  std::fflush(out);
}

void CProgressView::Message(const std::string& line) {
  if (terminal) Erase();
  std::fprintf(out, "%s\n", line.c_str());
  if (terminal) Draw();
  std::fflush(out);
}

void CProgressView::Clear() {
  if (terminal) Erase();
  shown.clear();
  std::fflush(out);
}
