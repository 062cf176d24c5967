// One simulated camera: its boot loader and its firmware. Everything here is driven by
// datagrams handed in and by the clock, and produces datagrams to send, so tests can run a
// device without sockets. Power, cabling and faults are controlled from outside.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/GvcpWire.h"
#include "sim/SimDatagram.h"
#include "sim/SimDeviceProfile.h"
#include "sim/SimFaults.h"
#include "sim/SimFlash.h"
#include "sim/SimImageInfo.h"
#include "sim/SimRegisterSpace.h"

class SimPacketLog;

class SimDevice {
 public:
  enum class Mode {
    Off,           // no power
    BootWindow,    // boot loader announced itself and waits for LoaderActionOpen
    LoaderSilent,  // boot loader found no image to start and keeps quiet until power-off
    Loader,        // boot loader in command mode
    Starting,      // firmware on its way up
    Running,       // firmware answers as a camera
  };
  static const char* ModeName(Mode mode);

  explicit SimDevice(SimDeviceProfile profile);
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  const std::string& Name() const { return profile_.name; }
  const SimDeviceProfile& Profile() const { return profile_; }
  GvcpWire::Mac WireMac() const { return mac_; }
  Mode GetMode() const { return mode_; }
  bool Plugged() const { return plugged_; }
  // The address the device answers from (its current IP address).
  uint32_t Address() const;

  // Power: PowerOn starts the boot after the boot delay (nothing when already powered or
  // about to be); PowerCycle switches off and on again after offMs.
  void PowerOn(SimTime now);
  void PowerOff(SimTime now);
  void PowerCycle(SimTime now, uint32_t offMs);
  // Start as if the boot window had passed long ago: the firmware runs when the flash holds
  // a valid image, else the loader keeps quiet. For simulators that come up with cameras
  // already running.
  void StartRunning(SimTime now);
  // The cable: while unplugged nothing reaches the device and nothing leaves it; its clock
  // and state go on.
  void Unplug() { plugged_ = false; }
  void Plug() { plugged_ = true; }

  // A datagram for this device (or a broadcast it heard) from `from`, sent to the address
  // `to` (what the packet log records). Without `to`: the limited broadcast for a broadcast,
  // else the device's own address.
  void Receive(std::span<const uint8_t> datagram, const SimEndpoint& from, bool broadcast,
               SimTime now, std::vector<SimDatagram>& out);
  void Receive(std::span<const uint8_t> datagram, const SimEndpoint& from, uint32_t to,
               bool broadcast, SimTime now, std::vector<SimDatagram>& out);
  // Runs what the clock has made due (boot steps, announcements, erase end, privilege lapse).
  void Advance(SimTime now, std::vector<SimDatagram>& out);
  // When Advance has something to do next; nullopt while idle.
  std::optional<SimTime> NextDeadline() const;

  // Sends one EVENT_CMD carrying `count` events (1..kMaxEventsPerCommand), all with
  // `eventId`, to the message channel; false (with the reason) when the device is not
  // running, no message channel is set up or the count is out of range.
  static constexpr uint32_t kMaxEventsPerCommand = 33;
  bool SendEvent(uint16_t eventId, SimTime now, std::vector<SimDatagram>& out, std::string* why,
                 uint32_t count = 1);

  void ConfigureFaults(const SimFaultSettings& settings) { faults_.Configure(settings); }
  const SimFaults& Faults() const { return faults_; }
  void SetPacketLog(SimPacketLog* log) { log_ = log; }

  // Flash contents as a factory or a service tool would leave them; take effect at the next
  // boot.
  void InstallFirmware(std::span<const uint8_t> ucImage, std::span<const uint8_t> fpgaImage);
  void WipeFlash();
  bool ImageValid() const;

  SimFlash& Flash() { return flash_; }
  const SimFlash& Flash() const { return flash_; }
  SimRegisterSpace& Registers() { return regs_; }
  const SimRegisterSpace& Registers() const { return regs_; }
  std::optional<SimFirmwareVersion> RunningFirmware() const { return runningFirmware_; }
  std::optional<SimEndpoint> PrivilegeHolder() const { return holder_; }
  uint32_t LoaderStateWord() const { return stateWord_; }
  uint32_t BootCount() const { return bootCount_; }

  // Everything a control client may want to see, as JSON.
  nlohmann::json State() const;

 private:
  enum class Transfer { None, WriteUc, WriteFpga, VerifyUc, VerifyFpga };

  struct Counters {
    uint64_t received = 0, sent = 0, droppedIn = 0, droppedOut = 0, ignored = 0;
    uint64_t announcements = 0, eventAcks = 0, chunksWritten = 0, powerCuts = 0;
    std::map<std::string, uint64_t> commands;
    std::map<std::string, uint64_t> loaderCodes;
  };

  // The last acknowledges sent for commands with side effects: the same command again
  // (same peer, byte for byte, request id included) is a retransmission after a lost
  // acknowledge and gets that acknowledge again instead of running twice.
  struct SentAck {
    SimEndpoint peer;
    std::vector<uint8_t> command;
    std::vector<uint8_t> bytes;
  };

