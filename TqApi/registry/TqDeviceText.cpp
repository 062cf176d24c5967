// The text rules of device scanning.
#include "TqApi/registry/TqDeviceText.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The maker text's name is cut where a 32-byte record field ends.
constexpr size_t MakerNameLimit = 31;

// Returns the index of the first NUL within `length` bytes, or `length` when there is none:
// "AB\0CD" with length 5 gives 2.
size_t BoundedLength(const char* text, size_t length) {
  const void* end = std::memchr(text, '\0', length);
  return end == nullptr ? length : size_t(static_cast<const char*>(end) - text);
}

// Copies at most size - 1 bytes and always terminates; with size 0 nothing is written. Example:
// length 10 into size 4 writes three characters and a NUL.
void Put(const char* text, size_t length, char* out, size_t size) {
  if (size == 0) return;
  if (length > size - 1) length = size - 1;
  std::memcpy(out, text, length);
  out[length] = '\0';
}

}  // namespace

void TextBeforeBar(const char* text, size_t length, size_t limit, char* out, size_t size) {
  // The limit applies before the NUL search, so a 40-character maker text with no bar gives its
  // first 31 characters.
  size_t n = BoundedLength(text, length < limit ? length : limit);
  if (const void* bar = std::memchr(text, '|', n); bar != nullptr)
    n = size_t(static_cast<const char*>(bar) - text);
  Put(text, n, out, size);
}

void TextBetweenBars(const char* text, size_t length, char* out, size_t size) {
  const size_t n = BoundedLength(text, length);
  const char* first = static_cast<const char*>(std::memchr(text, '|', n));
  if (first == nullptr) {
    Put("", 0, out, size);
    return;
  }
  // Example "Name|01-1234B|more": n is 18 and the first bar is at 4, so start is 5 and rest is 13;
  // the second bar lies 8 bytes on, giving "01-1234B".
  const char* start = first + 1;
  const size_t rest = n - size_t(start - text);
  const char* second = static_cast<const char*>(std::memchr(start, '|', rest));
  Put(start, second == nullptr ? rest : size_t(second - start), out, size);
}

void TextBeforeBlank(const char* text, size_t length, char* out, size_t size) {
  size_t n = BoundedLength(text, length);
  if (const void* blank = std::memchr(text, ' ', n); blank != nullptr)
    n = size_t(static_cast<const char*>(blank) - text);
  Put(text, n, out, size);
}

void TextBeforeParenthesis(const char* text, size_t length, char* out, size_t size) {
  size_t n = BoundedLength(text, length);
  if (const void* open = std::memchr(text, '(', n); open != nullptr)
    n = size_t(static_cast<const char*>(open) - text);
  // Example "VG-2152 (GigE)": the '(' at 8 makes n 8, then the blank before it is dropped, leaving
  // 7 characters.
  while (n > 0 &&
         (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r' || text[n - 1] == '\n'))
    --n;
  Put(text, n, out, size);
}

// Only the first byte is looked at, so a text made of blanks counts as not empty.
bool TextIsEmpty(const char* text, size_t length) {
  return length == 0 || text[0] == '\0';
}

void DiscoveryModelText(const uDiscoveryData& data, char* out, size_t size) {
  // Reads at most 16 bytes of modelName (17 - 1), so a field without a NUL is still bounded.
  TextBeforeParenthesis(data.modelName, DiscoveryModelTextSize - 1, out, size);
}

void DisplayNameText(const char* user, size_t userLength, const char* maker, size_t makerLength,
                     const char* model, char* out, size_t size) {
  if (size == 0) return;
  // Zero-filling makes every byte after the chosen text 0, not only its terminator.
  std::memset(out, 0, size);
  if (!TextIsEmpty(user, userLength)) {
    Put(user, BoundedLength(user, userLength), out, size);
  } else if (!TextIsEmpty(maker, makerLength)) {
    TextBeforeBar(maker, makerLength, MakerNameLimit, out, size);
  } else {
    Put(model, std::strlen(model), out, size);
  }
}

void ModelAndPartText(const char* maker, size_t makerLength, const char* model,
                      uint32_t partClass, uint32_t partNumber, uint32_t partVersion,
                      char* modelOut, size_t modelSize, char* partOut, size_t partSize) {
  if (!TextIsEmpty(maker, makerLength)) {
    TextBeforeBar(maker, makerLength, MakerNameLimit, modelOut, modelSize);
    TextBetweenBars(maker, makerLength, partOut, partSize);
  } else {
    Put(model, std::strlen(model), modelOut, modelSize);
    PartText(partClass, partNumber, partVersion, partOut, partSize);
  }
}

void PartText(uint32_t partClass, uint32_t partNumber, uint32_t partVersion, char* out,
              size_t size) {
  // Example: class 1, number 1234, version 'B' gives "01-1234B". The widths are minimums, so a
  // number above 9999 prints with more digits.
  std::snprintf(out, size, "%02d-%04lu%c", int(partClass), static_cast<unsigned long>(partNumber),
                char(partVersion));
}

void SerialText(uint32_t partClass, uint32_t partNumber, uint32_t partVersion,
                uint32_t serialNumber, char* out, size_t size) {
  // Example: the part above with serial 42 gives "01-1234B-00042".
  std::snprintf(out, size, "%02d-%04lu%c-%05u", int(partClass),
                static_cast<unsigned long>(partNumber), char(partVersion), serialNumber);
}

int ParseSerialText(const char* text, size_t length, uint32_t& partClass, uint32_t& partNumber,
                    uint32_t& partVersion, uint32_t& serialNumber) {
  // The device's text need not be terminated: read a terminated copy.
  const std::string copy(text, BoundedLength(text, length));
  int readClass = 0;
  unsigned long readNumber = 0;
  char readVersion = 0;
  unsigned readSerial = 0;
  // The widths limit each field to at most 2 digits, 4 digits, one character and 5 digits.
  // "01-1234B-00042" gives 1, 1234, 'B' and 42 and returns 4; "01-1234B" returns 3 and leaves the
  // serial as it was.
  const int fields = std::sscanf(copy.c_str(), "%02d-%04lu%c-%05u", &readClass, &readNumber,
                                 &readVersion, &readSerial);
  if (fields >= 1) partClass = uint32_t(readClass);
  if (fields >= 2) partNumber = uint32_t(readNumber);
  // The value passes through uint8_t so that a version character above 127 does not become a
  // sign-extended large number.
  if (fields >= 3) partVersion = uint32_t(uint8_t(readVersion));
  if (fields >= 4) serialNumber = readSerial;
  // sscanf returns EOF, which is negative, for an empty text; that case is returned as 0 fields.
  return fields < 0 ? 0 : fields;
}
