// The library's own settings of one GigE camera as pseudo-registers of the
// driver port (TqGcDriverRegister): the addresses, the control channel's
// retries and heartbeat on the session's controller, and the stream settings
// kept here until a stream receiver takes them. Words are 4 bytes big-endian,
// texts zero-padded.
#pragma once

#include <cstdint>
#include <string>

#include "TqApi/Genicam/inc/cGcPort.h"
#include "TqApi/gige/cTqGigESession.h"
#include "TqApi/runtime/pTqBase.h"

class cTqGigEGenicamDriverPort : public pTqBase, public cGcPort {
 public:
  // Defaults of the stream settings.
  static constexpr uint32_t defaultPacketSize = 1500;
  static constexpr uint32_t defaultSocketBuffers = 512;
  static constexpr uint32_t defaultGvspTimeout = 100;
  static constexpr uint32_t defaultLookbackWindow = 25;
  static constexpr uint32_t defaultGvspRetries = 3;
  static constexpr float defaultResendPercent = 20.0f;

  // The session must outlive the port (the camera object owns both uses).
  explicit cTqGigEGenicamDriverPort(cTqGigESession* session);
  ~cTqGigEGenicamDriverPort() override;

  // StatusArgument for an address that is no setting or a length that does
  // not fit it; StatusProtected for a write to a read-only setting;
  // StatusRejected for a multicast address that is not one.
  StatusCode Read(uint64_t address, void* buffer, uint32_t length) override;
  StatusCode Write(uint64_t address, const void* data, uint32_t length) override;

  // At each opening: the stream settings back to their defaults, the packet
  // size the session found, the model name read from the camera.
  void Reset(const std::string& model, bool upgradeRequired);

 private:
  StatusCode ReadText(const std::string& text, uint32_t size, void* buffer, uint32_t length);

  cTqGigESession* const session;
  std::string modelName;
  uint32_t upgrade = 0;
  uint32_t packetSize = defaultPacketSize;
  uint32_t multicastEnable = 0;
  std::string multicastAddress;
  uint32_t socketBuffers = defaultSocketBuffers;
  uint32_t gvspTimeout = defaultGvspTimeout;
  uint32_t lookbackWindow = defaultLookbackWindow;
  uint32_t gvspRetries = defaultGvspRetries;
  float resendPercent = defaultResendPercent;
};
