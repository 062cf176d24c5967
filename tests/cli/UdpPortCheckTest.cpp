// The recovery-port check: the /proc/net/udp table read for a port's
// sockets, a port held without sharing refused, and its holder named.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "cli/CUdpPortCheck.h"

namespace {

TEST(UdpPortCheckTest, SocketsOnAPortFromTheTable) {
  // A /proc/net/udp table: after the header line, the local port is the hex after the colon in the
  // second column (0F74 is 3956), and the inode is the tenth column.
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode ref pointer drops\n"
      "  134: 00000000:0F74 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        "
      "0 41001 2 0000000000000000 0\n"
      "  135: 0100FEA9:0F74 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        "
      "0 41002 2 0000000000000000 0\n"
      "  136: 00000000:0F75 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        "
      "0 41003 2 0000000000000000 0\n"
      "  137: 00000000000000000000000000000000:0F74 00000000000000000000000000000000:0000 07 "
      "00000000:00000000 00:00000000 00000000     0        0 41004 2 0000000000000000 0\n"
      "  garbage\n";
  // Both IPv4 rows on 0F74 and the 32-digit address row count. The 0F75 row, the header and the
  // garbage line do not, and the inodes keep the table's order.
  const std::vector<unsigned long> expected = {41001, 41002, 41004};
  EXPECT_EQ(CUdpPortCheck::InodesOnPort(table, 3956), expected);
  // No row holds port 53, so the result is empty rather than an error.
  EXPECT_TRUE(CUdpPortCheck::InodesOnPort(table, 53).empty());
}

// A port bound without SO_REUSEADDR cannot be shared: the check fails and
// finds this test process as the holder.
TEST(UdpPortCheckTest, HeldPortAndItsHolder) {
  // Binding to port zero lets the kernel choose a free port, and getsockname then reads back which
  // one it was.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  socklen_t length = sizeof local;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length), 0);
  const uint16_t port = ntohs(local.sin_port);

  // TryBind reports the errno of its own bind attempt, which is EADDRINUSE while this socket holds
  // the port.
  EXPECT_EQ(CUdpPortCheck::TryBind(port), EADDRINUSE);
  const auto holders = CUdpPortCheck::Holders(port);
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].pid, getpid());
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  // The holder's name is the process's comm, so it is compared with what /proc/self/comm holds for
  // this process.
  EXPECT_EQ(holders[0].name, name);
  EXPECT_EQ(CUdpPortCheck::HoldersText(holders),
            "PID " + std::to_string(getpid()) + " (" + name + ")");
  close(fd);
  // After close the same port binds and has no holders, so both results depend on the live socket.
  EXPECT_EQ(CUdpPortCheck::TryBind(port), 0) << "free again";
  EXPECT_TRUE(CUdpPortCheck::Holders(port).empty());
}

}  // namespace
