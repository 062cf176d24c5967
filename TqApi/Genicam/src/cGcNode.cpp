// cGcNode: reading a node from its XML element. The camera wrote the text,
// so every number is checked and nothing is trusted to be in range.
#include "TqApi/Genicam/inc/cGcNode.h"

#include <tinyxml2.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "TqApi/Genicam/inc/TqGcAttr.h"

namespace {

// Pairs an XML element name with the node kind that FromElement gives it; the tag must match a
// name exactly, case included.
struct uKindName {
  const char* element;
  cGcNode::Kind kind;
};
// Any tag not listed here makes FromElement return StatusEmpty. The names are all distinct, so at
// most one entry matches.
constexpr uKindName kinds[] = {
    {"Category", cGcNode::KindCategory},       {"Port", cGcNode::KindPort},
    {"IntReg", cGcNode::KindIntReg},           {"MaskedIntReg", cGcNode::KindMaskedIntReg},
    {"FloatReg", cGcNode::KindFloatReg},       {"StringReg", cGcNode::KindStringReg},
    {"Integer", cGcNode::KindInteger},         {"Float", cGcNode::KindFloat},
    {"Enumeration", cGcNode::KindEnumeration}, {"Command", cGcNode::KindCommand},
    {"Boolean", cGcNode::KindBoolean},         {"String", cGcNode::KindString},
    {"Converter", cGcNode::KindConverter},     {"IntConverter", cGcNode::KindIntConverter},
    {"SwissKnife", cGcNode::KindSwissKnife},   {"IntSwissKnife", cGcNode::KindIntSwissKnife},
};

// A null pointer or text made only of spaces, tabs and line ends gives an empty string. For
// example, "  0x10\n" gives "0x10".
std::string Trimmed(const char* text) {
  if (text == nullptr) return {};
  std::string s(text);
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const size_t last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Base 0 lets strtoull read decimal, 0x hex and leading-zero octal. A leading '-' is refused
// because strtoull would otherwise negate and wrap "-1" to the largest value. Overflow sets errno,
// which is refused. The whole text must be used, so "12abc" fails and so does the empty string.
bool ParseUnsigned(const std::string& s, uint64_t& value) {
  if (s.empty() || s[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (errno != 0 || end == s.c_str() || *end != '\0') return false;
  value = v;
  return true;
}

// Also base 0. A value beyond int64_t range sets ERANGE and fails, so "0xFFFFFFFFFFFFFFFF" is
// refused here and left to ParseUnsigned.
bool ParseSigned(const std::string& s, int64_t& value) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 0);
  if (errno != 0 || end == s.c_str() || *end != '\0') return false;
  value = v;
  return true;
}

// Text starting with 0x or 0X must be a whole unsigned integer, so "0x10" gives 16. A hex form
// with a point or exponent, or a negative hex number, fails because ParseUnsigned needs the whole
// text consumed. Other text goes through strtold, with overflow refused through errno.
bool ParseReal(const std::string& s, long double& value) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    uint64_t u = 0;
    if (!ParseUnsigned(s, u)) return false;
    value = static_cast<long double>(u);
    return true;
  }
  errno = 0;
  char* end = nullptr;
  const long double v = std::strtold(s.c_str(), &end);
  if (errno != 0 || end == s.c_str() || *end != '\0') return false;
  value = v;
  return true;
}

// Only the exact upper-case forms are accepted. On any other text the method returns false and
// leaves access untouched.
bool ParseAccess(const std::string& s, cGcNode::Access& access) {
  if (s == "RO")
    access = cGcNode::AccessRO;
  else if (s == "WO")
    access = cGcNode::AccessWO;
  else if (s == "RW")
    access = cGcNode::AccessRW;
  else
    return false;
  return true;
}

}  // namespace

// Register kinds are the ones whose value is bytes read and written through a port.
bool cGcNode::IsRegister() const {
  return kind == KindIntReg || kind == KindMaskedIntReg || kind == KindFloatReg ||
         kind == KindStringReg;
}

// Enumeration, Boolean and Command belong to none of the integer, float or string groups. The
// typed getters and setters refuse them and use their own kind checks instead.
bool cGcNode::IsIntegerKind() const {
  return kind == KindIntReg || kind == KindMaskedIntReg || kind == KindInteger ||
         kind == KindIntConverter || kind == KindIntSwissKnife;
}

bool cGcNode::IsFloatKind() const {
  return kind == KindFloatReg || kind == KindFloat || kind == KindConverter ||
         kind == KindSwissKnife;
}

bool cGcNode::IsStringKind() const {
  return kind == KindStringReg || kind == KindString;
}

