// Fuzz entry point of the catalogue reader: any bytes must read without a
// read outside the blob, and what was read must hold together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "catalogue/CFirmwareCatalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto catalogue = CFirmwareCatalogue::Read(data, size);
  std::size_t bytes = 0;
  for (const CFirmwareBundle& bundle : catalogue) {
    // Every bundle needs at least its 12-byte header in the blob.
    bytes += 12;
    if (bundle.IsValid()) {
      if (bundle.Models().empty() || bundle.FpgaImageSize() == 0) std::abort();
      bytes += bundle.Models().size() * 48 + bundle.UcImageSize() + bundle.FpgaImageSize();
    } else if (!bundle.Models().empty() || bundle.UcImageSize() != 0 ||
               bundle.FpgaImageSize() != 0) {
      std::abort();
    }
    (void)bundle.FirmwareVersionText();
    for (const auto& model : bundle.Models()) (void)CFirmwareBundle::PartText(model);
  }
  if (bytes > size) std::abort();
  if (!catalogue.Empty()) {
    const auto& first = catalogue[0];
    // A base record of the first bundle can only lead to the first bundle.
    if (!first.Models().empty() && !first.Models()[0].isVariant) {
      const auto& m = first.Models()[0];
      if (catalogue.Find(m.partClass, m.partNumber, m.partVersion, 0, 0, 0) != &first) {
        std::abort();
      }
    }
  }
  return 0;
}
