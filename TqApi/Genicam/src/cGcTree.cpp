// cGcTree: the nodes refer to each other by name and are looked up when a
// value is needed, so a description may name its nodes in any order. Every
// reference is followed at most maxDepth deep: the text comes from a device.
#include "TqApi/Genicam/inc/cGcTree.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

#include "TqApi/Genicam/inc/cGcFormula.h"
#include "TqApi/api/cTqTraceLog.h"
#include "TqApi/api/cTqTraceScope.h"

namespace {

// Groups of nodes nest rarely; a deep nesting is no description of ours.
constexpr int maxGroupNesting = 8;
// Limits uses these as the range of an integer with no register under it. Where long double is no
// wider than double, int64Max rounds up to 2^63.
constexpr long double int64Min = static_cast<long double>(std::numeric_limits<int64_t>::min());
constexpr long double int64Max = static_cast<long double>(std::numeric_limits<int64_t>::max());

// Turns bad_alloc and length_error thrown by strings and containers into StatusNoResources. Any
// other exception passes through.
template <typename F>
StatusCode Guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return StatusNoResources;
  } catch (const std::length_error&) {
    return StatusNoResources;
  }
}

// Categories and Ports hold no value. Every other kind can become an attribute.
bool IsValueKind(const cGcNode& n) {
  return n.kind != cGcNode::KindCategory && n.kind != cGcNode::KindPort;
}

// Reads at most 8 bytes. Big-endian takes the first byte as most significant, so {0x12,0x34} gives
// 0x1234, and little-endian gives 0x3412.
uint64_t Decode(const std::vector<uint8_t>& bytes, bool bigEndian) {
  uint64_t v = 0;
  const size_t n = std::min<size_t>(bytes.size(), 8);
  for (size_t i = 0; i < n; ++i) v = v << 8 | bytes[bigEndian ? i : n - 1 - i];
  return v;
}

// The inverse of Decode: byte i counted from the low end takes bits 8i to 8i+7. Bytes past the
// eighth are left as the caller filled them.
void Encode(uint64_t v, std::vector<uint8_t>& bytes, bool bigEndian) {
  const size_t n = bytes.size();
  for (size_t i = 0; i < n && i < 8; ++i) bytes[bigEndian ? n - 1 - i : i] = uint8_t(v >> (8 * i));
}

// Keeps the low bits bits and flips the sign through xor and subtract. With bits 8 and v 0xFF, m
// is 0x80, 0xFF^0x80 is 0x7F, and 0x7F - 0x80 wraps to -1. Callers pass widths of at least 1.
int64_t SignExtend(uint64_t v, uint32_t bits) {
  if (bits >= 64) return static_cast<int64_t>(v);
  const uint64_t m = uint64_t{1} << (bits - 1);
  v &= (uint64_t{1} << bits) - 1;
  return static_cast<int64_t>((v ^ m) - m);
}

// A width of 64 is handled on its own because shifting a 64-bit value by 64 has no defined result.
uint64_t Mask(uint32_t bits) {
  return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
}

// The range of an integer field of `bits` bits.
void FieldLimits(uint32_t bits, bool isSigned, long double& min, long double& max) {
  if (isSigned) {
    min = -std::ldexp(1.0L, static_cast<int>(bits) - 1);
    max = std::ldexp(1.0L, static_cast<int>(bits) - 1) - 1;
  } else {
    min = 0;
    max = bits >= 64 ? static_cast<long double>(std::numeric_limits<uint64_t>::max())
                     : std::ldexp(1.0L, static_cast<int>(bits)) - 1;
  }
}

// 2^63: one past the largest 64-bit integer. Comparing with it rather than
// with int64Max holds wherever long double is too short to hold int64Max.
constexpr long double twoPow63 = 9223372036854775808.0L;

// The value rounded to the nearest integer (halves away from zero), when that
// is a 64-bit integer: converting anything else (NaN, infinite, beyond 64
// bits) to int64_t has no defined result.
bool ToInt(long double v, int64_t& out) {
  // The negated range test is also false for NaN, so NaN is refused as well. For example, 2.5
  // gives 3 and -2.5 gives -3.
  const long double r = std::roundl(v);
  if (!(r >= -twoPow63 && r < twoPow63)) return false;
  out = static_cast<int64_t>(r);
  return true;
}

// A limit as a 64-bit integer: beyond 64 bits it is the nearest end; NaN is
// no limit at all.
bool LimitToInt(long double v, int64_t& out) {
  // Values inside the range are truncated toward zero by the cast, so 7.9 gives 7.
  if (std::isnan(v)) return false;
  if (v >= twoPow63)
    out = std::numeric_limits<int64_t>::max();
  else if (v < -twoPow63)
    out = std::numeric_limits<int64_t>::min();
  else
    out = static_cast<int64_t>(v);
  return true;
}

}  // namespace

cGcTree::cGcTree() = default;

cGcTree::~cGcTree() = default;

// Only the outermost operation starts a new value epoch and resets the evaluation budget. Nested
// calls, such as IsFaulty calling GetString, share one set of memoised values and one count.
cGcTree::uOperation::uOperation(cGcTree& tree) : tree(tree) {
  if (tree.operations++ == 0) {
    tree.NewValues();
    tree.evaluations = 0;
  }
}

// Guarded catches the handled exceptions inside the scope, so the count still drops when one is
// thrown.
cGcTree::uOperation::~uOperation() {
  --tree.operations;
}

template <typename F>
StatusCode cGcTree::Operation(F&& f) {
  uOperation operation(*this);
  return Guarded(std::forward<F>(f));
}

// Every index is cleared before nodes, because the indexes hold pointers to the nodes and their
// names that nodes owns.
void cGcTree::Clear() {
  TQ_TRACE("cGcTree::Clear");
  names.clear();
  attributeIndex.clear();
  attributes.clear();
  dependents.clear();
  ports.clear();
  byName.clear();
  nodes.clear();
}

// ----------------------------------------------------------------- loading

StatusCode cGcTree::Load(const char* text, size_t size, const uPortBinding& binding) {
  TQ_TRACE("cGcTree::Load");
  // Load only adds nodes. Attributes exist only after Finish, so every attribute lookup fails
  // until it runs. Null text or bad XML gives StatusPlatformFailure.
  return Guarded([&] {
    tinyxml2::XMLDocument doc;
    if (text == nullptr || doc.Parse(text, size) != tinyxml2::XML_SUCCESS)
      return StatusPlatformFailure;
    return LoadDocument(doc, binding);
  });
}

