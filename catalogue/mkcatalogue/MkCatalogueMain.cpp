// tarnwick-mkcatalogue: builds firmware catalogue blobs from a manifest, lists
// a blob the way the contents page does, and runs the firmware match on it.
#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/CFirmwareCatalogue.h"
#include "catalogue/mkcatalogue/CCatalogueManifest.h"
#include "catalogue/mkcatalogue/CCatalogueWriter.h"

namespace {

// A write failure also returns 1, and an unreadable input shares 2 with command-line misuse.
constexpr int kExitBadManifest = 1;
constexpr int kExitUnreadable = 2;
constexpr int kExitUsage = 2;
constexpr const char* kTool = "tarnwick-mkcatalogue";

// The whole file, or nothing with a message on standard error.
std::optional<std::vector<unsigned char>> ReadWholeFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "%s: cannot read '%s': %s\n", kTool, path.c_str(), std::strerror(errno));
    return std::nullopt;
  }
  std::vector<unsigned char> bytes;
  // Reads in 64 KiB pieces until fread returns 0, which happens at end of file or on an error;
  // ferror below tells the two apart.
  unsigned char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  const bool failed = std::ferror(f);
  // errno is saved before fclose can overwrite it.
  const int err = errno;
  std::fclose(f);
  if (failed) {
    std::fprintf(stderr, "%s: cannot read '%s': %s\n", kTool, path.c_str(), std::strerror(err));
    return std::nullopt;
  }
  return bytes;
}

// Writes beside the target and renames, so that a failed run never leaves a
// half-written blob behind for a build to pick up.
bool WriteWholeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  // The temporary file sits beside the target so the rename stays within one directory; an
  // existing .tmp file is truncated.
  const std::string temp = path + ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "%s: cannot write '%s': %s\n", kTool, temp.c_str(), std::strerror(errno));
    return false;
  }
  // An empty blob skips fwrite and leaves an empty file.
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const int err = errno;
  // fclose flushes buffered bytes, so its failure counts as a write failure too; the message uses
  // fwrite's errno when the write itself fell short.
  if (std::fclose(f) != 0 || !written) {
    std::fprintf(stderr, "%s: cannot write '%s': %s\n", kTool, temp.c_str(),
                 std::strerror(written ? errno : err));
    std::remove(temp.c_str());
    return false;
  }
  // Only after a complete write does the rename replace the target; on failure the temporary file
  // is removed.
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot write '%s': %s\n", kTool, path.c_str(), std::strerror(errno));
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

int Build(const std::string& manifestPath, const std::string& outPath) {
  const auto text = ReadWholeFile(manifestPath);
  if (!text) return kExitUnreadable;
  try {
    // The manifest's directory is passed to Parse along with its text.
    const auto manifest = CCatalogueManifest::Parse(
        std::string(text->begin(), text->end()), std::filesystem::path(manifestPath).parent_path());
    const std::vector<unsigned char> blob = CCatalogueWriter::Blob(manifest);
    // A failed write exits with 1, as the help footer describes.
    if (!WriteWholeFile(outPath, blob)) return kExitBadManifest;
    std::printf("%s: %zu bundles, %zu bytes\n", outPath.c_str(), manifest.bundles.size(),
                blob.size());
    return 0;
  } catch (const CCatalogueManifest::tError& e) {
    std::fprintf(stderr, "%s: %s: %s\n", kTool, manifestPath.c_str(), e.what());
    return kExitBadManifest;
  }
}

int List(const std::string& path) {
  const auto blob = ReadWholeFile(path);
  if (!blob) return kExitUnreadable;
  // Listing uses the same reader as find, so a bundle printed as invalid has no records and find
  // never matches it; the command returns 0 even for a blob with no bundles.
  const auto catalogue = CFirmwareCatalogue::Read(blob->data(), blob->size());
  for (std::size_t i = 0; i < catalogue.Size(); ++i) {
    const CFirmwareBundle& bundle = catalogue[i];
    if (!bundle.IsValid()) {
      std::printf("bundle %zu: invalid\n", i);
      continue;
    }
    const std::string version = bundle.FirmwareVersionText();
    // One line per kept model record, each with the bundle's version text; duplicate records
    // dropped by the reader are not printed.
    for (const auto& model : bundle.Models()) {
      std::printf("'%s', '%s', '%s'\n", model.modelName.empty() ? "n/a" : model.modelName.c_str(),
                  CFirmwareBundle::PartText(model).c_str(), version.c_str());
    }
  }
  return 0;
}

