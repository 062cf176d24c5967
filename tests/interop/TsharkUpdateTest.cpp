// A full update by tarnwick-cli against tarnwick-camsim, captured by tshark on the host
// side of the virtual network: Wireshark's GVCP dissector, written by others, must find
// no malformed datagram in it.
//
// The loader's commands are vendor commands (codes the protocol leaves to the maker):
// the dissector frames them as GVCP commands ("Unknown Command") and checks their header,
// but it does not take acknowledges with a vendor code for GVCP at all and shows them as
// plain UDP data. Those the test checks itself against the GVCP acknowledge header (status,
// code, length, id), so that no datagram of the update goes unjudged.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "interop/GvcpCapture.h"
#include "interop/InteropKit.h"
#include "tests/support/CamSim.h"

#ifndef TARNWICK_CLI_PROGRAM
#error "TARNWICK_CLI_PROGRAM must name the tarnwick-cli program"
#endif

namespace interop {
namespace {

constexpr int kGvcpPort = 3956;

TEST(TsharkUpdateTest, FullUpdateHasNoMalformedGvcpDatagram) {
  INTEROP_NEEDS("tshark");
  const std::string dir = MakeDirectory();
  CamNet net(2);
  CamSim sim(net, {"--cameras", "2", "--skip-boot"});
  GvcpCapture capture(net, dir + "/update.pcapng");

  const tToolRun run = RunTool(net.HostNamespace(), {TARNWICK_CLI_PROGRAM, "update", "--all"}, 300s);
  const GvcpCapture::tFindings found = capture.Stop();
  // The capture is judged even when the update failed: a malformed answer may be why.
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("0x000001 (02-2152A-00042): Success.  New firmware is loaded."),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("0x000002 (02-2152A-00043): Success.  New firmware is loaded."),
            std::string::npos)
      << run.out;

  std::printf("tshark: %d datagrams, %d GVCP (%d commands, %d vendor commands, %d "
              "acknowledges), %d warnings; capture in %s\n",
              found.frames, found.gvcp, found.gvcpCommands, found.vendorCommands, found.gvcpAcks,
              found.warnings, capture.File().c_str());
  for (const auto& [name, count] : found.names) std::printf("  %5d %s\n", count, name.c_str());

  std::string faults;
  for (const std::string& f : found.faults) faults += f + "\n";
  EXPECT_TRUE(found.faults.empty()) << "tshark finds these malformed:\n" << faults;

  // The dissector did read the update: the standard discovery and register traffic, and
  // the loader's commands framed as GVCP commands.
  EXPECT_GT(found.gvcp, 0);
  for (const char* name : {"DISCOVERY_CMD", "DISCOVERY_ACK", "READREG_CMD", "READREG_ACK"})
    EXPECT_GT(found.names.count(name) ? found.names.at(name) : 0, 0) << name;
  EXPECT_GT(found.vendorCommands, 1000) << "the loader's commands (chunks and verifies)";

  // What the dissector left as data: acknowledges from the devices with a vendor code,
  // each with a consistent GVCP acknowledge header.
  std::map<unsigned, int> vendorAcks;
  for (const std::string& line : found.undecoded) {
    std::istringstream fields(line);
    int source = 0, destination = 0;
    std::string payload;
    fields >> source >> destination >> payload;
    ASSERT_EQ(source, kGvcpPort) << "a datagram to a device tshark cannot read: " << line;
    ASSERT_GE(payload.size(), 16u) << line;
    const unsigned code = unsigned(std::strtoul(payload.substr(4, 4).c_str(), nullptr, 16));
    const unsigned length = unsigned(std::strtoul(payload.substr(8, 4).c_str(), nullptr, 16));
    const unsigned id = unsigned(std::strtoul(payload.substr(12, 4).c_str(), nullptr, 16));
    EXPECT_GE(code, 0x8000u) << "a standard acknowledge the dissector should know: " << line;
    EXPECT_EQ(length, payload.size() / 2 - 8) << "length field: " << line;
    EXPECT_NE(id, 0u) << "acknowledge id 0: " << line;
    ++vendorAcks[code];
  }
  for (const auto& [code, count] : vendorAcks)
    std::printf("  %5d vendor acknowledges 0x%04X (not taken for GVCP by the dissector)\n", count,
                code);
  EXPECT_EQ(found.gvcp + int(found.undecoded.size()), found.frames);
  // A failed test keeps its capture for a look with Wireshark.
  if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace interop