StatusCode cGcTree::Load(std::FILE* file, const uPortBinding& binding) {
  TQ_TRACE("cGcTree::Load");
  return Guarded([&] {
    tinyxml2::XMLDocument doc;
    if (file == nullptr || doc.LoadFile(file) != tinyxml2::XML_SUCCESS)
      return StatusPlatformFailure;
    return LoadDocument(doc, binding);
  });
}

// The root element must be RegisterDescription.
StatusCode cGcTree::LoadDocument(tinyxml2::XMLDocument& doc, const uPortBinding& binding) {
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (root == nullptr || std::strcmp(root->Name(), "RegisterDescription") != 0)
    return StatusPlatformFailure;
  return AddNodes(root, binding, 0);
}

// Groups recurse up to maxGroupNesting levels. Deeper nesting fails the load, but nodes already
// added stay in the tree.
StatusCode cGcTree::AddNodes(const void* parentElement, const uPortBinding& binding, int depth) {
  const auto* parent = static_cast<const tinyxml2::XMLElement*>(parentElement);
  for (const tinyxml2::XMLElement* e = parent->FirstChildElement(); e != nullptr;
       e = e->NextSiblingElement()) {
    if (std::strcmp(e->Name(), "Group") == 0) {
      if (depth >= maxGroupNesting) return StatusPlatformFailure;
      const StatusCode r = AddNodes(e, binding, depth + 1);
      if (r != StatusOk) return r;
      continue;
    }
    std::unique_ptr<cGcNode> node;
    const StatusCode r = cGcNode::FromElement(*e, node);
    // Only allocation failure aborts the load. A bad node is logged and skipped, and an unknown
    // tag (StatusEmpty) is skipped silently.
    if (r == StatusNoResources) return r;
    if (r == StatusArgument) TqTrace("Feature node %s ignored", e->Name());
    if (r != StatusOk) continue;
    // The first definition of a name is kept. A later one is dropped, except that a second
    // Category adds its features to the first.
    cGcNode* existing = Find(node->name);
    if (existing != nullptr) {
      // A feature listed twice is filed once, where the walk meets it first
      // (Collect): searching the list here for every feature would take the
      // square of its length.
      if (existing->kind == cGcNode::KindCategory && node->kind == cGcNode::KindCategory)
        existing->features.insert(existing->features.end(), node->features.begin(),
                                  node->features.end());
      continue;
    }
    // A named binding overrides others, and among several named bindings for one name the last
    // wins. A null port makes every register on it return StatusNotSupported.
    if (node->kind == cGcNode::KindPort) {
      cGcPort* port = binding.others;
      for (const auto& [name, p] : binding.named)
        if (name == node->name) port = p;
      ports.emplace(node->name, port);
    }
    // The node object itself never moves when nodes grows, so the pointer in byName stays valid
    // until Clear.
    byName.emplace(node->name, node.get());
    nodes.push_back(std::move(node));
  }
  return StatusOk;
}

StatusCode cGcTree::Finish() {
  TQ_TRACE("cGcTree::Finish");
  // On failure the attribute tables are emptied, so no half-built list is exposed.
  const StatusCode r = Guarded([&] { return ListAttributes(); });
  if (r != StatusOk) {
    names.clear();
    attributeIndex.clear();
    attributes.clear();
  }
  return r;
}

// Rebuilds everything from the nodes. Each stage counts its steps in work against maxFinishWork
// and refuses the description once the count is passed.
StatusCode cGcTree::ListAttributes() {
  dependents.clear();
  attributes.clear();
  attributeIndex.clear();
  names.clear();
  // Keyed by the name a node lists as pInvalidator. A name that matches no node still gets a key.
  for (auto& n : nodes)
    for (const std::string& by : n->invalidators) dependents[by].push_back(n.get());

  uint64_t work = 0;
  const auto beyond = [&](const char* what) {
    TqTrace("Feature description refused: %s would take more than %llu steps", what,
            static_cast<unsigned long long>(maxFinishWork));
    return StatusNotSupported;
  };
  // With a Category named Root, the attributes are the value nodes reached from it, in walk order.
  // Without one, every value node becomes an attribute with path "/", in load order.
  cGcNode* root = Find("Root");
  if (root != nullptr && root->kind == cGcNode::KindCategory) {
    std::unordered_set<const cGcNode*> expanded{root};
    if (!Collect(*root, "", 0, expanded, work)) return beyond("the category walk");
  } else {
    for (auto& n : nodes) {
      if (!IsValueKind(*n)) continue;
      uAttribute a;
      a.node = n.get();
      a.path = "/";
      attributeIndex.emplace(n->name, attributes.size());
      attributes.push_back(std::move(a));
    }
  }

  // What each attribute reads, and which attributes read each node.
  std::vector<std::vector<const cGcNode*>> reads(attributes.size());
  std::unordered_map<const cGcNode*, std::vector<uint32_t>> readers;
  for (size_t i = 0; i < attributes.size(); ++i) {
    // ++chainMarks gives each walk a fresh mark, so nodes marked by earlier walks are visited
    // again.
    ReadChain(*attributes[i].node, reads[i], 0, ++chainMarks);
    work += reads[i].size() + 1;
    if (work > maxFinishWork) return beyond("the nodes the attributes read");
    for (const cGcNode* c : reads[i]) readers[c].push_back(static_cast<uint32_t>(i));
    // The type is worked out once here, and GetType and GetSize only read it.
    attributes[i].type = TypeOf(*attributes[i].node, 0);
  }

  // An attribute's impact: the other attributes that read a node a write of
  // what it reads spoils, in attribute order. Each spoiled node's readers are
  // looked up, not every attribute compared with every other.
  std::vector<size_t> stamp(attributes.size(), 0);
  // stamp[j] == i + 1 means attribute j has already been hit for attribute i, so no set needs
  // clearing between attributes. The + 1 keeps 0 free to mean never hit.
  std::vector<uint32_t> hits;
  for (size_t i = 0; i < attributes.size(); ++i) {
    hits.clear();
    for (const cGcNode* c : reads[i]) {
      auto d = dependents.find(c->name);
      if (d == dependents.end()) continue;
      for (const cGcNode* spoiled : d->second) {
        auto r = readers.find(spoiled);
        if (r == readers.end()) continue;
        work += r->second.size();
        if (work > maxFinishWork) return beyond("the attributes' impacts");
        for (uint32_t j : r->second) {
          // An attribute never lists itself in its own impact.
          if (j == i || stamp[j] == i + 1) continue;
          stamp[j] = i + 1;
          hits.push_back(j);
        }
      }
    }
    // For example, say attribute 0 reads node X, node Y names X as its pInvalidator, and
    // attributes 3 and 1 read Y. Attribute 0's impact is then the names of attributes 1 and 3, in
    // that order.
    std::sort(hits.begin(), hits.end());
    std::string impact;
    for (uint32_t j : hits) {
      if (!impact.empty()) impact += ",";
      impact += attributes[j].node->name;
    }
    attributes[i].impact = std::move(impact);
  }
  names.reserve(attributes.size());
  // These point into the node names and stay valid while the nodes live.
  for (const uAttribute& a : attributes) names.push_back(a.node->name.c_str());
  return StatusOk;
}

