// Links the catalogue blob that the build made from the demo manifest into
// the program as read-only data (TARNWICK_FIRMWARE_BLOB is its path, a string).
#include "resources/FirmwareResource.h"

// The symbols are hidden: only this file's two functions hand the bytes out.
__asm__(
    ".pushsection .rodata.tarnwick_firmware, \"a\", @progbits\n"
    ".balign 16\n"
    ".globl tarnwick_firmware_begin\n"
    ".hidden tarnwick_firmware_begin\n"
    "tarnwick_firmware_begin:\n"
    ".incbin \"" TARNWICK_FIRMWARE_BLOB
    "\"\n"
    ".globl tarnwick_firmware_end\n"
    ".hidden tarnwick_firmware_end\n"
    "tarnwick_firmware_end:\n"
    ".byte 0\n"
    ".popsection\n");

extern "C" const unsigned char tarnwick_firmware_begin[];
extern "C" const unsigned char tarnwick_firmware_end[];

const unsigned char* FirmwareResourceData() {
  return tarnwick_firmware_begin;
}

unsigned long FirmwareResourceSize() {
  return static_cast<unsigned long>(tarnwick_firmware_end - tarnwick_firmware_begin);
}
