// A simulated camera: boot loader, firmware, control channel privilege and loader command
// set, driven by datagrams and the clock.
#include "sim/SimDevice.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/SimPacketLog.h"

using namespace GvcpWire;
using nlohmann::json;

namespace {

// Adds a whole number of milliseconds to a simulated time point; every timer in the device is
// scheduled through it.
SimTime After(SimTime t, uint32_t ms) {
  return t + SimMillis(ms);
}

// Request ids wrap from 0xFFFF to 1 rather than 0, so the device never sends id 0, which a strict
// device drops on receipt (see DropsZeroRequestId).
uint16_t NextId(uint16_t id) {
  return id == 0xFFFF ? 1 : uint16_t(id + 1);
}

// Counter key for a command code: its name when CodeName knows it, otherwise four hex digits, e.g.
// 0x1234 becomes "0x1234"; the 8-byte buffer fits the six characters and the terminator.
std::string CodeKey(uint16_t code) {
  if (const char* name = CodeName(code)) return name;
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", code);
  return text;
}

// Counter key for a loader code: its name when LoaderCodeName knows it, otherwise the decimal
// number.
std::string LoaderKey(uint32_t code) {
  if (const char* name = LoaderCodeName(code)) return name;
  return std::to_string(code);
}

// Formats a word as "0x" plus eight hex digits, ten characters plus the terminator in a 12-byte
// buffer.
std::string Hex32(uint32_t v) {
  char text[12];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// Grows the vector by four bytes and writes the word into them with Put32, so replies are built up
// one word at a time.
void Append32(std::vector<uint8_t>& out, uint32_t v) {
  out.resize(out.size() + 4);
  Put32(&out[out.size() - 4], v);
}

// Completes a copy of the profile so that Complete can run inside the constructor's member
// initialiser list.
SimDeviceProfile Completed(SimDeviceProfile profile) {
  profile.Complete();
  return profile;
}

// Rejects 0, the limited broadcast, the 127 block and any address whose top four bits are 0xE or
// 0xF; e.g. 0xC0A8010A passes (top nibble 0xC), 0xE0000001 fails.
bool UsableAddress(uint32_t a) {
  return a != 0 && a != kSimLimitedBroadcast && (a >> 24) != 127 && (a >> 28) < 0xE;
}

// A mask is usable when its host bits are one run of ones at the bottom: for 0xFFFFFF00 the host
// part 0xFF plus one is 0x100, which shares no bit with 0xFF; for 0xFF00FF00 the host part is
// 0x00FF00FF, plus one gives 0x00FF0100, and the AND is nonzero. 0xFFFFFFFF passes, 0 is refused.
bool UsableMask(uint32_t m) {
  const uint32_t hosts = ~m;
  return m != 0 && (hosts & (hosts + 1)) == 0;
}

}  // namespace

// Text name of each mode, used in the JSON state; "?" covers a value outside the enumeration.
const char* SimDevice::ModeName(Mode mode) {
  switch (mode) {
    case Mode::Off:
      return "off";
    case Mode::BootWindow:
      return "boot-window";
    case Mode::LoaderSilent:
      return "loader-silent";
    case Mode::Loader:
      return "loader";
    case Mode::Starting:
      return "starting";
    case Mode::Running:
      return "running";
  }
  return "?";
}

// The MAC is split into a 16-bit high part from bytes 0 and 1 and a 32-bit low part from bytes 2
// to 5, the form compared against incoming MAC fields and written into announcements.
SimDevice::SimDevice(SimDeviceProfile profile)
    : profile_(Completed(std::move(profile))),
      mac_{uint16_t(profile_.mac[0] << 8 | profile_.mac[1]), Get32(&profile_.mac[2])},
      flash_(profile_.flash, *profile_.ucEraseNeedsZeroes),
      regs_(profile_) {
  // The fault settings are taken from the profile before anything else can send or receive.
  faults_.Configure(profile_.faults);
  // An image that does not fit its flash area is refused at construction rather than truncated.
  if (profile_.ucImage.size() > flash_.Size(SimFlash::Area::Uc) ||
      profile_.fpgaImage.size() > flash_.Size(SimFlash::Area::Fpga)) {
    throw std::invalid_argument(profile_.name + ": firmware image larger than its flash area");
  }
  // A device without a valid image is one whose last load broke off after the Uc image:
  // its FPGA area was erased and never finished.
  flash_.Program(SimFlash::Area::Uc, 0, profile_.ucImage);
  // The Uc area is always programmed and marked ended at the image's length.
  flash_.SetEnded(SimFlash::Area::Uc, uint32_t(profile_.ucImage.size()));
  // Only with imageValid is the FPGA area programmed and ended; otherwise its ended mark stays
  // unset and ImageValid reports false.
  if (profile_.imageValid) {
    flash_.Program(SimFlash::Area::Fpga, 0, profile_.fpgaImage);
    flash_.SetEnded(SimFlash::Area::Fpga, uint32_t(profile_.fpgaImage.size()));
  }
}

// The current address register, so an address set over IpConfig or at firmware start changes both
// the source of outgoing datagrams and the destination that unicast receives are logged against.
uint32_t SimDevice::Address() const {
  return regs_.Word(SimRegisterSpace::kCurrentIp);
}

// ---- power and boot ----

void SimDevice::PowerOn(SimTime now) {
  // Power-on is ignored while the device is on or already scheduled to come on; the boot window
  // opens bootDelayMs later, when Step sees powerOnAt_ due.
  if (mode_ != Mode::Off || powerOnAt_) return;
  powerOnAt_ = After(now, profile_.bootDelayMs);
}

// Clears every timer, the running firmware, the privilege, the loader busy state and any open
// transfer, and empties the ring of remembered answers; flash, restore point, registers other than
// the privilege value, boot count and counters survive.
void SimDevice::PowerOff(SimTime) {
  mode_ = Mode::Off;
  powerOnAt_.reset();
  windowEndsAt_.reset();
  nextAnnounceAt_.reset();
  firmwareUpAt_.reset();
  runningFirmware_.reset();
  ReleasePrivilege();
  busyUntil_.reset();
  busyShownAt_.reset();
  stateWord_ = kLoaderFinished;
  transferOpen_ = false;
  transfer_ = Transfer::None;
  transferPosition_ = 0;
  sentAcks_ = {};
}

// PowerOff clears powerOnAt_ first, so the new power-on time here is set without PowerOn's guard;
// e.g. offMs 500 with bootDelayMs 200 opens the boot window 700 ms later.
void SimDevice::PowerCycle(SimTime now, uint32_t offMs) {
  PowerOff(now);
  powerOnAt_ = After(now, offMs + profile_.bootDelayMs);
}

// Skips the boot window entirely: the device counts a boot and either runs its firmware at once
// or, without a valid image, sits in LoaderSilent.
void SimDevice::StartRunning(SimTime now) {
  PowerOff(now);
  ++bootCount_;
  bootedAt_ = now;
  if (ImageValid()) {
    StartFirmware(now);
  } else {
    mode_ = Mode::LoaderSilent;
  }
}

// Valid means the flash parses as an image and the FPGA area has an ended length above zero; an
// erase of the FPGA area clears its ended mark, so the image is invalid until a finished FPGA
// write ends it again.
bool SimDevice::ImageValid() const {
  return SimImageInfo::Parse(flash_).has_value() &&
         flash_.Ended(SimFlash::Area::Fpga).value_or(0) > 0;
}

// The first announcement goes out at the window's start time, not at the time Advance was called.
void SimDevice::EnterBootWindow(SimTime at, std::vector<SimDatagram>& out) {
  mode_ = Mode::BootWindow;
  ++bootCount_;
  bootedAt_ = at;
  windowEndsAt_ = After(at, profile_.bootWindowMs);
  Announce(at, out);
  // Repeats are scheduled only when they fall inside the window: with a 2000 ms window and 500 ms
  // repeats the device announces at 0, 500, 1000 and 1500 ms.
  if (profile_.announceRepeatMs > 0 && profile_.announceRepeatMs < profile_.bootWindowMs) {
    nextAnnounceAt_ = After(at, profile_.announceRepeatMs);
  }
}

// The announcement carries the loader signature and the MAC (high part at offset 6, low at 8); a
// legacy loader sends it without kFlagLoaderModern. It is not an answer, so it goes out at once,
// without injected delay or duplication.
void SimDevice::Announce(SimTime at, std::vector<SimDatagram>& out) {
  uint8_t payload[kBootAnnounceSize] = {};
  Put32(payload, loaderSignature);
  Put16(payload + 6, mac_.high);
  Put32(payload + 8, mac_.low);
  ownRequestId_ = NextId(ownRequestId_);
  const uint8_t flags = profile_.legacyLoader ? 0 : kFlagLoaderModern;
  ++counters_.announcements;
  Emit(out, SimEndpoint{kSimLimitedBroadcast, kPort},
       BuildCommand(flags, BootAnnounce, ownRequestId_, payload), at, false);
}

// No host opened the loader during the window: a valid image starts after firmwareStartMs,
// otherwise the device falls silent. In LoaderSilent no timer is pending and Receive ignores every
// command, so only power control brings it out.
void SimDevice::EndBootWindow(SimTime at) {
  windowEndsAt_.reset();
  nextAnnounceAt_.reset();
  if (ImageValid()) {
    mode_ = Mode::Starting;
    firmwareUpAt_ = After(at, profile_.firmwareStartMs);
  } else {
    mode_ = Mode::LoaderSilent;
  }
}

// Volatile registers are reset and any controlling host forgotten; if the flash no longer parses,
// a default-constructed version is reported.
void SimDevice::StartFirmware(SimTime) {
  firmwareUpAt_.reset();
  runningFirmware_ = SimImageInfo::Parse(flash_);
  mode_ = Mode::Running;
  regs_.ResetVolatile();
  holder_.reset();
  const SimFirmwareVersion v = runningFirmware_.value_or(SimFirmwareVersion{});
  // The firmware reports the version it was built as in its device version and its
  // configuration block.
  regs_.SetText(SimRegisterSpace::kDeviceVersion, 32, v.Text());
  regs_.Config()[SimRegisterSpace::kConfigFirmwareMajor] = v.major;
  regs_.Config()[SimRegisterSpace::kConfigFirmwareMinor] = v.minor;
  regs_.Config()[SimRegisterSpace::kConfigFirmwareBuild] = v.build;
  // A persistent address set earlier takes effect at start-up.
  const uint32_t persistentIp = regs_.Word(SimRegisterSpace::kPersistentIp);
  // Both the persistent mode bit and a nonzero persistent address are needed; otherwise the
  // current address registers are left as they were.
  if ((regs_.Word(SimRegisterSpace::kCurrentIpConfig) & kIpModePersistent) && persistentIp) {
    regs_.SetWord(SimRegisterSpace::kCurrentIp, persistentIp);
    regs_.SetWord(SimRegisterSpace::kCurrentMask, regs_.Word(SimRegisterSpace::kPersistentMask));
    regs_.SetWord(SimRegisterSpace::kCurrentGateway,
                  regs_.Word(SimRegisterSpace::kPersistentGateway));
  }
}

// Entered on LoaderActionOpen, from the boot window or from running firmware. The ring of
// remembered answers is kept, so a retransmitted Open is answered from it rather than run again.
void SimDevice::EnterLoader() {
  mode_ = Mode::Loader;
  ReleasePrivilege();
  runningFirmware_.reset();
  windowEndsAt_.reset();
  nextAnnounceAt_.reset();
  firmwareUpAt_.reset();
  stateWord_ = kLoaderFinished;
  busyUntil_.reset();
  busyShownAt_.reset();
  transferOpen_ = false;
  transfer_ = Transfer::None;
  transferPosition_ = 0;
}

// The holder loses control heartbeat-timeout milliseconds after it was last heard; Receive
// refreshes holderHeardAt_ on every command from the holder, even one that is later refused.
std::optional<SimTime> SimDevice::PrivilegeLapse() const {
  if (!holder_) return std::nullopt;
  return After(holderHeardAt_, regs_.Word(SimRegisterSpace::kHeartbeatTimeout));
}

// Clearing the holder alone would leave the privilege register showing a stale value, so both are
// reset together.
void SimDevice::ReleasePrivilege() {
  holder_.reset();
  regs_.privilegeValue = 0;
}

// Each Step handles one due timer at its own scheduled time, so chained timers stay on schedule: a
// device powered on at 0 with a 100 ms boot delay, advanced straight to 5000 ms, still opens its
// window at 100 and announces at the repeat times that follow.
void SimDevice::Advance(SimTime now, std::vector<SimDatagram>& out) {
  // Each step moves one timer; a late call catches up on a bounded number of them.
  for (int i = 0; i < 64; ++i) {
    const auto before = NextDeadline();
    if (!before || *before > now) return;
    Step(now, out);
  }
}

// Only one timer is handled per call, in the order of the checks below; Advance loops until
// NextDeadline lies after now.
void SimDevice::Step(SimTime now, std::vector<SimDatagram>& out) {
  if (mode_ == Mode::Off && powerOnAt_ && *powerOnAt_ <= now) {
    const SimTime at = *powerOnAt_;
    powerOnAt_.reset();
    EnterBootWindow(at, out);
    return;
  }
  if (mode_ == Mode::BootWindow) {
    // nextAnnounceAt_ is only ever set together with windowEndsAt_, so the dereference of
    // windowEndsAt_ is reached only when both hold values.
    if (nextAnnounceAt_ && *nextAnnounceAt_ <= now && *nextAnnounceAt_ < *windowEndsAt_) {
      const SimTime at = *nextAnnounceAt_;
      Announce(at, out);
      nextAnnounceAt_ = After(at, profile_.announceRepeatMs);
      // The next announcement is dropped when it would fall at or after the window's end, e.g.
      // window ending at 2000 with the next due at 2000.
      if (*nextAnnounceAt_ >= *windowEndsAt_) nextAnnounceAt_.reset();
      return;
    }
    if (windowEndsAt_ && *windowEndsAt_ <= now) {
      EndBootWindow(*windowEndsAt_);
      return;
    }
  }
  if (mode_ == Mode::Starting && firmwareUpAt_ && *firmwareUpAt_ <= now) {
    StartFirmware(*firmwareUpAt_);
    return;
  }
  // The delayed busy display of an erase: the state word turns busy, with the profile's detail in
  // its upper 16 bits, while busyUntil_ keeps running.
  if (busyShownAt_ && *busyShownAt_ <= now) {
    busyShownAt_.reset();
    stateWord_ = profile_.eraseBusyDetail << 16 | kLoaderBusy;
    return;
  }
  if (auto lapse = LoaderHostLapse(); lapse && *lapse <= now) {
    DropLoaderHost();
    return;
  }
  // The finished state word carries the detail given to StartBusy in its upper 16 bits.
  if (busyUntil_ && *busyUntil_ <= now) {
    busyUntil_.reset();
    stateWord_ = detailWhenDone_ << 16 | kLoaderFinished;
    return;
  }
  if (auto lapse = PrivilegeLapse(); lapse && *lapse <= now) {
    ReleasePrivilege();
    return;
  }
}

// Timers tied to a mode count only in that mode; the busy timers and both host lapses are
// considered in any mode, though LoaderHostLapse itself yields nothing outside Loader. An empty
// result means nothing is pending.
std::optional<SimTime> SimDevice::NextDeadline() const {
  std::optional<SimTime> next;
  auto consider = [&next](const std::optional<SimTime>& t) {
    if (t && (!next || *t < *next)) next = t;
  };
  if (mode_ == Mode::Off) consider(powerOnAt_);
  if (mode_ == Mode::BootWindow) {
    consider(nextAnnounceAt_);
    consider(windowEndsAt_);
  }
  if (mode_ == Mode::Starting) consider(firmwareUpAt_);
  consider(busyUntil_);
  consider(busyShownAt_);
  consider(LoaderHostLapse());
  consider(PrivilegeLapse());
  return next;
}

// ---- datagrams out ----

void SimDevice::Emit(std::vector<SimDatagram>& out, const SimEndpoint& to,
                     std::vector<uint8_t> bytes, SimTime now, bool answer, uint32_t workMs) {
  // An unplugged device counts and logs each outgoing datagram as dropped instead of sending it.
  if (!plugged_) {
    ++counters_.droppedOut;
    if (log_) log_->Record(now, profile_.name, "out", to, bytes, "unplugged");
    return;
  }
  if (faults_.DropOutgoing()) {
    ++counters_.droppedOut;
    if (log_) log_->Record(now, profile_.name, "out", to, bytes, "dropped");
    return;
  }
  // Only answers are delayed, by the injected delay plus any work time; e.g. a 5 ms delay and a 20
  // ms chunk programming time send the answer 25 ms after the command. Announcements and events
  // leave at now.
  const SimTime at = answer ? After(now, faults_.DelayMs() + workMs) : now;
  // A duplicate is pushed first as a copy of the same bytes with the same delivery time, and
  // counts as a second send.
  const bool twice = answer && faults_.Duplicate();
  // The source is read at send time, so an answer to an address change already comes from the new
  // address.
  const SimEndpoint source{Address(), kPort};
  if (log_) log_->Record(now, profile_.name, "out", to, bytes, nullptr);
  ++counters_.sent;
  if (twice) {
    if (log_) log_->Record(now, profile_.name, "out", to, bytes, "duplicate");
    ++counters_.sent;
    out.push_back(SimDatagram{source, to, bytes, at});
  }
  out.push_back(SimDatagram{source, to, std::move(bytes), at});
}

// The acknowledge code is the command code plus one; the answer echoes the request id.
void SimDevice::Answer(const Incoming& in, uint16_t status, std::span<const uint8_t> payload,
                       bool remember, uint32_t workMs) {
  std::vector<uint8_t> bytes =
      BuildAck(status, uint16_t(in.header.command + 1), in.header.requestId, payload);
  // With remember set, the command bytes and this answer go into the ring, overwriting the oldest
  // slot; this happens even when no acknowledge is wanted, so a retransmission is still recognised
  // and not run twice.
  if (remember) {
    sentAcks_[nextSentAck_] =
        SentAck{in.from, std::vector<uint8_t>(in.datagram.begin(), in.datagram.end()), bytes};
    nextSentAck_ = (nextSentAck_ + 1) % sentAcks_.size();
  }
  if (!in.header.AckRequired()) return;
  // The ring already holds a copy with the right id; only the bytes sent are altered. Flipping the
  // top bit of 0x8000 gives 0, which is replaced by 1.
  if (faults_.TakeWrongRequestId()) {
    const uint16_t wrong = uint16_t(in.header.requestId ^ 0x8000);
    Put16(&bytes[6], wrong == 0 ? 1 : wrong);
  }
  Emit(in.out, in.from, std::move(bytes), in.now, true, workMs);
}

// A retransmission is matched by the sender and the whole datagram, request id included. Empty
// slots are skipped by their empty answer bytes.
bool SimDevice::Repeat(const Incoming& in) {
  for (const SentAck& s : sentAcks_) {
    if (!s.bytes.empty() && s.peer == in.from &&
        std::equal(s.command.begin(), s.command.end(), in.datagram.begin(), in.datagram.end())) {
      // A match returns true even when no acknowledge is required, so the caller still skips the
      // command.
      if (in.header.AckRequired()) Emit(in.out, in.from, s.bytes, in.now, true);
      return true;
    }
  }
  return false;
}

// ---- datagrams in ----

void SimDevice::Receive(std::span<const uint8_t> datagram, const SimEndpoint& from, bool broadcast,
                        SimTime now, std::vector<SimDatagram>& out) {
  // A broadcast is recorded as sent to the limited broadcast address, anything else to the
  // device's current address.
  Receive(datagram, from, broadcast ? kSimLimitedBroadcast : Address(), broadcast, now, out);
}

void SimDevice::Receive(std::span<const uint8_t> datagram, const SimEndpoint& from, uint32_t to,
                        bool broadcast, SimTime now, std::vector<SimDatagram>& out) {
  // Timers are brought up to now first, so e.g. a privilege that lapsed before this datagram is
  // already released when the command is judged.
  Advance(now, out);
  // A device that is off or unplugged does not count the datagram at all.
  if (mode_ == Mode::Off || !plugged_) return;
  ++counters_.received;
  if (faults_.DropIncoming()) {
    ++counters_.droppedIn;
    if (log_) log_->Record(now, profile_.name, "in", from, datagram, "dropped", &to);
    return;
  }
  if (log_) log_->Record(now, profile_.name, "in", from, datagram, nullptr, &to);

  auto header = CommandHeader::Decode(datagram);
  if (!header) {
    // Only the acknowledges of this device's own events are expected here.
    auto ack = AckHeader::Decode(datagram);
    // Event acknowledges are counted; any other non-command datagram is ignored.
    if (ack && (ack->acknowledge == EventAck || ack->acknowledge == EventDataAck)) {
      ++counters_.eventAcks;
    } else {
      ++counters_.ignored;
    }
    return;
  }
  // The header's length field must match the payload exactly; a short or padded datagram is
  // ignored.
  if (size_t(header->length) + kHeaderSize != datagram.size()) {
    ++counters_.ignored;
    return;
  }
  // Commands are counted by code before the zero-id check, so a dropped zero-id command still
  // appears here.
  ++counters_.commands[CodeKey(header->command)];
  if (DropsZeroRequestId(*header)) return;
  if (holder_ && *holder_ == from) holderHeardAt_ = now;

  // Bundles the datagram, decoded header, payload, sender, broadcast flag, time and output list
  // for the handlers.
  const Incoming in{datagram, *header, datagram.subspan(kHeaderSize), from, broadcast, now, out};
  switch (mode_) {
    case Mode::Running:
      HandleRunning(in);
      break;
    case Mode::Loader:
      HandleLoader(in);
      break;
    case Mode::BootWindow: {
      // The waiting loader listens for one thing: LoaderActionOpen with its MAC.
      auto v = header->command == VendorActionCmd ? VendorHeader::Decode(in.payload) : std::nullopt;
      // All four fields must match: the loader signature, this device's MAC and the Open code, on
      // the vendor action command.
      if (v && v->key == loaderSignature && v->mac == mac_ && v->code == LoaderActionOpen) {
        ++counters_.loaderCodes[LoaderKey(v->code)];
        EnterLoader();
        HearLoaderHost(in.now);
        uint8_t echo[VendorHeader::kSize];
        v->Encode(echo);
        // The Open answer is remembered, so a retransmitted Open reaching the loader is answered
        // again without re-entering it.
        Answer(in, StatusSuccess, echo, true);
      } else {
        ++counters_.ignored;
      }
      break;
    }
    default:
      ++counters_.ignored;
      break;
  }
}

// Discovery, IpConfig and the MAC-addressed vendor commands are handled whether broadcast or not;
// register and memory access below need a unicast.
void SimDevice::HandleRunning(const Incoming& in) {
  switch (in.header.command) {
    case DiscoveryCmd:
      HandleDiscovery(in);
      return;
    case IpConfigGetCmd:
    case IpConfigSetCmd:
      HandleIpConfig(in);
      return;
    case PacketResendCmd:
    case PinholeCmd:
      return;  // never acknowledged
    case VendorActionCmd:
    case VendorStatusCmd: {
      // Addressed by MAC, so heard through a broadcast as well.
      auto v = VendorHeader::Decode(in.payload);
      if (!v || v->key != loaderSignature || !(v->mac == mac_)) {
        ++counters_.ignored;
        return;
      }
      ++counters_.loaderCodes[LoaderKey(v->code)];
      // Any vendor code from the same sender with identical bytes is answered from the ring.
      if (Repeat(in)) return;
      uint8_t echo[VendorHeader::kSize];
      v->Encode(echo);
      if (in.header.command == VendorActionCmd && v->code == LoaderActionOpen) {
        // The firmware hands over to its boot loader unless another host controls it.
        if (holder_ && !(*holder_ == in.from)) {
          Answer(in, StatusAccessDenied, echo, true);
          return;
        }
        // The answer is built before EnterLoader, which then releases the privilege, so the host
        // that held it no longer does once the loader runs.
        Answer(in, StatusSuccess, echo, true);
        EnterLoader();
        HearLoaderHost(in.now);
        return;
      }
      // Other vendor codes are refused and not remembered.
      Answer(in, StatusNotImplemented, echo);
      return;
    }
    default:
      break;
  }
  // Register access needs the device's own address: broadcasts of it are not answered.
  if (in.broadcast) {
    ++counters_.ignored;
    return;
  }
  switch (in.header.command) {
    case ReadRegCmd:
      HandleReadReg(in, true);
      return;
    case WriteRegCmd:
      HandleWriteReg(in);
      return;
    case ReadMemCmd:
      HandleReadMem(in, true);
      return;
    case WriteMemCmd:
      HandleWriteMem(in);
      return;
    default:
      Answer(in, StatusNotImplemented, {});
      return;
  }
}

// Discovery is answered only when an acknowledge is requested, and never remembered.
void SimDevice::HandleDiscovery(const Incoming& in) {
  if (!in.header.AckRequired()) return;
  std::vector<uint8_t> p(Discovery::kSize, 0);
  Put16(&p[Discovery::kVersionMajor], 1);
  Put16(&p[Discovery::kVersionMinor], 2);
  Put32(&p[Discovery::kDeviceMode], regs_.Word(SimRegisterSpace::kDeviceMode));
  Put16(&p[Discovery::kMacHigh], mac_.high);
  Put32(&p[Discovery::kMacLow], mac_.low);
  Put32(&p[Discovery::kSupportedIpConfig], regs_.Word(SimRegisterSpace::kSupportedIpConfig));
  Put32(&p[Discovery::kCurrentIpConfig], regs_.Word(SimRegisterSpace::kCurrentIpConfig));
  Put32(&p[Discovery::kCurrentIp], regs_.Word(SimRegisterSpace::kCurrentIp));
  Put32(&p[Discovery::kCurrentMask], regs_.Word(SimRegisterSpace::kCurrentMask));
  Put32(&p[Discovery::kGateway], regs_.Word(SimRegisterSpace::kCurrentGateway));
  struct TextCopy {
    size_t at;
    uint32_t address, size;
  };
  const TextCopy texts[] = {
      {Discovery::kManufacturer, SimRegisterSpace::kManufacturer, 32},
      {Discovery::kModel, SimRegisterSpace::kModel, 32},
      {Discovery::kDeviceVersion, SimRegisterSpace::kDeviceVersion, 32},
      {Discovery::kManufacturerInfo, SimRegisterSpace::kManufacturerInfo, 48},
      {Discovery::kSerial, SimRegisterSpace::kSerial, 16},
      {Discovery::kUserName, SimRegisterSpace::kUserName, 16},
  };
  // Each text register is copied word by word into its field, e.g. 32 bytes as eight words.
  for (const TextCopy& t : texts) {
    for (uint32_t i = 0; i < t.size; i += 4) Put32(&p[t.at + i], regs_.Word(t.address + i));
  }
  std::vector<uint8_t> bytes = BuildAck(StatusSuccess, DiscoveryAck, in.header.requestId, p);
  // A host outside the device's subnet cannot be reached directly; when it allows it, the
  // answer goes out as a broadcast instead.
  SimEndpoint to = in.from;
  const uint32_t mask = regs_.Word(SimRegisterSpace::kCurrentMask);
  if ((in.header.flags & kFlagBroadcastAck) && (in.from.address & mask) != (Address() & mask)) {
    to.address = kSimLimitedBroadcast;
  }
  if (faults_.TakeWrongRequestId()) Put16(&bytes[6], uint16_t(in.header.requestId ^ 0x8000));
  Emit(in.out, to, std::move(bytes), in.now, true);
}

// ---- stricter control side (profile fields strictRequestId, maxRegistersPerRead) ----

bool SimDevice::DropsZeroRequestId(const GvcpWire::CommandHeader& header) {
  // Every zero id is counted; only a strict profile drops the command.
  if (header.requestId != 0) return false;
  ++zeroRequestIds_;
  if (!profile_.strictRequestId) return false;
  // Request id 0 is invalid: a strict device drops the command unanswered.
  ++counters_.ignored;
  return true;
}

// Called last in the size checks, so tooManyRegisters_ counts only commands that were otherwise
// well formed.
bool SimDevice::TooManyRegisters(size_t count) {
  // A device without concatenation (or with a smaller limit) refuses the command as a
  // whole, as conforming devices do, with StatusInvalidParameter and no values.
  if (count <= profile_.maxRegistersPerRead) return false;
  ++tooManyRegisters_;
  return true;
}

// Reads are refused only when another host holds the device with bit 0 of the privilege value set;
// the holder itself, and anyone while nobody holds it, may read.
bool SimDevice::ReadDenied(const SimEndpoint& from) const {
  return holder_ && !(*holder_ == from) && (regs_.privilegeValue & 1) != 0;
}

// checkPrivilege is false in loader mode, where no privilege applies.
void SimDevice::HandleReadReg(const Incoming& in, bool checkPrivilege) {
  const size_t n = in.payload.size() / 4;
  // The payload is a list of 4-byte addresses, at most 135 of them, then further capped by the
  // profile.
  if (in.payload.size() % 4 != 0 || n == 0 || n > 135 || TooManyRegisters(n)) {
    Answer(in, StatusInvalidParameter, {});
    return;
  }
  if (checkPrivilege && ReadDenied(in.from)) {
    Answer(in, StatusAccessDenied, {});
    return;
  }
  std::vector<uint8_t> values;
  uint16_t status = StatusSuccess;
  // Reading stops at the first failing address: with three addresses and the second refused, the
  // answer carries one value and the failing status.
  for (size_t i = 0; i < n; ++i) {
    uint32_t value = 0;
    status = regs_.Read(Get32(&in.payload[4 * i]), value);
    if (status != StatusSuccess) break;
    Append32(values, value);
  }
  // Reads are not remembered; a retransmitted read is simply run again.
  Answer(in, status, values);
}

// Writes to the privilege register are allowed to any host while nobody holds it, and to the
// holder; bits other than the low two are discarded, so 0x202 stores 2.
uint16_t SimDevice::WriteWordAs(const SimEndpoint& from, uint32_t address, uint32_t value,
                                SimTime now) {
  const bool isHolder = holder_ && *holder_ == from;
  if (address == SimRegisterSpace::kPrivilege) {
    if (holder_ && !isHolder) return StatusAccessDenied;
    // A value with both low bits clear hands control back.
    if ((value & 3) == 0) {
      ReleasePrivilege();
    } else {
      holder_ = from;
      holderHeardAt_ = now;
      regs_.privilegeValue = value & 3;
    }
    return StatusSuccess;
  }
  // Only the controlling host may change anything.
  if (!isHolder) return StatusAccessDenied;
  return regs_.Write(address, value);
}

void SimDevice::HandleWriteReg(const Incoming& in) {
  // The payload is address-value pairs of 8 bytes, at most 67 pairs, then capped by the profile.
  const size_t n = in.payload.size() / 8;
  if (in.payload.size() % 8 != 0 || n == 0 || n > 67 || TooManyRegisters(n)) {
    Answer(in, StatusInvalidParameter, {});
    return;
  }
  // The size check comes first, but a retransmission is caught before any register is written, so
  // a write is never applied twice.
  if (Repeat(in)) return;
  uint16_t status = StatusSuccess;
  size_t i = 0;
  for (; i < n; ++i) {
    // Writes stop at the first refusal; earlier entries stay written. E.g. three pairs with the
    // third refused answer with index 2.
    status = WriteWordAs(in.from, Get32(&in.payload[8 * i]), Get32(&in.payload[8 * i + 4]), in.now);
    if (status != StatusSuccess) break;
  }
  // Index: the number of registers written, or on a failure the entry that failed.
  uint8_t ack[4] = {0, 0, 0, 0};
  Put16(ack + 2, uint16_t(i));
  Answer(in, status, ack, true);
}

void SimDevice::HandleReadMem(const Incoming& in, bool checkPrivilege) {
  // The payload is an address word, two bytes not read, and a 16-bit byte count at offset 6.
  if (in.payload.size() != 8) {
    Answer(in, StatusInvalidParameter, {});
    return;
  }
  const uint32_t address = Get32(&in.payload[0]);
  const uint16_t count = Get16(&in.payload[6]);
  if (count == 0 || count > 536) {
    Answer(in, StatusInvalidParameter, {});
    return;
  }
  // Both the address and the count must be multiples of 4; e.g. count 8 at 0x100 reads the words
  // at 0x100 and 0x104.
  if (address % 4 != 0 || count % 4 != 0) {
    Answer(in, StatusBadAlignment, {});
    return;
  }
  if (checkPrivilege && ReadDenied(in.from)) {
    Answer(in, StatusAccessDenied, {});
    return;
  }
  std::vector<uint8_t> reply;
  // The reply echoes the address before the data words.
  Append32(reply, address);
  for (uint32_t off = 0; off < count; off += 4) {
    uint32_t value = 0;
    const uint16_t status = regs_.Read(address + off, value);
    // Unlike a register read, any failing word ends the read with no data at all.
    if (status != StatusSuccess) {
      Answer(in, status, {});
      return;
    }
    Append32(reply, value);
  }
  Answer(in, StatusSuccess, reply);
}

void SimDevice::HandleWriteMem(const Incoming& in) {
  // An address word followed by 4 to 536 data bytes.
  if (in.payload.size() < 8 || in.payload.size() > 4 + 536) {
    Answer(in, StatusInvalidParameter, {});
    return;
  }
  const uint32_t address = Get32(&in.payload[0]);
  const auto data = in.payload.subspan(4);
  if (address % 4 != 0 || data.size() % 4 != 0) {
    Answer(in, StatusBadAlignment, {});
    return;
  }
  if (Repeat(in)) return;
  uint16_t status = StatusSuccess;
  size_t written = 0;
  // The acknowledge carries the number of bytes written before a refusal, e.g. 12 bytes with the
  // third word refused gives 8.
  for (; written < data.size(); written += 4) {
    status = WriteWordAs(in.from, address + uint32_t(written), Get32(&data[written]), in.now);
    if (status != StatusSuccess) break;
  }
  uint8_t ack[4] = {0, 0, 0, 0};
  Put16(ack + 2, uint16_t(written));
  Answer(in, status, ack, true);
}

void SimDevice::HandleIpConfig(const Incoming& in) {
  auto c = IpConfig::Decode(in.payload);
  if (!c || !(c->mac == mac_)) {
    // Sent by MAC, usually as a broadcast: another device's business.
    ++counters_.ignored;
    return;
  }
  // Each call takes a fresh snapshot, so the refusal below reports the unchanged configuration and
  // the success answer the new one.
  auto current = [this] {
    IpConfig r;
    r.mac = mac_;
    r.supportedModes = regs_.Word(SimRegisterSpace::kSupportedIpConfig);
    r.modeBits = regs_.Word(SimRegisterSpace::kCurrentIpConfig);
    r.currentIp = regs_.Word(SimRegisterSpace::kCurrentIp);
    r.currentMask = regs_.Word(SimRegisterSpace::kCurrentMask);
    r.currentGateway = regs_.Word(SimRegisterSpace::kCurrentGateway);
    r.persistentIp = regs_.Word(SimRegisterSpace::kPersistentIp);
    r.persistentMask = regs_.Word(SimRegisterSpace::kPersistentMask);
    r.persistentGateway = regs_.Word(SimRegisterSpace::kPersistentGateway);
    std::vector<uint8_t> bytes(IpConfig::kSize);
    r.Encode(bytes.data());
    return bytes;
  };
  // A get answers with the current configuration and needs no privilege or unicast.
  if (in.header.command == IpConfigGetCmd) {
    Answer(in, StatusSuccess, current());
    return;
  }
  if (Repeat(in)) return;

  const bool persistent = (c->modeBits & kIpModePersistent) != 0;
  // The address that takes effect now: the persistent one when that mode is chosen,
  // otherwise a current address when one is given.
  std::optional<std::array<uint32_t, 3>> now;
  // Example: with the persistent bit clear and currentIp 0, nothing is applied now; the persistent
  // values are still stored below.
  if (persistent) {
    now = std::array<uint32_t, 3>{c->persistentIp, c->persistentMask, c->persistentGateway};
  } else if (c->currentIp != 0) {
    now = std::array<uint32_t, 3>{c->currentIp, c->currentMask, c->currentGateway};
  }
  // Only the applied address and mask are checked; the gateway and the stored persistent values
  // are not.
  if (now && (!UsableAddress((*now)[0]) || !UsableMask((*now)[1]))) {
    Answer(in, StatusInvalidParameter, current(), true);
    return;
  }
  // Only the persistent and DHCP bits are taken from the request; link-local is always set.
  regs_.SetWord(SimRegisterSpace::kCurrentIpConfig,
                (c->modeBits & (kIpModePersistent | kIpModeDhcp)) | kIpModeLinkLocal);
  regs_.SetWord(SimRegisterSpace::kPersistentIp, c->persistentIp);
  regs_.SetWord(SimRegisterSpace::kPersistentMask, c->persistentMask);
  regs_.SetWord(SimRegisterSpace::kPersistentGateway, c->persistentGateway);
  if (now) {
    regs_.SetWord(SimRegisterSpace::kCurrentIp, (*now)[0]);
    regs_.SetWord(SimRegisterSpace::kCurrentMask, (*now)[1]);
    regs_.SetWord(SimRegisterSpace::kCurrentGateway, (*now)[2]);
  }
  Answer(in, StatusSuccess, current(), true);
}

// Sends count identical events in one command to the message channel; why receives the reason on
// refusal.
bool SimDevice::SendEvent(uint16_t eventId, SimTime now, std::vector<SimDatagram>& out,
                          std::string* why, uint32_t count) {
  // The count is checked before timers advance, so a refused count leaves the device's timers as
  // they were.
  if (count == 0 || count > kMaxEventsPerCommand) {
    if (why) *why = "count must be 1.." + std::to_string(kMaxEventsPerCommand);
    return false;
  }
  // Timers are advanced before the mode check, so a device whose firmware came up before now can
  // already send.
  Advance(now, out);
  const uint32_t address = regs_.Word(SimRegisterSpace::kMessageAddress);
  const uint32_t port = regs_.Word(SimRegisterSpace::kMessagePort) & 0xFFFF;
  if (mode_ != Mode::Running) {
    if (why) *why = "device is not running";
    return false;
  }
  if (address == 0 || port == 0) {
    if (why) *why = "no message channel set up";
    return false;
  }
  // The time stamp is microseconds since the last boot, split into a high word at offset 8 and a
  // low word at offset 12.
  const uint64_t ticks =
      uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now - bootedAt_).count());
  // Every event of one command carries the same id and time stamp: a burst of one kind, as
  // a device reports a flood of the same condition.
  std::vector<uint8_t> events(size_t(count) * kEventSize);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* event = events.data() + size_t(i) * kEventSize;
    Put16(event + 2, eventId);
    Put16(event + 4, 0xFFFF);  // not tied to a stream channel
    Put32(event + 8, uint32_t(ticks >> 32));
    Put32(event + 12, uint32_t(ticks));
  }
  // Events are sent with the device's own request id and ask to be acknowledged; the acknowledges
  // arrive in Receive as event acks.
  ownRequestId_ = NextId(ownRequestId_);
  Emit(out, SimEndpoint{address, uint16_t(port)},
       BuildCommand(kFlagAckRequired, EventCmd, ownRequestId_, events), now, false);
  return true;
}

