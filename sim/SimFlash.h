// A simulated device's flash: a microcontroller (Uc) area and an FPGA area that behave like
// NOR flash. Erasing sets whole blocks to 0xFF; programming can only clear bits, so data
// written over old data without an erase comes out as the AND of both.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class SimFlash {
 public:
  enum class Area { Uc = 0, Fpga = 1 };

  struct Geometry {
    uint32_t ucSize = 1u << 20;
    uint32_t fpgaSize = 1u << 20;
    uint32_t blockSize = 64u * 1024;  // erase unit; a multiple of kPageSize
  };

  // Parts whose Uc erase only takes effect on blocks that were overwritten with zeros
  // first: elsewhere the old data survives the erase.
  SimFlash(Geometry geometry, bool ucEraseNeedsZeroes);
  SimFlash(const SimFlash& other);
  SimFlash& operator=(const SimFlash& other);

  const Geometry& GetGeometry() const { return geometry_; }
  uint32_t Size(Area area) const;
  bool UcEraseNeedsZeroes() const { return ucEraseNeedsZeroes_; }

  // Erases the blocks that hold bytes [0, bytes) of the area; returns how many blocks the
  // erase covered (the time it takes depends on that). Bytes beyond the area are ignored.
  uint32_t Erase(Area area, uint32_t bytes);
  // Programs data at offset (new = old AND data); false when it does not fit the area.
  bool Program(Area area, uint32_t offset, std::span<const uint8_t> data);
  bool Read(Area area, uint32_t offset, std::span<uint8_t> out) const;
  bool Matches(Area area, uint32_t offset, std::span<const uint8_t> data) const;
  // CRC-32 (the common IEEE polynomial, as zlib computes it) of bytes [0, length).
  uint32_t Crc32(Area area, uint32_t length) const;
  // Bytes up to the end of the last page that is not erased: beyond it the area reads 0xFF.
  uint32_t UsedLength(Area area) const;

  // The loader's own record that a write of an area was finished (end-of-write action) and
  // how many bytes it left there; any erase or new write of the area clears it. Lives in
  // flash, so it survives power cycles.
  void SetEnded(Area area, uint32_t length) { ended_[int(area)] = length; }
  void ClearEnded(Area area) { ended_[int(area)].reset(); }
  std::optional<uint32_t> Ended(Area area) const { return ended_[int(area)]; }

  static constexpr uint32_t kPageSize = 4096;

 private:
  using Page = std::array<uint8_t, kPageSize>;
  // A missing page reads as erased (0xFF): idle devices with small images cost little memory.
  using Pages = std::vector<std::unique_ptr<Page>>;

  Pages& PagesOf(Area area) { return pages_[int(area)]; }
  const Pages& PagesOf(Area area) const { return pages_[int(area)]; }
  bool BlockIsZero(const Pages& pages, uint32_t firstPage, uint32_t pageCount) const;

  Geometry geometry_;
  bool ucEraseNeedsZeroes_;
  std::array<Pages, 2> pages_;
  std::array<std::optional<uint32_t>, 2> ended_;
};
