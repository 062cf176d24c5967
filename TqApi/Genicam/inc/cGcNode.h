// One node of a feature description as read from its XML element: the kinds
// the library understands (categories, ports, integer, float and string
// registers, integer, float, enumeration, command, boolean and string
// features, converters and swiss knives) with the elements each uses.
// Other node kinds are not read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TqApi/runtime/StatusCode.h"

namespace tinyxml2 {
class XMLElement;
}

class cGcNode {
 public:
  enum Kind : uint8_t {
    KindCategory,
    KindPort,
    KindIntReg,
    KindMaskedIntReg,
    KindFloatReg,
    KindStringReg,
    KindInteger,
    KindFloat,
    KindEnumeration,
    KindCommand,
    KindBoolean,
    KindString,
    KindConverter,
    KindIntConverter,
    KindSwissKnife,
    KindIntSwissKnife,
  };
  enum Access : uint8_t { AccessNone = 0, AccessRO = 1, AccessWO = 2, AccessRW = 3 };
  enum Cache : uint8_t { CacheNone, CacheWriteThrough, CacheWriteAround };

  // A number given as a constant or by another node (empty `node`).
  struct uOperand {
    bool given = false;
    std::string node;
    long double value = 0;
  };
  struct uEntry {
    std::string name;
    int64_t value = 0;
    std::string pIsImplemented;
  };

  // Longest register a description may declare: a string register beyond
  // this is refused rather than read from the camera.
  static constexpr uint32_t maxRegisterLength = 4096;

  // StatusOk with the node; StatusEmpty for an element that is no node kind
  // read here; StatusArgument for a node whose elements make no sense (no name,
  // a register length of 0 or beyond the limit, an integer register not 1, 2, 4
  // or 8 bytes long, a bad number).
  static StatusCode FromElement(const tinyxml2::XMLElement& element,
                                std::unique_ptr<cGcNode>& node);

  bool IsRegister() const;
  bool IsIntegerKind() const;  // integer registers, integers, int converters and knives
  bool IsFloatKind() const;
  bool IsStringKind() const;

  std::string name;
  Kind kind = KindInteger;
  std::string toolTip;
  uint32_t visibility = 0;  // tTqAttrVisibility
  bool isVolatile = false;
  std::string pIsImplemented, pIsAvailable, pIsLocked;
  std::vector<std::string> invalidators;

  // Registers.
  uint64_t address = 0;
  std::vector<std::string> pAddress;  // added to `address`
  uint32_t length = 0;
  Access access = AccessRW;
  std::string port;
  bool bigEndian = false;
  bool isSigned = false;
  uint32_t lsb = 0, msb = 0;  // masked registers; bit 0 is the least significant
  Cache cachable = CacheNone;

  // Values.
  uOperand value;  // <Value> or <pValue>
  uOperand min, max, inc;
  Access imposed = AccessNone;  // <ImposedAccessMode>, none when absent
  std::vector<uEntry> entries;
  uOperand commandValue;
  int64_t onValue = 1, offValue = 0;
  std::string formula, formulaTo, formulaFrom;
  std::vector<std::pair<std::string, std::string>> variables;  // name, node
  std::string text;                                            // <String> value
  std::vector<std::string> features;                           // categories

  // Cached register bytes.
  bool cacheValid = false;
  std::vector<uint8_t> cache;

  // The tree's scratch: the value this node had in the operation numbered
  // `valueEpoch` (a node is worked out once per operation, however many
  // nodes refer to it), and the last attribute whose reads listed it.
  uint64_t valueEpoch = 0;
  bool evaluating = false;  // on the way down: a reference back to it is a loop
  StatusCode valueStatus = StatusOk;
  long double valueSeen = 0;
  mutable uint64_t chainMark = 0;
};
