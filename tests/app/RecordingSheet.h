// A wizard sheet that records what the pages' logic asks of it, with an
// application log in a private temporary file that tests read back.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/CWizardSheet.h"

class RecordingSheet : public CWizardSheet {
 public:
  RecordingSheet() {
    char pattern[] = "/tmp/tarnwick-log-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    path = pattern;
    log.Open(path);
  }
  ~RecordingSheet() override {
    log.Close();
    std::remove(path.c_str());
  }

  void SetWizardButtons(uint32_t flags) override {
    buttons = flags;
    history.push_back(flags);
  }
  void SetFinishText(const std::string& text) override {
    finishText = text;
    finishShown = true;
    backShown = false;
    buttons = (buttons & ButtonBack) | ButtonFinish;
  }
  void ShowBackButton(bool show) override { backShown = show; }
  void EnableCancel(bool enable) override { cancelEnabled = enable; }
  void EnableClose(bool enable) override { closeEnabled = enable; }
  tSelection& Selection() override { return selection; }
  CLogFile& Log() override { return log; }

  // Everything logged so far; the log is reopened for appending afterwards.
  std::string LogText() {
    log.Close();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = previous + text.str();
    previous = all;
    log.Open(path);
    return all;
  }
  // The text logged since the last call.
  std::string NewLogText() {
    const size_t before = previous.size();
    return LogText().substr(before);
  }

  uint32_t buttons = 0;
  std::vector<uint32_t> history;
  std::string finishText;
  bool finishShown = false;
  bool backShown = true;
  bool cancelEnabled = true;
  bool closeEnabled = true;
  tSelection selection;

 private:
  CLogFile log;
  std::string path;
  std::string previous;
};