// The path holds the category names below the root: the root's own features get "/", and those of
// its subcategory Sub get "/Sub". Passing maxDepth quietly stops the walk; only running out of
// work returns false.
bool cGcTree::Collect(cGcNode& category, const std::string& path, int depth,
                      std::unordered_set<const cGcNode*>& expanded, uint64_t& work) {
  if (depth > maxDepth) return true;
  for (const std::string& f : category.features) {
    if (++work > maxFinishWork) return false;
    cGcNode* n = Find(f);
    if (n == nullptr) continue;
    if (n->kind == cGcNode::KindCategory) {
      // Each category is walked once, where it is met first: categories that
      // list one another (or themselves) would otherwise be walked again for
      // every listing, twice as often at each level.
      if (depth < maxDepth && expanded.insert(n).second &&
          !Collect(*n, path + "/" + n->name, depth + 1, expanded, work))
        return false;
      continue;
    }
    // A feature listed in several categories keeps the path where it was met first.
    if (!IsValueKind(*n) || attributeIndex.count(n->name) != 0) continue;
    uAttribute a;
    a.node = n;
    a.path = path.empty() ? "/" : path;
    attributeIndex.emplace(n->name, attributes.size());
    attributes.push_back(std::move(a));
  }
  return true;
}

// Follows only the value reference and the formula variables, not pAddress, pMin or the other
// references. The mark stops both revisits and cycles.
void cGcTree::ReadChain(const cGcNode& node, std::vector<const cGcNode*>& chain, int depth,
                        uint64_t mark) const {
  if (depth > maxDepth || node.chainMark == mark) return;
  node.chainMark = mark;
  chain.push_back(&node);
  if (const cGcNode* t = Find(node.value.node)) ReadChain(*t, chain, depth + 1, mark);
  for (const auto& v : node.variables)
    if (const cGcNode* t = Find(v.second)) ReadChain(*t, chain, depth + 1, mark);
}

// Drops every register cache but starts no new epoch, so values memoised in a running operation
// stay.
void cGcTree::Invalidate() {
  TQ_TRACE("cGcTree::Invalidate");
  for (auto& n : nodes) n->cacheValid = false;
}

// ---------------------------------------------------------------- lookups

cGcNode* cGcTree::Find(const std::string& name) const {
  // An empty reference never matches, so an absent pValue or pAddress finds no node.
  if (name.empty()) return nullptr;
  auto it = byName.find(name);
  return it == byName.end() ? nullptr : it->second;
}

// The index counts attributes in the order ListAttributes built them.
const char* cGcTree::NameAt(uint32_t index) const {
  return index < attributes.size() ? attributes[index].node->name.c_str() : nullptr;
}

bool cGcTree::Exists(const char* name) const {
  return name != nullptr && attributeIndex.count(name) != 0;
}

cGcTree::uAttribute* cGcTree::Attribute(const char* name) {
  if (name == nullptr) return nullptr;
  auto it = attributeIndex.find(name);
  return it == attributeIndex.end() ? nullptr : &attributes[it->second];
}

// A missing pIsImplemented or pIsAvailable counts as true. A reference that cannot be evaluated
// counts as false, so a broken reference makes the attribute unusable.
StatusCode cGcTree::Usable(uAttribute* a) {
  if (!Flag(a->node->pIsImplemented, true, 0)) return StatusNotSupported;
  if (!Flag(a->node->pIsAvailable, true, 0)) return StatusState;
  return StatusOk;
}

StatusCode cGcTree::Readable(uAttribute* a) {
  const StatusCode r = Usable(a);
  if (r != StatusOk) return r;
  // Readable tests the RO bit of the computed access, and Writable tests the WO bit.
  return (AccessOf(*a->node, 0) & cGcNode::AccessRO) != 0 ? StatusOk : StatusProtected;
}

StatusCode cGcTree::Writable(uAttribute* a) {
  const StatusCode r = Usable(a);
  if (r != StatusOk) return r;
  return (AccessOf(*a->node, 0) & cGcNode::AccessWO) != 0 ? StatusOk : StatusProtected;
}

// For example, an Integer with literal Min 0 and Max 255 is Uint32. With any bound given by node,
// it takes the type of its value node, or Int64 if that node is not an integer kind.
uint32_t cGcTree::TypeOf(const cGcNode& n, int depth) const {
  switch (n.kind) {
    case cGcNode::KindIntReg:
      return n.isSigned || n.length > 4 ? TqAttrInt64 : TqAttrUint32;
    case cGcNode::KindMaskedIntReg:
      // A field with lsb 0 and msb 31 is 32 bits wide and gives Uint32; msb 32 gives Int64.
      return n.isSigned || n.msb - n.lsb + 1 > 32 ? TqAttrInt64 : TqAttrUint32;
    case cGcNode::KindInteger: {
      if (n.min.given && n.max.given && n.min.node.empty() && n.max.node.empty())
        return n.min.value >= 0 && n.max.value <= 0xFFFFFFFFL ? TqAttrUint32 : TqAttrInt64;
      const cGcNode* t = Find(n.value.node);
      if (t != nullptr && t->IsIntegerKind() && depth < maxDepth) return TypeOf(*t, depth + 1);
      return TqAttrInt64;
    }
    case cGcNode::KindIntConverter:
    case cGcNode::KindIntSwissKnife:
      return TqAttrInt64;
    case cGcNode::KindFloatReg:
    case cGcNode::KindFloat:
    case cGcNode::KindConverter:
    case cGcNode::KindSwissKnife:
      return TqAttrFloat32;
    case cGcNode::KindEnumeration:
      return TqAttrEnum;
    case cGcNode::KindCommand:
      return TqAttrCommand;
    case cGcNode::KindBoolean:
      return TqAttrBoolean;
    case cGcNode::KindStringReg:
    case cGcNode::KindString:
      return TqAttrString;
    default:
      return TqAttrUnknown;
  }
}

