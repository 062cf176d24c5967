// JSON-lines packet log of the simulator.
#include "sim/SimPacketLog.h"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "sim/GvcpWire.h"

using nlohmann::json;
using namespace GvcpWire;

namespace {

std::string Hex(uint32_t v, int digits) {
  char text[16];
  // Zero-padded to `digits` hex digits, so Hex(0x934, 4) gives "0x0934"; wider values are not cut.
  std::snprintf(text, sizeof text, "0x%0*X", digits, v);
  return text;
}

std::string MacText(const Mac& mac) {
  char text[20];
  // Mac.high holds the first two bytes in its low 16 bits and Mac.low holds the other four; they
  // are printed in lowercase hex.
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac.high >> 8, mac.high & 0xFF,
                mac.low >> 24, (mac.low >> 16) & 0xFF, (mac.low >> 8) & 0xFF, mac.low & 0xFF);
  return text;
}

std::string FixedText(std::span<const uint8_t> p, size_t at, size_t size) {
  std::string s;
  // Stops at the first NUL, after `size` bytes or at the end of the payload, whichever comes
  // first, so a short datagram gives shorter text instead of a read past its end.
  for (size_t i = at; i < at + size && i < p.size() && p[i] != 0; ++i) s.push_back(char(p[i]));
  return s;
}

// Long lists are cut: a log line must stay readable.
constexpr size_t kListed = 24;

json Vendor(std::span<const uint8_t> p, bool command) {
  json s;
  auto v = VendorHeader::Decode(p);
  // A vendor payload that does not decode is logged only by its size.
  if (!v) {
    s["bytes"] = p.size();
    return s;
  }
  s["key"] = Hex(v->key, 4);
  s["mac"] = MacText(v->mac);
  s["code"] = v->code;
  if (const char* name = LoaderCodeName(v->code)) s["codeName"] = name;
  s["data"] = p.size() - VendorHeader::kSize;
  // The erase byte counts are read from offsets 16 and 20, but only when the payload is long
  // enough to hold both words after the vendor header.
  if (command && v->code == LoaderActionErase && p.size() >= VendorHeader::kSize + 8) {
    s["ucBytes"] = Get32(&p[16]);
    s["fpgaBytes"] = Get32(&p[20]);
  }
  // An answer whose data is exactly one word has that word logged in hex.
  if (!command && p.size() == VendorHeader::kSize + 4) s["word"] = Hex(Get32(&p[16]), 8);
  return s;
}

json IpConfigSummary(std::span<const uint8_t> p) {
  auto c = IpConfig::Decode(p);
  if (!c) return json{{"bytes", p.size()}};
  return json{{"mac", MacText(c->mac)},
              {"modeBits", c->modeBits},
              {"currentIp", SimAddressText(c->currentIp)},
              {"persistentIp", SimAddressText(c->persistentIp)}};
}

json CommandSummary(uint16_t code, std::span<const uint8_t> p) {
  json s = json::object();
  switch (code) {
    case ReadRegCmd: {
      json a = json::array();
      // The loop stops after kListed entries or at the last whole 4-byte address, while count
      // below still gives the full number; 135 addresses list 24 entries with a count of 135.
      for (size_t i = 0; i + 4 <= p.size() && a.size() < kListed; i += 4)
        a.push_back(Hex(Get32(&p[i]), 4));
      s["addresses"] = a;
      s["count"] = p.size() / 4;
      break;
    }
    case WriteRegCmd: {
      json w = json::array();
      // Each write is an 8-byte pair of address and value.
      for (size_t i = 0; i + 8 <= p.size() && w.size() < kListed; i += 8)
        w.push_back({Hex(Get32(&p[i]), 4), Hex(Get32(&p[i + 4]), 8)});
      s["writes"] = w;
      s["count"] = p.size() / 8;
      break;
    }
    case ReadMemCmd:
      if (p.size() >= 8) {
        s["address"] = Hex(Get32(&p[0]), 4);
        // The 16-bit count sits at offset 6, after the 32-bit address and two further bytes.
        s["count"] = Get16(&p[6]);
      }
      break;
    case WriteMemCmd:
      if (p.size() >= 4) {
        s["address"] = Hex(Get32(&p[0]), 4);
        s["bytes"] = p.size() - 4;
      }
      break;
    case VendorActionCmd:
    case VendorStatusCmd:
      // Replaces the object built so far with the vendor summary.
      s = Vendor(p, true);
      break;
    case IpConfigGetCmd:
    case IpConfigSetCmd:
      s = IpConfigSummary(p);
      break;
    case BootAnnounce:
      if (p.size() >= kBootAnnounceSize) {
        s["key"] = Hex(Get32(&p[0]), 4);
        s["mac"] = MacText(Mac{Get16(&p[6]), Get32(&p[8])});
      }
      break;
    case EventCmd: {
      json e = json::array();
      // Logs the 16-bit word at offset 2 of each kEventSize-byte event, again capped at kListed
      // entries.
      for (size_t i = 0; i + kEventSize <= p.size() && e.size() < kListed; i += kEventSize)
        e.push_back(Hex(Get16(&p[i + 2]), 4));
      s["events"] = e;
      break;
    }
    default:
      s["bytes"] = p.size();
      break;
  }
  return s;
}

