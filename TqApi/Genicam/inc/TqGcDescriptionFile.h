// Where a camera keeps its own feature description, and the local file it is
// copied to. The camera names the file; the name is cut down to a plain file
// name of safe characters so that no device decides a path on this machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "TqApi/runtime/StatusCode.h"

struct uGcDescriptionUrl {
  std::string fileName;  // as the camera gives it
  uint32_t address = 0;
  uint32_t length = 0;
};

// Bytes of the description location register the camera object reads.
constexpr uint32_t GcUrlRegisterSize = 128;
// Longest local file name made from a camera's name.
constexpr size_t GcMaxFileName = 64;
// Largest description copied from a camera: a length beyond this is a
// broken or hostile location, not a description.
constexpr uint32_t GcMaxDescriptionLength = 8u << 20;

// Reads "Local:<name>;<address>;<length>" (address and length in hex, the
// part from a "?" on ignored) from the first `size` bytes of `text`, up to
// the first NUL. StatusPlatformFailure for any other form, an empty name, a
// zero or too large length, or a range that runs past 4 GiB.
StatusCode TqGcParseUrl(const char* text, size_t size, uGcDescriptionUrl& url);

// The local file name for a camera's name: only what follows the last "/" or
// "\", only letters, digits, "_", "-" and "." (other characters are dropped),
// runs of dots made one, no leading dot or dash, at most GcMaxFileName
// characters (a long name keeps its extension and loses the end of its
// stem). False when nothing safe remains.
bool TqGcSafeFileName(std::string_view text, std::string& name);