// A register uses its AccessMode, and SwissKnives are read-only. A value node with no pValue is
// RW; otherwise it takes its target's access, or none if the target is missing. For example, a
// target RW with ImposedAccessMode RO gives RO.
cGcNode::Access cGcTree::AccessOf(const cGcNode& n, int depth) {
  if (depth > maxDepth) return cGcNode::AccessNone;
  int a = cGcNode::AccessNone;
  if (n.IsRegister()) {
    a = n.access;
  } else if (n.kind == cGcNode::KindSwissKnife || n.kind == cGcNode::KindIntSwissKnife) {
    a = cGcNode::AccessRO;
  } else if (IsValueKind(n)) {
    if (n.value.node.empty()) {
      a = cGcNode::AccessRW;  // a value the description keeps itself
    } else {
      const cGcNode* t = Find(n.value.node);
      a = t == nullptr ? cGcNode::AccessNone : AccessOf(*t, depth + 1);
    }
  }
  if (n.imposed != cGcNode::AccessNone) a &= n.imposed;
  // The default false means an absent or unreadable lock leaves writing allowed.
  if (!n.pIsLocked.empty() && Flag(n.pIsLocked, false, depth + 1)) a &= ~cGcNode::AccessWO;
  return static_cast<cGcNode::Access>(a);
}

// Any nonzero value is true, NaN included.
bool cGcTree::Flag(const std::string& reference, bool absent, int depth) {
  if (reference.empty()) return absent;
  cGcNode* n = Find(reference);
  long double v = 0;
  if (n == nullptr || Number(*n, v, depth + 1) != StatusOk) return false;
  return v != 0;
}

// ------------------------------------------------------------------ values

StatusCode cGcTree::Operand(const cGcNode::uOperand& o, long double& value, int depth) {
  // A value that was never given, such as a missing Min or an Integer with neither Value nor
  // pValue, gives StatusUnexpected.
  if (!o.given) return StatusUnexpected;
  if (o.node.empty()) {
    value = o.value;
    return StatusOk;
  }
  cGcNode* n = Find(o.node);
  if (n == nullptr) return StatusUnexpected;
  return Number(*n, value, depth + 1);
}

// self names the converter's own variable, TO or FROM, which is bound to selfValue. Every other
// name is looked up among the node's pVariable pairs.
StatusCode cGcTree::Formula(cGcNode& node, const std::string& text, const char* self,
                            long double selfValue, long double& result, int depth) {
  StatusCode inner = StatusOk;
  // A formula may name its variables many times over: with more than a few
  // variables they are looked up by name, not searched one by one at each
  // mention. The first variable of a name counts.
  constexpr size_t fewVariables = 8;
  std::unordered_map<std::string_view, const std::string*> index;
  if (node.variables.size() > fewVariables)
    for (const auto& [var, target] : node.variables) index.emplace(var, &target);
  const cGcFormula::Lookup lookup = [&](const std::string& name, long double& v) {
    if (self != nullptr && name == self) {
      v = selfValue;
      return StatusOk;
    }
    const std::string* target = nullptr;
    if (index.empty()) {
      for (const auto& [var, t] : node.variables)
        if (var == name) {
          target = &t;
          break;
        }
    } else if (auto it = index.find(name); it != index.end()) {
      target = it->second;
    }
    cGcNode* t = target == nullptr ? nullptr : Find(*target);
    // inner keeps the last variable's status, so a port error can be told apart from a broken
    // formula below.
    inner = t == nullptr ? StatusUnexpected : Number(*t, v, depth + 1);
    return inner;
  };
  const StatusCode r = cGcFormula::Evaluate(text, lookup, result);
  if (r == StatusOk) return StatusOk;
  // A port's failure is the caller's news; anything else is a broken formula.
  if (inner != StatusOk && inner != StatusUnexpected) return inner;
  return r == StatusRejected ? StatusRejected : StatusUnexpected;
}

// Both the value and the status are kept per epoch. A failure repeats within one operation without
// a second device read.
StatusCode cGcTree::Number(cGcNode& n, long double& value, int depth) {
  if (n.valueEpoch == epoch) {
    // Worked out already in this operation, or a node that refers back to
    // itself while it is being worked out.
    if (n.evaluating) return StatusUnexpected;
    if (n.valueStatus == StatusOk) value = n.valueSeen;
    return n.valueStatus;
  }
  if (depth > maxDepth) return StatusUnexpected;
  // The trace is written only once per operation, when the budget is first passed.
  if (++evaluations > maxEvaluations) {
    if (evaluations == maxEvaluations + 1)
      TqTrace("Feature %s needs more than %u node values for one operation", n.name.c_str(),
              maxEvaluations);
    return StatusUnexpected;
  }
  // The epoch and evaluating are set before Compute, so a reference back to n during Compute takes
  // the cycle branch above.
  n.valueEpoch = epoch;
  n.evaluating = true;
  long double v = 0;
  const StatusCode r = Compute(n, v, depth);
  n.evaluating = false;
  n.valueStatus = r;
  n.valueSeen = v;
  if (r == StatusOk) value = v;
  return r;
}

