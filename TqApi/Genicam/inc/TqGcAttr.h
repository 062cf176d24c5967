// What the attribute operations of a camera object say about an attribute:
// its data type, access flags and the info record. Attribute names and texts
// handed out stay valid until the camera's attributes are dropped (Close).
#pragma once

#include <cstdint>

// Data type of an attribute, as the attribute functions see it.
enum tTqAttrType : uint32_t {
  TqAttrUnknown = 0,
  TqAttrCommand = 1,
  TqAttrString = 2,
  TqAttrEnum = 3,
  TqAttrUint32 = 4,
  TqAttrFloat32 = 5,
  TqAttrInt64 = 6,
  TqAttrBoolean = 7,
};

// Access flags of an attribute.
enum tTqAttrFlags : uint32_t {
  TqAttrFlagRead = 0x01,
  TqAttrFlagWrite = 0x02,
  TqAttrFlagVolatile = 0x04,  // the camera may change it without being written
  TqAttrFlagConst = 0x08,     // fixed for the life of the description
};

// Visibility level a description gives an attribute.
enum tTqAttrVisibility : uint32_t {
  TqAttrBeginner = 0,
  TqAttrExpert = 1,
  TqAttrGuru = 2,
  TqAttrInvisible = 3,
};

struct tTqAttrInfo {
  uint32_t type;        // tTqAttrType
  uint32_t flags;       // tTqAttrFlags
  uint32_t visibility;  // tTqAttrVisibility
  const char* path;     // category path, "/" for the top, "/GigE" below it
  const char* impact;   // comma-separated attributes a write changes, "" for none
};