// Returns StatusEmpty for an unknown tag, which the caller skips silently. Returns
// StatusNoResources when allocation fails and StatusArgument for a missing name or any child that
// fails its check. out is set only on StatusOk.
StatusCode cGcNode::FromElement(const tinyxml2::XMLElement& element,
                                std::unique_ptr<cGcNode>& out) {
  const char* tag = element.Name();
  const uKindName* found = nullptr;
  for (const uKindName& k : kinds)
    if (std::strcmp(tag, k.element) == 0) found = &k;
  if (found == nullptr) return StatusEmpty;

  // The nothrow form of new lets an allocation failure come back as a status, not as an exception.
  auto node = std::unique_ptr<cGcNode>(new (std::nothrow) cGcNode);
  if (!node) return StatusNoResources;
  node->kind = found->kind;
  node->name = Trimmed(element.Attribute("Name"));
  // A node without a Name is refused because every reference between nodes is made by name.
  if (node->name.empty()) return StatusArgument;
  // floating is fixed from the kind before any child is read, and the number lambda reads it by
  // reference.
  bool floating = node->IsFloatKind();
  // Read as integers unless the node is a float; a bad number spoils the node.
  auto number = [&floating](const std::string& s, long double& v) {
    if (floating) return ParseReal(s, v);
    int64_t i = 0;
    if (!ParseSigned(s, i)) {
      uint64_t u = 0;
      if (!ParseUnsigned(s, u)) return false;
      v = static_cast<long double>(u);
      return true;
    }
    v = static_cast<long double>(i);
    return true;
  };
  // byNode is true for the p-prefixed form, whose text names another node; an empty name fails.
  // Otherwise the text is a literal number and any earlier node name is cleared.
  auto operand = [&](const std::string& s, bool byNode, uOperand& o) {
    o.given = true;
    if (byNode) {
      o.node = s;
      return !s.empty();
    }
    o.node.clear();
    return number(s, o.value);
  };
  // A lone LSB leaves this false, so the check after the loop sets msb to lsb and the field is one
  // bit wide.
  bool hasMsb = false;
  for (const tinyxml2::XMLElement* c = element.FirstChildElement(); c != nullptr;
       c = c->NextSiblingElement()) {
    const std::string n = c->Name();
    const std::string t = Trimmed(c->GetText());
    bool ok = true;
    // ToolTip always overwrites. Description fills the tooltip only while it is still empty, so a
    // ToolTip wins in either order.
    if (n == "ToolTip" || (n == "Description" && node->toolTip.empty())) {
      node->toolTip = t;
    } else if (n == "Visibility") {
      // Any text other than the three named levels, missing text included, counts as Beginner.
      node->visibility = t == "Expert"      ? TqAttrExpert
                         : t == "Guru"      ? TqAttrGuru
                         : t == "Invisible" ? TqAttrInvisible
                                            : TqAttrBeginner;
    } else if (n == "IsVolatile") {
      node->isVolatile = t == "Yes";
    } else if (n == "pIsImplemented") {
      node->pIsImplemented = t;
    } else if (n == "pIsAvailable") {
      node->pIsAvailable = t;
    } else if (n == "pIsLocked") {
      node->pIsLocked = t;
    } else if (n == "pInvalidator") {
      node->invalidators.push_back(t);
    } else if (n == "Address") {
      // Several Address children add up. A failed parse adds 0, and the node is then refused
      // anyway.
      uint64_t a = 0;
      ok = ParseUnsigned(t, a);
      node->address += a;
    } else if (n == "pAddress") {
      node->pAddress.push_back(t);
      ok = !t.empty();
    } else if (n == "Length") {
      uint64_t l = 0;
      // The length must lie between 1 and maxRegisterLength. The cast below also runs on failure,
      // but the node is discarded at the end of the loop step.
      ok = ParseUnsigned(t, l) && l > 0 && l <= maxRegisterLength;
      node->length = static_cast<uint32_t>(l);
    } else if (n == "AccessMode") {
      ok = ParseAccess(t, node->access);
    } else if (n == "ImposedAccessMode") {
      ok = ParseAccess(t, node->imposed);
    } else if (n == "pPort") {
      node->port = t;
    } else if (n == "Endianess") {
      node->bigEndian = t == "BigEndian";
    } else if (n == "Sign") {
      node->isSigned = t == "Signed";
    } else if (n == "LSB" || n == "MSB" || n == "Bit") {
      uint64_t b = 0;
      ok = ParseUnsigned(t, b) && b < 64;
      if (n != "MSB") node->lsb = static_cast<uint32_t>(b);
      if (n != "LSB") {
        node->msb = static_cast<uint32_t>(b);
        hasMsb = true;
      }
    } else if (n == "Cachable") {
      // Any other text, a missing one included, turns caching off.
      node->cachable = t == "WriteThrough"  ? CacheWriteThrough
                       : t == "WriteAround" ? CacheWriteAround
                                            : CacheNone;
    } else if (n == "Value" || n == "pValue") {
      // For a String node, Value is literal text, not a number. pValue still names a node.
      if (node->kind == KindString && n == "Value")
        node->text = t;
      else
        ok = operand(t, n[0] == 'p', node->value);
    } else if (n == "Min" || n == "pMin") {
      ok = operand(t, n[0] == 'p', node->min);
    } else if (n == "Max" || n == "pMax") {
      ok = operand(t, n[0] == 'p', node->max);
    } else if (n == "Inc" || n == "pInc") {
      ok = operand(t, n[0] == 'p', node->inc);
    } else if (n == "CommandValue" || n == "pCommandValue") {
      ok = operand(t, n[0] == 'p', node->commandValue);
    } else if (n == "OnValue" || n == "OffValue") {
      int64_t v = 0;
      // OnValue and OffValue are always signed integers, even on a float node.
      ok = ParseSigned(t, v);
      (n == "OnValue" ? node->onValue : node->offValue) = v;
    } else if (n == "Formula") {
      node->formula = t;
    } else if (n == "FormulaTo") {
      node->formulaTo = t;
    } else if (n == "FormulaFrom") {
      node->formulaFrom = t;
    } else if (n == "pVariable") {
      // The Name attribute is the variable name used in formulas, and the text names the node it
      // stands for. Pairs are kept in document order, and Formula uses the first pair of a name.
      const std::string var = Trimmed(c->Attribute("Name"));
      ok = !var.empty() && !t.empty();
      node->variables.emplace_back(var, t);
    } else if (n == "pFeature") {
      node->features.push_back(t);
    } else if (n == "EnumEntry") {
      // An entry needs a name and a Value child. A bad Value stops the inner scan and fails the
      // whole enumeration, not only this entry.
      uEntry e;
      e.name = Trimmed(c->Attribute("Name"));
      bool hasValue = false;
      for (const tinyxml2::XMLElement* x = c->FirstChildElement(); x != nullptr;
           x = x->NextSiblingElement()) {
        const std::string xn = x->Name();
        if (xn == "Value") {
          // A later Value child overwrites an earlier one.
          ok = ParseSigned(Trimmed(x->GetText()), e.value);
          hasValue = true;
        } else if (xn == "pIsImplemented") {
          e.pIsImplemented = Trimmed(x->GetText());
        }
        if (!ok) break;
      }
      ok = ok && hasValue && !e.name.empty();
      if (ok) node->entries.push_back(e);
    }
    // Any failing child discards the whole node. The caller logs it and goes on.
    if (!ok) return StatusArgument;
  }

  // These checks run after the loop because Length, Endianess and the bit positions may come in
  // any order.
  if (node->IsRegister()) {
    if (node->length == 0) return StatusArgument;
    if (node->kind == KindIntReg || node->kind == KindMaskedIntReg) {
      const uint32_t l = node->length;
      // Integer registers must be 1, 2, 4 or 8 bytes, the widths that fit the 64-bit word the tree
      // decodes them into.
      if (l != 1 && l != 2 && l != 4 && l != 8) return StatusArgument;
    }
    if (node->kind == KindFloatReg && node->length != 4 && node->length != 8) return StatusArgument;
    if (node->kind == KindMaskedIntReg) {
      // For example, a length of 4 gives 32 bits.
      const uint32_t bits = node->length * 8;
      if (!hasMsb) node->msb = node->lsb;
      // Big-endian registers count their bits from the most significant one.
      if (node->bigEndian) {
        if (node->lsb >= bits || node->msb >= bits) return StatusArgument;
        // For a 32-bit big-endian register with LSB 31 and MSB 24, this gives lsb 0 and msb 7.
        node->lsb = bits - 1 - node->lsb;
        node->msb = bits - 1 - node->msb;
      }
      // After the swap lsb is not above msb, so the width msb - lsb + 1 is always at least 1.
      if (node->lsb > node->msb) std::swap(node->lsb, node->msb);
      // This also catches little-endian positions beyond the register. For example, Bit 20 in a
      // 2-byte register is refused.
      if (node->msb >= bits) return StatusArgument;
    }
  }
  out = std::move(node);
  return StatusOk;
}
