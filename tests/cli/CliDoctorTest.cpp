// tarnwick-cli doctor in the host side of a virtual camera network: a
// healthy network, then the problems it must name with their remedies.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cli/CliTestKit.h"
#include "tests/support/CamSim.h"

namespace clitest {
namespace {

const json& Check(const json& document, const std::string& name) {
  // Checks are searched in order, and the first with the name is returned.
  for (const json& check : document["checks"])
    if (check["name"] == name) return check;
  // The static null value keeps the returned reference valid after return, and ADD_FAILURE records
  // the missing check without stopping the test.
  static const json none;
  ADD_FAILURE() << "no check " << name << " in " << document.dump(2);
  return none;
}

TEST(CliDoctorTest, HealthyNetwork) {
  CLI_NEEDS_NETWORK();
  CamNet net(1);
  CamSim sim(net, {"--cameras", "1", "--skip-boot"});
  const tCliRun run = RunCli(&net, {"doctor", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const json document = Document(run.out);
  // Only the host adapter is listed, even though the host side also has a loopback.
  ASSERT_EQ(document["adapters"].size(), 1u) << "loopback is left out";
  const json& adapter = document["adapters"][0];
  EXPECT_EQ(adapter["name"], CamNet::kHostInterface);
  EXPECT_EQ(adapter["mac"], "02:7e:00:00:00:01");
  EXPECT_EQ(adapter["address"], CamNet::kHostAddress);
  EXPECT_EQ(adapter["subnetMask"], "255.255.0.0");
  EXPECT_EQ(adapter["up"], true);

  std::vector<std::string> names;
  for (const json& check : document["checks"]) names.push_back(check["name"]);
  // The check names and their order are fixed, so both the JSON and the text report list them in
  // this sequence.
  EXPECT_EQ(names, (std::vector<std::string>{"adapters", "rpFilter", "firewall", "recoveryPort",
                                             "discovery", "subnets"}));
  for (const char* name : {"adapters", "rpFilter", "recoveryPort", "discovery", "subnets"})
    EXPECT_EQ(Check(document, name)["result"], "ok") << name;
  // The firewall check reads what it may; unreadable rules are no problem.
  EXPECT_NE(Check(document, "firewall")["result"], "problem");
  // The discovery text names each device that answered by its unique id in six-digit hex.
  EXPECT_NE(Check(document, "discovery")["text"].get<std::string>().find("0x000001"),
            std::string::npos);
  ASSERT_EQ(document["devices"].size(), 1u);

  const tCliRun text = RunCli(&net, {"doctor", "--wait", "2"});
  EXPECT_EQ(text.exitCode, 0);
  // In the text report, each check line starts with a padded result tag.
  EXPECT_NE(text.out.find("[  OK   ] Discovery: 1 device answered"), std::string::npos) << text.out;
}

// A device outside the adapter's subnet, the recovery port held by another
// program, and strict reverse-path filtering: each named, each with a remedy.
TEST(CliDoctorTest, ProblemsAndRemedies) {
  CLI_NEEDS_NETWORK();
  CamNet net(2);
  ASSERT_EQ(CamNet::Script({"addr", net.Name(), "10.1.2.3"}, nullptr), 0);
  const std::string devices =
      WriteFile("/tmp/tarnwick-cli-doctor-" + std::to_string(getpid()) + ".json",
                R"([{"ip": "10.1.2.3", "mask": "255.255.0.0"}, {}])");
  CamSim sim(net, {"--devices", devices, "--skip-boot"});
  std::remove(devices.c_str());  // read at start-up

  // This test process holds UDP 3956 in the host side, without sharing it.
  int held = -1;
  // The socket is opened in the host side, where the CLI runs. It is bound to port 3956 on every
  // local address and sets no reuse option, so no other socket can bind that port there.
  net.RunInHost([&] {
    held = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(3956);
    // An ASSERT inside the lambda ends only the lambda, not the test, so the socket result is
    // checked again after it returns.
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  });
  ASSERT_GE(held, 0);

  tCliRun run = RunCli(&net, {"doctor", "--json", "--wait", "4"});
  // doctor exits with 1 when any check finds a problem.
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  json document = Document(run.out);
  const json& port = Check(document, "recoveryPort");
  EXPECT_EQ(port["result"], "problem");
  // The check names the process that holds the port by its PID, which here is the test process
  // itself.
  EXPECT_NE(port["text"].get<std::string>().find("PID " + std::to_string(getpid())),
            std::string::npos)
      << port.dump();
  EXPECT_FALSE(port["remedy"].is_null());
  const json& subnets = Check(document, "subnets");
  EXPECT_EQ(subnets["result"], "problem");
  EXPECT_NE(subnets["text"].get<std::string>().find("at 10.1.2.3 is reached through tqhost"),
            std::string::npos)
      << subnets.dump();
  EXPECT_NE(subnets["remedy"].get<std::string>().find("tarnwick-cli force-ip"), std::string::npos);
  EXPECT_EQ(Check(document, "discovery")["result"], "ok");
  ASSERT_EQ(document["devices"].size(), 2u);
  // The device outside the subnet still answers discovery, but it is listed as unreachable with
  // its address.
  EXPECT_EQ(document["devices"][0]["mode"], "unreachable");
  EXPECT_EQ(document["devices"][0]["address"], "10.1.2.3");
  EXPECT_EQ(document["devices"][1]["mode"], "camera");

  // Recovery mode refuses to start without the port, and names who holds it.
  run = RunCli(&net, {"update", "--recovery", "--all", "--wait", "1"});
  // With the port taken, recovery mode refuses to start and exits with 1, before it prints its
  // power-cycle prompt.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Recovery mode needs UDP port 3956"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("PID " + std::to_string(getpid())), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("Recovery mode is on."), std::string::npos);
  // Closing the socket frees the port, so the later recoveryPort check is ok again.
  close(held);

  // Writing 1 to rp_filter for all interfaces turns on strict reverse-path filtering in the host
  // side.
  ASSERT_EQ(CamNet::Script({"exec", net.Name(), "host", "sh", "-c",
                            "echo 1 > /proc/sys/net/ipv4/conf/all/rp_filter"},
                           nullptr),
            0);
  run = RunCli(&net, {"doctor", "--json", "--wait", "1"});
  EXPECT_EQ(run.exitCode, 1);
  document = Document(run.out);
  const json& filter = Check(document, "rpFilter");
  EXPECT_EQ(filter["result"], "problem") << filter.dump();
  // The remedy turns the filter off for the host interface alone.
  EXPECT_NE(filter["remedy"].get<std::string>().find("net.ipv4.conf.tqhost.rp_filter=0"),
            std::string::npos);
  EXPECT_EQ(document["adapters"][0]["rpFilter"], 1);
  EXPECT_EQ(Check(document, "recoveryPort")["result"], "ok") << "the port is free again";
}

// A firewall in the host side that drops the cameras' answers: found in the
// rules, and its remedy lets discovery work again. Needs the nft tool.
TEST(CliDoctorTest, FirewallThatDropsTheAnswers) {
  CLI_NEEDS_NETWORK();
  // The nft tool is looked for at both usual paths; if neither can run, the test is skipped and
  // not failed.
  if (access("/usr/sbin/nft", X_OK) != 0 && access("/sbin/nft", X_OK) != 0)
    GTEST_SKIP() << "the nft tool (Debian package nftables) is not installed";
  CamNet net(1);
  CamSim sim(net, {"--cameras", "1", "--skip-boot"});
  // The input chain drops everything by default and accepts only packets tracked as established or
  // related, which does not let the cameras' answers through.
  const std::string rules = WriteFile(sim.Directory() + "/rules.nft",
                                      "table inet filter {\n"
                                      "  chain input {\n"
                                      "    type filter hook input priority filter; policy drop;\n"
                                      "    ct state established,related accept\n"
                                      "  }\n"
                                      "}\n");
  ASSERT_EQ(CamNet::Script({"exec", net.Name(), "host", "nft", "-f", rules}, nullptr), 0);

  tCliRun run = RunCli(&net, {"doctor", "--json", "--wait", "3"});
  EXPECT_EQ(run.exitCode, 1);
  json document = Document(run.out);
  const json& firewall = Check(document, "firewall");
  EXPECT_EQ(firewall["result"], "problem") << firewall.dump();
  // The check names the table family, table and chain where the drop happens.
  EXPECT_NE(firewall["text"].get<std::string>().find("inet filter chain input"), std::string::npos);
  EXPECT_EQ(Check(document, "discovery")["result"], "problem") << "the answers are dropped";

  // The remedy the check gives.
  ASSERT_EQ(CamNet::Script({"exec", net.Name(), "host", "nft", "insert", "rule", "inet", "filter",
                            "input", "udp", "sport", "3956", "accept"},
                           nullptr),
            0);
  run = RunCli(&net, {"doctor", "--json", "--wait", "3"});
  document = Document(run.out);
  EXPECT_EQ(Check(document, "firewall")["result"], "ok");
  EXPECT_EQ(Check(document, "discovery")["result"], "ok");
  // The exit code is checked last, once both checks have come back ok.
  EXPECT_EQ(run.exitCode, 0) << run.out;
}

}  // namespace
}  // namespace clitest
