// Small feature descriptions a camera could serve to make the description
// engine expand its nodes without end: each is a few kilobytes at most, and
// each would cost billions of steps (each step a register read, over the
// network for a real camera) if a node were expanded once per reference.
// The same texts seed the description engine's fuzz target
// (tests/genicam/seeds).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace hostile {

inline std::string Hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

inline std::string Wrap(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"Hostile\" "
         "VendorName=\"Tarnwick\">\n" +
         body + "  <Port Name=\"Device\"/>\n</RegisterDescription>\n";
}

inline std::string IntReg(const std::string& name, uint64_t address,
                          const std::string& extra = "") {
  return "  <IntReg Name=\"" + name + "\"><Address>" + Hex(address) + "</Address>" + extra +
         "<Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>"
         "<Endianess>BigEndian</Endianess></IntReg>\n";
}

// Two categories that list each other twice: a walk that expands every
// listing doubles at each level until its depth limit.
inline std::string MutualCategories() {
  return Wrap(
      "  <Category Name=\"Root\"><pFeature>A</pFeature></Category>\n"
      "  <Category Name=\"A\"><pFeature>B</pFeature><pFeature>B</pFeature>"
      "<pFeature>Plain</pFeature></Category>\n"
      "  <Category Name=\"B\"><pFeature>A</pFeature><pFeature>A</pFeature>"
      "<pFeature>Other</pFeature></Category>\n"
      "  <Integer Name=\"Plain\"><Value>1</Value></Integer>\n"
      "  <Integer Name=\"Other\"><Value>2</Value></Integer>\n");
}

// K0 = X + X with X = K1, ..., the last knife's X the register `Leaf`:
// evaluating K0 node by node per reference reads the register 2^levels times.
inline std::string KnifeChain(int levels, uint64_t leafAddress) {
  std::string body = "  <Category Name=\"Root\"><pFeature>K0</pFeature></Category>\n";
  for (int i = 0; i < levels; ++i) {
    const std::string next = i + 1 < levels ? "K" + std::to_string(i + 1) : "Leaf";
    body += "  <IntSwissKnife Name=\"K" + std::to_string(i) + "\"><pVariable Name=\"X\">" + next +
            "</pVariable><Formula>X+X</Formula></IntSwissKnife>\n";
  }
  return Wrap(body + IntReg("Leaf", leafAddress));
}

// A0 is a register whose address adds the value of A1 four times, A1 adds
// A2 four times, and so on: 4^levels register reads for one value.
inline std::string AddressChain(int levels, uint64_t address) {
  std::string body = "  <Category Name=\"Root\"><pFeature>A0</pFeature></Category>\n";
  for (int i = 0; i < levels; ++i) {
    const std::string next = "A" + std::to_string(i + 1);
    std::string addresses;
    for (int k = 0; k < 4; ++k) addresses += "<pAddress>" + next + "</pAddress>";
    body += IntReg("A" + std::to_string(i), address, addresses);
  }
  return Wrap(body + IntReg("A" + std::to_string(levels), address));
}

// An enumeration whose many entries are each implemented when a knife chain
// says so: listing the entries evaluates the chain once per entry.
inline std::string GuardedEntries(int levels, int entries, uint64_t leafAddress) {
  std::string body = "  <Category Name=\"Root\"><pFeature>E</pFeature></Category>\n";
  body += "  <Enumeration Name=\"E\"><Value>0</Value>";
  for (int e = 0; e < entries; ++e)
    body += "<EnumEntry Name=\"E" + std::to_string(e) + "\"><pIsImplemented>K0</pIsImplemented>" +
            "<Value>" + std::to_string(e) + "</Value></EnumEntry>";
  body += "</Enumeration>\n";
  for (int i = 0; i < levels; ++i) {
    const std::string next = i + 1 < levels ? "K" + std::to_string(i + 1) : "Leaf";
    body += "  <IntSwissKnife Name=\"K" + std::to_string(i) + "\"><pVariable Name=\"X\">" + next +
            "</pVariable><Formula>X+X</Formula></IntSwissKnife>\n";
  }
  return Wrap(body + IntReg("Leaf", leafAddress));
}

}  // namespace hostile
