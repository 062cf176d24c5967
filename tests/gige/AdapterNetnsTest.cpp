// Adapters and adapter ports in a private network (see GigeNetns.h): the
// adapter list as the system has it, a port on one adapter keeping even the
// limited broadcast on that adapter, what such a port hears, and the port
// map following adapters that change, lose or gain their address.
#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "GigeNetns.h"
#include "GigeTestBytes.h"
#include "TqApi/gige/TqNet.h"
#include "TqApi/gige/cTqPort.h"
#include "TqApi/gige/cTqPortMap.h"

namespace {

using namespace std::chrono_literals;

class AdapterNetns : public testing::Test {
 protected:
  void SetUp() override {
    const std::string why = net.Up();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  void InHost(const std::function<void()>& body) { cGigeNetns::RunIn(net.host, body); }
  bool HostIp(const std::string& args) { return cGigeNetns::Ip(cGigeNetns::In(net.host) + args); }

  cGigeNetns net;
};

// Everything `port` can take within `window`: (source address, bytes).
std::vector<std::pair<uint32_t, tBytes>> Drain(cTqPort& port, std::chrono::milliseconds window) {
  std::vector<std::pair<uint32_t, tBytes>> got;
  const auto end = std::chrono::steady_clock::now() + window;
  while (std::chrono::steady_clock::now() < end) {
    if (port.Wait(20) != StatusOk) continue;
    tBytes buffer(548);
    size_t length = 0;
    uSocketAddress from;
    if (port.ReceiveFrom(&from, buffer.data(), buffer.size(), length) != StatusOk) continue;
    buffer.resize(length);
    got.emplace_back(from.Address(), buffer);
  }
  return got;
}

TEST_F(AdapterNetns, AdapterListShowsTheVethAdaptersWithTheirMacs) {
  InHost([&] {
    const uint8_t count = AdapterCount();
    EXPECT_EQ(count, 5);  // lo, hv1, hv2, hv3, pv3
    std::vector<uMacAddress> macs;
    uint32_t lastIndex = 0;
    for (uint8_t i = 0; i < count; ++i) {
      uMacAddress mac;
      ASSERT_EQ(AdapterMacAt(i, mac), 0u);
      macs.push_back(mac);
      if (mac.IsZero()) continue;
      uint32_t index = 0;
      ASSERT_EQ(AdapterIndex(mac, index), 0u);
      EXPECT_GT(index, lastIndex) << "adapters in interface-index order";
      lastIndex = index;
      const bool usable = mac == cGigeNetns::kHv1 || mac == cGigeNetns::kHv2;
      EXPECT_EQ(AdapterUsableAt(i), usable) << mac.ToText();
    }
    EXPECT_TRUE(macs[0].IsZero()) << "loopback first, without a MAC";
    EXPECT_FALSE(AdapterUsableAt(0));
    for (const auto& m : {cGigeNetns::kHv1, cGigeNetns::kHv2, cGigeNetns::kHv3})
      EXPECT_EQ(std::count(macs.begin(), macs.end(), m), 1) << m.ToText();

    uint32_t index = 0;
    ASSERT_EQ(AdapterIndex(cGigeNetns::kHv1, index), 0u);
    EXPECT_EQ(index, if_nametoindex("hv1"));

    uint32_t address = 0, mask = 0;
    ASSERT_EQ(AdapterAddress(cGigeNetns::kHv1, address), 0u);
    EXPECT_EQ(address, cGigeNetns::kHv1Address);
    ASSERT_EQ(AdapterSubnet(cGigeNetns::kHv2, address, mask), 0u);
    EXPECT_EQ(address, cGigeNetns::kHv2Address);
    EXPECT_EQ(mask, 0xFFFFFF00u);
    EXPECT_TRUE(AdapterHasAddress(cGigeNetns::kHv1));
    EXPECT_FALSE(AdapterHasAddress(cGigeNetns::kHv3));
    EXPECT_EQ(AdapterAddress(cGigeNetns::kHv3, address), StatusNoDevice);

    // 169.254.0.1 / 255.255.0.0 held little-endian: 01 00 fe a9 00 00 ff ff;
    // words 0001 + a9fe + 0000 + ffff = 1a9fe -> a9ff -> complement 5600.
    uint16_t signature = 0;
    ASSERT_EQ(AdapterSignature(cGigeNetns::kHv1, signature), 0u);
    EXPECT_EQ(signature, 0x5600);
    EXPECT_EQ(AdapterSignature(cGigeNetns::kHv3, signature), StatusNoDevice);
    EXPECT_EQ(signature, 0);

    EXPECT_EQ(DirectedBroadcast(cGigeNetns::kHv1), uSocketAddress::Make(3956, 0xA9FEFFFF));
    EXPECT_EQ(DirectedBroadcast(cGigeNetns::kHv2), uSocketAddress::Make(3956, 0x0A4D00FF));

    // A veth reports 10 Gbit/s: not one of the three speeds, so untouched.
    uint32_t speed = 0;
    EXPECT_EQ(AdapterLinkSpeed(cGigeNetns::kHv1, speed), 0u);
    EXPECT_EQ(speed, 0u);

    uMacAddress via;
    ASSERT_TRUE(AdapterForDestination(cGigeNetns::kPv1Address, via));
    EXPECT_EQ(via, cGigeNetns::kHv1);
    ASSERT_TRUE(AdapterForDestination(cGigeNetns::kPv2Address, via));
    EXPECT_EQ(via, cGigeNetns::kHv2);
    ASSERT_TRUE(AdapterForDestination(0x08080808, via));  // the default route
    EXPECT_EQ(via, cGigeNetns::kHv2);
    EXPECT_FALSE(AdapterForDestination(0x7F000001, via));

    // A port on the adapter without an address is not made.
    cTqPort none(1, cGigeNetns::kHv3, 0);
    EXPECT_EQ(none.status, StatusNoDevice);
    EXPECT_EQ(none.GetHandle(), TqInvalidWaitHandle);
  });
}

TEST_F(AdapterNetns, LimitedBroadcastLeavesThroughTheBoundAdapterOnly) {
  std::unique_ptr<cTqPort> listen1, listen2, onHv1, onHv2, routed;
  cGigeNetns::RunIn(net.peer1, [&] { listen1 = std::make_unique<cTqPort>(1, 3956); });
  cGigeNetns::RunIn(net.peer2, [&] { listen2 = std::make_unique<cTqPort>(2, 3956); });
  InHost([&] {
    onHv1 = std::make_unique<cTqPort>(3, cGigeNetns::kHv1, 0);
    onHv2 = std::make_unique<cTqPort>(4, cGigeNetns::kHv2, 0);
    routed = std::make_unique<cTqPort>(5, 0);
  });
  for (auto* p : {listen1.get(), listen2.get(), onHv1.get(), onHv2.get(), routed.get()})
    ASSERT_EQ(p->status, 0u);
  EXPECT_EQ(onHv1->GetLocalAddress(), cGigeNetns::kHv1Address);
  EXPECT_EQ(onHv1->GetAdapter(), cGigeNetns::kHv1);
  EXPECT_FALSE(onHv1->IsRouted());

  const uSocketAddress everyone = uSocketAddress::Make(3956, LimitedBroadcast);
  const tBytes d1 = Bytes({0x42, 0x11, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01});
  const tBytes d2 = Bytes({0x42, 0x11, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02});
  const tBytes d3 = Bytes({0x42, 0x11, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03});

  // Without an adapter the routing table decides: the default route (hv2).
  ASSERT_EQ(routed->SendTo(everyone, d3.data(), d3.size()), 0u);
  // hv1 is not the default route's adapter, yet its port's broadcast goes there.
  ASSERT_EQ(onHv1->SendTo(everyone, d1.data(), d1.size()), 0u);
  ASSERT_EQ(onHv2->SendTo(everyone, d2.data(), d2.size()), 0u);

  const auto at1 = Drain(*listen1, 500ms);
  const auto at2 = Drain(*listen2, 300ms);
  ASSERT_EQ(at1.size(), 1u);
  EXPECT_EQ(Hex(at1[0].second), Hex(d1));
  EXPECT_EQ(at1[0].first, cGigeNetns::kHv1Address) << "sent from the adapter's own address";
  ASSERT_EQ(at2.size(), 2u);
  std::set<std::string> seen2{Hex(at2[0].second), Hex(at2[1].second)};
  EXPECT_EQ(seen2, (std::set<std::string>{Hex(d2), Hex(d3)}));
}

// A port on every interface has no adapter of its own; a limited broadcast
// from it must still reach devices behind every adapter, not only those
// behind the default route (or none at all when there is no default route).
TEST_F(AdapterNetns, LimitedBroadcastFromAPortOnEveryInterfaceLeavesEveryUsableAdapterOnce) {
  std::unique_ptr<cTqPort> listen1, listen2, everywhere;
  cGigeNetns::RunIn(net.peer1, [&] { listen1 = std::make_unique<cTqPort>(1, 3956); });
  cGigeNetns::RunIn(net.peer2, [&] { listen2 = std::make_unique<cTqPort>(2, 3956); });
  InHost([&] { everywhere = std::make_unique<cTqPort>(3, 0); });
  for (auto* p : {listen1.get(), listen2.get(), everywhere.get()}) ASSERT_EQ(p->status, 0u);
  ASSERT_TRUE(everywhere->IsRouted());
  const uSocketAddress everyone = uSocketAddress::Make(3956, LimitedBroadcast);

  struct uCase {
    const char* what;
    const char* before;  // ip command run in the host namespace first, or null
    tBytes datagram;
  };
  const uCase cases[] = {
      {"with a default route (hv2)", nullptr, Bytes({0x42, 0x11, 0x00, 0x02, 0, 0, 0, 0x21})},
      {"without any default route", "route del default",
       Bytes({0x42, 0x11, 0x00, 0x02, 0, 0, 0, 0x22})},
  };
  for (const uCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.before != nullptr) {
      ASSERT_TRUE(HostIp(c.before));
    }
    // The adapters are read in the namespace of the calling thread: the
    // library always runs inside the host namespace.
    StatusCode sent = StatusInternal;
    InHost([&] { sent = everywhere->SendTo(everyone, c.datagram.data(), c.datagram.size()); });
    ASSERT_EQ(sent, 0u);
    const auto at1 = Drain(*listen1, 400ms);
    const auto at2 = Drain(*listen2, 200ms);
    ASSERT_EQ(at1.size(), 1u) << "one copy out of hv1";
    ASSERT_EQ(at2.size(), 1u) << "one copy out of hv2";
    EXPECT_EQ(Hex(at1[0].second), Hex(c.datagram));
    EXPECT_EQ(Hex(at2[0].second), Hex(c.datagram));
    // Each copy comes from the address of the adapter it left, so that an
    // answer by broadcast or unicast finds its way back.
    EXPECT_EQ(at1[0].first, cGigeNetns::kHv1Address);
    EXPECT_EQ(at2[0].first, cGigeNetns::kHv2Address);
  }

