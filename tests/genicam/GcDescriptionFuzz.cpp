// Fuzz entry point of the feature description engine. The input is a
// formula, a NUL byte and a description; without a NUL byte the whole input
// is tried as both. The description is loaded over registers in memory, its
// attribute list built, and every attribute (the first 64) read, ranged and
// written in the forms its type takes. Nothing may read outside its memory,
// run into undefined behaviour or take more than a moment, and what the
// engine lists must hold together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TqApi/Genicam/inc/cGcFormula.h"
#include "TqApi/Genicam/inc/cGcPort.h"
#include "TqApi/Genicam/inc/cGcTree.h"

namespace {

// 64 KiB with a pattern in them, so that reads give values of every kind
// (NaN floats among them); made once, copied for every input.
const std::vector<uint8_t>& Pattern() {
  static const std::vector<uint8_t> pattern = [] {
    std::vector<uint8_t> p(0x10000);
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 37 + (i >> 8));
    return p;
  }();
  return pattern;
}

// Registers in memory, starting from the pattern each time.
class PatternPort : public cGcPort {
 public:
  PatternPort() : bytes(Pattern()) {}
  StatusCode Read(uint64_t address, void* buffer, uint32_t length) override {
    if (address > bytes.size() || length > bytes.size() - address) return StatusInternal;
    std::memcpy(buffer, bytes.data() + address, length);
    return StatusOk;
  }
  StatusCode Write(uint64_t address, const void* data, uint32_t length) override {
    if (address > bytes.size() || length > bytes.size() - address) return StatusInternal;
    std::memcpy(bytes.data() + address, data, length);
    return StatusOk;
  }

 private:
  std::vector<uint8_t> bytes;
};

void Check(bool holds) {
  if (!holds) std::abort();
}

void Formula(const std::string& text) {
  const cGcFormula::Lookup lookup = [](const std::string& name, long double& v) {
    if (name.empty()) std::abort();
    if (name[0] == 'N') return StatusNoDevice;
    v = static_cast<long double>(name.size()) * (name[0] == 'M' ? -1e20L : 3);
    return StatusOk;
  };
  long double v = 0;
  (void)cGcFormula::Evaluate(text, lookup, v);
}

void Exercise(cGcTree& tree, const char* name) {
  uint32_t type = 0, size = 0, flags = 0;
  Check(tree.GetType(name, type) == StatusOk);
  (void)tree.GetSize(name, size);
  (void)tree.GetFlags(name, flags);
  tTqAttrInfo info{};
  if (tree.GetInfo(name, info) == StatusOk) Check(info.path != nullptr && info.path[0] == '/');
  const char* impact = nullptr;
  Check(tree.GetImpact(name, impact) == StatusOk && impact != nullptr);
  // An impact names other attributes, never the attribute itself.
  std::string_view rest(impact);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string other(rest.substr(0, comma));
    Check(tree.Exists(other.c_str()) && other != name);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  (void)tree.IsFaulty(name);
  int64_t i = 0, lo = 0, hi = 0;
  double d = 0, dlo = 0, dhi = 0;
  bool b = false;
  std::string text;
  switch (type) {
    case TqAttrUint32:
    case TqAttrInt64:
      if (tree.RangeInt(name, lo, hi) == StatusOk) (void)tree.SetInt(name, lo);
      if (tree.GetInt(name, i) == StatusOk) (void)tree.SetInt(name, i);
      (void)tree.SetInt(name, INT64_MAX);
      break;
    case TqAttrFloat32:
      if (tree.RangeFloat(name, dlo, dhi) == StatusOk) (void)tree.SetFloat(name, dhi);
      if (tree.GetFloat(name, d) == StatusOk) (void)tree.SetFloat(name, d);
      (void)tree.SetFloat(name, 1.5);
      break;
    case TqAttrEnum:
      if (tree.RangeEnum(name, text) == StatusOk && !text.empty())
        (void)tree.SetEnum(name, text.substr(0, text.find(',')).c_str());
      (void)tree.GetEnum(name, text);
      break;
    case TqAttrString:
      if (tree.GetString(name, text) == StatusOk) (void)tree.SetString(name, text.c_str());
      (void)tree.SetString(name, "fuzz");
      break;
    case TqAttrBoolean:
      if (tree.GetBoolean(name, b) == StatusOk) (void)tree.SetBoolean(name, !b);
      break;
    case TqAttrCommand:
      (void)tree.Invoke(name);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const auto* nul = static_cast<const char*>(std::memchr(data, 0, size));
  const std::string formula(text, nul != nullptr ? size_t(nul - text) : size);
  Formula(formula);
  const char* xml = nul != nullptr ? nul + 1 : text;
  const size_t xmlSize = size_t(text + size - xml);

  PatternPort device, others;
  cGcTree tree;
  cGcTree::uPortBinding binding;
  binding.named = {{"Device", &device}};
  binding.others = &others;
  if (tree.Load(xml, xmlSize, binding) != StatusOk) return 0;
  const StatusCode finished = tree.Finish();
  Check(finished == StatusOk || finished == StatusNotSupported);
  if (finished != StatusOk) {
    Check(tree.Count() == 0);
    return 0;
  }
  // Every attribute is listed once under its own name.
  std::set<std::string> listed;
  for (uint32_t k = 0; k < tree.Count(); ++k) {
    Check(tree.List()[k] == tree.NameAt(k) && tree.Exists(tree.NameAt(k)));
    Check(listed.insert(tree.NameAt(k)).second);
  }
  Check(tree.NameAt(tree.Count()) == nullptr);
  constexpr uint32_t exercised = 64;
  for (uint32_t k = 0; k < tree.Count() && k < exercised; ++k) Exercise(tree, tree.NameAt(k));
  tree.Invalidate();
  for (uint32_t k = 0; k < tree.Count() && k < exercised; ++k) (void)tree.IsFaulty(tree.NameAt(k));
  return 0;
}