StatusCode cGcTree::Compute(cGcNode& n, long double& value, int depth) {
  StatusCode r = StatusOk;
  switch (n.kind) {
    case cGcNode::KindIntReg:
    case cGcNode::KindMaskedIntReg:
    case cGcNode::KindFloatReg: {
      std::vector<uint8_t> bytes;
      if ((r = ReadRegister(n, bytes, depth + 1)) != StatusOk) return r;
      const uint64_t u = Decode(bytes, n.bigEndian);
      if (n.kind == cGcNode::KindFloatReg) {
        if (n.length == 4) {
          float f;
          // The low 32 bits are copied bit for bit into a float.
          const uint32_t w = static_cast<uint32_t>(u);
          std::memcpy(&f, &w, sizeof f);
          value = f;
        } else {
          double d;
          std::memcpy(&d, &u, sizeof d);
          value = d;
        }
      } else if (n.kind == cGcNode::KindIntReg) {
        // For example, a signed 2-byte register holding 0xFFFE gives -2.
        value = n.isSigned ? static_cast<long double>(SignExtend(u, n.length * 8))
                           : static_cast<long double>(u);
      } else {
        const uint32_t width = n.msb - n.lsb + 1;
        // With lsb 4, msb 7 and a word of 0xAB, the field is (0xAB >> 4) & 0xF = 10.
        const uint64_t field = (u >> n.lsb) & Mask(width);
        value = n.isSigned ? static_cast<long double>(SignExtend(field, width))
                           : static_cast<long double>(field);
      }
      return StatusOk;
    }
    case cGcNode::KindInteger:
    case cGcNode::KindFloat:
    case cGcNode::KindEnumeration:
    case cGcNode::KindBoolean:
    case cGcNode::KindCommand:
      // These kinds take their value from Value or pValue.
      return Operand(n.value, value, depth);
    case cGcNode::KindConverter:
    case cGcNode::KindIntConverter: {
      long double to = 0;
      if ((r = Operand(n.value, to, depth)) != StatusOk) return r;
      // FormulaFrom, with TO bound to the raw value, gives the converted value. IntConverter then
      // rounds the result.
      if ((r = Formula(n, n.formulaFrom, "TO", to, value, depth)) != StatusOk) return r;
      if (n.kind == cGcNode::KindIntConverter) value = std::roundl(value);
      return StatusOk;
    }
    case cGcNode::KindSwissKnife:
    case cGcNode::KindIntSwissKnife:
      if ((r = Formula(n, n.formula, nullptr, 0, value, depth)) != StatusOk) return r;
      if (n.kind == cGcNode::KindIntSwissKnife) value = std::roundl(value);
      return StatusOk;
    default:
      return StatusArgument;
  }
}

// Every node touched is recorded in written, so the caller can invalidate its dependents through
// Written. NaN is refused.
StatusCode cGcTree::SetNumber(cGcNode& n, long double value, int depth,
                              std::vector<const cGcNode*>& written) {
  if (depth > maxDepth || std::isnan(value)) return StatusUnexpected;
  written.push_back(&n);
  StatusCode r = StatusOk;
  switch (n.kind) {
    case cGcNode::KindIntReg:
    case cGcNode::KindMaskedIntReg: {
      const long double v = std::roundl(value);
      const uint32_t width = n.kind == cGcNode::KindIntReg ? n.length * 8 : n.msb - n.lsb + 1;
      long double lo = 0, hi = 0;
      FieldLimits(width, n.isSigned, lo, hi);
      // The range check runs after rounding, so 255.6 becomes 256 and is rejected for an unsigned
      // 8-bit field.
      if (v < lo || v > hi) return StatusRejected;
      const uint64_t field =
          v < 0 ? static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
      std::vector<uint8_t> bytes(n.length, 0);
      uint64_t word = field;
      if (n.kind == cGcNode::KindMaskedIntReg) {
        // The other bits of the register keep what the camera holds.
        if ((r = ReadRegister(n, bytes, depth + 1)) != StatusOk) return r;
        const uint64_t mask = Mask(width) << n.lsb;
        word = (Decode(bytes, n.bigEndian) & ~mask) | ((field << n.lsb) & mask);
      }
      Encode(word, bytes, n.bigEndian);
      return WriteRegister(n, bytes, depth + 1, written);
    }
    case cGcNode::KindFloatReg: {
      std::vector<uint8_t> bytes(n.length, 0);
      uint64_t word = 0;
      if (n.length == 4) {
        // A value beyond float range is rejected here instead of being stored as infinity.
        if (std::fabs(value) > FLT_MAX) return StatusRejected;
        const float f = static_cast<float>(value);
        uint32_t w;
        std::memcpy(&w, &f, sizeof w);
        word = w;
      } else {
        const double d = static_cast<double>(value);
        std::memcpy(&word, &d, sizeof word);
      }
      Encode(word, bytes, n.bigEndian);
      return WriteRegister(n, bytes, depth + 1, written);
    }
    case cGcNode::KindInteger:
    case cGcNode::KindFloat:
    case cGcNode::KindEnumeration:
    case cGcNode::KindBoolean:
    case cGcNode::KindCommand: {
      if (n.value.node.empty()) {
        // NewValues ends the current epoch, so nodes already worked out from this literal are
        // worked out again.
        n.value.given = true;
        n.value.value = value;
        NewValues();
        return StatusOk;
      }
      cGcNode* t = Find(n.value.node);
      if (t == nullptr) return StatusUnexpected;
      return SetNumber(*t, value, depth + 1, written);
    }
    case cGcNode::KindConverter:
    case cGcNode::KindIntConverter: {
      long double raw = 0;
      // FormulaTo, with FROM bound to the requested value, gives the raw value to write below.
      if ((r = Formula(n, n.formulaTo, "FROM", value, raw, depth)) != StatusOk) return r;
      cGcNode* t = Find(n.value.node);
      if (t == nullptr) return StatusUnexpected;
      return SetNumber(*t, raw, depth + 1, written);
    }
    case cGcNode::KindSwissKnife:
    case cGcNode::KindIntSwissKnife:
      // SwissKnife values are computed from other nodes and cannot be written.
      return StatusProtected;
    default:
      return StatusArgument;
  }
}

StatusCode cGcTree::Limits(cGcNode& n, long double& min, long double& max, int depth) {
  // For example, a 16-bit unsigned IntReg under an Integer with Max 1000 gives 0 to 1000. A given
  // Min or Max takes the place of the lower node's bound.
  if (depth > maxDepth) return StatusUnexpected;
  StatusCode r = StatusOk;
  switch (n.kind) {
    case cGcNode::KindIntReg:
      FieldLimits(n.length * 8, n.isSigned, min, max);
      break;
    case cGcNode::KindMaskedIntReg:
      FieldLimits(n.msb - n.lsb + 1, n.isSigned, min, max);
      break;
    case cGcNode::KindFloatReg:
      max = n.length == 4 ? FLT_MAX : DBL_MAX;
      min = -max;
      break;
    case cGcNode::KindInteger:
    case cGcNode::KindFloat: {
      cGcNode* t = Find(n.value.node);
      if (t != nullptr) {
        if ((r = Limits(*t, min, max, depth + 1)) != StatusOk) return r;
      } else if (n.kind == cGcNode::KindInteger) {
        min = int64Min;
        max = int64Max;
      } else {
        min = -DBL_MAX;
        max = DBL_MAX;
      }
      break;
    }
    case cGcNode::KindIntConverter:
    case cGcNode::KindIntSwissKnife:
      min = int64Min;
      max = int64Max;
      break;
    default:
      min = -DBL_MAX;
      max = DBL_MAX;
      break;
  }
  // A description's own limits narrow those of the register under it.
  if (n.min.given && (r = Operand(n.min, min, depth)) != StatusOk) return r;
  if (n.max.given && (r = Operand(n.max, max, depth)) != StatusOk) return r;
  return StatusOk;
}