json AckSummary(uint16_t code, std::span<const uint8_t> p) {
  json s = json::object();
  switch (code) {
    case DiscoveryAck:
      if (p.size() >= Discovery::kSize) {
        s["mac"] = MacText(Mac{Get16(&p[Discovery::kMacHigh]), Get32(&p[Discovery::kMacLow])});
        s["ip"] = SimAddressText(Get32(&p[Discovery::kCurrentIp]));
        s["model"] = FixedText(p, Discovery::kModel, 32);
        s["deviceVersion"] = FixedText(p, Discovery::kDeviceVersion, 32);
      }
      break;
    case ReadRegAck: {
      json v = json::array();
      for (size_t i = 0; i + 4 <= p.size() && v.size() < kListed; i += 4)
        v.push_back(Hex(Get32(&p[i]), 8));
      s["values"] = v;
      break;
    }
    case WriteRegAck:
      if (p.size() >= 4) s["index"] = Get16(&p[2]);
      break;
    case ReadMemAck:
      if (p.size() >= 4) {
        s["address"] = Hex(Get32(&p[0]), 4);
        s["bytes"] = p.size() - 4;
      }
      break;
    case VendorActionAck:
    case VendorStatusAck:
      s = Vendor(p, false);
      break;
    case IpConfigGetAck:
    case IpConfigSetAck:
      s = IpConfigSummary(p);
      break;
    default:
      s["bytes"] = p.size();
      break;
  }
  return s;
}

}  // namespace

// The "ms" values of all records are measured from this moment.
SimPacketLog::SimPacketLog() : origin_(SimClock::now()) {}

SimPacketLog::~SimPacketLog() {
  Close();
}

bool SimPacketLog::Open(const std::string& path, std::string* error) {
  // Any log that is already open is closed first, even when the new path then fails to open, and
  // in that case nothing more is logged.
  Close();
  // Append mode keeps the lines from earlier runs.
  file_ = std::fopen(path.c_str(), "a");
  if (!file_) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  return true;
}

void SimPacketLog::Close() {
  if (file_) std::fclose(file_);
  // A second Close finds file_ null and does nothing.
  file_ = nullptr;
  path_.clear();
}

json SimPacketLog::Describe(std::span<const uint8_t> d) {
  json j;
  // A datagram shorter than a header is logged only by its size.
  if (d.size() < kHeaderSize) {
    j["kind"] = "short";
    j["bytes"] = d.size();
    return j;
  }
  const auto payload = d.subspan(kHeaderSize);
  // A datagram that does not decode as a command is taken to be an acknowledge.
  if (auto h = CommandHeader::Decode(d)) {
    j["kind"] = "command";
    j["flags"] = Hex(h->flags, 2);
    j["code"] = Hex(h->command, 4);
    if (const char* name = CodeName(h->command)) j["name"] = name;
    j["length"] = h->length;
    j["id"] = h->requestId;
    j["summary"] = CommandSummary(h->command, payload);
  } else {
    auto a = AckHeader::Decode(d);
    j["kind"] = "ack";
    j["status"] = Hex(a->status, 4);
    j["code"] = Hex(a->acknowledge, 4);
    if (const char* name = CodeName(a->acknowledge)) j["name"] = name;
    j["length"] = a->length;
    j["id"] = a->ackId;
    j["summary"] = AckSummary(a->acknowledge, payload);
  }
  return j;
}

void SimPacketLog::Record(SimTime now, const std::string& device, const char* direction,
                          const SimEndpoint& peer, std::span<const uint8_t> datagram,
                          const char* note, const uint32_t* to) {
  // Without an open file, nothing is described or written.
  if (!file_) return;
  json line = Describe(datagram);
  line["ms"] = std::chrono::duration<double, std::milli>(now - origin_).count();
  line["device"] = device;
  line["dir"] = direction;
  line["peer"] = peer.Text();
  // The destination address is added only when the caller passes one.
  if (to) line["to"] = SimAddressText(*to);
  if (note && *note) line["note"] = note;
  // An indent of -1 keeps each record on one line. The replace handler turns invalid UTF-8, such
  // as raw bytes copied by FixedText, into replacement characters instead of throwing.
  const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), file_);
  // Tests read the log while the simulator runs.
  std::fflush(file_);
}
