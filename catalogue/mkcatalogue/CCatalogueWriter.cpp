// Catalogue bytes from a manifest, laid out as the reader expects them.
#include "catalogue/mkcatalogue/CCatalogueWriter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "catalogue/CatalogueFormat.h"

using namespace CatalogueFormat;

namespace {

// The two pairs of words of the information block that the reader skips.
constexpr std::size_t kInfoSpareOffsets[] = {16, 28};
// Each spare entry is a pair of 32-bit words: 16 + 8 ends at the image size word at 24, and 28 + 8
// ends the 36-byte block.
constexpr std::size_t kInfoSpareSize = 8;

// Grows the buffer by four bytes holding v little-endian, the order LoadLe32 reads back.
void Append32(std::vector<unsigned char>& out, std::uint32_t v) {
  unsigned char b[4];
  StoreLe32(b, v);
  out.insert(out.end(), b, b + 4);
}

// The information block for the manifest's firmware version; the marker and
// the words the reader skips are filled as the shipped images have them.
void WriteInfoBlock(unsigned char* block, const CCatalogueManifest::tBundle& bundle,
                    std::uint32_t ucImageSize) {
  // Zeroing first leaves both spare pairs at 0 unless UcImage copies them back from a file image.
  std::memset(block, 0, kInfoBlockSize);
  StoreLe32(block + kInfoMarkerOffset, kInfoMarker);
  StoreLe32(block + kInfoVersionMajorOffset, bundle.versionMajor);
  StoreLe32(block + kInfoVersionMinorOffset, bundle.versionMinor);
  StoreLe32(block + kInfoVersionBuildOffset, bundle.versionBuild);
  StoreLe32(block + kInfoUcImageSizeOffset, ucImageSize);
}

std::vector<unsigned char> Bytes(const CCatalogueManifest::tImage& image,
                                 std::uint64_t generatedSize) {
  return image.generated ? CCatalogueWriter::GeneratedBytes(generatedSize, image.seed)
                         : image.fileBytes;
}

}  // namespace

std::vector<unsigned char> CCatalogueWriter::GeneratedBytes(std::uint64_t size,
                                                            std::uint64_t seed) {
  std::vector<unsigned char> out(size);
  std::uint64_t state = seed;
  // One splitmix64 output per 8 bytes; the inner bound trims the last one, so size 10 takes all 8
  // bytes of the first output and the low 2 of the second, and size 0 gives an empty vector.
  for (std::uint64_t i = 0; i < size; i += 8) {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    for (std::uint64_t k = 0; k < 8 && i + k < size; ++k) {
      out[i + k] = static_cast<unsigned char>(z >> (8 * k));
    }
  }
  return out;
}