// The address is the sum of Address and the values of every pAddress node. Each value must lie
// between 0 and 0xFFFFFFFFFFFF.
StatusCode cGcTree::RegisterAddress(cGcNode& reg, uint64_t& address, int depth) {
  address = reg.address;
  for (const std::string& p : reg.pAddress) {
    cGcNode* n = Find(p);
    long double v = 0;
    if (n == nullptr) return StatusUnexpected;
    const StatusCode r = Number(*n, v, depth + 1);
    if (r != StatusOk) return r;
    // Also false for NaN, which has no integer to convert to.
    if (!(v >= 0 && v <= 0xFFFFFFFFFFFFL)) return StatusUnexpected;
    address += static_cast<uint64_t>(v);
  }
  return StatusOk;
}

StatusCode cGcTree::ReadRegister(cGcNode& reg, std::vector<uint8_t>& bytes, int depth) {
  // A cached copy is used only while it is valid and has exactly the register's length.
  if (reg.cachable != cGcNode::CacheNone && reg.cacheValid && reg.cache.size() == reg.length) {
    bytes = reg.cache;
    return StatusOk;
  }
  auto p = ports.find(reg.port);
  if (p == ports.end() || p->second == nullptr) return StatusNotSupported;
  // This checks only the register's own AccessMode. ImposedAccessMode and locks are applied by
  // AccessOf.
  if ((reg.access & cGcNode::AccessRO) == 0) return StatusProtected;
  uint64_t address = 0;
  StatusCode r = RegisterAddress(reg, address, depth);
  if (r != StatusOk) return r;
  bytes.assign(reg.length, 0);
  if ((r = p->second->Read(address, bytes.data(), reg.length)) != StatusOk) return r;
  if (reg.cachable != cGcNode::CacheNone) {
    reg.cache = bytes;
    reg.cacheValid = true;
  }
  return StatusOk;
}

StatusCode cGcTree::WriteRegister(cGcNode& reg, const std::vector<uint8_t>& bytes, int depth,
                                  std::vector<const cGcNode*>& written) {
  auto p = ports.find(reg.port);
  if (p == ports.end() || p->second == nullptr) return StatusNotSupported;
  if ((reg.access & cGcNode::AccessWO) == 0) return StatusProtected;
  uint64_t address = 0;
  StatusCode r = RegisterAddress(reg, address, depth);
  if (r != StatusOk) return r;
  // The cache is dropped and the epoch ended before the port is called, so a failed write leaves
  // no stale value behind.
  reg.cacheValid = false;
  // Whatever reads this register may read something else now.
  NewValues();
  if ((r = p->second->Write(address, bytes.data(), reg.length)) != StatusOk) return r;
  // WriteAround leaves the cache empty, so the next read fetches the register from the device.
  if (reg.cachable == cGcNode::CacheWriteThrough) {
    reg.cache = bytes;
    reg.cacheValid = true;
  }
  // SetNumber has usually recorded the register already, so it is added only if it is missing.
  if (std::find(written.begin(), written.end(), &reg) == written.end()) written.push_back(&reg);
  return StatusOk;
}

// This reaches only one level: nodes that name a written node as pInvalidator lose their cache,
// and nodes that depend on those are not followed.
void cGcTree::Written(const std::vector<const cGcNode*>& written) {
  for (const cGcNode* w : written) {
    auto d = dependents.find(w->name);
    if (d == dependents.end()) continue;
    for (cGcNode* spoiled : d->second) spoiled->cacheValid = false;
  }
}

// For example, Min 2 with Inc 4 allows 2, 6 and 10, and rejects 7. Written runs even when
// SetNumber fails, because an earlier write in the chain may already have reached the device.
StatusCode cGcTree::CheckedSet(uAttribute& a, long double value) {
  long double min = 0, max = 0;
  StatusCode r = Limits(*a.node, min, max, 0);
  if (r != StatusOk) return r;
  if (value < min || value > max) return StatusRejected;
  if (a.node->inc.given && a.node->IsIntegerKind()) {
    long double inc = 0;
    if ((r = Operand(a.node->inc, inc, 0)) != StatusOk) return r;
    if (inc > 0 && std::fmod(value - min, inc) != 0) return StatusRejected;
  }
  std::vector<const cGcNode*> written;
  r = SetNumber(*a.node, value, 0, written);
  Written(written);
  return r;
}

// ------------------------------------------------------ attribute queries

StatusCode cGcTree::GetType(const char* name, uint32_t& type) {
  TQ_TRACE("cGcTree::GetType");
  // Needs no Operation, because the type was stored by Finish.
  const uAttribute* a = Attribute(name);
  if (a == nullptr) return StatusNoDevice;
  type = a->type;
  return StatusOk;
}

StatusCode cGcTree::GetPath(const char* name, const char*& path) {
  TQ_TRACE("cGcTree::GetPath");
  const uAttribute* a = Attribute(name);
  if (a == nullptr) return StatusNoDevice;
  path = a->path.c_str();
  return StatusOk;
}

StatusCode cGcTree::GetFlags(const char* name, uint32_t& flags) {
  TQ_TRACE("cGcTree::GetFlags");
  return Operation([&] {
    const uAttribute* a = Attribute(name);
    if (a == nullptr) return StatusNoDevice;
    const cGcNode& n = *a->node;
    const int access = AccessOf(n, 0);
    uint32_t f = 0;
    if (access & cGcNode::AccessRO) f |= TqAttrFlagRead;
    if (access & cGcNode::AccessWO) f |= TqAttrFlagWrite;
    if (n.isVolatile) f |= TqAttrFlagVolatile;
    // Const means a literal value whose imposed access is RO.
    if (IsValueKind(n) && !n.IsRegister() && n.value.given && n.value.node.empty() &&
        n.imposed == cGcNode::AccessRO)
      f |= TqAttrFlagConst;
    flags = f;
    return StatusOk;
  });
}

StatusCode cGcTree::GetInfo(const char* name, tTqAttrInfo& info) {
  TQ_TRACE("cGcTree::GetInfo");
  uint32_t flags = 0;
  const StatusCode r = GetFlags(name, flags);
  if (r != StatusOk) return r;
  // This cannot be null, because GetFlags has just found the attribute. The returned pointers stay
  // valid until the next Clear or Finish.
  const uAttribute* a = Attribute(name);
  info.type = a->type;
  info.flags = flags;
  info.visibility = a->node->visibility;
  info.path = a->path.c_str();
  info.impact = a->impact.c_str();
  return StatusOk;
}