  // A unicast still follows the routing table: one copy, to its target only.
  const tBytes unicast = Bytes({0x42, 0x11, 0x00, 0x02, 0, 0, 0, 0x23});
  StatusCode sent = StatusInternal;
  InHost([&] {
    sent = everywhere->SendTo(uSocketAddress::Make(3956, cGigeNetns::kPv1Address), unicast.data(),
                              unicast.size());
  });
  ASSERT_EQ(sent, 0u);
  const auto direct = Drain(*listen1, 300ms);
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(Hex(direct[0].second), Hex(unicast));
  EXPECT_TRUE(Drain(*listen2, 100ms).empty());
}

TEST_F(AdapterNetns, AdapterPortHearsOnlyWhatReachesItsAdapter) {
  std::unique_ptr<cTqPort> onHv1, shared, peer1, peer2;
  InHost([&] {
    onHv1 = std::make_unique<cTqPort>(1, cGigeNetns::kHv1, 0);
    ASSERT_EQ(onHv1->status, 0u);
    // A port on every interface sharing the same local port sees what
    // reaches the host at all.
    shared = std::make_unique<cTqPort>(2, onHv1->GetLocalPort());
  });
  cGigeNetns::RunIn(net.peer1, [&] { peer1 = std::make_unique<cTqPort>(3, 0); });
  cGigeNetns::RunIn(net.peer2, [&] { peer2 = std::make_unique<cTqPort>(4, 0); });
  for (auto* p : {onHv1.get(), shared.get(), peer1.get(), peer2.get()}) ASSERT_EQ(p->status, 0u);
  const uint16_t port = onHv1->GetLocalPort();

  // A device answering by broadcast (it sits on another subnet) from each side.
  const tBytes from2 = Bytes({0, 0, 0, 3, 0, 0, 0, 2});
  const tBytes from1 = Bytes({0, 0, 0, 3, 0, 0, 0, 1});
  ASSERT_EQ(peer2->SendTo(uSocketAddress::Make(port, LimitedBroadcast), from2.data(), from2.size()),
            0u);
  ASSERT_EQ(peer1->SendTo(uSocketAddress::Make(port, LimitedBroadcast), from1.data(), from1.size()),
            0u);

  const auto heard = Drain(*onHv1, 400ms);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].first, cGigeNetns::kPv1Address);
  EXPECT_EQ(Hex(heard[0].second), Hex(from1));
  EXPECT_EQ(Drain(*shared, 200ms).size(), 2u) << "both broadcasts did reach the host";
  // Unicast to a shared port reaches one socket only; the witness has served.
  shared.reset();

  // Unicast answers to the adapter's address are heard, and the port answers
  // back to the sender.
  const tBytes unicast = Bytes({0, 0, 0, 0x81, 0, 0, 0, 7});
  ASSERT_EQ(peer1->SendTo(uSocketAddress::Make(port, cGigeNetns::kHv1Address), unicast.data(),
                          unicast.size()),
            0u);
  const auto direct = Drain(*onHv1, 300ms);
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(Hex(direct[0].second), Hex(unicast));
  const tBytes reply = Bytes({0x42, 1, 0, 0x80, 0, 0, 0, 8});
  ASSERT_EQ(onHv1->SendTo(uSocketAddress::Make(peer1->GetLocalPort(), cGigeNetns::kPv1Address),
                          reply.data(), reply.size()),
            0u);
  const auto back = Drain(*peer1, 300ms);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].first, cGigeNetns::kHv1Address);
}

