// The description location and the safe local name of a camera's description.
#include "TqApi/Genicam/inc/TqGcDescriptionFile.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Only 1 to 16 hex digits are allowed, which keeps out the sign, leading spaces and "0x" prefix
// that strtoull would otherwise take. For example, "1F" gives 31.
bool Hex(const std::string& text, uint64_t& value) {
  if (text.empty() || text.size() > 16) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  errno = 0;
  value = std::strtoull(text.c_str(), nullptr, 16);
  return errno == 0;
}

bool SafeCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// The extension a long name keeps: a short dotted tail that is not the whole name.
constexpr size_t maxKeptExtension = 8;

}  // namespace

// For example, "local:cam.xml;10000;2000?x=1" drops the query, matches the scheme in any case, and
// gives name "cam.xml", address 0x10000 and length 0x2000.
StatusCode TqGcParseUrl(const char* text, size_t size, uGcDescriptionUrl& url) {
  if (text == nullptr) return StatusPlatformFailure;
  std::string s(text, strnlen(text, size));
  const size_t query = s.find('?');
  if (query != std::string::npos) s.resize(query);
  static const char scheme[] = "local:";
  if (s.size() < sizeof scheme - 1 || strncasecmp(s.c_str(), scheme, sizeof scheme - 1) != 0)
    return StatusPlatformFailure;
  s.erase(0, sizeof scheme - 1);
  // The split uses the last two ';', so the name itself may contain ';'. A second at 0 is refused
  // so that second - 1 does not wrap.
  const size_t second = s.rfind(';');
  if (second == std::string::npos || second == 0) return StatusPlatformFailure;
  const size_t first = s.rfind(';', second - 1);
  if (first == std::string::npos || first == 0) return StatusPlatformFailure;
  uint64_t address = 0, length = 0;
  if (!Hex(s.substr(first + 1, second - first - 1), address) || !Hex(s.substr(second + 1), length))
    return StatusPlatformFailure;
  // The address is at most 0xFFFFFFFF and the length at most 8 MiB, so the sum cannot overflow. An
  // end of exactly 2^32 passes: 0xFFFFF000 with length 0x1000 is accepted, and with 0x1001 it is
  // refused.
  if (length == 0 || length > GcMaxDescriptionLength || address > 0xFFFFFFFFu ||
      address + length > 0x100000000u)
    return StatusPlatformFailure;
  url.fileName = s.substr(0, first);
  url.address = static_cast<uint32_t>(address);
  url.length = static_cast<uint32_t>(length);
  return StatusOk;
}

// For example, "../x/..my..cam.xml" keeps "..my..cam.xml", skips the leading dots, merges the run
// of dots and gives "my.cam.xml".
bool TqGcSafeFileName(std::string_view text, std::string& name) {
  const size_t slash = text.find_last_of("/\\");
  if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
  std::string out;
  for (char c : text) {
    if (!SafeCharacter(c)) continue;
    if (c == '.' && !out.empty() && out.back() == '.') continue;
    if ((c == '.' || c == '-') && out.empty()) continue;
    out.push_back(c);
  }
  // Dropping characters can bring a dot or dash to the front again.
  while (!out.empty() && (out.front() == '.' || out.front() == '-')) out.erase(0, 1);
  // For example, a 70-character stem plus ".xml" is 74 characters. It keeps ".xml" (4 ≤ 8), cuts
  // the stem to 60 and ends at 64. Trailing dots are trimmed before the extension goes back on, so
  // no ".." appears.
  if (out.size() > GcMaxFileName) {
    const size_t dot = out.rfind('.');
    std::string extension;
    if (dot != std::string::npos && dot > 0 && out.size() - dot <= maxKeptExtension)
      extension = out.substr(dot);
    out = out.substr(0, GcMaxFileName - extension.size());
    while (!out.empty() && out.back() == '.') out.pop_back();
    out += extension;
  }
  if (out.empty() || out == ".") return false;
  name = out;
  return true;
}
