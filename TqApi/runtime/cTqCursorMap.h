// The library's map with a cursor: an ordered map from a key to an owned
// entry, itself a lock, walked with Rewind / Next / IsCursorValid.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <type_traits>

#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/runtime/StatusCode.h"
#include "TqApi/runtime/cTqLocker.h"

// A piece of a trace name given as a template argument, so that the trace
// lines of the shared operations still name the map class using them.
template <size_t N>
struct uTqNamePart {
  constexpr uTqNamePart(const char (&part)[N]) {  // implicit: a string literal is the argument
    for (size_t i = 0; i < N; ++i) text[i] = part[i];
  }
  char text[N];
};

// The pieces joined into one string with static storage, made at compile time.
template <uTqNamePart... Parts>
struct uTqJoinedName {
  static constexpr auto value = [] {
    std::array<char, (sizeof(Parts.text) + ...) - sizeof...(Parts) + 1> joined{};
    size_t at = 0;
    auto append = [&](const char* part, size_t size) {
      for (size_t i = 0; i + 1 < size; ++i) joined[at++] = part[i];
    };
    (append(Parts.text, sizeof(Parts.text)), ...);
    return joined;
  }();
};

// `Name` is the class using the map (its trace lines carry it). `Slot` is what
// the map owns per key: the entry itself, or a holder whose public member
// `entry` is the entry and whose destructor frees what the entry owns.
template <typename Key, typename Entry, uTqNamePart Name, typename Slot = Entry>
class cTqCursorMap : public cTqLocker {
 protected:
  using uTree = std::map<Key, std::unique_ptr<Slot>>;

  template <uTqNamePart Method>
  static constexpr const char* TraceName() {
    return uTqJoinedName<Name, "::", Method>::value.data();
  }

 public:
  // Walks the map in key order. Rewind and Next return StatusOk while
  // positioned and StatusNoMore at the end, where key and value are null.
  // Removing the entry a cursor stands on invalidates the cursor.
  class uCursor {
   public:
    // The cursor owns its iterator block; when it cannot be allocated,
    // Rewind returns StatusNoResources.
    uCursor() : iterator(new (std::nothrow) uIterator) {
      TQ_TRACE((TraceName<"uCursor::uCursor">()));
    }
    ~uCursor() { TQ_TRACE((TraceName<"uCursor::~uCursor">())); }
    uCursor(const uCursor&) = delete;
    uCursor& operator=(const uCursor&) = delete;

    const Key* key = nullptr;
    Entry* value = nullptr;

   private:
    friend class cTqCursorMap;
    struct uIterator {
      bool valid = false;
      typename uTree::iterator position;
    };
    std::unique_ptr<uIterator> iterator;
  };

  uint32_t Count() const {
    TQ_TRACE((TraceName<"Count">()));
    return static_cast<uint32_t>(tree.size());
  }

  bool Exists(const Key& key) const {
    TQ_TRACE((TraceName<"Exists">()));
    return tree.find(key) != tree.end();
  }

  // The entry, created all zero when new; an allocation failure is thrown as
  // StatusNoResources for the caller to catch.
  Entry& operator[](const Key& key) {
    TQ_TRACE((TraceName<"operator[]">()));
    try {
      auto& slot = tree[key];
      if (!slot) slot = std::make_unique<Slot>();
      return EntryOf(*slot);
    } catch (const std::bad_alloc&) {
      tree.erase(key);  // no empty slot stays behind
      throw StatusNoResources;
    }
  }

  // The entry, or null when there is none (never creates one).
  Entry* Find(const Key& key) {
    TQ_TRACE((TraceName<"Find">()));
    auto it = tree.find(key);
    return it == tree.end() ? nullptr : &EntryOf(*it->second);
  }

  // StatusOk, or StatusNoDevice when absent. Frees the entry.
  StatusCode Remove(const Key& key) {
    TQ_TRACE((TraceName<"Remove">()));
    return tree.erase(key) == 1 ? StatusOk : StatusNoDevice;
  }

  // Frees every entry.
  void Clear() {
    TQ_TRACE((TraceName<"Clear">()));
    tree.clear();
  }

  StatusCode Rewind(uCursor& cursor) {
    TQ_TRACE((TraceName<"Rewind">()));
    cursor.key = nullptr;
    cursor.value = nullptr;
    if (!cursor.iterator) return StatusNoResources;
    cursor.iterator->valid = false;
    if (tree.empty()) return StatusNoMore;
    cursor.iterator->position = tree.begin();
    cursor.iterator->valid = true;
    Place(cursor);
    return StatusOk;
  }

  StatusCode Next(uCursor& cursor) {
    TQ_TRACE((TraceName<"Next">()));
    cursor.key = nullptr;
    cursor.value = nullptr;
    if (!cursor.iterator || !cursor.iterator->valid) return StatusNoMore;
    if (++cursor.iterator->position == tree.end()) {
      cursor.iterator->valid = false;
      return StatusNoMore;
    }
    Place(cursor);
    return StatusOk;
  }

  // Whether the cursor stands on an entry.
  bool IsCursorValid(const uCursor& cursor) const {
    TQ_TRACE((TraceName<"IsCursorValid">()));
    return IsPositioned(cursor);
  }

 protected:
  cTqCursorMap() = default;
  ~cTqCursorMap() override = default;

  static Entry& EntryOf(Slot& slot) {
    if constexpr (std::is_same_v<Slot, Entry>)
      return slot;
    else
      return slot.entry;
  }

  static bool IsPositioned(const uCursor& cursor) {
    return cursor.iterator && cursor.iterator->valid;
  }

  uTree tree;

 private:
  static void Place(uCursor& cursor) {
    cursor.key = &cursor.iterator->position->first;
    cursor.value = &EntryOf(*cursor.iterator->position->second);
  }
};