// ---- boot loader command mode ----

void SimDevice::HandleLoader(const Incoming& in) {
  const uint16_t command = in.header.command;
  // The loader serves unicast register and memory reads without any privilege check; each counts
  // as hearing the host.
  if (!in.broadcast && command == ReadRegCmd) {
    HearLoaderHost(in.now);
    HandleReadReg(in, false);
    return;
  }
  if (!in.broadcast && command == ReadMemCmd) {
    HearLoaderHost(in.now);
    HandleReadMem(in, false);
    return;
  }
  if (command != VendorActionCmd && command != VendorStatusCmd) {
    ++counters_.ignored;
    return;
  }
  auto v = VendorHeader::Decode(in.payload);
  if (!v || v->key != loaderSignature || !(v->mac == mac_)) {
    ++counters_.ignored;
    return;
  }
  ++counters_.loaderCodes[LoaderKey(v->code)];
  HearLoaderHost(in.now);
  uint8_t echo[VendorHeader::kSize];
  v->Encode(echo);

  // Status queries are never remembered; each is answered afresh from the current state.
  if (command == VendorStatusCmd) {
    if (faults_.TakeLoaderRejection(v->code)) {
      Answer(in, faults_.Settings().rejectStatus, echo);
      return;
    }
    uint16_t status = StatusSuccess;
    std::vector<uint8_t> reply(echo, echo + VendorHeader::kSize);
    LoaderStatus(v->code, status, reply);
    Answer(in, status, reply);
    return;
  }

  // A retransmitted action is answered from the ring unless this loader treats repeated chunks as
  // new.
  if (!RepeatsAsNew(v->code) && Repeat(in)) return;
  if (faults_.TakeLoaderRejection(v->code)) {
    Answer(in, faults_.Settings().rejectStatus, echo, true);
    return;
  }
  bool powerCut = false;
  // A power cut during a chunk write sets powerCut and leaves the device off or power-cycling.
  const uint16_t status =
      LoaderAction(v->code, in.payload.subspan(VendorHeader::kSize), in.now, powerCut);
  if (powerCut) return;  // the power went before the answer could
  // Close is answered before the power cycle, then the device restarts after restartDelayMs and
  // goes through its boot window again.
  if (v->code == LoaderActionClose) {
    Answer(in, status, echo);
    PowerCycle(in.now, profile_.restartDelayMs);
    return;
  }
  // Programming a chunk takes the flash a moment, as on a real device.
  const bool programs =
      v->code == LoaderActionWriteUcChunk || v->code == LoaderActionWriteFpgaChunk;
  if (programs) {
    // The host's silence counts from the end of the programming it waits for.
    HearLoaderHost(in.now + SimMillis(profile_.programChunkMs));
    if (status == StatusSuccess && faults_.TakeChunkAckDrop()) {
      LoseAnswer(in, status, echo);
      return;
    }
  }
  // Chunk answers leave programChunkMs later, with any injected delay added.
  Answer(in, status, echo, true, programs ? profile_.programChunkMs : 0);
}

