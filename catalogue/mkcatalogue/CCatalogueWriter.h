// Turns a checked manifest into catalogue bytes: Uc images in the layout of
// their header version (with the image information block carrying the
// firmware version), bundles, and the blob that chains them.
#pragma once

#include <cstdint>
#include <vector>

#include "catalogue/mkcatalogue/CCatalogueManifest.h"

class CCatalogueWriter {
 public:
  // Data chunks after the information chunk in a version-2 image; the images
  // the cameras are shipped with have three.
  static constexpr std::uint64_t kDataChunks = 3;
  // Smallest Uc images the tool can lay out: a version-1 image must hold the
  // information block at offset 128; a version-2 image needs its information
  // chunk, a byte in each data chunk and the terminator.
  static constexpr std::uint64_t kMinPlainUcSize = 164;
  // Information chunk (header and block) and terminator of a version-2 image.
  static constexpr std::uint64_t kChunkedFraming = 8 + 36 + 8;
  static constexpr std::uint64_t kMinChunkedUcSize = kChunkedFraming + kDataChunks * (8 + 1);

  // Data chunks that carry `codeSize` bytes of code (three, or one for a
  // tiny code), and the size of the version-2 image that wraps them.
  static std::uint64_t DataChunkCount(std::uint64_t codeSize) {
    return codeSize >= kDataChunks ? kDataChunks : 1;
  }
  static std::uint64_t ChunkedUcSize(std::uint64_t codeSize) {
    return kChunkedFraming + DataChunkCount(codeSize) * 8 + codeSize;
  }

  static std::vector<unsigned char> UcImage(const CCatalogueManifest::tBundle& bundle);
  static std::vector<unsigned char> FpgaImage(const CCatalogueManifest::tBundle& bundle);
  // Throws CCatalogueManifest::tError naming the bundle when it would not fit
  // its 32-bit totalLength.
  static std::vector<unsigned char> Bundle(const CCatalogueManifest::tBundle& bundle,
                                           std::size_t index);
  static std::vector<unsigned char> Blob(const CCatalogueManifest& manifest);

  // `size` bytes of a splitmix64 stream started at `seed`, each 64-bit output
  // stored little-endian: the same bytes on every machine.
  static std::vector<unsigned char> GeneratedBytes(std::uint64_t size, std::uint64_t seed);
};
