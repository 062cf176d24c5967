// The discovery filter's prefixes: parsing TQAPI_MAC_PREFIXES and the
// process-wide setting.
#include "TqApi/gige/cTqMacPrefixFilter.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

#include "TqApi/api/cTqTraceLog.h"
#include "TqApi/gige/TqDiscoveryPacket.h"

// Guards `current`; Current, Set and PassesCurrent each hold it, so a discoverer thread never
// reads a setting that ApplyEnvironment is halfway through writing.
std::mutex cTqMacPrefixFilter::lock;
cTqMacPrefixFilter::uSetting cTqMacPrefixFilter::current;

namespace {

// Returns 0-15 for a hex digit in either case (for example 'B' gives 11) and -1 for any other
// character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

bool IsAny(std::string_view text) {
  // The entry is already trimmed, so only exactly three letters match, in any case ("ANY", "Any").
  if (text.size() != 3) return false;
  for (size_t i = 0; i < 3; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != "any"[i]) return false;
  return true;
}

// "aa:bb:cc" or "aa-bb-cc" (one separator kind within a prefix).
bool ParsePrefix(std::string_view text, uint32_t& prefix) {
  // Rejects mixed separators: "00:1b-2c" fails because text[5] is not the separator at text[2].
  if (text.size() != 8) return false;
  const char separator = text[2];
  if (separator != ':' && separator != '-') return false;
  if (text[5] != separator) return false;
  uint32_t value = 0;
  for (size_t at : {size_t{0}, size_t{3}, size_t{6}}) {
    const int high = HexDigit(text[at]);
    const int low = HexDigit(text[at + 1]);
    if (high < 0 || low < 0) return false;
    // Each byte shifts the value left; "02:54:51" goes 0x02, 0x0254, 0x025451.
    value = (value << 8) | static_cast<uint32_t>(high * 16 + low);
  }
  prefix = value;
  return true;
}

}  // namespace

bool cTqMacPrefixFilter::Parse(const char* text, uSetting& setting) {
  uSetting parsed;
  // A null pointer counts as empty text and so gives the default setting.
  std::string_view rest = Trim(text != nullptr ? std::string_view(text) : std::string_view());
  if (rest.empty()) {
    setting = parsed;
    return true;
  }
  // Any non-blank text leaves the default, even "any" on its own.
  parsed.isDefault = false;
  while (true) {
    const size_t comma = rest.find(',');
    // An empty entry (",," or a trailing comma) trims to nothing and then fails ParsePrefix
    // because its size is not 8.
    const std::string_view entry = Trim(rest.substr(0, comma));
    if (IsAny(entry)) {
      parsed.any = true;
    } else {
      uint32_t prefix = 0;
      // The count is checked before storing, so the 33rd prefix fails the parse instead of writing
      // past the array.
      if (!ParsePrefix(entry, prefix) || parsed.count == MaxPrefixes) return false;
      parsed.prefixes[parsed.count++] = prefix;
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  setting = parsed;
  return true;
}

bool cTqMacPrefixFilter::Passes(const uSetting& setting, uint16_t macHigh, uint32_t macLow) {
  if (setting.isDefault) return PassesDiscoveryFilter(macHigh, macLow);
  if (setting.any) return true;
  // The top byte of macLow follows macHigh: 0x0254 and 0x51xxxxxx give 0x025451.
  const uint32_t prefix = (static_cast<uint32_t>(macHigh) << 8) | (macLow >> 24);
  for (size_t i = 0; i < setting.count; ++i)
    if (setting.prefixes[i] == prefix) return true;
  return false;
}

cTqMacPrefixFilter::uSetting cTqMacPrefixFilter::Current() {
  std::lock_guard<std::mutex> hold(lock);
  return current;
}

void cTqMacPrefixFilter::Set(const uSetting& setting) {
  std::lock_guard<std::mutex> hold(lock);
  current = setting;
}

StatusCode cTqMacPrefixFilter::ApplyEnvironment() {
  const char* text = std::getenv(EnvironmentName);
  uSetting setting;
  if (!Parse(text, setting)) {
    TqTrace("%s=\"%s\" is not a list of MAC prefixes such as 00:1b:2c,02:54:51 (or any); the "
            "library does not start",
            EnvironmentName, text);
    // Resets to the default so that no earlier setting stays in force after a malformed value.
    Set(uSetting{});
    return StatusArgument;
  }
  if (!setting.isDefault)
    TqTrace("%s: %s, %zu prefixes", EnvironmentName, setting.any ? "any device" : "listed",
            setting.count);
  Set(setting);
  return StatusOk;
}

bool cTqMacPrefixFilter::PassesCurrent(uint16_t macHigh, uint32_t macLow) {
  std::lock_guard<std::mutex> hold(lock);
  return Passes(current, macHigh, macLow);
}
