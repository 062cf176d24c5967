// cTqGigEGenicamDriverPort: settings the controller has are read from and
// written to it, so the description always shows what the heartbeat uses.
#include "TqApi/camera/cTqGigEGenicamDriverPort.h"

#include <algorithm>
#include <cstring>

#include "TqApi/Genicam/inc/TqGcBuiltIn.h"
#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/gige/TqBootstrapRegisters.h"
#include "TqApi/gige/TqNet.h"

namespace {

using R = TqGcDriverRegister;

// Largest text sizes: Read refuses a longer request, and a MulticastIPAddress write longer than
// addressTextSize is refused.
constexpr uint32_t macTextSize = 18;
constexpr uint32_t addressTextSize = 16;
constexpr uint32_t modelTextSize = 32;

void PutBig(uint32_t v, void* buffer) {
  auto* b = static_cast<uint8_t*>(buffer);
  b[0] = uint8_t(v >> 24);
  b[1] = uint8_t(v >> 16);
  b[2] = uint8_t(v >> 8);
  b[3] = uint8_t(v);
}

uint32_t GetBig(const void* data) {
  const auto* b = static_cast<const uint8_t*>(data);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// The six settings whose value is zero-padded text rather than a 4-byte word; Read handles them
// before its length check, so they take any length up to their size.
bool IsText(uint64_t address) {
  return address == R::DeviceEthAddress || address == R::HostEthAddress ||
         address == R::DeviceIPAddress || address == R::HostIPAddress ||
         address == R::MulticastIPAddress || address == R::ModelName;
}

}  // namespace

// The session may be null; Read and Write then answer StatusState for every address.
cTqGigEGenicamDriverPort::cTqGigEGenicamDriverPort(cTqGigESession* session) : session(session) {
  TQ_TRACE("cTqGigEGenicamDriverPort::cTqGigEGenicamDriverPort");
}

cTqGigEGenicamDriverPort::~cTqGigEGenicamDriverPort() = default;

void cTqGigEGenicamDriverPort::Reset(const std::string& model, bool upgradeRequired) {
  TQ_TRACE("cTqGigEGenicamDriverPort::Reset");
  // The model name and the upgrade flag come from the caller; the rest is either taken from the
  // session or set back to the class defaults.
  modelName = model;
  upgrade = upgradeRequired ? 1 : 0;
  const uint32_t found = session != nullptr ? session->GetStreamPacketSize() : 0;
  // A packet size from the session is kept only within 256 to 32768: 9000 is kept, while 100, or 0
  // when there is no session, becomes defaultPacketSize (1500).
  packetSize = found >= 256 && found <= 32768 ? found : defaultPacketSize;
  multicastEnable = 0;
  multicastAddress.clear();
  socketBuffers = defaultSocketBuffers;
  gvspTimeout = defaultGvspTimeout;
  lookbackWindow = defaultLookbackWindow;
  gvspRetries = defaultGvspRetries;
  resendPercent = defaultResendPercent;
}

StatusCode cTqGigEGenicamDriverPort::ReadText(const std::string& text, uint32_t size, void* buffer,
                                              uint32_t length) {
  if (length > size) return StatusArgument;
  std::memset(buffer, 0, length);
  std::memcpy(buffer, text.data(), std::min<size_t>(text.size(), length > 0 ? length - 1 : 0));
  return StatusOk;
}

StatusCode cTqGigEGenicamDriverPort::Read(uint64_t address, void* buffer, uint32_t length) {
  TQ_TRACE("cTqGigEGenicamDriverPort::Read");
  if (session == nullptr) return StatusState;
  if (IsText(address)) {
    switch (address) {
      case R::DeviceEthAddress:
        return ReadText(session->GetDeviceMac().ToText(), macTextSize, buffer, length);
      case R::HostEthAddress:
        return ReadText(session->GetAdapterMac().ToText(), macTextSize, buffer, length);
      // Without an address the text is empty, so the buffer comes back all zeros with StatusOk.
      case R::DeviceIPAddress:
        return ReadText(session->HasAddress() ? AddressToText(session->GetDestination().Address())
                                              : std::string(),
                        addressTextSize, buffer, length);
      case R::HostIPAddress: {
        uint32_t local = 0;
        // When the adapter's address cannot be found, the read still succeeds, with an empty text.
        const bool known = AdapterAddress(session->GetAdapterMac(), local) == StatusOk;
        return ReadText(known ? AddressToText(local) : std::string(), addressTextSize, buffer,
                        length);
      }
      case R::MulticastIPAddress:
        return ReadText(multicastAddress, addressTextSize, buffer, length);
      // IsText admits only six addresses, so the remaining case here is ModelName.
      default:
        return ReadText(modelName, modelTextSize, buffer, length);
    }
  }
  // Every word setting needs exactly 4 bytes.
  if (length != 4) return StatusArgument;
  // The resend percent is a float; its bit pattern, not a rounded integer, is sent as the word, so
  // 20.0f reads back as its IEEE single-precision bits.
  if (address == R::GvspResendPercent) {
    uint32_t bits;
    std::memcpy(&bits, &resendPercent, sizeof bits);
    PutBig(bits, buffer);
    return StatusOk;
  }
  uint32_t v = 0;
  switch (address) {
    case R::GvcpRetries:
      // Retries, heartbeat and access are asked from the session at each read, so they show what
      // the controller uses now rather than a copy kept here.
      v = session->GetRetries();
      break;
    case R::HeartbeatInterval:
      v = session->GetHeartbeatPeriod();
      break;
    case R::HeartbeatTimeout:
      v = session->GetHeartbeatTimeout();
      break;
    case R::PacketSize:
      v = packetSize;
      break;
    case R::MulticastEnable:
      v = multicastEnable;
      break;
    case R::GvspSocketBuffersCount:
      v = socketBuffers;
      break;
    case R::GvspTimeout:
      v = gvspTimeout;
      break;
    case R::GvspLookbackWindow:
      v = lookbackWindow;
      break;
    case R::GvspRetries:
      v = gvspRetries;
      break;
    case R::ReadWrite:
      v = session->IsReadWrite() ? 1 : 0;
      break;
    case R::UpgradeRequired:
      v = upgrade;
      break;
    default:
      return StatusArgument;
  }
  PutBig(v, buffer);
  return StatusOk;
}

StatusCode cTqGigEGenicamDriverPort::Write(uint64_t address, const void* data, uint32_t length) {
  TQ_TRACE("cTqGigEGenicamDriverPort::Write");
  if (session == nullptr) return StatusState;
  // The multicast address is the only writable text; strnlen stops at the first zero or at length,
  // so input without a terminator is accepted.
  if (address == R::MulticastIPAddress) {
    if (length > addressTextSize) return StatusArgument;
    const auto* text = static_cast<const char*>(data);
    const std::string given(text, strnlen(text, length));
    uint32_t parsed = 0;
    // An empty text is accepted and clears the address; any other text must parse as an address,
    // or nothing is stored and StatusRejected is returned.
    if (!given.empty() && TextToAddress(given.c_str(), parsed) != StatusOk) return StatusRejected;
    multicastAddress = given;
    return StatusOk;
  }
  // These checks come before the length check, so a write of any length to a read-only setting
  // gives StatusProtected.
  if (IsText(address) || address == R::ReadWrite || address == R::UpgradeRequired)
    return StatusProtected;
  if (length != 4) return StatusArgument;
  const uint32_t v = GetBig(data);
  switch (address) {
    case R::GvcpRetries:
      // The session's own status is passed on, so a retry count the session refuses fails the
      // write.
      return session->SetRetries(v);
    case R::HeartbeatInterval:
      session->SetHeartbeatPeriod(v);
      return StatusOk;
    case R::HeartbeatTimeout: {
      // The camera must be told, or it drops control before the heartbeat
      // comes; only the controlling host may tell it.
      const uint32_t device = session->SetHeartbeatTimeout(v);
      if (session->IsReadWrite())
        return session->WriteRegister(BootstrapRegister::HeartbeatTimeout, device);
      return StatusOk;
    }
    case R::PacketSize:
      // The stream settings are stored without a range check, unlike the packet size that Reset
      // takes from the session.
      packetSize = v;
      return StatusOk;
    case R::MulticastEnable:
      multicastEnable = v;
      return StatusOk;
    case R::GvspSocketBuffersCount:
      socketBuffers = v;
      return StatusOk;
    case R::GvspTimeout:
      gvspTimeout = v;
      return StatusOk;
    case R::GvspLookbackWindow:
      lookbackWindow = v;
      return StatusOk;
    case R::GvspRetries:
      gvspRetries = v;
      return StatusOk;
    case R::GvspResendPercent: {
      // This copies the bits back into the float, the inverse of Read; memcpy keeps the
      // reinterpretation well defined.
      std::memcpy(&resendPercent, &v, sizeof resendPercent);
      return StatusOk;
    }
    default:
      return StatusArgument;
  }
}