std::vector<unsigned char> CCatalogueWriter::UcImage(const CCatalogueManifest::tBundle& bundle) {
  const CCatalogueManifest::tImage& source = bundle.ucImage;
  if (bundle.headerVersion == kHeaderVersionPlain) {
    // A plain image: the block sits at offset 128 and names the image's size.
    std::vector<unsigned char> image = Bytes(source, source.size);
    // The reader takes this word as the Uc image's length and treats the rest of the bundle as the
    // FPGA image, so it must be the whole image size.
    WriteInfoBlock(image.data() + kInfoBlockOffsetPlain, bundle,
                   static_cast<std::uint32_t>(image.size()));
    // Generated images keep the zeros that WriteInfoBlock left.
    if (!source.generated) {
      // Keep the file's own words that the reader skips.
      for (std::size_t spare : kInfoSpareOffsets) {
        std::memcpy(image.data() + kInfoBlockOffsetPlain + spare,
                    source.fileBytes.data() + kInfoBlockOffsetPlain + spare, kInfoSpareSize);
      }
    }
    return image;
  }

  // A chunk chain: information chunk, the code in data chunks, terminator.
  std::vector<unsigned char> payload;
  if (source.generated) {
    // Generated code is sized so the finished image has exactly source.size bytes: 1000 gives 1000
    // - 52 - 24 = 924 bytes of code, and ChunkedUcSize(924) = 52 + 24 + 924 = 1000.
    payload =
        GeneratedBytes(source.size - kChunkedFraming - kDataChunks * kChunkHeaderSize, source.seed);
  } else {
    // A file's bytes are all code; the image grows by the framing around them.
    payload = source.fileBytes;
  }
  const std::uint64_t chunks = DataChunkCount(payload.size());
  std::vector<unsigned char> image;
  image.reserve(ChunkedUcSize(payload.size()));
  Append32(image, static_cast<std::uint32_t>(kInfoBlockSize));
  Append32(image, kInfoChunkAddress);
  image.resize(image.size() + kInfoBlockSize);
  // The block follows the 8-byte chunk header; its size word stays 0 because the reader finds a
  // version-2 image's end by walking the chunk chain.
  WriteInfoBlock(image.data() + kInfoBlockOffsetChunked, bundle, 0);

  // Data chunks start 0x100 above the information chunk's address, and each begins where the
  // previous one's bytes end.
  std::uint32_t address = kInfoChunkAddress + 0x100;
  std::uint64_t pos = 0;
  for (std::uint64_t c = 0; c < chunks; ++c) {
    // Each chunk takes size / chunks bytes and the last one the remainder: 10 bytes split as 3, 3,
    // 4.
    const std::uint64_t length = c + 1 == chunks ? payload.size() - pos : payload.size() / chunks;
    Append32(image, static_cast<std::uint32_t>(length));
    Append32(image, address);
    image.insert(image.end(), payload.begin() + pos, payload.begin() + pos + length);
    pos += length;
    address += static_cast<std::uint32_t>(length);
  }
  // The terminator: a length of 0 ends the reader's chunk walk, and the reader's Uc size includes
  // these 8 bytes.
  Append32(image, 0);
  Append32(image, 0);
  return image;
}

std::vector<unsigned char> CCatalogueWriter::FpgaImage(const CCatalogueManifest::tBundle& bundle) {
  return Bytes(bundle.fpgaImage, bundle.fpgaImage.size);
}

std::vector<unsigned char> CCatalogueWriter::Bundle(const CCatalogueManifest::tBundle& bundle,
                                                    std::size_t index) {
  const std::vector<unsigned char> uc = UcImage(bundle);
  const std::vector<unsigned char> fpga = FpgaImage(bundle);
  // Computed in 64 bits so an oversized bundle is caught before the cast to totalLength.
  const std::uint64_t total =
      kBundleHeaderSize + bundle.models.size() * kModelRecordSize + uc.size() + fpga.size();
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    throw CCatalogueManifest::tError("bundles[" + std::to_string(index) +
                                     "]: " + std::to_string(total) +
                                     " bytes do not fit a bundle's 32-bit totalLength");
  }

  std::vector<unsigned char> out;
  out.reserve(total);
  Append32(out, static_cast<std::uint32_t>(total));
  Append32(out, bundle.headerVersion);
  Append32(out, static_cast<std::uint32_t>(bundle.models.size()));
  for (const auto& model : bundle.models) {
    unsigned char record[kModelRecordSize] = {};
    // At most 31 name bytes are copied into the zeroed record, so a terminating zero always
    // remains.
    std::memcpy(record + kModelNameOffset, model.name.data(),
                std::min(model.name.size(), kModelNameSize - 1));
    record[kIsVariantOffset] = model.isVariant;
    StoreLe32(record + kPartClassOffset, model.partClass);
    StoreLe32(record + kPartNumberOffset, model.partNumber);
    StoreLe32(record + kPartVersionOffset, model.partVersion);
    out.insert(out.end(), record, record + kModelRecordSize);
  }
  // The FPGA image directly follows the Uc image; the reader splits them at the Uc size.
  out.insert(out.end(), uc.begin(), uc.end());
  out.insert(out.end(), fpga.begin(), fpga.end());
  return out;
}

std::vector<unsigned char> CCatalogueWriter::Blob(const CCatalogueManifest& manifest) {
  std::vector<unsigned char> blob;
  // Bundles are concatenated with no padding, each found from the previous one's totalLength; an
  // error thrown by Bundle means no blob is returned, and an empty manifest gives an empty blob.
  for (std::size_t i = 0; i < manifest.bundles.size(); ++i) {
    const std::vector<unsigned char> bundle = Bundle(manifest.bundles[i], i);
    blob.insert(blob.end(), bundle.begin(), bundle.end());
  }
  return blob;
}