// Status codes add their data after the echoed vendor header already in reply; an unknown code
// keeps only the echo and reports StatusNotImplemented.
void SimDevice::LoaderStatus(uint32_t code, uint16_t& status, std::vector<uint8_t>& reply) const {
  switch (code) {
    case LoaderQueryConfig:
      for (uint32_t w : regs_.Config()) Append32(reply, w);
      return;
    case LoaderQueryState:
      Append32(reply, stateWord_);
      return;
    case LoaderQueryInfo: {
      std::vector<uint8_t> info(kInfoSize, 0);
      // Copies at most size minus one characters into the zero-filled block, so each text field
      // stays terminated.
      auto text = [&info](size_t at, size_t size, const std::string& s) {
        std::copy_n(s.begin(), std::min(s.size(), size - 1), info.begin() + at);
      };
      Put32(&info[0], 2);  // boot loader version 2.7.311
      Put32(&info[4], 7);
      Put32(&info[8], 311);
      text(12, 64, "Tarnwick simulated boot loader");
      Put32(&info[76], flash_.Size(SimFlash::Area::Uc));
      Put32(&info[80], flash_.Size(SimFlash::Area::Fpga));
      Put32(&info[84], flash_.GetGeometry().blockSize);
      Put32(&info[88], kMaxChunk);
      text(92, 64, profile_.model);
      Put32(&info[156], bootCount_);
      text(160, 32, profile_.serial);
      reply.insert(reply.end(), info.begin(), info.end());
      return;
    }
    case LoaderQueryFlashLock:
      Append32(reply, profile_.flashLocked ? 1 : 0);
      return;
    default:
      status = StatusNotImplemented;
      return;
  }
}

