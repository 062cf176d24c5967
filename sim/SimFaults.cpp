// Fault settings of a simulated device and the seeded decisions taken from them.
#include "sim/SimFaults.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace {

// Reads a share; the negated range test also refuses NaN, which fails both comparisons.
double Share(const nlohmann::json& v, const char* name) {
  if (!v.is_number()) throw std::invalid_argument(std::string(name) + " must be a number");
  const double d = v.get<double>();
  if (!(d >= 0 && d <= 1)) throw std::invalid_argument(std::string(name) + " must lie in 0..1");
  return d;
}

// Accepts only unsigned or non-negative signed JSON integers, so a float such as 1.5 is refused;
// values above 0xFFFFFFFF throw instead of wrapping.
uint32_t Count(const nlohmann::json& v, const char* name) {
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0))
    throw std::invalid_argument(std::string(name) + " must be a non-negative integer");
  const uint64_t n = v.get<uint64_t>();
  if (n > 0xFFFFFFFFull) throw std::invalid_argument(std::string(name) + " is too large");
  return uint32_t(n);
}

}  // namespace

SimFaultSettings SimFaultSettings::Merge(const SimFaultSettings& base, const nlohmann::json& json) {
  if (!json.is_object()) throw std::invalid_argument("faults must be an object");
  // Works on a copy, so `base` stays untouched, and a throw on any key leaves the caller with no
  // half-applied result.
  SimFaultSettings s = base;
  for (const auto& [key, v] : json.items()) {
    if (key == "dropIn") {
      s.dropIn = v.is_null() ? 0 : Share(v, "dropIn");
    } else if (key == "dropOut") {
      s.dropOut = v.is_null() ? 0 : Share(v, "dropOut");
    } else if (key == "delayMs") {
      s.delayMs = v.is_null() ? 0 : Count(v, "delayMs");
    } else if (key == "duplicate") {
      s.duplicate = v.is_null() ? 0 : Share(v, "duplicate");
    } else if (key == "wrongRequestId") {
      s.wrongRequestId = v.is_null() ? 0 : Count(v, "wrongRequestId");
    } else if (key == "rejectLoaderCode") {
      s.rejectLoaderCode = v.is_null() ? std::nullopt : std::optional(Count(v, "rejectLoaderCode"));
    } else if (key == "rejectStatus") {
      // Must be a number in 1..0xFFFF; unlike the other keys it takes no null, because Count
      // throws on it.
      const uint32_t st = Count(v, "rejectStatus");
      if (st == 0 || st > 0xFFFF) throw std::invalid_argument("rejectStatus must be 1..0xFFFF");
      s.rejectStatus = uint16_t(st);
    } else if (key == "cutPowerAfterChunks") {
      s.cutPowerAfterChunks =
          v.is_null() ? std::nullopt : std::optional(Count(v, "cutPowerAfterChunks"));
    } else if (key == "powerBackAfterMs") {
      s.powerBackAfterMs = v.is_null() ? std::nullopt : std::optional(Count(v, "powerBackAfterMs"));
    } else if (key == "dropChunkAck") {
      s.dropChunkAck = v.is_null() ? std::nullopt : std::optional(Count(v, "dropChunkAck"));
      // Checked after the assignment: null leaves nullopt, which compares unequal to 0u, so only
      // an explicit 0 throws. TakeChunkAckDrop increments its counter before comparing, so 1 is
      // the first chunk.
      if (s.dropChunkAck == 0u) throw std::invalid_argument("dropChunkAck counts from 1");
    } else if (key == "seed") {
      if (!v.is_number_integer()) throw std::invalid_argument("seed must be an integer");
      s.seed = v.get<uint64_t>();
    } else {
      throw std::invalid_argument("unknown fault setting: " + key);
    }
  }
  return s;
}

nlohmann::json SimFaultSettings::ToJson() const {
  nlohmann::json j = {{"dropIn", dropIn},
                      {"dropOut", dropOut},
                      {"delayMs", delayMs},
                      {"duplicate", duplicate},
                      {"wrongRequestId", wrongRequestId},
                      {"rejectStatus", rejectStatus},
                      {"seed", seed}};
  // Unset optional fields are written as JSON null, the same form that Merge reads as cleared.
  j["rejectLoaderCode"] = rejectLoaderCode ? nlohmann::json(*rejectLoaderCode) : nlohmann::json();
  j["cutPowerAfterChunks"] =
      cutPowerAfterChunks ? nlohmann::json(*cutPowerAfterChunks) : nlohmann::json();
  j["powerBackAfterMs"] = powerBackAfterMs ? nlohmann::json(*powerBackAfterMs) : nlohmann::json();
  j["dropChunkAck"] = dropChunkAck ? nlohmann::json(*dropChunkAck) : nlohmann::json();
  return j;
}

void SimFaults::Configure(const SimFaultSettings& settings) {
  // Reseeding and zeroing both counters here make the same settings replay the same decisions from
  // the start.
  settings_ = settings;
  random_.seed(settings.seed);
  chunksWritten_ = 0;
  chunkAcksCounted_ = 0;
}

bool SimFaults::Chance(double share) {
  // Returning before the draw means a zero share consumes no random number, so it leaves the other
  // faults' sequence unchanged.
  if (share <= 0) return false;
  // The top 53 bits of the 64-bit draw, scaled by 2^-53, give a double in [0, 1), so a share of 1
  // always returns true.
  const double draw = double(random_() >> 11) * 0x1.0p-53;
  return draw < share;
}

bool SimFaults::TakeWrongRequestId() {
  if (settings_.wrongRequestId == 0) return false;
  // Decrements the stored setting itself, so Settings() shows how many wrong ids remain.
  --settings_.wrongRequestId;
  return true;
}

bool SimFaults::TakeLoaderRejection(uint32_t code) {
  if (!settings_.rejectLoaderCode || *settings_.rejectLoaderCode != code) return false;
  settings_.rejectLoaderCode.reset();
  return true;
}

bool SimFaults::CountWrittenChunk() {
  if (!settings_.cutPowerAfterChunks) return false;
  // With cutPowerAfterChunks 3, the first and second calls return false and the third returns
  // true. A setting of 0 fires on the first chunk, since the counter is incremented before the
  // test.
  if (++chunksWritten_ < *settings_.cutPowerAfterChunks) return false;
  // Resetting the optional spends the fault; later calls return false until Configure sets it
  // again.
  settings_.cutPowerAfterChunks.reset();
  return true;
}

bool SimFaults::TakeChunkAckDrop() {
  if (!settings_.dropChunkAck) return false;
  // Counts the same way as CountWrittenChunk but with its own counter, so the two faults count
  // chunks independently.
  if (++chunkAcksCounted_ < *settings_.dropChunkAck) return false;
  settings_.dropChunkAck.reset();
  return true;
}
