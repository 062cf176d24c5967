// Fault injection of one simulated device: seeded datagram loss in both directions, answer
// delay and duplication, answers carrying a wrong request id, a one-time rejection of a
// loader code and a power cut after a number of written chunks.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <random>

struct SimFaultSettings {
  double dropIn = 0;                         // share of incoming datagrams lost
  double dropOut = 0;                        // share of outgoing datagrams lost
  uint32_t delayMs = 0;                      // every answer leaves this much later
  double duplicate = 0;                      // share of answers sent twice
  uint32_t wrongRequestId = 0;               // this many next answers carry a wrong acknowledge id
  std::optional<uint32_t> rejectLoaderCode;  // the next loader command with this code is refused
  uint16_t rejectStatus = 0x8002;            // ... with this status
  std::optional<uint32_t> cutPowerAfterChunks;  // power goes off after this many write chunks
  std::optional<uint32_t> powerBackAfterMs;     // ... and comes back after this long
  std::optional<uint32_t> dropChunkAck;  // the answer to the Nth written chunk from now is lost
  uint64_t seed = 1;

  // Applies the fields present in `json` over `base`; throws std::invalid_argument on a bad
  // field. A field set to null clears it.
  static SimFaultSettings Merge(const SimFaultSettings& base, const nlohmann::json& json);
  nlohmann::json ToJson() const;
};

class SimFaults {
 public:
  SimFaults() { Configure({}); }

  void Configure(const SimFaultSettings& settings);
  const SimFaultSettings& Settings() const { return settings_; }

  bool DropIncoming() { return Chance(settings_.dropIn); }
  bool DropOutgoing() { return Chance(settings_.dropOut); }
  bool Duplicate() { return Chance(settings_.duplicate); }
  uint32_t DelayMs() const { return settings_.delayMs; }
  // True (and counted down) while answers are still to carry a wrong id.
  bool TakeWrongRequestId();
  // True once for the configured code; the fault is spent afterwards.
  bool TakeLoaderRejection(uint32_t code);
  // Counts one written chunk; true when the power must go off now (the fault is spent then).
  bool CountWrittenChunk();
  // Counts one written chunk for dropChunkAck; true when its answer must be lost (once).
  bool TakeChunkAckDrop();

 private:
  bool Chance(double share);

  SimFaultSettings settings_;
  std::mt19937_64 random_;
  uint32_t chunksWritten_ = 0;
  uint32_t chunkAcksCounted_ = 0;
};