StatusCode cGcTree::GetSize(const char* name, uint32_t& size) {
  TQ_TRACE("cGcTree::GetSize");
  const uAttribute* a = Attribute(name);
  if (a == nullptr) return StatusNoDevice;
  const cGcNode& n = *a->node;
  switch (a->type) {
    case TqAttrUint32:
    case TqAttrFloat32:
      size = 4;
      break;
    case TqAttrInt64:
      size = 8;
      break;
    case TqAttrBoolean:
      size = 1;
      break;
    case TqAttrString:
      // A string register needs its length plus one byte for the terminator. An enumeration needs
      // its longest entry name plus one.
      size = static_cast<uint32_t>(n.kind == cGcNode::KindStringReg ? n.length + 1
                                                                    : n.text.size() + 1);
      break;
    case TqAttrEnum: {
      size_t longest = 0;
      for (const cGcNode::uEntry& e : n.entries) longest = std::max(longest, e.name.size());
      size = static_cast<uint32_t>(longest + 1);
      break;
    }
    default:
      size = 0;
      break;
  }
  return StatusOk;
}

StatusCode cGcTree::GetImpact(const char* name, const char*& impact) {
  TQ_TRACE("cGcTree::GetImpact");
  const uAttribute* a = Attribute(name);
  if (a == nullptr) return StatusNoDevice;
  impact = a->impact.c_str();
  return StatusOk;
}

StatusCode cGcTree::RangeEnum(const char* name, std::string& list) {
  TQ_TRACE("cGcTree::RangeEnum");
  return Operation([&] {
    uAttribute* a = Attribute(name);
    if (a == nullptr) return StatusNoDevice;
    if (a->node->kind != cGcNode::KindEnumeration) return StatusArgument;
    const StatusCode r = Usable(a);
    if (r != StatusOk) return r;
    std::string out;
    for (const cGcNode::uEntry& e : a->node->entries) {
      // Entries that are not implemented are left out. The rest are joined with commas in
      // description order.
      if (!Flag(e.pIsImplemented, true, 0)) continue;
      if (!out.empty()) out += ",";
      out += e.name;
    }
    list = out;
    return StatusOk;
  });
}

StatusCode cGcTree::RangeInt(const char* name, int64_t& min, int64_t& max) {
  TQ_TRACE("cGcTree::RangeInt");
  return Operation([&] {
    uAttribute* a = Attribute(name);
    if (a == nullptr) return StatusNoDevice;
    if (!a->node->IsIntegerKind()) return StatusArgument;
    StatusCode r = Usable(a);
    if (r != StatusOk) return r;
    long double lo = 0, hi = 0;
    if ((r = Limits(*a->node, lo, hi, 0)) != StatusOk) return r;
    int64_t l = 0, h = 0;
    // Bounds beyond 64 bits are clamped, and NaN gives StatusUnexpected.
    if (!LimitToInt(lo, l) || !LimitToInt(hi, h)) return StatusUnexpected;
    min = l;
    max = h;
    return StatusOk;
  });
}

StatusCode cGcTree::RangeFloat(const char* name, double& min, double& max) {
  TQ_TRACE("cGcTree::RangeFloat");
  return Operation([&] {
    uAttribute* a = Attribute(name);
    if (a == nullptr) return StatusNoDevice;
    if (!a->node->IsFloatKind()) return StatusArgument;
    StatusCode r = Usable(a);
    if (r != StatusOk) return r;
    long double lo = 0, hi = 0;
    if ((r = Limits(*a->node, lo, hi, 0)) != StatusOk) return r;
    if (std::isnan(lo) || std::isnan(hi)) return StatusUnexpected;
    // Clamping keeps a long double bound beyond double range from turning into infinity.
    min = static_cast<double>(std::clamp<long double>(lo, -DBL_MAX, DBL_MAX));
    max = static_cast<double>(std::clamp<long double>(hi, -DBL_MAX, DBL_MAX));
    return StatusOk;
  });
}

// --------------------------------------------------------- values by type

StatusCode cGcTree::GetInt(const char* name, int64_t& value) {
  TQ_TRACE("cGcTree::GetInt");
  return Operation([&] {
    uAttribute* a = Attribute(name);
    if (a == nullptr) return StatusNoDevice;
    if (!a->node->IsIntegerKind()) return StatusArgument;
    StatusCode r = Readable(a);
    if (r != StatusOk) return r;
    long double v = 0;
    if ((r = Number(*a->node, v, 0)) != StatusOk) return r;
    // For example, 2.5 gives 3, and a value beyond int64_t gives StatusUnexpected.
    return ToInt(v, value) ? StatusOk : StatusUnexpected;
  });
}

StatusCode cGcTree::SetInt(const char* name, int64_t value) {
  TQ_TRACE("cGcTree::SetInt");
  return Operation([&] {
    uAttribute* a = Attribute(name);
    if (a == nullptr) return StatusNoDevice;
    if (!a->node->IsIntegerKind()) return StatusArgument;
    const StatusCode r = Writable(a);
    if (r != StatusOk) return r;
    return CheckedSet(*a, static_cast<long double>(value));
  });
}

StatusCode cGcTree::GetFloat(const char* name, double& value) {
  TQ_TRACE("cGcTree::GetFloat");
  return Operation([&] {
    uAttribute* a = Attribute(name);
    if (a == nullptr) return StatusNoDevice;
    if (!a->node->IsFloatKind()) return StatusArgument;
    StatusCode r = Readable(a);
    if (r != StatusOk) return r;
    long double v = 0;
    if ((r = Number(*a->node, v, 0)) != StatusOk) return r;
    value = static_cast<double>(v);
    return StatusOk;
  });
}

StatusCode cGcTree::SetFloat(const char* name, double value) {
  TQ_TRACE("cGcTree::SetFloat");
  return Operation([&] {
    uAttribute* a = Attribute(name);
    if (a == nullptr) return StatusNoDevice;
    if (!a->node->IsFloatKind()) return StatusArgument;
    // NaN fails both comparisons in CheckedSet and would pass its range check, so it is rejected
    // here first.
    if (std::isnan(value)) return StatusRejected;
    const StatusCode r = Writable(a);
    if (r != StatusOk) return r;
    return CheckedSet(*a, value);
  });
}

