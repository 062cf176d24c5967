// Byte layout of the firmware catalogue blob: offsets and sizes of the bundle
// header, model records, chunk headers and the image information block, named
// once for the reader and the catalogue tool alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace CatalogueFormat {

// Bundle header: totalLength, headerVersion, modelCount.
constexpr std::size_t kBundleHeaderSize = 12;
constexpr std::size_t kTotalLengthOffset = 0;
constexpr std::size_t kHeaderVersionOffset = 4;
constexpr std::size_t kModelCountOffset = 8;

// Model record.
constexpr std::size_t kModelRecordSize = 48;
constexpr std::size_t kModelNameOffset = 0;
constexpr std::size_t kModelNameSize = 32;
constexpr std::size_t kIsVariantOffset = 32;
constexpr std::size_t kPartClassOffset = 36;
constexpr std::size_t kPartNumberOffset = 40;
constexpr std::size_t kPartVersionOffset = 44;

// The two Uc image layouts.
constexpr std::uint32_t kHeaderVersionPlain = 1;
constexpr std::uint32_t kHeaderVersionChunked = 2;

// Chunk header of a version-2 Uc image; a chunkLength of 0 ends the chain.
constexpr std::size_t kChunkHeaderSize = 8;
constexpr std::size_t kChunkLengthOffset = 0;
constexpr std::size_t kChunkAddressOffset = 4;
constexpr std::uint32_t kInfoChunkAddress = 0x100000;

// Image information block, inside the Uc image.
constexpr std::size_t kInfoBlockSize = 36;
constexpr std::size_t kInfoBlockOffsetPlain = 128;                 // header version 1
constexpr std::size_t kInfoBlockOffsetChunked = kChunkHeaderSize;  // header version 2
constexpr std::size_t kInfoMarkerOffset = 0;
constexpr std::size_t kInfoVersionMajorOffset = 4;
constexpr std::size_t kInfoVersionMinorOffset = 8;
constexpr std::size_t kInfoVersionBuildOffset = 12;
constexpr std::size_t kInfoUcImageSizeOffset = 24;
constexpr std::uint32_t kInfoMarker = 0xFFFFFFFF;

// Part class whose part text is an E number instead of class-number-letter.
constexpr std::uint32_t kEPartClass = 3584;

// Little-endian 32-bit load and store; the caller has checked the bounds.
inline std::uint32_t LoadLe32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void StoreLe32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace CatalogueFormat