// With zero time the detail appears at once; otherwise the state word shows busy and the detail
// waits in detailWhenDone_ until Step sees busyUntil_ pass.
void SimDevice::StartBusy(SimTime now, uint32_t ms, uint32_t detail) {
  if (ms == 0) {
    stateWord_ = detail << 16 | kLoaderFinished;
    return;
  }
  busyUntil_ = After(now, ms);
  stateWord_ = kLoaderBusy;
  detailWhenDone_ = detail;
}

// ---- stricter boot loaders ----

void SimDevice::StartEraseBusy(SimTime now, uint32_t ms) {
  // Without a late display or a detail the erase behaves like any other busy period.
  if (ms == 0 || (profile_.eraseBusyLateMs == 0 && profile_.eraseBusyDetail == 0)) {
    StartBusy(now, ms, 0);
    return;
  }
  // The flash is busy from the erase action on; what the state word shows may lag behind
  // (the loader acknowledges first and marks itself busy when the erase starts) and may
  // carry a detail in its upper half.
  busyUntil_ = After(now, profile_.eraseBusyLateMs + ms);
  detailWhenDone_ = 0;
  if (profile_.eraseBusyLateMs > 0) {
    busyShownAt_ = After(now, profile_.eraseBusyLateMs);
  } else {
    stateWord_ = profile_.eraseBusyDetail << 16 | kLoaderBusy;
  }
}

