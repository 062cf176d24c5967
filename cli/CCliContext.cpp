// The command context: catalogue and log from the options, library start and
// stop, and the output streams.
#include "cli/CCliContext.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "cli/CUdpPortCheck.h"
#include "resources/FirmwareResource.h"
#include "update/CResultText.h"

CCliContext::CCliContext(const tCliOptions& options) : options(options) {}

// Capture goes off while the library still runs, before TqUnInitialize; each step runs only if the
// matching flag was set by a successful call.
CCliContext::~CCliContext() {
  if (capturing) library.BldrBootloaderCapture(0);
  if (libraryStarted) TqUnInitialize();
}

bool CCliContext::Prepare(std::string& error) {
  // The built-in catalogue is used as read; only a file given with --catalogue must hold at least
  // one valid bundle.
  if (options.cataloguePath.empty()) {
    catalogue = CFirmwareCatalogue::Read(FirmwareResourceData(), FirmwareResourceSize());
  } else {
    std::ifstream file(options.cataloguePath, std::ios::binary);
    if (!file) {
      error = "Cannot read the catalogue " + options.cataloguePath + ": " + std::strerror(errno) +
              ". Check the file name, or leave --catalogue out to use the built-in catalogue.";
      return false;
    }
    // The whole file is read into memory as raw bytes before the catalogue parses it.
    const std::vector<unsigned char> blob{std::istreambuf_iterator<char>(file),
                                          std::istreambuf_iterator<char>()};
    catalogue = CFirmwareCatalogue::Read(blob.data(), blob.size());
    bool anyValid = false;
    for (const CFirmwareBundle& bundle : catalogue) anyValid = anyValid || bundle.IsValid();
    if (!anyValid) {
      error = "The catalogue " + options.cataloguePath +
              " holds no usable firmware bundle: it is not a catalogue made by "
              "tarnwick-mkcatalogue, or it is damaged.";
      return false;
    }
  }
  if (!options.logPath.empty()) {
    log.Open(options.logPath);
    if (!log.IsOpen()) {
      error = "Cannot write the log file " + options.logPath + ": " + std::strerror(errno) + ".";
      return false;
    }
  }
  return true;
}

bool CCliContext::StartLibrary(std::string& error) {
  // libraryStarted is set only on success, so the destructor calls TqUnInitialize only after a
  // start that worked.
  const tTqResult result = TqInitialize();
  if (result != TqOk) {
    error = "The camera library could not start: " + ResultWords(result) +
            ". Check that this computer has a network adapter with an IPv4 address "
            "(tarnwick-cli doctor).";
    return false;
  }
  libraryStarted = true;
  return true;
}

tTqResult CCliContext::SetCapture(bool on) {
  // capturing changes only when the library accepts the switch, so the destructor switches capture
  // off only when the last accepted setting was on.
  const tTqResult result = library.BldrBootloaderCapture(on ? 1 : 0);
  if (result == TqOk) capturing = on;
  return result;
}

bool CCliContext::StartRecovery(std::string& error) {
  // The library's capture stays off without a word when it cannot have the
  // port, so the port is tried here first.
  if (const int bindError = CUdpPortCheck::TryBind(CUdpPortCheck::controlPort); bindError != 0) {
    const auto holders = CUdpPortCheck::Holders(CUdpPortCheck::controlPort);
    error = "Recovery mode needs UDP port 3956, which cannot be opened (" +
            std::string(std::strerror(bindError)) + ")" +
            (holders.empty() ? std::string("")
                             : ": " + CUdpPortCheck::HoldersText(holders) + " holds it") +
            ". Stop the program that holds it and try again; 'tarnwick-cli doctor' shows it.";
    return false;
  }
  if (const tTqResult result = SetCapture(true); result != TqOk) {
    error = "Recovery mode could not be switched on: " + ResultWords(result) + ".";
    return false;
  }
  // The line goes out only after capture is on, so a script waiting for it can power-cycle cameras
  // at the right moment.
  Say(recoveryLine);
  return true;
}

void CCliContext::Say(const std::string& line) {
  // With --json standard output carries only the JSON document, so these lines go to standard
  // error instead.
  std::FILE* out = TextStream();
  std::fputs(line.c_str(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

void CCliContext::Complain(const std::string& line) {
  // Standard output is flushed first so that earlier text lines appear before the problem when
  // both reach one terminal.
  std::fflush(stdout);
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void CCliContext::PrintJson(const tJson& document) {
  // Indented by two spaces; ordered_json keeps keys in the order they were added, so "command"
  // stays first.
  const std::string text = document.dump(2);
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int CCliContext::Finish(tJson& document, int exitCode, const std::string& error) {
  // The error reaches standard error even with --json, and also goes into the document, so people
  // and programs both get it.
  if (!error.empty()) {
    Complain(error);
    document["error"] = error;
  }
  document["exitCode"] = exitCode;
  if (options.json) PrintJson(document);
  return exitCode;
}
