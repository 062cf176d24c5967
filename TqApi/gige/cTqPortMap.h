// The table of discovery ports, one per network adapter, keyed by the
// adapter's MAC, with the rules by which it is built and kept in step with
// the adapters as they come, go or change address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "TqApi/gige/cTqPort.h"
#include "TqApi/gige/uMacAddress.h"
#include "TqApi/gige/uSocketAddress.h"
#include "TqApi/runtime/cTqCursorMap.h"

// One adapter's slot (cTqPortMap::uEntry); a new entry is all zero. The map
// owns the entry, not the port: the owner destroys ports (DestroyPorts)
// before the map.
struct uTqPortEntry {
  cTqPort* port = nullptr;
  uint32_t signature = 0;      // AdapterSignature when the port was made; low 16 bits used
  uSocketAddress broadcast{};  // directed broadcast, port 3956; directed-broadcast owners only
};

// Exists, operator[] by key, Remove (frees the entry, not its port) and the
// cursor trio (uCursor: key and value of the current entry) come from the
// cursor map.
class cTqPortMap : public cTqCursorMap<uMacAddress, uTqPortEntry, "cTqPortMap"> {
 public:
  using uEntry = uTqPortEntry;

  // The owner's event loop: Attach / Detach of a port (StatusOk on success). The
  // discoverer passes its multiplexer's operations.
  using tAttach = std::function<StatusCode(pTqSignaler*)>;

  // Identifier of every discovery port.
  static constexpr int32_t PortId = 1002;

  cTqPortMap();
  ~cTqPortMap() override;

  // The number of entries, in 16 bits.
  uint16_t Count() const;
  using cTqCursorMap::operator[];
  // The entry at that position in key order; null when out of range.
  uEntry* operator[](size_t position);

  // One port (id 1002, any local port) on every usable adapter that has no
  // port yet, attached with `attach`. The first failure ends the pass:
  // StatusNoResources when a port or entry could not be allocated, else
  // StatusOk.
  StatusCode Build(const tAttach& attach, bool directedBroadcast);
  // Drops ports of adapters that lost their address or vanished, renews
  // ports whose adapter's address or mask changed, fills entries whose
  // adapter has an address again, then builds ports for new adapters.
  // Entries are never removed.
  void Refresh(const tAttach& attach, const tAttach& detach, bool directedBroadcast);
  // Detaches every port (the owner's loop is ending); ports whose detach
  // fails are left attached.
  void DetachPorts(const tAttach& detach);
  // Destroys every port and clears the entries' port pointers.
  void DestroyPorts();

 private:
  // Makes, fills and attaches the port of `entry`; on any failure the entry
  // is left without a port. Returns the status that ends a building pass.
  StatusCode MakePort(const uMacAddress& mac, uEntry& entry, const tAttach& attach,
                      bool directedBroadcast);
};