// The time only moves forward, so an earlier datagram cannot shorten the wait set after a chunk.
void SimDevice::HearLoaderHost(SimTime at) {
  if (at > loaderHeardAt_) loaderHeardAt_ = at;
}

// Only the loader's command mode watches the host; an idle time of 0 turns the watch off.
std::optional<SimTime> SimDevice::LoaderHostLapse() const {
  if (mode_ != Mode::Loader || profile_.loaderIdleMs == 0) return std::nullopt;
  return After(loaderHeardAt_, profile_.loaderIdleMs);
}

void SimDevice::DropLoaderHost() {
  // The host is gone: the loader leaves command mode and waits for LoaderActionOpen again,
  // with no window that ends (the flash may hold half an image) and no announcement. An
  // erase under way goes on.
  ++loaderHostDrops_;
  // With windowEndsAt_ cleared this boot window has no deadline, so NextDeadline finds nothing for
  // it and the device waits for Open indefinitely.
  mode_ = Mode::BootWindow;
  windowEndsAt_.reset();
  nextAnnounceAt_.reset();
  transferOpen_ = false;
  transfer_ = Transfer::None;
  transferPosition_ = 0;
  sentAcks_ = {};
}

// When true, the ring is not consulted: a retransmitted 1024-byte chunk received at position 1024
// is written again at 1024, not answered from the ring.
bool SimDevice::RepeatsAsNew(uint32_t code) const {
  // Chunks carry no offset; a loader that does not recognise a retransmission takes the
  // same chunk again as the next one.
  return profile_.repeatChunks &&
         (code == LoaderActionWriteUcChunk || code == LoaderActionWriteFpgaChunk ||
          code == LoaderActionVerifyUcChunk || code == LoaderActionVerifyFpgaChunk);
}