  struct Incoming {
    std::span<const uint8_t> datagram;
    const GvcpWire::CommandHeader& header;
    std::span<const uint8_t> payload;
    const SimEndpoint& from;
    bool broadcast;
    SimTime now;
    std::vector<SimDatagram>& out;
  };

  void Step(SimTime now, std::vector<SimDatagram>& out);
  void EnterBootWindow(SimTime at, std::vector<SimDatagram>& out);
  void Announce(SimTime at, std::vector<SimDatagram>& out);
  void EndBootWindow(SimTime at);
  void StartFirmware(SimTime at);
  void EnterLoader();
  std::optional<SimTime> PrivilegeLapse() const;
  void ReleasePrivilege();

  // An answer leaves after the fault delay plus `workMs`, the time the
  // device needs for the command itself.
  void Emit(std::vector<SimDatagram>& out, const SimEndpoint& to, std::vector<uint8_t> bytes,
            SimTime now, bool answer, uint32_t workMs = 0);
  void Answer(const Incoming& in, uint16_t status, std::span<const uint8_t> payload,
              bool remember = false, uint32_t workMs = 0);
  bool Repeat(const Incoming& in);

  void HandleRunning(const Incoming& in);
  void HandleDiscovery(const Incoming& in);
  void HandleReadReg(const Incoming& in, bool checkPrivilege);
  void HandleWriteReg(const Incoming& in);
  void HandleReadMem(const Incoming& in, bool checkPrivilege);
  void HandleWriteMem(const Incoming& in);
  void HandleIpConfig(const Incoming& in);
  uint16_t WriteWordAs(const SimEndpoint& from, uint32_t address, uint32_t value, SimTime now);
  bool ReadDenied(const SimEndpoint& from) const;

  void HandleLoader(const Incoming& in);
  uint16_t LoaderAction(uint32_t code, std::span<const uint8_t> data, SimTime now, bool& powerCut);
  void LoaderStatus(uint32_t code, uint16_t& status, std::vector<uint8_t>& reply) const;
  uint16_t Chunk(uint32_t code, std::span<const uint8_t> data, SimTime now, bool& powerCut);
  bool Busy(SimTime now) const { return busyUntil_ && now < *busyUntil_; }
  void StartBusy(SimTime now, uint32_t ms, uint32_t detail);

  // The stricter boot loaders (profile fields loaderIdleMs, eraseBusyLateMs,
  // eraseBusyDetail, repeatChunks).
  void StartEraseBusy(SimTime now, uint32_t ms);
  void HearLoaderHost(SimTime at);
  std::optional<SimTime> LoaderHostLapse() const;
  void DropLoaderHost();
  bool RepeatsAsNew(uint32_t code) const;
  void LoseAnswer(const Incoming& in, uint16_t status, std::span<const uint8_t> payload);

  // The stricter control side (profile fields strictRequestId, maxRegistersPerRead):
  // counts a command with request id 0 and tells whether it is dropped; counts and tells
  // a register command naming more registers than the device serves at once.
  bool DropsZeroRequestId(const GvcpWire::CommandHeader& header);
  bool TooManyRegisters(size_t count);

  nlohmann::json AreaState(SimFlash::Area area) const;

  SimDeviceProfile profile_;
  GvcpWire::Mac mac_;
  SimFlash flash_;
  SimRegisterSpace regs_;
  SimFaults faults_;
  SimPacketLog* log_ = nullptr;

  Mode mode_ = Mode::Off;
  bool plugged_ = true;
  uint32_t bootCount_ = 0;
  std::optional<SimTime> powerOnAt_;
  std::optional<SimTime> windowEndsAt_;
  std::optional<SimTime> nextAnnounceAt_;
  std::optional<SimTime> firmwareUpAt_;
  std::optional<SimFirmwareVersion> runningFirmware_;
  SimTime bootedAt_{};
  uint16_t ownRequestId_ = 0;

  // Control channel privilege: the holder and when it was last heard from.
  std::optional<SimEndpoint> holder_;
  SimTime holderHeardAt_{};

  // Boot loader.
  uint32_t stateWord_ = GvcpWire::kLoaderFinished;
  std::optional<SimTime> busyUntil_;
  uint32_t detailWhenDone_ = 0;
  bool transferOpen_ = false;
  Transfer transfer_ = Transfer::None;
  uint32_t transferPosition_ = 0;
  std::unique_ptr<SimFlash> restorePoint_;
  // Stricter loaders: when the loader last heard its host (or finished the work a command
  // gave it), when a late erase shows busy, and how often a host was dropped.
  SimTime loaderHeardAt_{};
  std::optional<SimTime> busyShownAt_;
  uint64_t loaderHostDrops_ = 0;
  uint64_t chunkAcksLost_ = 0;

  // Stricter control side: commands heard with request id 0 (answered or not), and
  // register commands refused for naming too many registers.
  uint64_t zeroRequestIds_ = 0;
  uint64_t tooManyRegisters_ = 0;

  std::array<SentAck, 4> sentAcks_;
  size_t nextSentAck_ = 0;
  Counters counters_;
};
