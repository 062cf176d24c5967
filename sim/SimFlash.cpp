// Paged NOR-flash model of the simulated devices.
#include "sim/SimFlash.h"

#include <algorithm>
#include <stdexcept>

namespace {

const std::array<uint32_t, 256>& CrcTable() {
  // Built once, on first use; each entry is its index run through eight shift steps of the
  // reflected polynomial 0xEDB88320.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

uint32_t CrcUpdate(uint32_t crc, const uint8_t* data, size_t size) {
  const auto& table = CrcTable();
  // One table step per byte; the caller supplies the initial value and applies the final
  // inversion.
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace

SimFlash::SimFlash(Geometry geometry, bool ucEraseNeedsZeroes)
    : geometry_(geometry), ucEraseNeedsZeroes_(ucEraseNeedsZeroes) {
  // ucSize and fpgaSize only need to be page multiples, not block multiples, so the last block of
  // an area may be partial.
  if (geometry_.blockSize == 0 || geometry_.blockSize % kPageSize != 0 ||
      geometry_.ucSize % kPageSize != 0 || geometry_.fpgaSize % kPageSize != 0) {
    throw std::invalid_argument("flash sizes must be multiples of 4096 bytes");
  }
  // Every page starts absent, so a new flash reads 0xFF throughout.
  pages_[int(Area::Uc)].resize(geometry_.ucSize / kPageSize);
  pages_[int(Area::Fpga)].resize(geometry_.fpgaSize / kPageSize);
}

// Default-initialises the members, then deep-copies them through the assignment operator.
SimFlash::SimFlash(const SimFlash& other) {
  *this = other;
}

SimFlash& SimFlash::operator=(const SimFlash& other) {
  // The guard is needed because clearing this object's pages on self-assignment would destroy the
  // source pages before they are copied.
  if (this == &other) return *this;
  geometry_ = other.geometry_;
  ucEraseNeedsZeroes_ = other.ucEraseNeedsZeroes_;
  ended_ = other.ended_;
  for (int a = 0; a < 2; ++a) {
    pages_[a].clear();
    pages_[a].resize(other.pages_[a].size());
    for (size_t p = 0; p < other.pages_[a].size(); ++p) {
      // Each present page is copied into its own new allocation; absent pages stay absent.
      if (other.pages_[a][p]) pages_[a][p] = std::make_unique<Page>(*other.pages_[a][p]);
    }
  }
  return *this;
}

uint32_t SimFlash::Size(Area area) const {
  return area == Area::Uc ? geometry_.ucSize : geometry_.fpgaSize;
}

bool SimFlash::BlockIsZero(const Pages& pages, uint32_t firstPage, uint32_t pageCount) const {
  // The pages.size() bound stops a last block that runs past the end of an area that is not a
  // block multiple.
  for (uint32_t p = firstPage; p < firstPage + pageCount && p < pages.size(); ++p) {
    // An absent page reads as 0xFF, so it is not zero, and under the quirk its block keeps its
    // data.
    if (!pages[p]) return false;
    if (std::any_of(pages[p]->begin(), pages[p]->end(), [](uint8_t b) { return b != 0; }))
      return false;
  }
  return true;
}

uint32_t SimFlash::Erase(Area area, uint32_t bytes) {
  bytes = std::min(bytes, Size(area));
  if (bytes == 0) return 0;
  // Rounds up: with 64 KiB blocks, 1 byte erases one block and 65537 bytes erase two. Blocks
  // skipped by the quirk still count in the result.
  const uint32_t blocks = (bytes + geometry_.blockSize - 1) / geometry_.blockSize;
  const uint32_t pagesPerBlock = geometry_.blockSize / kPageSize;
  Pages& pages = PagesOf(area);
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint32_t first = b * pagesPerBlock;
    // The quirk of the parts that need their Uc flash cleared first: a block that still
    // holds data keeps it through the erase.
    if (area == Area::Uc && ucEraseNeedsZeroes_ && !BlockIsZero(pages, first, pagesPerBlock)) {
      continue;
    }
    for (uint32_t p = first; p < first + pagesPerBlock && p < pages.size(); ++p) pages[p].reset();
  }
  return blocks;
}

bool SimFlash::Program(Area area, uint32_t offset, std::span<const uint8_t> data) {
  // The sum is formed in 64 bits so that an offset near 0xFFFFFFFF cannot wrap past the check.
  if (uint64_t(offset) + data.size() > Size(area)) return false;
  Pages& pages = PagesOf(area);
  size_t done = 0;
  while (done < data.size()) {
    const uint32_t at = offset + uint32_t(done);
    const uint32_t page = at / kPageSize;
    const uint32_t inPage = at % kPageSize;
    // Each step covers at most the rest of one page, so a write that crosses a page boundary is
    // split in two.
    const size_t n = std::min<size_t>(kPageSize - inPage, data.size() - done);
    if (!pages[page]) {
      // Programming 0xFF into erased flash changes nothing; keep the page absent then.
      if (std::all_of(data.begin() + done, data.begin() + done + n,
                      [](uint8_t b) { return b == 0xFF; })) {
        done += n;
        continue;
      }
      pages[page] = std::make_unique<Page>();
      // A new page starts erased, so the AND below leaves exactly the written bytes.
      pages[page]->fill(0xFF);
    }
    // The AND can only clear bits: an old byte 0x0F programmed with 0xF3 becomes 0x03.
    for (size_t i = 0; i < n; ++i) (*pages[page])[inPage + i] &= data[done + i];
    done += n;
  }
  return true;
}

bool SimFlash::Read(Area area, uint32_t offset, std::span<uint8_t> out) const {
  if (uint64_t(offset) + out.size() > Size(area)) return false;
  const Pages& pages = PagesOf(area);
  size_t done = 0;
  while (done < out.size()) {
    const uint32_t at = offset + uint32_t(done);
    const uint32_t page = at / kPageSize;
    const uint32_t inPage = at % kPageSize;
    const size_t n = std::min<size_t>(kPageSize - inPage, out.size() - done);
    if (pages[page]) {
      std::copy_n(pages[page]->begin() + inPage, n, out.begin() + done);
    } else {
      // Absent pages are filled in as erased bytes.
      std::fill_n(out.begin() + done, n, 0xFF);
    }
    done += n;
  }
  return true;
}

bool SimFlash::Matches(Area area, uint32_t offset, std::span<const uint8_t> data) const {
  std::vector<uint8_t> current(data.size());
  // An out-of-range span reports no match instead of failing.
  if (!Read(area, offset, current)) return false;
  return std::equal(current.begin(), current.end(), data.begin());
}

uint32_t SimFlash::Crc32(Area area, uint32_t length) const {
  length = std::min(length, Size(area));
  static const Page erased = [] {
    Page p;
    p.fill(0xFF);
    return p;
  }();
  const Pages& pages = PagesOf(area);
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t at = 0; at < length; at += kPageSize) {
    const uint32_t n = std::min(kPageSize, length - at);
    // Absent pages are fed in as the shared all-0xFF page, so the CRC equals that of the full
    // read-back contents; a length of 0 yields 0.
    const Page& page = pages[at / kPageSize] ? *pages[at / kPageSize] : erased;
    crc = CrcUpdate(crc, page.data(), n);
  }
  // Starting at 0xFFFFFFFF and inverting at the end gives the standard CRC-32.
  return crc ^ 0xFFFFFFFFu;
}

uint32_t SimFlash::UsedLength(Area area) const {
  const Pages& pages = PagesOf(area);
  for (size_t p = pages.size(); p > 0; --p) {
    // Counts any present page, even one whose bytes are all 0xFF; with only page 2 present, the
    // result is 3 x 4096 = 12288.
    if (pages[p - 1]) return uint32_t(p) * kPageSize;
  }
  return 0;
}