// The lost answer still occupies a ring slot, evicting the oldest entry.
void SimDevice::LoseAnswer(const Incoming& in, uint16_t status, std::span<const uint8_t> payload) {
  // Remembered like any answer, so that a loader that recognises the retransmission sends
  // it again; this copy never leaves.
  std::vector<uint8_t> bytes =
      BuildAck(status, uint16_t(in.header.command + 1), in.header.requestId, payload);
  sentAcks_[nextSentAck_] =
      SentAck{in.from, std::vector<uint8_t>(in.datagram.begin(), in.datagram.end()), bytes};
  nextSentAck_ = (nextSentAck_ + 1) % sentAcks_.size();
  ++chunkAcksLost_;
  ++counters_.droppedOut;
  if (log_) log_->Record(in.now, profile_.name, "out", in.from, bytes, "dropped");
}

// The first switch refuses unknown codes and holds flash work while busy; the second does the
// work. Open and Close need no work here.
uint16_t SimDevice::LoaderAction(uint32_t code, std::span<const uint8_t> data, SimTime now,
                                 bool& powerCut) {
  switch (code) {
    case LoaderActionOpen:
    case LoaderActionClose:
      return StatusSuccess;
    case LoaderActionSetConfig:
    case LoaderActionErase:
    case LoaderActionBeginTransfer:
    case LoaderActionWriteUcChunk:
    case LoaderActionWriteFpgaChunk:
    case LoaderActionEndUcWrite:
    case LoaderActionEndFpgaWrite:
    case LoaderActionVerifyUcChunk:
    case LoaderActionVerifyFpgaChunk:
    case LoaderActionCreateRestorePoint:
    case LoaderActionRestorePoint:
      // Flash work waits until an erase or restore has finished.
      if (Busy(now)) return StatusBusy;
      break;
    default:
      return StatusNotImplemented;
  }
  using Area = SimFlash::Area;
  switch (code) {
    case LoaderActionSetConfig: {
      // The configuration block is accepted only at exactly kConfigSize bytes and refused on
      // locked flash.
      if (data.size() != kConfigSize) return StatusInvalidParameter;
      if (profile_.flashLocked) return StatusWriteProtect;
      for (size_t i = 0; i < 64; ++i) regs_.Config()[i] = Get32(&data[4 * i]);
      return StatusSuccess;
    }
    case LoaderActionErase: {
      // Two words give the byte counts to erase in the Uc and FPGA areas; zero leaves an area
      // alone.
      if (data.size() != 8) return StatusInvalidParameter;
      const uint32_t uc = Get32(&data[0]);
      const uint32_t fpga = Get32(&data[4]);
      if (uc > flash_.Size(Area::Uc) || fpga > flash_.Size(Area::Fpga))
        return StatusInvalidParameter;
      // Zero counts on locked flash succeed without erasing.
      if (profile_.flashLocked && (uc || fpga)) return StatusWriteProtect;
      uint32_t blocks = 0;
      if (uc) {
        // Erasing an area also clears its ended mark, so an erased FPGA area makes the image
        // invalid until a finished write ends it.
        blocks += flash_.Erase(Area::Uc, uc);
        flash_.ClearEnded(Area::Uc);
      }
      if (fpga) {
        blocks += flash_.Erase(Area::Fpga, fpga);
        flash_.ClearEnded(Area::Fpga);
      }
      // Erase time grows with the blocks erased: base 100 ms, 20 ms per block and 8 blocks give
      // 260 ms; nothing erased means no busy period.
      if (blocks) StartEraseBusy(now, profile_.eraseBaseMs + blocks * profile_.eraseBlockMs);
      return StatusSuccess;
    }
    // Opens a transfer at position 0 with no kind yet; the first chunk fixes the kind.
    case LoaderActionBeginTransfer:
      transferOpen_ = true;
      transfer_ = Transfer::None;
      transferPosition_ = 0;
      return StatusSuccess;
    case LoaderActionWriteUcChunk:
    case LoaderActionWriteFpgaChunk:
    case LoaderActionVerifyUcChunk:
    case LoaderActionVerifyFpgaChunk:
      return Chunk(code, data, now, powerCut);
    case LoaderActionEndUcWrite:
    case LoaderActionEndFpgaWrite: {
      const bool uc = code == LoaderActionEndUcWrite;
      const Transfer expected = uc ? Transfer::WriteUc : Transfer::WriteFpga;
      // The end must match the transfer's kind; a transfer with no chunks may end either area.
      if (!transferOpen_ || (transfer_ != Transfer::None && transfer_ != expected))
        return StatusInvalidParameter;
      // The area is ended at the written length, or at 0 when no chunk of that kind was written.
      flash_.SetEnded(uc ? Area::Uc : Area::Fpga, transfer_ == expected ? transferPosition_ : 0);
      transferOpen_ = false;
      transfer_ = Transfer::None;
      return StatusSuccess;
    }
    case LoaderActionCreateRestorePoint:
      // The whole flash is copied, and this is allowed even on locked flash.
      restorePoint_ = std::make_unique<SimFlash>(flash_);
      StartBusy(now, profile_.restoreMs, 100);
      return StatusSuccess;
    case LoaderActionRestorePoint:
      if (profile_.flashLocked) return StatusWriteProtect;
      // A restore replaces the whole flash with the saved copy, ended marks included.
      if (restorePoint_) {
        flash_ = *restorePoint_;
        StartBusy(now, profile_.restoreMs, 100);
      } else {
        // Nothing to go back to: the run ends with a failure detail.
        StartBusy(now, profile_.restoreMs, 201);
      }
      return StatusSuccess;
    default:
      return StatusNotImplemented;
  }
}

