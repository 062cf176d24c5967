// UDP ports on every interface, exchanged over loopback: datagrams in and out,
// non-blocking receive, readiness of the descriptor, buffer limits and the
// construction failures a caller must be able to see.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "GigeTestBytes.h"
#include "TqApi/gige/TqNet.h"
#include "TqApi/gige/cTqPort.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

bool Readable(int fd, int ms = 0) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1 && (p.revents & POLLIN);
}

uSocketAddress LoopbackTo(const cTqPort& port) {
  return uSocketAddress::Make(port.GetLocalPort(), kLoopback);
}

TEST(Port, ConstructionOnEveryInterface) {
  cTqPort port(12, 0);
  ASSERT_EQ(port.status, 0u);
  EXPECT_EQ(port.id, 12);
  EXPECT_EQ(port.kind, static_cast<uint32_t>(pTqSignaler::KindPort));
  EXPECT_GE(port.GetHandle(), 0);
  EXPECT_NE(port.GetLocalPort(), 0);
  EXPECT_EQ(port.GetLocalAddress(), 0u);
  EXPECT_TRUE(port.GetAdapter().IsZero());
  EXPECT_TRUE(port.IsRouted());
}

// Every port of ours the kernel numbers is a port of its own: were two live
// ports to share a number, the answers for one would reach the other.
TEST(Port, PortsTheKernelNumbersAreNeverShared) {
  std::vector<std::unique_ptr<cTqPort>> ports;
  std::set<uint16_t> numbers;
  for (int i = 0; i < 600; ++i) {
    ports.push_back(std::make_unique<cTqPort>(i, 0));
    ASSERT_EQ(ports.back()->status, 0u) << "port " << i;
    numbers.insert(ports.back()->GetLocalPort());
  }
  EXPECT_EQ(numbers.size(), ports.size());
}

TEST(Port, SendReceiveAndSource) {
  cTqPort a(1, 0), b(2, 0);
  ASSERT_EQ(a.status, 0u);
  ASSERT_EQ(b.status, 0u);
  const tBytes out = Bytes({0x42, 0x01, 0x00, 0x80, 0x00, 0x04, 0x00, 0x01, 0, 0, 0x0A, 0});
  size_t sent = 0;
  ASSERT_EQ(a.SendTo(LoopbackTo(b), out.data(), out.size(), &sent), 0u);
  EXPECT_EQ(sent, out.size());
  ASSERT_EQ(b.Wait(2000), 0u);

  tBytes in(548);
  size_t length = 0;
  uSocketAddress from;
  ASSERT_EQ(b.ReceiveFrom(&from, in.data(), in.size(), length), 0u);
  in.resize(length);
  EXPECT_EQ(Hex(in), Hex(out));
  EXPECT_EQ(from.Address(), kLoopback);
  EXPECT_EQ(from.Port(), a.GetLocalPort());

  // The answer goes back to where the datagram came from.
  const tBytes answer = Bytes({0, 0, 0, 0x81, 0, 0, 0, 1});
  ASSERT_EQ(b.SendTo(from, answer.data(), answer.size()), 0u);
  ASSERT_EQ(a.Wait(2000), 0u);
  tBytes back(548);
  ASSERT_EQ(a.ReceiveFrom(nullptr, back.data(), back.size(), length), 0u);
  EXPECT_EQ(length, answer.size());
}

TEST(Port, ReceiveIsNonBlockingAndReadinessFollowsTheQueue) {
  cTqPort a(1, 0), b(2, 0);
  ASSERT_EQ(b.status, 0u);
  tBytes buffer(548);
  size_t length = 77;
  // Nothing waiting: an immediate failure, not a block.
  EXPECT_FALSE(Readable(b.GetHandle()));
  EXPECT_EQ(b.ReceiveFrom(nullptr, buffer.data(), buffer.size(), length), StatusNetworkFailure);
  EXPECT_EQ(length, 77u);
  EXPECT_EQ(b.Wait(30), StatusTimeout);

  const tBytes d1 = Bytes({1, 2, 3}), d2 = Bytes({4, 5, 6, 7});
  ASSERT_EQ(a.SendTo(LoopbackTo(b), d1.data(), d1.size()), 0u);
  ASSERT_EQ(a.SendTo(LoopbackTo(b), d2.data(), d2.size()), 0u);
  // Level-triggered: readable until the last datagram is taken.
  ASSERT_TRUE(Readable(b.GetHandle(), 2000));
  ASSERT_EQ(b.ReceiveFrom(nullptr, buffer.data(), buffer.size(), length), 0u);
  EXPECT_EQ(length, 3u);
  EXPECT_TRUE(Readable(b.GetHandle(), 2000));
  ASSERT_EQ(b.ReceiveFrom(nullptr, buffer.data(), buffer.size(), length), 0u);
  EXPECT_EQ(length, 4u);
  EXPECT_FALSE(Readable(b.GetHandle()));
}

