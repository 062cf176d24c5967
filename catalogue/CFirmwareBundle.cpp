// Text forms and the information-block view of one firmware bundle.
#include "catalogue/CFirmwareBundle.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "catalogue/CatalogueFormat.h"

namespace {

// Both texts are limited to 31 characters.
constexpr std::size_t kTextBufferSize = 32;

auto PartKey(const CFirmwareBundle::tModelRecord& r) {
  return std::tie(r.partClass, r.partNumber, r.partVersion);
}

}  // namespace

void CFirmwareBundle::InsertModel(const tModelRecord& record) {
  auto [first, last] = std::equal_range(
      models_.begin(), models_.end(), record,
      [](const tModelRecord& a, const tModelRecord& b) { return PartKey(a) < PartKey(b); });
  for (auto it = first; it != last; ++it) {
    if (it->isVariant == record.isVariant) return;
  }
  // Records that differ only in isVariant stay in file order.
  models_.insert(last, record);
}

CFirmwareBundle::tFirmwareVersion CFirmwareBundle::FirmwareVersion() const {
  using namespace CatalogueFormat;
  tFirmwareVersion version;
  if (ucImage_.empty()) return version;
  const std::size_t offset =
      headerVersion_ == kHeaderVersionPlain ? kInfoBlockOffsetPlain : kInfoBlockOffsetChunked;
  if (ucImage_.size() < offset + kInfoBlockSize) return version;
  const unsigned char* block = ucImage_.data() + offset;
  version.versionMajor = LoadLe32(block + kInfoVersionMajorOffset);
  version.versionMinor = LoadLe32(block + kInfoVersionMinorOffset);
  version.versionBuild = LoadLe32(block + kInfoVersionBuildOffset);
  return version;
}

std::string CFirmwareBundle::FirmwareVersionText() const {
  const tFirmwareVersion v = FirmwareVersion();
  char text[kTextBufferSize];
  const auto major = static_cast<std::int32_t>(v.versionMajor);
  if (major >= 20000 && major <= 29999) {
    // Firmware named by its part: the minor component is the revision letter
    // (1 is A). A letter code of 0 ends the text, as a C string would.
    std::snprintf(text, sizeof text, "PART 02-%04u%c", v.versionMajor - 20000u,
                  static_cast<char>(v.versionMinor + 64u));
  } else {
    std::snprintf(text, sizeof text, "%u.%02u.%02u", v.versionMajor, v.versionMinor,
                  v.versionBuild);
  }
  return std::string(text);
}

std::string CFirmwareBundle::PartText(const tModelRecord& record) {
  char text[kTextBufferSize];
  if (record.partClass == CatalogueFormat::kEPartClass) {
    std::snprintf(text, sizeof text, "E%07u", record.partNumber);
  } else {
    std::snprintf(text, sizeof text, "%02u-%04u%c", record.partClass, record.partNumber,
                  static_cast<char>(record.partVersion & 0xFFu));
  }
  return std::string(text);
}