uint16_t SimDevice::Chunk(uint32_t code, std::span<const uint8_t> data, SimTime now,
                          bool& powerCut) {
  using Area = SimFlash::Area;
  // Only the four chunk codes reach here, so the default is the FPGA verify.
  Transfer kind;
  switch (code) {
    case LoaderActionWriteUcChunk:
      kind = Transfer::WriteUc;
      break;
    case LoaderActionWriteFpgaChunk:
      kind = Transfer::WriteFpga;
      break;
    case LoaderActionVerifyUcChunk:
      kind = Transfer::VerifyUc;
      break;
    default:
      kind = Transfer::VerifyFpga;
      break;
  }
  const Area area =
      (kind == Transfer::WriteUc || kind == Transfer::VerifyUc) ? Area::Uc : Area::Fpga;
  const bool write = kind == Transfer::WriteUc || kind == Transfer::WriteFpga;
  // Chunks carry no address: each one follows the previous one of the same transfer.
  if (data.empty() || data.size() > kMaxChunk) return StatusInvalidParameter;
  // A transfer handles one kind: after a Uc write chunk, an FPGA chunk or a verify chunk is
  // refused until the next BeginTransfer.
  if (!transferOpen_ || (transfer_ != Transfer::None && transfer_ != kind))
    return StatusInvalidParameter;
  // Computed in 64 bits so that position plus size cannot wrap past the area's size.
  if (uint64_t(transferPosition_) + data.size() > flash_.Size(area)) return StatusInvalidParameter;
  if (write) {
    if (profile_.flashLocked) return StatusWriteProtect;
    // The first write of a transfer clears the area's ended mark, so the area counts as unfinished
    // until its end action.
    if (transfer_ == Transfer::None) flash_.ClearEnded(area);
    transfer_ = kind;
    flash_.Program(area, transferPosition_, data);
    transferPosition_ += uint32_t(data.size());
    ++counters_.chunksWritten;
    // The power goes after the chunk is programmed, so the chunk stays in flash while the answer
    // is never sent.
    if (faults_.CountWrittenChunk()) {
      ++counters_.powerCuts;
      if (auto back = faults_.Settings().powerBackAfterMs) {
        PowerCycle(now, *back);
      } else {
        PowerOff(now);
      }
      powerCut = true;
    }
    return StatusSuccess;
  }
  transfer_ = kind;
  // A verify compares flash at the current position; on a mismatch the position does not advance.
  if (!flash_.Matches(area, transferPosition_, data)) return StatusInvalidParameter;
  transferPosition_ += uint32_t(data.size());
  return StatusSuccess;
}

