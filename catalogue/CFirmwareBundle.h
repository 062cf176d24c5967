// One firmware bundle of the catalogue: the camera parts it serves and its own
// copies of the Uc and FPGA images, plus the text forms shown for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CFirmwareCatalogue;

class CFirmwareBundle {
 public:
  // One model record: a camera part this bundle's firmware is meant for.
  struct tModelRecord {
    std::string modelName;  // empty when the record carries no name
    bool isVariant = false;
    std::uint32_t partClass = 0;
    std::uint32_t partNumber = 0;
    std::uint32_t partVersion = 0;
  };

  // The three components of the image information block's version.
  struct tFirmwareVersion {
    std::uint32_t versionMajor = 0;
    std::uint32_t versionMinor = 0;
    std::uint32_t versionBuild = 0;
  };

  // An empty bundle: what an invalid bundle of the blob reads as.
  CFirmwareBundle() = default;

  // Records ordered by partClass, partNumber, partVersion; a record equal to an
  // earlier one in those and in isVariant is not kept.
  const std::vector<tModelRecord>& Models() const { return models_; }
  std::uint32_t HeaderVersion() const { return headerVersion_; }
  // A bundle read from a valid bundle of the blob; false for an empty bundle.
  bool IsValid() const { return !ucImage_.empty(); }

  // Image bytes, null when the image is empty.
  const unsigned char* UcImage() const { return ucImage_.empty() ? nullptr : ucImage_.data(); }
  std::size_t UcImageSize() const { return ucImage_.size(); }
  const unsigned char* FpgaImage() const {
    return fpgaImage_.empty() ? nullptr : fpgaImage_.data();
  }
  std::size_t FpgaImageSize() const { return fpgaImage_.size(); }

  // From the Uc image's information block; all 0 when the block is absent.
  tFirmwareVersion FirmwareVersion() const;
  // "1.54.19654", or "PART 02-0042A" for a part-numbered firmware.
  std::string FirmwareVersionText() const;
  // "02-2152A", or "E0000042" for part class 3584.
  static std::string PartText(const tModelRecord& record);

 private:
  friend class CFirmwareCatalogue;

  // Inserts a record in order unless an equal one is already there (the first
  // one of equal records wins).
  void InsertModel(const tModelRecord& record);

  std::vector<tModelRecord> models_;
  std::vector<unsigned char> ucImage_;
  std::vector<unsigned char> fpgaImage_;
  std::uint32_t headerVersion_ = 0;
};

// The text form of a record's part, as the contents page and the log show it.
inline std::string PartText(const CFirmwareBundle::tModelRecord& record) {
  return CFirmwareBundle::PartText(record);
}
