// The text rules of device scanning: how a device's display name, model,
// part and serial texts are made from its discovery data, its bootstrap
// registers and its configuration block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "TqApi/gige/TqDiscoveryPacket.h"

// Every function writes a NUL-terminated text of at most `size` - 1
// characters to `out` (size > 0) and reads at most `length` bytes of its
// input, which need not be terminated.

// The first `limit` characters of `text`, cut at the first '|':
// "Name|01-1234B|more" gives "Name".
void TextBeforeBar(const char* text, size_t length, size_t limit, char* out, size_t size);
// The characters between the first '|' and the next one (or the end):
// "Name|01-1234B|more" gives "01-1234B"; empty without a '|'.
void TextBetweenBars(const char* text, size_t length, char* out, size_t size);
// Cut at the first blank within `length` characters: "VG-2152 (GigE)" gives "VG-2152".
void TextBeforeBlank(const char* text, size_t length, char* out, size_t size);
// Cut at the first '(' within `length` characters, trailing white space
// removed: "VG-2152 (GigE)" gives "VG-2152".
void TextBeforeParenthesis(const char* text, size_t length, char* out, size_t size);
// Whether the first `length` bytes hold no character before a NUL.
bool TextIsEmpty(const char* text, size_t length);

// The model name a device's discovery data gives: its first 16 characters,
// cut before '(' ("VG-2152 (GigE)" gives "VG-2152"), in DiscoveryModelTextSize bytes.
static constexpr size_t DiscoveryModelTextSize = 17;
void DiscoveryModelText(const uDiscoveryData& data, char* out, size_t size);

// The naming rules of a scan, in one place each. The inputs are what the
// device tells of itself: `user` its user-defined name (all zero when it has
// none or it could not be read), `maker` its manufacturer information
// "Name|01-1234B|more", `model` its model name already cut to the model
// ("VG-2152"), terminated.

// The display-name rule: the user's name when it is not empty, else the
// maker text before its first bar (at most 31 characters), else the model
// name. `out` is zero-filled first. A `makerLength` of 0 leaves the maker
// text out of the choice.
void DisplayNameText(const char* user, size_t userLength, const char* maker, size_t makerLength,
                     const char* model, char* out, size_t size);
// The model and part rule: with maker text, its name before the first bar
// (at most 31 characters) and the text between its bars; without, the
// model name and the part made by PartText.
void ModelAndPartText(const char* maker, size_t makerLength, const char* model,
                      uint32_t partClass, uint32_t partNumber, uint32_t partVersion,
                      char* modelOut, size_t modelSize, char* partOut, size_t partSize);

// "%02d-%04lu%c": part class, part number, part version as a character.
void PartText(uint32_t partClass, uint32_t partNumber, uint32_t partVersion, char* out,
              size_t size);
// "%02d-%04lu%c-%05u": the part text, a hyphen, the serial number.
void SerialText(uint32_t partClass, uint32_t partNumber, uint32_t partVersion,
                uint32_t serialNumber, char* out, size_t size);
// Reads a serial text "01-1234B-00042" back into its four numbers. Fields
// that cannot be read keep their values; the number of fields read.
int ParseSerialText(const char* text, size_t length, uint32_t& partClass, uint32_t& partNumber,
                    uint32_t& partVersion, uint32_t& serialNumber);