// ---- outside views ----

void SimDevice::InstallFirmware(std::span<const uint8_t> ucImage,
                                std::span<const uint8_t> fpgaImage) {
  using Area = SimFlash::Area;
  // Too large an image is refused before anything changes.
  if (ucImage.size() > flash_.Size(Area::Uc) || fpgaImage.size() > flash_.Size(Area::Fpga))
    throw std::invalid_argument("image larger than its flash area");
  // As a service tool leaves it: both areas erased, then programmed and finished.
  SimFlash fresh(flash_.GetGeometry(), *profile_.ucEraseNeedsZeroes);
  fresh.Program(Area::Uc, 0, ucImage);
  fresh.SetEnded(Area::Uc, uint32_t(ucImage.size()));
  fresh.Program(Area::Fpga, 0, fpgaImage);
  // An empty FPGA image leaves that area unended, so ImageValid is false. The mode and running
  // firmware are untouched; the new image takes effect at the next start.
  if (!fpgaImage.empty()) fresh.SetEnded(Area::Fpga, uint32_t(fpgaImage.size()));
  flash_ = fresh;
}

// Replaces the flash with an erased one of the same geometry, with no ended marks; the restore
// point is kept.
void SimDevice::WipeFlash() {
  flash_ = SimFlash(flash_.GetGeometry(), *profile_.ucEraseNeedsZeroes);
}

// The ended length and its CRC are null for an unfinished area; the used length and its CRC are
// always given.
json SimDevice::AreaState(SimFlash::Area area) const {
  json a;
  a["size"] = flash_.Size(area);
  const auto ended = flash_.Ended(area);
  a["ended"] = ended ? json(*ended) : json();
  a["crc32"] = ended ? json(Hex32(flash_.Crc32(area, *ended))) : json();
  const uint32_t used = flash_.UsedLength(area);
  a["usedLength"] = used;
  a["crc32Used"] = Hex32(flash_.Crc32(area, used));
  return a;
}

// A snapshot of the device without advancing its timers, so it reflects the last time the device
// was advanced or received.
json SimDevice::State() const {
  json s;
  s["name"] = profile_.name;
  s["mac"] = profile_.MacText();
  s["address"] = SimAddressText(Address());
  s["homeAddress"] = SimAddressText(profile_.ip);
  s["mode"] = ModeName(mode_);
  s["plugged"] = plugged_;
  s["bootCount"] = bootCount_;
  s["partText"] = profile_.PartText();
  s["serial"] = profile_.serial;
  s["legacyLoader"] = profile_.legacyLoader;
  s["privilege"] = {
      {"value", regs_.privilegeValue},
      {"holder", holder_ ? json(holder_->Text()) : json()},
      {"heartbeatTimeoutMs", regs_.Word(SimRegisterSpace::kHeartbeatTimeout)},
  };
  s["firmware"] = runningFirmware_ ? json(runningFirmware_->Text()) : json();
  const auto inFlash = SimImageInfo::Parse(flash_);
  s["flashFirmware"] = inFlash ? json(inFlash->Text()) : json();
  s["imageValid"] = ImageValid();
  s["deviceVersion"] = regs_.Text(SimRegisterSpace::kDeviceVersion, 32);
  s["userName"] = regs_.Text(SimRegisterSpace::kUserName, 16);
  s["flash"] = {{"uc", AreaState(SimFlash::Area::Uc)},
                {"fpga", AreaState(SimFlash::Area::Fpga)},
                {"ucEraseNeedsZeroes", flash_.UcEraseNeedsZeroes()},
                {"locked", profile_.flashLocked},
                {"restorePoint", restorePoint_ != nullptr}};
  s["loader"] = {{"stateWord", Hex32(stateWord_)},
                 {"busy", busyUntil_.has_value()},
                 {"transferOpen", transferOpen_},
                 {"transferPosition", transferPosition_}};
  s["counters"] = {
      {"received", counters_.received},      {"sent", counters_.sent},
      {"droppedIn", counters_.droppedIn},    {"droppedOut", counters_.droppedOut},
      {"ignored", counters_.ignored},        {"announcements", counters_.announcements},
      {"eventAcks", counters_.eventAcks},    {"chunksWritten", counters_.chunksWritten},
      {"powerCuts", counters_.powerCuts},    {"commands", counters_.commands},
      {"loaderCodes", counters_.loaderCodes}};
  // Counters kept outside counters_ are added to the same object.
  s["counters"]["loaderHostDrops"] = loaderHostDrops_;
  s["counters"]["chunkAcksLost"] = chunkAcksLost_;
  s["counters"]["zeroRequestIds"] = zeroRequestIds_;
  s["counters"]["tooManyRegisters"] = tooManyRegisters_;
  s["faults"] = faults_.Settings().ToJson();
  return s;
}
