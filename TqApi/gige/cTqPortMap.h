// The table of discovery ports, one per network adapter, keyed by the
// adapter's MAC, with the rules by which it is built and kept in step with
// the adapters as they come, go or change address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "TqApi/gige/cTqPort.h"
#include "TqApi/gige/uMacAddress.h"
#include "TqApi/gige/uSocketAddress.h"
#include "TqApi/runtime/cTqLocker.h"

class cTqPortMap : public cTqLocker {
 public:
  // One adapter's slot; a new entry is all zero. The map owns the entry, not
  // the port: the owner destroys ports (DestroyPorts) before the map.
  struct uEntry {
    cTqPort* port = nullptr;
    uint32_t signature = 0;      // AdapterSignature when the port was made; low 16 bits used
    uSocketAddress broadcast{};  // directed broadcast, port 3956; directed-broadcast owners only
  };

 private:
  using uTree = std::map<uMacAddress, std::unique_ptr<uEntry>>;

 public:
  // Walks the map in key order. Rewind and Next return 0 while positioned and
  // 1010 at the end, where key and value are null.
  class uCursor {
   public:
    uCursor();
    ~uCursor();
    uCursor(const uCursor&) = delete;
    uCursor& operator=(const uCursor&) = delete;

    const uMacAddress* key = nullptr;
    uEntry* value = nullptr;

   private:
    friend class cTqPortMap;
    struct uIterator {
      bool valid = false;
      uTree::iterator position;
    };
    std::unique_ptr<uIterator> iterator;
  };

  // The owner's event loop: Attach / Detach of a port (0 on success). The
  // discoverer passes its multiplexer's operations.
  using tAttach = std::function<StatusCode(pTqSignaler*)>;

  // Identifier of every discovery port.
  static constexpr int32_t PortId = 1002;

  cTqPortMap();
  ~cTqPortMap() override;

  uint16_t Count() const;
  bool Exists(const uMacAddress& mac) const;
  // The entry, created all zero when new; an allocation failure is thrown as
  // the status 1003 for the caller to catch.
  uEntry& operator[](const uMacAddress& mac);
  // The entry at that position in key order; null when out of range.
  uEntry* operator[](size_t position);
  // 0, or 6 when absent. Frees the entry (not its port).
  StatusCode Remove(const uMacAddress& mac);

  StatusCode Rewind(uCursor& cursor);
  StatusCode Next(uCursor& cursor);
  bool IsCursorValid(const uCursor& cursor) const;

  // One port (id 1002, any local port) on every usable adapter that has no
  // port yet, attached with `attach`. The first failure ends the pass: 1003
  // when a port or entry could not be allocated, else 0.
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

  uTree tree;
};
