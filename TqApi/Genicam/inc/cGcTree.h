// The attribute tree of one camera: the nodes of its feature descriptions
// (the library's own settings and the camera's description, or a built-in
// one), bound to register ports, and the attribute operations on them. The
// attributes are the features the descriptions file under their "Root"
// category. Not locked: the camera object calls it under its own lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "TqApi/Genicam/inc/TqGcAttr.h"
#include "TqApi/Genicam/inc/cGcNode.h"
#include "TqApi/Genicam/inc/cGcPort.h"
#include "TqApi/runtime/pTqBase.h"

namespace tinyxml2 {
class XMLDocument;
}

class cGcTree : public pTqBase {
 public:
  // Which register port each <Port> node of one description stands for: the
  // ports named here by their node name, every other port `others` (none:
  // registers on such a port cannot be reached).
  struct uPortBinding {
    std::vector<std::pair<std::string, cGcPort*>> named;
    cGcPort* others = nullptr;
  };

  // Node references nest at most this deep: a description that loops is
  // answered with StatusUnexpected instead of running the stack out.
  static constexpr int maxDepth = 32;
  // The description comes from the camera: whatever it says, listing the
  // attributes (categories walked, the nodes each attribute reads, the
  // attributes each one's writes change) takes at most this many steps, and
  // one attribute operation works out at most this many node values. A
  // camera's honest description needs a small part of either.
  static constexpr uint64_t maxFinishWork = uint64_t{1} << 22;
  static constexpr uint32_t maxEvaluations = 1u << 16;

  cGcTree();
  ~cGcTree() override;

  // Adds the nodes of one description. A node whose name is taken already is
  // left out (categories of the same name are merged), so the description
  // loaded first wins. StatusPlatformFailure when the text is not a
  // description, StatusNoResources without memory. Nodes that make no sense are
  // left out and traced.
  StatusCode Load(const char* text, size_t size, const uPortBinding& ports);
  StatusCode Load(std::FILE* file, const uPortBinding& ports);
  // After the last Load: lists the attributes with their paths and impacts.
  // Each category is walked once, however often it is listed.
  // StatusNotSupported (and no attributes) when that would take more than
  // maxFinishWork steps.
  StatusCode Finish();
  // Forgets every cached register value: the next read asks the port.
  void Invalidate();
  // Drops every node and attribute.
  void Clear();

  uint32_t Count() const { return static_cast<uint32_t>(attributes.size()); }
  // Names of all attributes, Count() of them.
  const char* const* List() const { return names.data(); }
  const char* NameAt(uint32_t index) const;
  bool Exists(const char* name) const;

  // Failures common to the operations below: StatusNoDevice for a name that is
  // no attribute, StatusArgument for an operation that does not fit the
  // attribute's type, StatusNotSupported when the attribute is not implemented,
  // StatusState while it is not available, StatusProtected when it cannot be
  // read or written, StatusRejected for a value out of range or an unknown
  // enumeration entry, StatusUnexpected for a description that refers to nodes
  // it lacks (or loops, or needs more than maxEvaluations node values for one
  // operation) and for a value that does not fit the integer asked for, and
  // what a port returns. Within one operation each node is worked out once: a
  // register several formulas refer to is read once.
  StatusCode GetType(const char* name, uint32_t& type);
  StatusCode GetPath(const char* name, const char*& path);
  StatusCode GetFlags(const char* name, uint32_t& flags);
  StatusCode GetInfo(const char* name, tTqAttrInfo& info);
  // Bytes a value takes: 4 or 8 for numbers, the register length for texts,
  // the longest entry name plus its end for enumerations, 1 for booleans.
  StatusCode GetSize(const char* name, uint32_t& size);
  StatusCode GetImpact(const char* name, const char*& impact);
  // Implemented entries, comma-separated.
  StatusCode RangeEnum(const char* name, std::string& entries);
  StatusCode RangeInt(const char* name, int64_t& min, int64_t& max);
  StatusCode RangeFloat(const char* name, double& min, double& max);

