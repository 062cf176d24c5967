// What reached a simulated device, read back from tarnwick-camsim's packet log, and the
// checksum the simulator reports for its flash areas: the two ways the loader tests see
// the device side.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TqApi/loader/TqLoaderCodes.h"

namespace loadertest {

using nlohmann::json;

inline std::vector<json> ReadLog(const std::string& path) {
  std::vector<json> lines;
  std::ifstream in(path);
  std::string text;
  while (std::getline(in, text)) {
    // The simulator may be writing the last line right now.
    json line = json::parse(text, nullptr, false);
    if (!line.is_discarded()) lines.push_back(std::move(line));
  }
  return lines;
}

inline bool FromPort(const json& l, uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  const std::string peer = l.value("peer", "");
  return peer.size() > suffix.size() &&
         peer.compare(peer.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Commands a device received from local UDP port `port` of the host, in order.
inline std::vector<json> CommandsFrom(const std::vector<json>& log, uint16_t port) {
  std::vector<json> out;
  for (const json& l : log)
    if (l.value("dir", "") == "in" && l.value("kind", "") == "command" && FromPort(l, port))
      out.push_back(l);
  return out;
}

inline bool IsAction(const json& l, uint32_t code) {
  return l.value("code", "") == "0x8801" && l["summary"].value("code", 0u) == code;
}
inline bool IsStatusQuery(const json& l, uint32_t code) {
  return l.value("code", "") == "0x8803" && l["summary"].value("code", 0u) == code;
}
inline bool IsAnyAction(const json& l) {
  return l.value("code", "") == "0x8801";
}

// The loader actions among `commands` (the keep-alive's state queries and the polls
// left out), as "code/data size" texts: {"36/0", "37/350", "39/0"}.
inline std::vector<std::string> Actions(const std::vector<json>& commands) {
  std::vector<std::string> out;
  for (const json& l : commands)
    if (IsAnyAction(l))
      out.push_back(std::to_string(l["summary"].value("code", 0u)) + "/" +
                    std::to_string(l["summary"].value("data", 0u)));
  return out;
}

inline std::string Describe(const std::vector<json>& lines) {
  std::string t;
  for (const json& l : lines)
    t += l.value("name", l.value("code", "?")) + " " + l["summary"].dump() + " @" +
         std::to_string(l.value("ms", 0.0)) + "\n";
  return t;
}

// CRC-32 as zlib computes it (reflected, polynomial 0xEDB88320), in the simulator's
// text form "0x%08X".
inline std::string Crc32Text(const uint8_t* data, size_t size) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  char text[12];
  std::snprintf(text, sizeof text, "0x%08X", crc ^ 0xFFFFFFFFu);
  return text;
}

}  // namespace loadertest