int Find(const std::string& path, const std::vector<std::uint32_t>& part) {
  const auto blob = ReadWholeFile(path);
  if (!blob) return kExitUnreadable;
  const auto catalogue = CFirmwareCatalogue::Read(blob->data(), blob->size());
  const CFirmwareBundle* found =
      catalogue.Find(part[0], part[1], part[2], part[3], part[4], part[5]);
  if (found == nullptr) {
    std::printf("none\n");
  } else {
    // found points into the catalogue's bundle vector, so subtracting the first bundle's address
    // gives its index from 0.
    std::printf("%zu\n", static_cast<std::size_t>(found - &catalogue[0]));
  }
  return 0;
}

// A part field: a decimal or 0x-prefixed number, or a single letter for its
// character code (so a version may be given as A).
std::optional<std::uint32_t> ParsePartField(const std::string& text) {
  // A single letter maps to its character code, so A gives 65; a single digit is not a letter and
  // is parsed as a number.
  if (text.size() == 1 && std::isalpha(static_cast<unsigned char>(text[0]))) {
    return static_cast<unsigned char>(text[0]);
  }
  // Signs are rejected because strtoull accepts -1 and wraps it to a large value.
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  // Base 0 follows the C prefixes: 0x2A gives 42, and a leading 0 means octal, so 010 gives 8.
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // Rejects out-of-range input, trailing characters (0x alone stops at the x) and values above 32
  // bits.
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Builds, lists and searches Tarnwick firmware catalogue blobs."};
  app.require_subcommand(1);
  app.footer(
      std::string("\nExit status: 0 on success, 1 for a bad manifest or an output that "
                  "cannot be written, 2 for an input file that cannot be read or a command line "
                  "that cannot be used.\n\n") +
      kManifestHelp);

  std::string manifestPath, outPath;
  auto* build = app.add_subcommand("build", "Build a catalogue blob from a JSON manifest");
  build->add_option("MANIFEST", manifestPath, "The manifest (format below)")->required();
  build->add_option("-o,--output", outPath, "The blob to write")->required();
  build->footer(kManifestHelp);

  std::string listPath;
  auto* list = app.add_subcommand(
      "list", "Print each bundle's model records as 'name', 'part', 'firmware version'");
  list->add_option("FILE", listPath, "A catalogue blob")->required();

  std::string findPath;
  std::vector<std::string> fields;
  auto* find = app.add_subcommand(
      "find",
      "Print the index (from 0) of the bundle that holds the firmware for a camera, or none");
  find->add_option("FILE", findPath, "A catalogue blob")->required();
  find->add_option("PART", fields,
                   "baseClass baseNumber baseVersion variantClass variantNumber variantVersion: "
                   "numbers (decimal or 0x hex), or one letter for its character code")
      ->required()
      ->expected(6);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help exits 0; any other command-line mistake is a usage error.
    return app.exit(e) == 0 ? 0 : kExitUsage;
  }

  // With exactly one subcommand required, falling past build and list means find was chosen.
  if (*build) return Build(manifestPath, outPath);
  if (*list) return List(listPath);

  // Fields are converted after parsing; expected(6) has already ensured six of them, which Find
  // indexes 0 to 5.
  std::vector<std::uint32_t> part;
  for (const std::string& f : fields) {
    const auto v = ParsePartField(f);
    if (!v) {
      std::fprintf(stderr, "%s: find: '%s' is not a part field (a number or one letter)\n", kTool,
                   f.c_str());
      return kExitUsage;
    }
    part.push_back(*v);
  }
  return Find(findPath, part);
}