TEST(Port, DatagramLargerThanTheBufferIsLost) {
  cTqPort a(1, 0), b(2, 0);
  tBytes big(600, 0x5A);
  ASSERT_EQ(a.SendTo(LoopbackTo(b), big.data(), big.size()), 0u);
  ASSERT_EQ(b.Wait(2000), 0u);
  tBytes buffer(548);
  size_t length = 0;
  EXPECT_EQ(b.ReceiveFrom(nullptr, buffer.data(), buffer.size(), length), StatusNetworkFailure);
  EXPECT_FALSE(Readable(b.GetHandle()));  // gone, not left for the next receive
}

TEST(Port, ReceiveBatchFillsBuffersInTurn) {
  cTqPort a(1, 0), b(2, 0);
  tBytes storage(3 * 64);
  cTqPort::uBatchBuffer buffers[3];
  for (int i = 0; i < 3; ++i) buffers[i] = {storage.data() + 64 * i, 64, 99};
  size_t total = 0;
  EXPECT_EQ(b.ReceiveBatch(nullptr, buffers, 3, total), StatusNetworkFailure);
  EXPECT_EQ(total, 0u);

  for (size_t n : {5, 9}) {
    tBytes d(n, static_cast<uint8_t>(n));
    ASSERT_EQ(a.SendTo(LoopbackTo(b), d.data(), d.size()), 0u);
  }
  ASSERT_EQ(b.Wait(2000), 0u);
  usleep(20000);  // let the second datagram land too
  uSocketAddress from;
  ASSERT_EQ(b.ReceiveBatch(&from, buffers, 3, total), 0u);
  EXPECT_EQ(total, 14u);
  EXPECT_EQ(buffers[0].length, 5u);
  EXPECT_EQ(buffers[1].length, 9u);
  EXPECT_EQ(buffers[2].length, 0u);
  EXPECT_EQ(storage[64], 9);
  EXPECT_EQ(from.Port(), a.GetLocalPort());
}

TEST(Port, TwoPortsMayShareALocalPort) {
  cTqPort first(1, 0);
  ASSERT_EQ(first.status, 0u);
  const uint16_t shared = first.GetLocalPort();
  cTqPort second(2, shared);
  EXPECT_EQ(second.status, 0u);
  EXPECT_EQ(second.GetLocalPort(), shared);
}

TEST(Port, PortTakenWithoutSharingFailsConstruction) {
  // Another program holding the port without address reuse: the port must
  // not pretend to be bound.
  int other = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(other, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  socklen_t len = sizeof local;
  ASSERT_EQ(getsockname(other, reinterpret_cast<sockaddr*>(&local), &len), 0);
  cTqPort port(1, ntohs(local.sin_port));
  EXPECT_EQ(port.status, StatusInUse) << "the port is someone else's, not a network failure";
  close(other);
}

TEST(Port, PortOnAnAdapterThatDoesNotExistHasNoSocket) {
  cTqPort port(1, uMacAddress::FromWords(0x0254, 0x51FEFEFE), 0);
  EXPECT_EQ(port.status, StatusNoDevice);
  EXPECT_EQ(port.GetHandle(), TqInvalidWaitHandle);
  EXPECT_FALSE(port.IsRouted());
  const tBytes d = Bytes({1});
  EXPECT_NE(port.SendTo(uSocketAddress::Make(9, kLoopback), d.data(), d.size()), 0u);
  EXPECT_EQ(port.GetLocalPort(), 0);
}

TEST(Port, BufferSizes) {
  cTqPort port(1, 0);
  EXPECT_EQ(port.SetReceiveBufferSize(64 * 1024), 0u);
  EXPECT_EQ(port.SetSendBufferSize(64 * 1024), 0u);
  // Far above what the system grants without privileges: refused, not pretended.
  EXPECT_EQ(port.SetReceiveBufferSize(1 << 30), StatusNetworkFailure);
}

TEST(Port, SendFailureIsMapped) {
  cTqPort port(1, 0);
  const tBytes d = Bytes({1, 2});
  // Port 0 is no destination.
  EXPECT_EQ(port.SendTo(uSocketAddress::Make(0, kLoopback), d.data(), d.size()),
            StatusNetworkFailure);
}

}  // namespace
