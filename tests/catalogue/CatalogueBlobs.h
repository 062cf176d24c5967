// Test fixtures: catalogue bytes put together field by field at the blob's byte
// offsets (bundle header, 48-byte model records, plain and chunked Uc images,
// the image information block), independent of the code under test.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace blobs {

using Bytes = std::vector<unsigned char>;

inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
  b[at + 2] = (v >> 16) & 0xFF;
  b[at + 3] = (v >> 24) & 0xFF;
}

inline void Append32(Bytes& b, std::uint32_t v) {
  Put32(b, b.size(), v);
}

inline std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

inline void Append(Bytes& to, const Bytes& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// Bytes that differ from position to position, so a copy taken from the
// wrong offset shows.
inline Bytes Pattern(std::size_t size, unsigned char start) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<unsigned char>(start + i * 7);
  return b;
}

struct Record {
  std::string name;
  unsigned char isVariant = 0;
  std::uint32_t partClass = 0;
  std::uint32_t partNumber = 0;
  std::uint32_t partVersion = 0;
};

// 48 bytes: name[32] NUL-padded, isVariant, 3 padding bytes (filled with junk,
// as the real catalogue has), partClass, partNumber, partVersion.
inline Bytes ModelRecord(const Record& r) {
  Bytes b(48, 0);
  std::memcpy(b.data(), r.name.data(), r.name.size() < 32 ? r.name.size() : 32);
  b[32] = r.isVariant;
  b[33] = 0xA5;
  b[34] = 0x5A;
  b[35] = 0xC3;
  Put32(b, 36, r.partClass);
  Put32(b, 40, r.partNumber);
  Put32(b, 44, r.partVersion);
  return b;
}

struct Version {
  std::uint32_t major = 0, minor = 0, build = 0;
};

// The 36-byte image information block.
inline Bytes InfoBlock(Version v, std::uint32_t ucImageSize) {
  Bytes b(36, 0);
  Put32(b, 0, 0xFFFFFFFF);
  Put32(b, 4, v.major);
  Put32(b, 8, v.minor);
  Put32(b, 12, v.build);
  Put32(b, 16, 0x11111111);
  Put32(b, 20, 0x22222222);
  Put32(b, 24, ucImageSize);
  Put32(b, 28, 0x33333333);
  Put32(b, 32, 0x44444444);
  return b;
}

// A header-version-1 Uc image of `size` bytes (at least 164) with its block at
// offset 128 naming `size`.
inline Bytes PlainUc(std::size_t size, Version v) {
  Bytes b = Pattern(size, 0x10);
  const Bytes block = InfoBlock(v, static_cast<std::uint32_t>(size));
  std::memcpy(b.data() + 128, block.data(), block.size());
  return b;
}

// A header-version-2 Uc image: the information chunk, data chunks of the
// given lengths, the terminator.
inline Bytes ChunkedUc(Version v, const std::vector<std::uint32_t>& dataChunks) {
  Bytes b;
  Append32(b, 36);
  Append32(b, 0x100000);
  Append(b, InfoBlock(v, 0));
  std::uint32_t address = 0x200000;
  for (std::uint32_t len : dataChunks) {
    Append32(b, len);
    Append32(b, address);
    Append(b, Pattern(len, static_cast<unsigned char>(len)));
    address += len;
  }
  Append32(b, 0);
  Append32(b, 0xDEADBEEF);  // the terminator's address is never read
  return b;
}

// A whole bundle: header, records, Uc image, FPGA image. modelCount and
// totalLength are those of the parts unless given.
inline Bytes Bundle(std::uint32_t headerVersion, const std::vector<Record>& records,
                    const Bytes& uc, const Bytes& fpga, std::int64_t modelCount = -1,
                    std::int64_t totalLength = -1) {
  Bytes b;
  const std::size_t size = 12 + 48 * records.size() + uc.size() + fpga.size();
  Append32(b, totalLength < 0 ? static_cast<std::uint32_t>(size)
                              : static_cast<std::uint32_t>(totalLength));
  Append32(b, headerVersion);
  Append32(b, modelCount < 0 ? static_cast<std::uint32_t>(records.size())
                             : static_cast<std::uint32_t>(modelCount));
  for (const auto& r : records) Append(b, ModelRecord(r));
  Append(b, uc);
  Append(b, fpga);
  return b;
}

inline Record Part(std::uint32_t partClass, std::uint32_t partNumber, std::uint32_t partVersion,
                   unsigned char isVariant = 0, std::string name = "VG-Test") {
  return Record{std::move(name), isVariant, partClass, partNumber, partVersion};
}

// A small valid bundle of either header version naming the given parts.
inline Bytes ValidBundle(std::uint32_t headerVersion, const std::vector<Record>& records,
                         Version v = {1, 54, 19654}) {
  const Bytes uc = headerVersion == 1 ? PlainUc(200, v) : ChunkedUc(v, {40, 24, 16});
  return Bundle(headerVersion, records, uc, Pattern(64, 0x80));
}

}  // namespace blobs
