// tarnwick-cli against simulated devices: list, info, ip get / ip set,
// force-ip, and the exit codes of the device commands.
#include "cli/CliTestKit.h"
#include "tests/support/CamSim.h"

namespace clitest {
namespace {

// Two running cameras and one whose part the catalogue does not serve.
class CliDeviceTest : public testing::Test {
 protected:
  // The simulator is built on *net, so the network must exist first.
  void Start(int devices, const std::vector<std::string>& simArguments) {
    net = std::make_unique<CamNet>(devices);
    sim = std::make_unique<CamSim>(*net, simArguments);
  }
  void StartThree() {
    // The process id in the path keeps test processes that run at the same time from sharing one
    // devices file.
    const std::string file =
        WriteFile("/tmp/tarnwick-cli-devices-" + std::to_string(getpid()) + ".json",
                  R"({"devices": [{}, {}, {"part": "02-9999A"}]})");
    Start(3, {"--devices", file, "--skip-boot"});
    std::remove(file.c_str());  // read at start-up
  }
  void TearDown() override {
    // sim is reset before net because it was constructed from *net, so the network outlives it.
    sim.reset();
    net.reset();
  }
  std::unique_ptr<CamNet> net;
  std::unique_ptr<CamSim> sim;
};

TEST_F(CliDeviceTest, ListShowsEveryDeviceWithItsFirmware) {
  CLI_NEEDS_NETWORK();
  StartThree();
  const std::string log = sim->Directory() + "/application.log";
  const tCliRun run = RunCli(net.get(), {"list", "--json", "--log", log});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json document = Document(run.out);
  EXPECT_EQ(document["command"], "list");
  ASSERT_EQ(document["devices"].size(), 3u) << run.out;
  // A device the catalogue serves reports this status, with the bundle's firmware version.
  const std::string ready = "Ready to load firmware " + Bundle2152A().FirmwareVersionText() + ".";
  for (int i = 0; i < 3; ++i) {
    const json& device = document["devices"][i];
    const json state = sim->State(i);
    // Device i in the list has unique id i + 1 and the address CamNet gives for index i, so the
    // list keeps the simulator's order.
    EXPECT_EQ(device["uniqueId"], i + 1);
    EXPECT_EQ(device["serial"], state["serial"]);
    EXPECT_EQ(device["mac"], state["mac"]);
    EXPECT_EQ(device["address"], CamNet::CameraAddress(i));
    EXPECT_EQ(device["subnetMask"], "255.255.0.0");
    EXPECT_EQ(device["adapter"], CamNet::kHostInterface);
    EXPECT_EQ(device["mode"], "camera");
    EXPECT_EQ(device["firmwareCurrent"], state["deviceVersion"]);
    // The first two devices have part 02-2152A, which the catalogue serves; the third has 02-9999A
    // and gets no firmwareAvailable.
    if (i < 2) {
      EXPECT_EQ(device["status"], ready);
      EXPECT_EQ(device["firmwareAvailable"], Bundle2152A().FirmwareVersionText());
      EXPECT_EQ(device["part"], "02-2152A");
    } else {
      EXPECT_EQ(device["status"], "No firmware for this camera.");
      EXPECT_TRUE(device["firmwareAvailable"].is_null());
      EXPECT_EQ(device["part"], "02-9999A");
    }
  }
  // The application log carries the camera page's lines.
  const std::string logText = ReadFile(log);
  EXPECT_NE(logText.find("Camera list page activated."), std::string::npos);
  // The log lines are matched with their exact indentation and line breaks.
  EXPECT_NE(logText.find("  New camera found:\n    uniqueId:             3\n"), std::string::npos)
      << logText;
  EXPECT_NE(logText.find("    <no valid firmware file found>"), std::string::npos);

  // The same as a table for people.
  const tCliRun text = RunCli(net.get(), {"list", "--wait", "2"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // The text table prints the unique id as six hex digits, followed by serial, MAC, address and
  // mode; this row is the device at index 1.
  EXPECT_NE(text.out.find("0x000002   02-2152A-00043  02:54:51:00:00:02  169.254.1.2  camera"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("No firmware for this camera."), std::string::npos);
}

// info on a running camera and, caught with --recovery, on a boot loader.
TEST_F(CliDeviceTest, InfoOfACameraAndOfABootLoader) {
  CLI_NEEDS_NETWORK();
  // One camera starts running and the other starts in its boot loader, with no answer until it is
  // power-cycled.
  Start(2, {"--cameras", "1", "--recovery", "1"});
  ASSERT_TRUE(sim->WaitForMode("cam1", "running", 10s));
  const tCliRun camera = RunCli(net.get(), {"info", "02:54:51:00:00:01", "--json", "--wait", "10"});
  ASSERT_EQ(camera.exitCode, 0) << camera.err;
  json document = Document(camera.out);
  EXPECT_EQ(document["device"]["uniqueId"], 1);
  EXPECT_EQ(document["config"]["basePart"], "02-2152A");
  // The serial numbers 42 and 43 match the serials 02-2152A-00042 and 02-2152A-00043 that appear
  // elsewhere in these tests.
  EXPECT_EQ(document["config"]["serialNumber"], 42);
  EXPECT_EQ(document["config"]["words"].size(), 64u);
  EXPECT_TRUE(document["loaderInfo"].is_null()) << "a running camera is not opened as a loader";

  ASSERT_TRUE(sim->WaitForMode("cam2", "loader-silent", 10s));
  // The CLI runs in the background because it waits for the power cycle, which the test can only
  // send while the CLI is running.
  CliProcess loader(net.get(), {"info", "--recovery", "0x000002", "--json", "--wait", "30"});
  // The power cycle is sent only after this prompt is printed, so the CLI is already watching when
  // cam2 restarts into its boot loader.
  ASSERT_TRUE(loader.WaitForError("Recovery mode is on. Turn cameras off, then on again.", 20s))
      << loader.Errors();
  ASSERT_TRUE(sim->Control({{"cmd", "power-cycle"}, {"device", "cam2"}})["ok"].get<bool>());
  ASSERT_TRUE(loader.Wait(60s));
  ASSERT_EQ(loader.ExitCode(), 0) << loader.Errors();
  document = Document(loader.Output());
  EXPECT_EQ(document["device"]["mode"], "bootloader");
  // A boot loader reached this way reports no address.
  EXPECT_TRUE(document["device"]["address"].is_null());
  EXPECT_EQ(document["config"]["serialNumber"], 43);
  EXPECT_EQ(document["loaderInfo"]["text12"], "Tarnwick simulated boot loader");
  EXPECT_EQ(document["loaderInfo"]["text160"], sim->State("cam2")["serial"]);
}

TEST_F(CliDeviceTest, IpSettingsAndForcedAddresses) {
  CLI_NEEDS_NETWORK();
  Start(2, {"--cameras", "2", "--skip-boot"});
  tCliRun run = RunCli(net.get(), {"ip", "get", "169.254.1.2", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  json document = Document(run.out);
  EXPECT_EQ(document["device"]["uniqueId"], 2);
  EXPECT_EQ(document["ip"]["current"]["address"], "169.254.1.2");
  EXPECT_EQ(document["ip"]["current"]["subnetMask"], "255.255.0.0");
  EXPECT_EQ(document["ip"]["supportedModes"], json({"persistent", "dhcp", "link-local"}));

  // A plain decimal "2" names the device by unique id, with a gateway as the optional fourth
  // argument.
  run =
      RunCli(net.get(), {"ip", "set", "2", "169.254.1.22", "255.255.0.0", "169.254.0.1", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  document = Document(run.out);
  EXPECT_EQ(document["ip"]["configMode"], json({"persistent"}));
  EXPECT_EQ(document["ip"]["persistent"]["address"], "169.254.1.22");
  EXPECT_EQ(document["ip"]["persistent"]["gateway"], "169.254.0.1");
  EXPECT_EQ(sim->State("cam2")["address"], "169.254.1.22") << "a persistent setting acts at once";

  // The library's rule, checked before anything is sent.
  run = RunCli(net.get(), {"ip", "set", "1", "192.168.0.255", "255.255.0.0"});
  // An address the library rule refuses ends with exit code 2, the same as a usage error, and cam1
  // keeps its old address.
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("third number must be 1 to 254"), std::string::npos) << run.err;
  EXPECT_EQ(sim->State("cam1")["address"], "169.254.1.1");

  // force-ip names its device by MAC and reports whether the device confirmed the new address.
  run =
      RunCli(net.get(), {"force-ip", "02:54:51:00:00:01", "169.254.1.31", "255.255.0.0", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  document = Document(run.out);
  EXPECT_EQ(document["confirmed"], true);
  EXPECT_EQ(document["device"]["uniqueId"], 1);
  EXPECT_EQ(sim->State("cam1")["address"], "169.254.1.31");
}

// Exit codes of the device commands against one world.
TEST_F(CliDeviceTest, ExitCodes) {
  CLI_NEEDS_NETWORK();
  StartThree();
  struct tCase {
    std::vector<std::string> arguments;
    int exitCode;
    const char* says;  // on standard error
  };
  const tCase cases[] = {
      {{"list", "--wait", "2"}, 0, ""},
      {{"info", "2"}, 0, ""},
      {{"update", "--dry-run", "02-2152A-00042"}, 0, ""},
      {{"update", "--dry-run", "0x000042", "--wait", "2"},
       3,
       "No device matches unique id 0x000042"},
      {{"update", "--dry-run", "1", "0x000042", "--wait", "2"}, 3, "No device matches"},
      {{"update", "3"},
       1,
       "No firmware for this camera.  The catalogue holds none for part 02-9999A"},
      {{"update", "--dry-run", "--all"}, 0, ""},
      {{"info", "169.254.1.99", "--wait", "2"}, 3, "No device matches address 169.254.1.99"},
      {{"ip", "get", "02-2152A-00099", "--wait", "2"}, 3, "No device matches serial"},
      {{"force-ip", "02:54:51:00:00:77", "169.254.1.77", "255.255.0.0", "--wait", "2"},
       3,
       "no device with that MAC answered"},
  };
  for (const tCase& c : cases) {
    const tCliRun run = RunCli(net.get(), c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << testing::PrintToString(c.arguments) << "\n" << run.err;
    // An empty expected text always matches, because find of an empty string returns 0.
    EXPECT_NE(run.err.find(c.says), std::string::npos)
        << testing::PrintToString(c.arguments) << " said: " << run.err;
  }
  // --all passes over the device without firmware: shown, not a failure.
  const tCliRun all = RunCli(net.get(), {"update", "--dry-run", "--all", "--json", "--wait", "2"});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  const json document = Document(all.out);
  ASSERT_EQ(document["devices"].size(), 3u);
  EXPECT_EQ(document["devices"][0]["result"], "dryRun");
  EXPECT_EQ(document["devices"][2]["result"], "noFirmware");
}

}  // namespace
}  // namespace clitest
