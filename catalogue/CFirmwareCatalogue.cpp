// Reading the catalogue blob into bundles, and firmware matching.
#include "catalogue/CFirmwareCatalogue.h"

#include <algorithm>

#include "catalogue/CatalogueFormat.h"

using namespace CatalogueFormat;

namespace {

// Where the two images of one bundle lie, relative to the bundle's start.
struct tBundleLayout {
  bool valid = false;
  std::uint64_t imageStart = 0;  // 12 + 48 x modelCount
  std::uint64_t ucSize = 0;
  std::uint64_t fpgaSize = 0;
};

// Size of the version-2 Uc image: the chunk chain up to and including its
// terminator header, or 0 when the chain leaves the image area first.
std::uint64_t ChunkedUcSize(const unsigned char* area, std::uint64_t areaLength) {
  std::uint64_t pos = 0;
  // Every step moves at least 9 bytes on, so the walk ends within the area.
  while (pos + kChunkHeaderSize <= areaLength) {
    const std::uint32_t chunkLength = LoadLe32(area + pos + kChunkLengthOffset);
    if (chunkLength == 0) return pos + kChunkHeaderSize;
    pos += kChunkHeaderSize + static_cast<std::uint64_t>(chunkLength);
  }
  return 0;
}

// `bundle` points at totalLength bytes that lie wholly inside the blob.
tBundleLayout LocateImages(const unsigned char* bundle, std::uint32_t totalLength) {
  tBundleLayout layout;
  const std::uint32_t headerVersion = LoadLe32(bundle + kHeaderVersionOffset);
  const std::uint32_t modelCount = LoadLe32(bundle + kModelCountOffset);
  // 64-bit arithmetic: a huge modelCount must not wrap round into the bundle.
  layout.imageStart = kBundleHeaderSize + static_cast<std::uint64_t>(modelCount) * kModelRecordSize;
  if (modelCount == 0 || layout.imageStart > totalLength) return layout;
  const unsigned char* area = bundle + layout.imageStart;
  const std::uint64_t areaLength = totalLength - layout.imageStart;

  std::uint64_t ucSize = 0;
  if (headerVersion == kHeaderVersionPlain) {
    if (areaLength >= kInfoBlockOffsetPlain + kInfoBlockSize) {
      ucSize = LoadLe32(area + kInfoBlockOffsetPlain + kInfoUcImageSizeOffset);
    }
  } else if (headerVersion == kHeaderVersionChunked) {
    ucSize = ChunkedUcSize(area, areaLength);
  }
  // Both images must be non-empty and the Uc image must end inside the bundle.
  if (ucSize == 0 || ucSize >= areaLength) return layout;
  layout.ucSize = ucSize;
  layout.fpgaSize = areaLength - ucSize;
  layout.valid = true;
  return layout;
}

CFirmwareBundle::tModelRecord ReadModelRecord(const unsigned char* record) {
  CFirmwareBundle::tModelRecord model;
  const char* name = reinterpret_cast<const char*>(record + kModelNameOffset);
  // A name that fills all 32 bytes has no terminator; stop at the field's end.
  model.modelName.assign(name, std::find(name, name + kModelNameSize, '\0'));
  model.isVariant = record[kIsVariantOffset] != 0;
  model.partClass = LoadLe32(record + kPartClassOffset);
  model.partNumber = LoadLe32(record + kPartNumberOffset);
  model.partVersion = LoadLe32(record + kPartVersionOffset);
  return model;
}

// Length of the bundle at `offset`, or 0 when the chain ends there: fewer than
// a header's bytes remain, the bundle claims more bytes than remain, or its
// totalLength is too small to step over its own header (0 would never move on).
std::uint32_t NextBundleLength(const unsigned char* blob, std::size_t length, std::size_t offset) {
  const std::size_t remaining = length - offset;
  if (remaining < kBundleHeaderSize) return 0;
  const std::uint32_t totalLength = LoadLe32(blob + offset + kTotalLengthOffset);
  if (totalLength > remaining || totalLength < kBundleHeaderSize) return 0;
  return totalLength;
}

bool PartEquals(const CFirmwareBundle::tModelRecord& r, std::uint32_t partClass,
                std::uint32_t partNumber, std::uint32_t partVersion) {
  return r.partClass == partClass && r.partNumber == partNumber && r.partVersion == partVersion;
}

}  // namespace

CFirmwareCatalogue CFirmwareCatalogue::Read(const unsigned char* blob, std::size_t length) {
  CFirmwareCatalogue catalogue;
  if (blob == nullptr) return catalogue;

  // Count first, so that the bundle list is allocated once.
  std::size_t count = 0;
  for (std::size_t offset = 0; offset < length;) {
    const std::uint32_t totalLength = NextBundleLength(blob, length, offset);
    if (totalLength == 0) break;
    ++count;
    offset += totalLength;
  }
  catalogue.bundles_.reserve(count);

  std::size_t offset = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* bundle = blob + offset;
    const std::uint32_t totalLength = LoadLe32(bundle + kTotalLengthOffset);
    const tBundleLayout layout = LocateImages(bundle, totalLength);
    CFirmwareBundle& entry = catalogue.bundles_.emplace_back();
    if (layout.valid) {
      const std::uint32_t modelCount = LoadLe32(bundle + kModelCountOffset);
      entry.models_.reserve(modelCount);
      for (std::uint32_t m = 0; m < modelCount; ++m) {
        entry.InsertModel(ReadModelRecord(bundle + kBundleHeaderSize + m * kModelRecordSize));
      }
      const unsigned char* uc = bundle + layout.imageStart;
      const unsigned char* fpga = uc + layout.ucSize;
      entry.ucImage_.assign(uc, fpga);
      entry.fpgaImage_.assign(fpga, fpga + layout.fpgaSize);
      entry.headerVersion_ = LoadLe32(bundle + kHeaderVersionOffset);
    }
    offset += totalLength;
  }
  return catalogue;
}

const CFirmwareBundle* CFirmwareCatalogue::Find(std::uint32_t basePartClass,
                                                std::uint32_t basePartNumber,
                                                std::uint32_t basePartVersion,
                                                std::uint32_t variantPartClass,
                                                std::uint32_t variantPartNumber,
                                                std::uint32_t variantPartVersion) const {
  for (const CFirmwareBundle& bundle : bundles_) {
    for (const auto& record : bundle.Models()) {
      // Within one bundle a variant match and a base match lead to the same
      // bundle, so one pass over the records serves both rules.
      if (record.isVariant) {
        if (variantPartNumber != 0 &&
            PartEquals(record, variantPartClass, variantPartNumber, variantPartVersion)) {
          return &bundle;
        }
      } else if (PartEquals(record, basePartClass, basePartNumber, basePartVersion)) {
        return &bundle;
      }
    }
  }
  return nullptr;
}
