// The command controller through the limited broadcast (a camera addressed by
// MAC), in a private network namespace: answers come from the device's own
// address and are taken, while the MAC inside IP-configuration payloads still
// tells the addressed camera from others. Needs root; skips itself otherwise.
#include <gtest/gtest.h>

#include <memory>

#include "TqApi/gige/cTqGigEController.h"
#include "gige/ControllerPeer.h"
#include "gige/GigeNetns.h"

namespace {

using namespace std::chrono_literals;

const uMacAddress kCamera = uMacAddress::FromWords(0x0254, 0x51000007);
const uMacAddress kOther = uMacAddress::FromWords(0x0254, 0x51000008);
constexpr uint16_t READREG_CMD = 0x0080, READREG_ACK = 0x0081;
constexpr uint16_t IPCONFIG_GET_CMD = 0x9000, IPCONFIG_GET_ACK = 0x9001;

tBytes IpBlock(const uMacAddress& mac, uint32_t ip) {
  tBytes b;
  Put16(b, 0);
  Put16(b, mac.High());
  Put32(b, mac.Low());
  Put32(b, 7);
  Put32(b, 6);
  Put32(b, ip);
  for (int i = 0; i < 5; ++i) Put32(b, 0);
  return b;
}

class cCountingObserver : public pTqGigEPnPObserver {
 public:
  void HandleLinkChange(int) override { ++calls; }
  std::atomic<int> calls{0};
};

TEST(GigEControllerBroadcast, AnswersToTheBroadcastAreTakenByTheirMac) {
  cGigeNetns net;
  const std::string why = net.Up();
  if (!why.empty()) GTEST_SKIP() << why;

  std::unique_ptr<cScriptPeer> device;
  cGigeNetns::RunIn(net.peer1, [&] {
    device = std::make_unique<cScriptPeer>(
        [](cScriptPeer& p, const uSeen& s) {
          if (!s.IsCommand()) return;
          if (s.Command() == IPCONFIG_GET_CMD) {
            // Another camera on the wire answers first, then ours.
            p.Send(s.from, Ack(0, IPCONFIG_GET_ACK, s.Id(), IpBlock(kOther, 0xA9FE0009)));
            std::this_thread::sleep_for(20ms);
            p.Send(s.from, Ack(0, IPCONFIG_GET_ACK, s.Id(), IpBlock(kCamera, 0xA9FE0002)));
          } else if (s.Command() == READREG_CMD) {
            p.Send(s.from, Ack(0, READREG_ACK, s.Id(), tBytes{0, 0, 0, 2}));
          }
        },
        0, 3956);
  });

  cCountingObserver observer;
  std::unique_ptr<cTqGigEController> ctl;
  cGigeNetns::RunIn(net.host, [&] {
    ctl = std::make_unique<cTqGigEController>(cTqGigEController::Mode::CameraByMac, nullptr,
                                              kCamera, cGigeNetns::kHv1, &observer);
    ASSERT_EQ(ctl->status, StatusOk);
    ASSERT_EQ(ctl->Start(), StatusOk);
    ASSERT_EQ(ctl->WaitStarted(2000), StatusOk);
  });
  ctl->Enable(true);

  cTqEvent event;
  uIpConfigPayload block;
  ASSERT_EQ(ctl->RequestIPConfigGet(&block, &event), StatusOk);
  EXPECT_EQ(event.GetValue(), 0u);
  EXPECT_EQ(block.currentIp, htonl(0xA9FE0002));
  EXPECT_EQ(block.macLow, kCamera.Low());

  uint32_t address = 0x0A00, value = 0;
  uint8_t count = 1;
  ASSERT_EQ(ctl->RequestRegRead(&address, &value, count, &event), StatusOk);
  EXPECT_EQ(event.GetValue(), 0u);
  EXPECT_EQ(ntohl(value), 2u);

  // Idle: the heartbeat of a camera addressed by MAC is an IP configuration
  // read by broadcast that nobody needs to answer.
  std::this_thread::sleep_for(1700ms);
  std::vector<uSeen> beats;
  for (const uSeen& s : device->Of(IPCONFIG_GET_CMD))
    if (s.Flags() == 0x01 && s.Id() > 2) beats.push_back(s);
  EXPECT_GE(beats.size(), 1u);
  for (const uSeen& s : beats) {
    EXPECT_EQ(s.Length(), 40);
    EXPECT_EQ(s.Word(4), kCamera.Low());
    EXPECT_EQ(s.from.sin_addr.s_addr, htonl(cGigeNetns::kHv1Address));
  }
  EXPECT_TRUE(ctl->IsAlive());
  EXPECT_EQ(observer.calls.load(), 0);

  ctl->Stop();
  ctl->WaitFor(0);
  ctl.reset();
  device.reset();
}

}  // namespace
