// What the command-line tests share: the catalogue the program carries,
// CRC-32 as the simulator reports flash contents, JSON from the program's
// output, and the skip for machines without the virtual network.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalogue/CFirmwareCatalogue.h"
#include "cli/CliProcess.h"
#include "resources/FirmwareResource.h"
#include "tests/support/FlashCrc.h"

namespace clitest {

using namespace std::chrono_literals;
using nlohmann::json;

// The catalogue built into tarnwick-cli.
inline const CFirmwareCatalogue& DemoCatalogue() {
  static const CFirmwareCatalogue catalogue =
      CFirmwareCatalogue::Read(FirmwareResourceData(), FirmwareResourceSize());
  return catalogue;
}

// The bundle the simulator's quick devices (part 02-2152A) are served from.
inline const CFirmwareBundle& Bundle2152A() {
  const CFirmwareBundle* bundle = DemoCatalogue().Find(2, 2152, 'A', 0, 0, 0);
  if (bundle == nullptr) throw std::runtime_error("the demo catalogue lacks 02-2152A");
  return *bundle;
}

// The simulator's flash CRC text of an image.
inline std::string Crc32Text(const unsigned char* bytes, size_t size) {
  return FlashCrcText(bytes, size);
}

// The one JSON document a --json run prints; a test failure (and null)
// when it is not one.
inline json Document(const std::string& output) {
  try {
    return json::parse(output);
  } catch (const std::exception& error) {
    ADD_FAILURE() << "not one JSON document (" << error.what() << "):\n" << output;
    return json();
  }
}

inline std::string WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  return path;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

#define CLI_NEEDS_NETWORK()                                                  \
  do {                                                                       \
    if (auto why = CamNet::Unavailable(); !why.empty()) GTEST_SKIP() << why; \
  } while (0)

}  // namespace clitest
