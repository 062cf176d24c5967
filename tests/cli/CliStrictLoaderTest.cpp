// tarnwick-cli update (the shared upload sequence) against a boot loader that takes a
// retransmitted chunk for a new one: one chunk acknowledge is lost, the library sends the
// chunk again, and such a loader writes it twice, shifting the rest of the image. The
// result must be the verify failure, never success; an ordinary loader recognises the
// retransmission and the same lost acknowledge costs nothing.
#include "cli/CliTestKit.h"
#include "tests/support/CamSim.h"

namespace clitest {
namespace {

struct uRepeatCase {
  const char* name;
  bool repeatChunks;
  int exitCode;
  const char* result;
  const char* resultText;
};

void PrintTo(const uRepeatCase& c, std::ostream* os) {
  *os << c.name;
}

class CliStrictLoader : public testing::TestWithParam<uRepeatCase> {};

INSTANTIATE_TEST_SUITE_P(
    Loaders, CliStrictLoader,
    testing::Values(uRepeatCase{"RecognisesRetransmissions", false, 0, "success",
                                "Success.  New firmware is loaded."},
                    uRepeatCase{"RepeatsChunks", true, 1, "verifyFailed",
                                "Failure during verify.  The camera's firmware is likely "
                                "corrupt."}),
    [](const testing::TestParamInfo<uRepeatCase>& i) { return i.param.name; });

TEST_P(CliStrictLoader, LostChunkAcknowledgeEndsInTheVerifyFailureOnARepeatingLoader) {
  CLI_NEEDS_NETWORK();
  const uRepeatCase c = GetParam();
  // The fifth written chunk (inside the Uc image) loses its acknowledge.
  const std::string devices = WriteFile(
      testing::TempDir() + "cli-strict-" + c.name + ".json",
      json::array({{{"repeatChunks", c.repeatChunks}, {"faults", {{"dropChunkAck", 5}}}}}).dump());
  CamNet net(1);
  CamSim sim(net, {"--devices", devices, "--skip-boot"});
  const tCliRun run = RunCli(&net, {"update", "1", "--json"}, 180s);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
  const json document = Document(run.out);
  ASSERT_EQ(document["devices"].size(), 1u) << run.out;
  EXPECT_EQ(document["devices"][0]["result"], c.result);
  EXPECT_EQ(document["devices"][0]["resultText"], c.resultText);
  EXPECT_NE(run.err.find(std::string("0x000001 (02-2152A-00042): ") + c.resultText),
            std::string::npos)
      << run.err;

  const CFirmwareBundle& bundle = Bundle2152A();
  const json state = sim.State("cam1");
  EXPECT_EQ(state["counters"]["chunkAcksLost"], 1) << "the acknowledge was lost";
  if (c.repeatChunks) {
    EXPECT_EQ(state["flash"]["uc"]["ended"], bundle.UcImageSize() + 350)
        << "the repeated chunk was written twice";
    EXPECT_EQ(run.err.find("Success."), std::string::npos) << run.err;
  } else {
    EXPECT_EQ(state["flash"]["uc"]["ended"], bundle.UcImageSize());
    EXPECT_EQ(state["flash"]["uc"]["crc32"], Crc32Text(bundle.UcImage(), bundle.UcImageSize()));
  }
}

}  // namespace
}  // namespace clitest

namespace clitest {
namespace {

// Devices strict in every way at once: request id 0 dropped, one register per
// command, flags above the packet size, a loader that drops a silent host, one
// boot announcement per power-on. A running camera and one caught in recovery
// mode are both loaded, and neither ever hears request id 0.
TEST(CliStrictDevices, UpdateAndRecoveryWorkOnDevicesStrictInEveryWay) {
  CLI_NEEDS_NETWORK();
  const json strict = {{"strictRequestId", true},
                       {"maxRegistersPerRead", 1},
                       {"packetSizeFlags", 0xC000},
                       {"loaderIdleMs", 1500},
                       {"announceRepeatMs", 0}};
  json broken = strict;
  broken["firmware"] = {{"valid", false}};
  const std::string devices =
      WriteFile(testing::TempDir() + "cli-strict-devices.json", json::array({strict, broken}).dump());
  CamNet net(2);
  CamSim sim(net, {"--devices", devices, "--skip-boot"});
  CliProcess cli(&net, {"update", "--recovery", "1", "2", "--json", "--wait", "60"});
  ASSERT_TRUE(cli.WaitForError("Recovery mode is on. Turn cameras off, then on again.\n", 20s))
      << cli.Errors();
  ASSERT_TRUE(sim.Control({{"cmd", "power-cycle"}, {"device", "cam2"}})["ok"].get<bool>());
  ASSERT_TRUE(cli.Wait(180s)) << cli.Errors();
  EXPECT_EQ(cli.ExitCode(), 0) << cli.Errors();
  const json document = Document(cli.Output());
  ASSERT_EQ(document["devices"].size(), 2u) << cli.Output();
  for (const json& result : document["devices"])
    EXPECT_EQ(result["result"], "success") << result.dump();
  const CFirmwareBundle& bundle = Bundle2152A();
  for (const char* name : {"cam1", "cam2"}) {
    const json state = sim.State(name);
    EXPECT_EQ(state["counters"]["zeroRequestIds"], 0) << name;
    EXPECT_EQ(state["flash"]["uc"]["crc32"], Crc32Text(bundle.UcImage(), bundle.UcImageSize()))
        << name;
    EXPECT_EQ(state["flash"]["fpga"]["crc32"],
              Crc32Text(bundle.FpgaImage(), bundle.FpgaImageSize()))
        << name;
  }
}

}  // namespace
}  // namespace clitest
