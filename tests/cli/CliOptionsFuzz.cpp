// Fuzz entry point of tarnwick-cli's command-line reader: the input is split
// at NUL bytes into the words after the program name. Any words must end in
// options to run or in a usage error with its text, never in an exception or
// an exit status outside the documented ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/CCliOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words{"tarnwick-cli"};
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (size > 0) words.push_back(word);
  if (words.size() > 64) return 0;
  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);

  const CCliOptions::tParsed parsed =
      CCliOptions::Parse(static_cast<int>(words.size()), argv.data());
  if (parsed.run) {
    if (parsed.exitCode != ExitSuccess || parsed.options.command == tCommand::None) std::abort();
  } else if (parsed.exitCode == ExitUsage) {
    if (parsed.errors.empty()) std::abort();  // a refusal always says why
  } else if (parsed.exitCode != ExitSuccess) {
    std::abort();
  }
  return 0;
}
