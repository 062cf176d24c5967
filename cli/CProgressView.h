// The progress of the uploads: on a terminal one bar per camera, redrawn in
// place; otherwise (a pipe, a file, a log) one plain line whenever a
// camera's stage changes. Lasting lines such as results go above the bars.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "update/CUploadSequence.h"

class CProgressView {
 public:
  struct tRow {
    std::string label;  // "0x000001 (02-2152A-00042)"
    int32_t stage = CUploadSequence::StageOpening;
    CUploadSequence::tStatus status = CUploadSequence::tStatus::Success;
    int32_t progress = 0;     // the library's progress cell
    bool restarting = false;  // loaded; waiting for the camera to run again
  };

  // `terminal`: draw bars (only when `out` is a terminal that understands
  // cursor movement; see IsTerminal).
  CProgressView(std::FILE* out, bool terminal);
  static bool IsTerminal(std::FILE* out);

  // The rows of the cameras being loaded now.
  void Show(const std::vector<tRow>& rows);
  // A line that stays (a result, a notice).
  void Message(const std::string& line);
  // Takes the bars away.
  void Clear();

  // What a row says: the wizard's stage text, or the wait after the load.
  static std::string RowText(const tRow& row);
  // One bar line at most `width` characters wide.
  static std::string BarLine(const tRow& row, int width);
  // The plain line of a row: "<label>: <text> (<bar position>%)".
  static std::string PlainLine(const tRow& row);

 private:
  int Width() const;
  void Erase();
  void Draw();

  std::FILE* out;
  bool terminal;
  std::vector<tRow> shown;                  // the bars now on screen
  int drawn = 0;                            // lines the bars take
  std::map<std::string, std::string> said;  // plain mode: the last text per label
};
