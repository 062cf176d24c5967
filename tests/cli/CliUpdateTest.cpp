// tarnwick-cli update against simulated cameras: parallel loads checked in
// the devices' flash, a rejected verify, Ctrl-C during a transfer, a dry
// run that writes nothing, and a device caught in recovery mode.
#include <signal.h>

#include "cli/CliTestKit.h"
#include "tests/support/CamSim.h"

namespace clitest {
namespace {

using Clock = std::chrono::steady_clock;

// What a load leaves in a device's flash: the bundle's images, and the
// device running the bundle's firmware.
void ExpectLoaded(CamSim& sim, const std::string& device) {
  // A load counts as complete when the written length ("ended") and the CRC text of both images
  // equal the 02-2152A bundle's, and the flash records the bundle's firmware version.
  const CFirmwareBundle& bundle = Bundle2152A();
  const json state = sim.State(device);
  const json& flash = state["flash"];
  EXPECT_EQ(flash["uc"]["ended"], bundle.UcImageSize()) << device;
  EXPECT_EQ(flash["uc"]["crc32"], Crc32Text(bundle.UcImage(), bundle.UcImageSize())) << device;
  EXPECT_EQ(flash["fpga"]["ended"], bundle.FpgaImageSize()) << device;
  EXPECT_EQ(flash["fpga"]["crc32"], Crc32Text(bundle.FpgaImage(), bundle.FpgaImageSize()))
      << device;
  EXPECT_EQ(state["flashFirmware"], bundle.FirmwareVersionText()) << device;
}

TEST(CliUpdateTest, EightCamerasFourAtATime) {
  CLI_NEEDS_NETWORK();
  CamNet net(8);
  CamSim sim(net, {"--cameras", "8", "--skip-boot"});
  // The start time only feeds the printed duration; nothing is asserted on it.
  const auto start = Clock::now();
  const tCliRun run =
      RunCli(&net, {"update", "--all", "--parallel", "4", "--json", "--wait", "4"}, 240s);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json document = Document(run.out);
  ASSERT_EQ(document["devices"].size(), 8u) << run.out;
  std::vector<std::pair<double, double>> spans;
  for (const json& result : document["devices"]) {
    // Simulator devices are named "cam" plus the decimal unique id, so id 3 maps to cam3.
    const int id = result["device"]["uniqueId"];
    const std::string name = "cam" + std::to_string(id);
    EXPECT_EQ(result["result"], "success") << name;
    EXPECT_EQ(result["resultText"], "Success.  New firmware is loaded.");
    // The simulated cameras start on 1.42.19000, so each successful load changes the version.
    EXPECT_EQ(result["versionBefore"], "1.42.19000") << name;
    EXPECT_EQ(result["versionAfter"], Bundle2152A().FirmwareVersionText()) << name;
    EXPECT_EQ(result["firmware"], Bundle2152A().FirmwareVersionText());
    ExpectLoaded(sim, name);
    // The device's own reported version must equal the versionAfter the program read back.
    EXPECT_EQ(sim.State(name)["deviceVersion"], result["versionAfter"]) << "the version read back";
    // The startedAt and finishedAt pairs feed the concurrency check below.
    spans.emplace_back(result["startedAt"].get<double>(), result["finishedAt"].get<double>());
  }
  // At every load's start, how many loads run: never more than four, and
  // four at some moment.
  size_t most = 0;
  // Counts, for each load's start, the loads whose half-open span [begin, end) contains it, itself
  // included. A load ending at 10 does not count for one starting at 10. The peak always falls at
  // some start, so the maximum over starts is the peak concurrency.
  for (const auto& [begin, end] : spans) {
    size_t running = 0;
    for (const auto& [otherBegin, otherEnd] : spans)
      running += otherBegin <= begin && begin < otherEnd;
    most = std::max(most, running);
  }
  // Equality with four shows both that the limit holds and that it is reached.
  EXPECT_EQ(most, 4u);
  // The stage lines went to standard error, as --json keeps standard output for JSON.
  EXPECT_NE(run.err.find("0x000008 (02-2152A-00049): Verifying..."), std::string::npos) << run.err;
  // Printed for information only, on the test's standard output.
  std::printf("8 cameras loaded in %.1f s\n",
              std::chrono::duration<double>(Clock::now() - start).count());
}

// Only cam1 gets the fault, so the test can show that one camera's failure leaves the other's load
// intact.
TEST(CliUpdateTest, RejectedVerifyFailsTheCamera) {
  CLI_NEEDS_NETWORK();
  CamNet net(2);
  CamSim sim(net, {"--cameras", "2", "--skip-boot"});
  // LoaderActionVerifyUcChunk (41): the first Uc verify chunk is refused with
  // GvcpStatus::INVALID_PARAMETER.
  ASSERT_TRUE(sim.Control({{"cmd", "faults"},
                           {"device", "cam1"},
                           {"rejectLoaderCode", 41},
                           {"rejectStatus", 0x8002}})["ok"]
                  .get<bool>());
  // Without --json the result lines go to standard output, and one failed camera makes the exit
  // code 1.
  const tCliRun run = RunCli(&net, {"update", "1", "2"});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("0x000001 (02-2152A-00042): Failure during verify.  The camera's "
                         "firmware is likely corrupt."),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("0x000002 (02-2152A-00043): Success.  New firmware is loaded."),
            std::string::npos)
      << "the other camera is loaded all the same:\n"
      << run.out;
  ExpectLoaded(sim, "cam2");
}

TEST(CliUpdateTest, CtrlCAbortsTheTransferAndStartsNothingElse) {
  CLI_NEEDS_NETWORK();
  CamNet net(2);
  CamSim sim(net, {"--cameras", "2", "--skip-boot"});
  // Slow answers keep the transfer going for many seconds.
  ASSERT_TRUE(sim.Control({{"cmd", "faults"}, {"device", "*"}, {"delayMs", 5}})["ok"].get<bool>());
  // cam2's flash is captured before the run so that the end can show it was never written.
  const json before = sim.State("cam2")["flash"];
  CliProcess cli(&net, {"update", "1", "2", "--json"});
  // Waiting for cam1's Loading line makes the signal land during its transfer, while cam2 has not
  // started.
  ASSERT_TRUE(cli.WaitForError("0x000001 (02-2152A-00042): Loading...", 60s)) << cli.Errors();
  const auto interrupted = Clock::now();
  cli.Signal(SIGINT);
  ASSERT_TRUE(cli.Wait(20s)) << "no prompt exit after Ctrl-C:\n" << cli.Errors();
  // The program must exit within ten seconds of the signal, well inside the 20 s wait.
  EXPECT_LT(Clock::now() - interrupted, 10s);
  EXPECT_EQ(cli.ExitCode(), 1);
  const json document = Document(cli.Output());
  ASSERT_EQ(document["devices"].size(), 2u) << cli.Output();
  // The document lists cam1, which was interrupted, first and cam2, which was never started,
  // second.
  EXPECT_EQ(document["devices"][0]["result"], "aborted");
  EXPECT_EQ(document["devices"][0]["resultText"],
            "Aborted by user.  The camera's firmware is likely corrupt.");
  EXPECT_EQ(document["devices"][1]["result"], "notStarted");
  EXPECT_NE(cli.Errors().find("Aborted by user.  The camera's firmware is likely corrupt."),
            std::string::npos);
  // The loader was closed; the second camera was never touched.
  const json counters = sim.State("cam1")["counters"]["loaderCodes"];
  // The simulator's loader-code counters show that cam1's loader was closed after the abort and
  // that cam2's was never opened.
  EXPECT_TRUE(counters.contains("LoaderActionClose")) << counters.dump();
  EXPECT_FALSE(sim.State("cam2")["counters"]["loaderCodes"].contains("LoaderActionOpen"));
  EXPECT_EQ(sim.State("cam2")["flash"], before);
}

TEST(CliUpdateTest, DryRunWritesNothing) {
  CLI_NEEDS_NETWORK();
  CamNet net(2);
  CamSim sim(net, {"--cameras", "2", "--skip-boot"});
  // The whole flash state of each camera is captured before the run and compared whole afterwards.
  const json before[] = {sim.State("cam1")["flash"], sim.State("cam2")["flash"]};
  const tCliRun run = RunCli(&net, {"update", "--all", "--dry-run", "--json", "--wait", "3"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json document = Document(run.out);
  ASSERT_EQ(document["devices"].size(), 2u);
  for (const json& result : document["devices"]) {
    EXPECT_EQ(result["result"], "dryRun");
    // 1.54.19654 is the demo bundle's firmware version, the same one the contents table lists for
    // 02-2152A.
    EXPECT_NE(result["resultText"].get<std::string>().find("Would load firmware 1.54.19654"),
              std::string::npos);
    // No version is read after a dry run, since nothing was loaded.
    EXPECT_TRUE(result["versionAfter"].is_null());
  }
  EXPECT_EQ(sim.State("cam1")["flash"], before[0]);
  EXPECT_EQ(sim.State("cam2")["flash"], before[1]);
  for (const char* device : {"cam1", "cam2"}) {
    const json codes = sim.State(device)["counters"]["loaderCodes"];
    EXPECT_FALSE(codes.contains("LoaderActionOpen")) << codes.dump();
    // Each device never had its loader opened and is still in running mode.
    EXPECT_EQ(sim.State(device)["mode"], "running");
  }
}

// A device without a starting firmware is caught in its boot loader while
// the test power-cycles it, then loaded and seen running the new firmware.
TEST(CliUpdateTest, RecoveryModeCatchesAPowerCycledDevice) {
  CLI_NEEDS_NETWORK();
  CamNet net(1);
  // --recovery 1 starts cam1 without a starting firmware; the wait below holds until the simulator
  // reports it as loader-silent.
  CamSim sim(net, {"--recovery", "1"});
  ASSERT_TRUE(sim.WaitForMode("cam1", "loader-silent", 10s));
  CliProcess cli(&net, {"update", "--recovery", "1", "--json", "--wait", "60"});
  // The power cycle comes only after the program says recovery mode is on, so the program is
  // already waiting when the device boots.
  ASSERT_TRUE(cli.WaitForError("Recovery mode is on. Turn cameras off, then on again.\n", 20s))
      << cli.Errors();
  ASSERT_TRUE(sim.Control({{"cmd", "power-cycle"}, {"device", "cam1"}})["ok"].get<bool>());
  ASSERT_TRUE(cli.Wait(120s)) << cli.Errors();
  ASSERT_EQ(cli.ExitCode(), 0) << cli.Errors();
  const json document = Document(cli.Output());
  ASSERT_EQ(document["devices"].size(), 1u);
  const json& result = document["devices"][0];
  // The device was found in boot-loader mode, so no version was read before the load.
  EXPECT_EQ(result["device"]["mode"], "bootloader");
  EXPECT_EQ(result["result"], "success");
  EXPECT_TRUE(result["versionBefore"].is_null());
  EXPECT_EQ(result["versionAfter"], Bundle2152A().FirmwareVersionText());
  ExpectLoaded(sim, "cam1");
  // After the load the device leaves its loader and runs the new firmware.
  EXPECT_TRUE(sim.WaitForMode("cam1", "running", 10s));
}

}  // namespace
}  // namespace clitest
