// What every command works with: its options, the interrupt watch, the
// catalogue, the application log, the camera library (started and always
// stopped again) and the two outputs — text for people, JSON for programs.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "catalogue/CFirmwareCatalogue.h"
#include "cli/CCliOptions.h"
#include "cli/CInterrupt.h"
#include "update/CLogFile.h"
#include "update/CTqDeviceLibrary.h"

using tJson = nlohmann::ordered_json;

class CCliContext {
 public:
  explicit CCliContext(const tCliOptions& options);
  // Switches boot-loader capture off if it is on, then TqUnInitialize.
  ~CCliContext();
  CCliContext(const CCliContext&) = delete;
  CCliContext& operator=(const CCliContext&) = delete;

  const tCliOptions& Options() const { return options; }
  bool Json() const { return options.json; }

  // Reads the catalogue (--catalogue or the built-in one) and opens the log
  // (--log); false with the sentence for the user.
  bool Prepare(std::string& error);
  // TqInitialize; false with the sentence for the user.
  bool StartLibrary(std::string& error);
  // BldrBootloaderCapture; remembered, so that the end switches it off.
  tTqResult SetCapture(bool on);
  // Recovery mode: checks that UDP port 3956 can be had, switches capture on
  // and tells the user to power-cycle (the line scripts wait for). False
  // with the sentence for the user.
  bool StartRecovery(std::string& error);

  // The line that tells the user to power-cycle.
  static constexpr const char* recoveryLine =
      "Recovery mode is on. Turn cameras off, then on again.";

  CDeviceLibrary& Library() { return library; }
  const CFirmwareCatalogue& Catalogue() const { return catalogue; }
  CLogFile& Log() { return log; }
  CInterrupt& Interrupt() { return interrupt; }

  // A line for people: standard output, or standard error with --json.
  // Flushed at once (scripts wait for some of these lines).
  void Say(const std::string& line);
  // A problem: always standard error.
  void Complain(const std::string& line);
  // The JSON document of the command, on standard output.
  void PrintJson(const tJson& document);
  // Ends a command: puts exitCode (and the error, when there is one) into the
  // document, prints the document with --json and the error as a sentence on
  // standard error. Returns the exit code.
  int Finish(tJson& document, int exitCode, const std::string& error = "");
  // Where Say writes, for the progress view.
  std::FILE* TextStream() const { return options.json ? stderr : stdout; }

 private:
  tCliOptions options;
  CInterrupt interrupt;
  CFirmwareCatalogue catalogue;
  CLogFile log;
  CTqDeviceLibrary library;
  bool libraryStarted = false;
  bool capturing = false;
};
