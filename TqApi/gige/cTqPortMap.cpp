// Port map: ordered by MAC, with the building and refreshing passes the
// discoverer runs on its own thread.
#include "TqApi/gige/cTqPortMap.h"

#include <new>

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/gige/TqNet.h"

cTqPortMap::cTqPortMap() {
  TQ_TRACE("cTqPortMap::cTqPortMap");
}

cTqPortMap::~cTqPortMap() {
  TQ_TRACE("cTqPortMap::~cTqPortMap");
}

uint16_t cTqPortMap::Count() const {
  TQ_TRACE("cTqPortMap::Count");
  return static_cast<uint16_t>(tree.size());
}

cTqPortMap::uEntry* cTqPortMap::operator[](size_t position) {
  TQ_TRACE("cTqPortMap::operator[]");
  if (position >= tree.size()) return nullptr;
  auto it = tree.begin();
  std::advance(it, static_cast<long>(position));
  return it->second.get();
}

StatusCode cTqPortMap::MakePort(const uMacAddress& mac, uEntry& entry, const tAttach& attach,
                                bool directedBroadcast) {
  TQ_TRACE("cTqPortMap::MakePort");
  auto* port = new (std::nothrow) cTqPort(PortId, mac, 0);
  if (port == nullptr) return StatusNoResources;
  if (port->status != StatusOk) {
    const StatusCode s = port->status;
    delete port;
    entry = uEntry{};
    return s;
  }
  entry.port = port;
  if (directedBroadcast) entry.broadcast = DirectedBroadcast(mac);
  uint16_t signature = 0;
  AdapterSignature(mac, signature);
  entry.signature = signature;
  const StatusCode attached = attach(port);
  if (attached != StatusOk) {
    // A port the loop does not wait on would never be read: drop it, the
    // next refresh tries again.
    delete port;
    entry = uEntry{};
  }
  return attached;
}

StatusCode cTqPortMap::Build(const tAttach& attach, bool directedBroadcast) {
  TQ_TRACE("cTqPortMap::Build");
  const uint8_t count = AdapterCount();
  StatusCode result = StatusOk;
  for (uint8_t i = 0; i < count && result == StatusOk; ++i) {
    uMacAddress mac;
    if (AdapterMacAt(i, mac) != StatusOk || !AdapterUsableAt(i)) continue;
    uEntry* entry;
    try {
      entry = &(*this)[mac];
    } catch (StatusCode s) {
      result = s;
      break;
    }
    // Adapters sharing a MAC share the entry; the port already made stays.
    if (entry->port != nullptr) continue;
    result = MakePort(mac, *entry, attach, directedBroadcast);
  }
  return result == StatusNoResources ? StatusNoResources : StatusOk;
}

void cTqPortMap::Refresh(const tAttach& attach, const tAttach& detach, bool directedBroadcast) {
  TQ_TRACE("cTqPortMap::Refresh");
  for (auto& [mac, slot] : tree) {
    uEntry& entry = *slot;
    const bool hasAddress = AdapterHasAddress(mac);
    if (entry.port == nullptr) {
      if (hasAddress) MakePort(mac, entry, attach, directedBroadcast);
      continue;
    }
    if (hasAddress) {
      uint16_t signature = 0;
      AdapterSignature(mac, signature);
      if (signature == (entry.signature & 0xFFFF)) continue;
    }
    // Address gone or changed: the old port goes, unless the loop will not
    // let go of it (then it stays as it is).
    if (detach(entry.port) != StatusOk) continue;
    delete entry.port;
    entry = uEntry{};
    if (hasAddress) MakePort(mac, entry, attach, directedBroadcast);
  }
  Build(attach, directedBroadcast);
}

void cTqPortMap::DetachPorts(const tAttach& detach) {
  TQ_TRACE("cTqPortMap::DetachPorts");
  for (auto& [mac, slot] : tree)
    if (slot->port != nullptr) detach(slot->port);
}

void cTqPortMap::DestroyPorts() {
  TQ_TRACE("cTqPortMap::DestroyPorts");
  for (auto& [mac, slot] : tree) {
    delete slot->port;
    slot->port = nullptr;
  }
}
