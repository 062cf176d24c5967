// Fuzz entry point of the catalogue manifest reader (tarnwick-mkcatalogue's
// input): any text must end in a manifest or in the reader's own error, never
// in another exception or a read outside the text. Image files are looked up
// in a private folder holding two small files, so that "file" sources are
// read too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalogue/mkcatalogue/CCatalogueManifest.h"

namespace {

std::filesystem::path ImageFolder() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("tarnwick-manifest-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "uc.bin", std::ios::binary) << std::string(2000, 'u');
    std::ofstream(dir / "fpga.bit", std::ios::binary) << std::string(3000, 'f');
    return dir;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const CCatalogueManifest manifest = CCatalogueManifest::Parse(text, ImageFolder());
    for (const auto& bundle : manifest.bundles) {
      // A manifest that reads must hold what a catalogue can carry.
      if (bundle.models.empty()) std::abort();
      if (bundle.headerVersion != 1 && bundle.headerVersion != 2) std::abort();
      for (const auto& model : bundle.models) {
        if (model.name.size() >= 32) std::abort();
      }
    }
  } catch (const CCatalogueManifest::tError& e) {
    if (std::string(e.what()).empty()) std::abort();
  }
  return 0;
}