// The kernel keeps one membership per group and adapter: a second join and a
// leave without a join are refused, so each call must really reach the
// adapter's socket with its own option.
TEST_F(AdapterNetns, AdapterPortJoinsAndLeavesMulticastGroups) {
  InHost([&] {
    cTqPort port(1, cGigeNetns::kHv1, 0);
    ASSERT_EQ(port.status, 0u);
    const uint32_t group = 0xEFFF0007;  // 239.255.0.7
    EXPECT_EQ(port.JoinGroup(group), StatusOk);
    EXPECT_EQ(port.JoinGroup(group), StatusPlatformFailure) << "already a member";
    EXPECT_EQ(port.LeaveGroup(group), StatusOk);
    EXPECT_EQ(port.LeaveGroup(group), StatusPlatformFailure) << "no longer a member";
    EXPECT_EQ(port.JoinGroup(group), StatusOk) << "joins again after leaving";
    EXPECT_EQ(port.JoinGroup(0x0A4D0001), StatusPlatformFailure) << "not a multicast address";
  });
}

TEST_F(AdapterNetns, PortMapFollowsAdaptersAsTheyChange) {
  InHost([&] {
    std::set<pTqSignaler*> attached;
    int attaches = 0, detaches = 0;
    StatusCode attachResult = 0, detachResult = 0;
    cTqPortMap::tAttach attach = [&](pTqSignaler* s) {
      ++attaches;
      if (attachResult == 0) attached.insert(s);
      return attachResult;
    };
    cTqPortMap::tAttach detach = [&](pTqSignaler* s) {
      ++detaches;
      if (detachResult == 0) attached.erase(s);
      return detachResult;
    };
    auto portOf = [&](cTqPortMap& map, const uMacAddress& mac) {
      return map.Exists(mac) ? map[mac].port : nullptr;
    };

    cTqPortMap map;
    ASSERT_EQ(map.Build(attach, true), 0u);
    EXPECT_EQ(map.Count(), 2);  // the two usable adapters
    cTqPort* p1 = portOf(map, cGigeNetns::kHv1);
    cTqPort* p2 = portOf(map, cGigeNetns::kHv2);
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(p1->id, cTqPortMap::PortId);
    EXPECT_EQ(p1->GetAdapter(), cGigeNetns::kHv1);
    EXPECT_EQ(attached, (std::set<pTqSignaler*>{p1, p2}));
    EXPECT_EQ(map[cGigeNetns::kHv1].signature, 0x5600u);
    EXPECT_EQ(map[cGigeNetns::kHv1].broadcast, uSocketAddress::Make(3956, 0xA9FEFFFF));
    EXPECT_EQ(map[cGigeNetns::kHv2].broadcast, uSocketAddress::Make(3956, 0x0A4D00FF));

    // Nothing changed: every port stays.
    map.Refresh(attach, detach, true);
    EXPECT_EQ(detaches, 0);
    EXPECT_EQ(attaches, 2);
    EXPECT_EQ(portOf(map, cGigeNetns::kHv1), p1);

    // hv1 changes its address: its port is renewed; hv2's stays.
    ASSERT_TRUE(HostIp("addr del 169.254.0.1/16 dev hv1"));
    ASSERT_TRUE(HostIp("addr add 169.254.0.9/16 dev hv1"));
    map.Refresh(attach, detach, true);
    EXPECT_EQ(detaches, 1);
    p1 = portOf(map, cGigeNetns::kHv1);
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(p1->GetLocalAddress(), 0xA9FE0009u);
    EXPECT_NE(map[cGigeNetns::kHv1].signature, 0x5600u);
    EXPECT_EQ(portOf(map, cGigeNetns::kHv2), p2);
    EXPECT_EQ(attached, (std::set<pTqSignaler*>{p1, p2}));

    // hv2 loses its address: the port goes, the entry stays.
    ASSERT_TRUE(HostIp("addr flush dev hv2"));
    map.Refresh(attach, detach, true);
    EXPECT_TRUE(map.Exists(cGigeNetns::kHv2));
    EXPECT_EQ(portOf(map, cGigeNetns::kHv2), nullptr);
    EXPECT_EQ(attached, (std::set<pTqSignaler*>{p1}));

    // hv3 gains an address: a new adapter for the map; hv2 comes back.
    ASSERT_TRUE(HostIp("addr add 192.168.77.1/24 dev hv3"));
    ASSERT_TRUE(HostIp("addr add 10.77.0.1/24 dev hv2"));
    map.Refresh(attach, detach, false);
    ASSERT_NE(portOf(map, cGigeNetns::kHv3), nullptr);
    ASSERT_NE(portOf(map, cGigeNetns::kHv2), nullptr);
    EXPECT_EQ(map.Count(), 3);
    EXPECT_EQ(attached.size(), 3u);

    // A loop that will not let go keeps the port as it is.
    detachResult = StatusNoDevice;
    ASSERT_TRUE(HostIp("addr flush dev hv3"));
    cTqPort* p3 = portOf(map, cGigeNetns::kHv3);
    map.Refresh(attach, detach, false);
    EXPECT_EQ(portOf(map, cGigeNetns::kHv3), p3);
    detachResult = 0;

    // A port the loop refuses is not kept in the map unattached.
    map.DetachPorts(detach);
    map.DestroyPorts();
    EXPECT_TRUE(attached.empty());
    EXPECT_EQ(portOf(map, cGigeNetns::kHv1), nullptr);
    attachResult = StatusSizeOutOfRange;
    EXPECT_EQ(map.Build(attach, false), 0u);  // only StatusNoResources is reported
    EXPECT_EQ(portOf(map, cGigeNetns::kHv1), nullptr);
    EXPECT_EQ(portOf(map, cGigeNetns::kHv2), nullptr);
    EXPECT_EQ(map[cGigeNetns::kHv1].signature, 0u);
  });
}

}  // namespace