StatusCode cGcTree::GetEnum(const char* name, std::string& entry) {
  TQ_TRACE("cGcTree::GetEnum");
  return Operation([&] {
    uAttribute* a = Attribute(name);
    if (a == nullptr) return StatusNoDevice;
    if (a->node->kind != cGcNode::KindEnumeration) return StatusArgument;
    StatusCode r = Readable(a);
    if (r != StatusOk) return r;
    long double v = 0;
    if ((r = Number(*a->node, v, 0)) != StatusOk) return r;
    for (const cGcNode::uEntry& e : a->node->entries) {
      // The comparison is exact and the first match wins. An entry that is not implemented can
      // still be reported.
      if (static_cast<long double>(e.value) == v) {
        entry = e.name;
        return StatusOk;
      }
    }
    // The camera holds a value its description does not name.
    return StatusUnexpected;
  });
}

StatusCode cGcTree::SetEnum(const char* name, const char* text) {
  TQ_TRACE("cGcTree::SetEnum");
  return Operation([&] {
    uAttribute* a = Attribute(name);
    if (a == nullptr) return StatusNoDevice;
    if (a->node->kind != cGcNode::KindEnumeration || text == nullptr) return StatusArgument;
    const StatusCode r = Writable(a);
    if (r != StatusOk) return r;
    for (const cGcNode::uEntry& e : a->node->entries) {
      // The first entry with exactly this name that is implemented is written. With no such entry
      // the result is StatusRejected.
      if (e.name != text || !Flag(e.pIsImplemented, true, 0)) continue;
      std::vector<const cGcNode*> written;
      const StatusCode w = SetNumber(*a->node, static_cast<long double>(e.value), 0, written);
      Written(written);
      return w;
    }
    return StatusRejected;
  });
}

StatusCode cGcTree::GetString(const char* name, std::string& text) {
  TQ_TRACE("cGcTree::GetString");
  return Operation([&] {
    uAttribute* a = Attribute(name);
    if (a == nullptr) return StatusNoDevice;
    cGcNode& n = *a->node;
    if (!n.IsStringKind()) return StatusArgument;
    StatusCode r = Readable(a);
    if (r != StatusOk) return r;
    if (n.kind == cGcNode::KindString) {
      // A String node's text is kept in the node, not read from the device.
      text = n.text;
      return StatusOk;
    }
    std::vector<uint8_t> bytes;
    if ((r = ReadRegister(n, bytes, 0)) != StatusOk) return r;
    // The text stops at the first zero byte. With no zero byte, all length bytes are used.
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    text.assign(bytes.begin(), end);
    return StatusOk;
  });
}

StatusCode cGcTree::SetString(const char* name, const char* text) {
  TQ_TRACE("cGcTree::SetString");
  return Operation([&] {
    uAttribute* a = Attribute(name);
    if (a == nullptr) return StatusNoDevice;
    cGcNode& n = *a->node;
    if (!n.IsStringKind() || text == nullptr) return StatusArgument;
    const StatusCode r = Writable(a);
    if (r != StatusOk) return r;
    if (n.kind == cGcNode::KindString) {
      n.text = text;
      return StatusOk;
    }
    const size_t length = std::strlen(text);
    // Text exactly as long as the register is written without a terminator. Shorter text is padded
    // with zero bytes.
    if (length > n.length) return StatusRejected;
    std::vector<uint8_t> bytes(n.length, 0);
    std::memcpy(bytes.data(), text, length);
    // n is listed first, so Written invalidates what depends on it even if WriteRegister fails
    // before recording it.
    std::vector<const cGcNode*> written{&n};
    const StatusCode w = WriteRegister(n, bytes, 0, written);
    Written(written);
    return w;
  });
}

StatusCode cGcTree::GetBoolean(const char* name, bool& value) {
  TQ_TRACE("cGcTree::GetBoolean");
  return Operation([&] {
    uAttribute* a = Attribute(name);
    if (a == nullptr) return StatusNoDevice;
    if (a->node->kind != cGcNode::KindBoolean) return StatusArgument;
    StatusCode r = Readable(a);
    if (r != StatusOk) return r;
    long double v = 0;
    if ((r = Number(*a->node, v, 0)) != StatusOk) return r;
    // True only when the value equals OnValue. Any other value, OffValue or not, reads as false.
    value = v == static_cast<long double>(a->node->onValue);
    return StatusOk;
  });
}

StatusCode cGcTree::SetBoolean(const char* name, bool value) {
  TQ_TRACE("cGcTree::SetBoolean");
  return Operation([&] {
    uAttribute* a = Attribute(name);
    if (a == nullptr) return StatusNoDevice;
    if (a->node->kind != cGcNode::KindBoolean) return StatusArgument;
    const StatusCode r = Writable(a);
    if (r != StatusOk) return r;
    std::vector<const cGcNode*> written;
    const int64_t v = value ? a->node->onValue : a->node->offValue;
    const StatusCode w = SetNumber(*a->node, static_cast<long double>(v), 0, written);
    Written(written);
    return w;
  });
}

StatusCode cGcTree::Invoke(const char* name) {
  TQ_TRACE("cGcTree::Invoke");
  return Operation([&] {
    uAttribute* a = Attribute(name);
    if (a == nullptr) return StatusNoDevice;
    if (a->node->kind != cGcNode::KindCommand) return StatusArgument;
    StatusCode r = Writable(a);
    if (r != StatusOk) return r;
    long double v = 0;
    // A command writes its CommandValue through the same path as any other set.
    if ((r = Operand(a->node->commandValue, v, 0)) != StatusOk) return r;
    std::vector<const cGcNode*> written;
    r = SetNumber(*a->node, v, 0, written);
    Written(written);
    return r;
  });
}

StatusCode cGcTree::IsFaulty(const char* name) {
  TQ_TRACE("cGcTree::IsFaulty");
  return Operation([&] {
    uAttribute* a = Attribute(name);
    if (a == nullptr) return StatusNoDevice;
    StatusCode r = Usable(a);
    if (r != StatusOk) return r;
    cGcNode& n = *a->node;
    // Commands and attributes that cannot be read count as not faulty. Otherwise the attribute is
    // read once, and the read's status is the answer.
    if (n.kind == cGcNode::KindCommand || (AccessOf(n, 0) & cGcNode::AccessRO) == 0)
      return StatusOk;
    if (n.IsStringKind()) {
      std::string text;
      return GetString(name, text);
    }
    long double v = 0;
    return Number(n, v, 0);
  });
}