  StatusCode GetInt(const char* name, int64_t& value);
  StatusCode SetInt(const char* name, int64_t value);
  StatusCode GetFloat(const char* name, double& value);
  StatusCode SetFloat(const char* name, double value);
  StatusCode GetEnum(const char* name, std::string& entry);
  StatusCode SetEnum(const char* name, const char* entry);
  StatusCode GetString(const char* name, std::string& text);
  StatusCode SetString(const char* name, const char* text);
  StatusCode GetBoolean(const char* name, bool& value);
  StatusCode SetBoolean(const char* name, bool value);
  StatusCode Invoke(const char* name);
  // StatusOk when the attribute is implemented, available and, if readable,
  // can be read; otherwise why not.
  StatusCode IsFaulty(const char* name);

 private:
  struct uAttribute {
    cGcNode* node = nullptr;
    uint32_t type = TqAttrUnknown;
    std::string path;
    std::string impact;
  };

  // One attribute operation: the node values it works out are kept until it
  // ends or writes something. Operations that call one another share one.
  class uOperation {
   public:
    explicit uOperation(cGcTree& tree);
    ~uOperation();
    uOperation(const uOperation&) = delete;
    uOperation& operator=(const uOperation&) = delete;

   private:
    cGcTree& tree;
  };
  template <typename F>
  StatusCode Operation(F&& f);
  // Node values worked out so far are stale (a write, a new operation).
  void NewValues() { ++epoch; }

  StatusCode LoadDocument(tinyxml2::XMLDocument& doc, const uPortBinding& ports);
  StatusCode AddNodes(const void* parent, const uPortBinding& ports, int depth);
  StatusCode ListAttributes();
  // False when the walk ran past maxFinishWork steps (`work` counts them).
  bool Collect(cGcNode& category, const std::string& path, int depth,
               std::unordered_set<const cGcNode*>& expanded, uint64_t& work);
  // The nodes `node` reads, each once; `mark` tells this walk's nodes.
  void ReadChain(const cGcNode& node, std::vector<const cGcNode*>& chain, int depth,
                 uint64_t mark) const;

  cGcNode* Find(const std::string& name) const;
  uAttribute* Attribute(const char* name);
  // The attribute, checked to be implemented and available.
  StatusCode Usable(uAttribute* attribute);
  StatusCode Readable(uAttribute* attribute);
  StatusCode Writable(uAttribute* attribute);

  uint32_t TypeOf(const cGcNode& node, int depth) const;
  cGcNode::Access AccessOf(const cGcNode& node, int depth);
  bool Flag(const std::string& reference, bool absent, int depth);

  StatusCode Operand(const cGcNode::uOperand& operand, long double& value, int depth);
  // The node's value, worked out once per operation (Compute does the work).
  StatusCode Number(cGcNode& node, long double& value, int depth);
  StatusCode Compute(cGcNode& node, long double& value, int depth);
  StatusCode SetNumber(cGcNode& node, long double value, int depth,
                       std::vector<const cGcNode*>& written);
  StatusCode Formula(cGcNode& node, const std::string& text, const char* self,
                     long double selfValue, long double& result, int depth);
  StatusCode Limits(cGcNode& node, long double& min, long double& max, int depth);
  StatusCode RegisterAddress(cGcNode& reg, uint64_t& address, int depth);
  StatusCode ReadRegister(cGcNode& reg, std::vector<uint8_t>& bytes, int depth);
  StatusCode WriteRegister(cGcNode& reg, const std::vector<uint8_t>& bytes, int depth,
                           std::vector<const cGcNode*>& written);
  StatusCode CheckedSet(uAttribute& attribute, long double value);
  void Written(const std::vector<const cGcNode*>& written);

  std::vector<std::unique_ptr<cGcNode>> nodes;
  std::unordered_map<std::string, cGcNode*> byName;
  std::unordered_map<std::string, cGcPort*> ports;
  // Nodes whose cache a write of the keyed node spoils.
  std::unordered_map<std::string, std::vector<cGcNode*>> dependents;
  std::vector<uAttribute> attributes;
  std::unordered_map<std::string, size_t> attributeIndex;
  std::vector<const char*> names;

  uint64_t epoch = 1;        // numbers the node values of cGcNode::valueEpoch
  uint32_t operations = 0;   // operations under way (nested ones included)
  uint32_t evaluations = 0;  // node values worked out in this operation
  uint64_t chainMarks = 0;   // numbers the walks of ReadChain
};
