// A camera opened again and again while the host's few free local ports come
// round again: each open is a new session on a port the camera may just have
// heard a previous session use, and must still take control for real.
#include <cstdlib>

#include "api/ApiTestKit.h"

namespace apitest {
namespace {

using nlohmann::json;

// Narrows the ports the kernel hands out in the host namespace, so that a new
// session's port is very likely the one the previous session had.
bool NarrowLocalPorts(const CamNet& net, int first, int last) {
  const std::string command = "ip netns exec " + net.HostNamespace() +
                              " sysctl -q -w net.ipv4.ip_local_port_range='" +
                              std::to_string(first) + " " + std::to_string(last) + "'";
  return std::system(command.c_str()) == 0;
}

TEST(ApiPortReuseTest, EveryOpenOnAReusedPortTakesControl) {
  API_NEEDS_NETWORK();
  cWorld world(1, {"--cameras", "1", "--skip-boot"});
  ASSERT_EQ(world.initResult, TqOk);
  ASSERT_TRUE(WaitForCameras(1));
  // Room for the library's standing sockets plus one session's two.
  ASSERT_TRUE(NarrowLocalPorts(world.net, 50000, 50015));
  int reused = 0;
  std::string lastHolder;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    tTqHandle handle = nullptr;
    ASSERT_EQ(TqCameraOpen(1, TQ_OPEN_CONTROL, &handle), TqOk);
    const json state = world.sim->State("cam1");
    const json& holder = state["privilege"]["holder"];
    ASSERT_FALSE(holder.is_null()) << "the camera knows no controlling host";
    const std::string now = holder.get<std::string>();
    reused += now == lastHolder;
    lastHolder = now;
    // Control is really held: a write only the holder may make succeeds.
    uint32_t address = 0x0938, value = 4000;  // heartbeat timeout
    EXPECT_EQ(TqRegisterWrite(handle, 1, &address, &value, nullptr), TqOk);
    ASSERT_EQ(TqCameraClose(handle), TqOk);
  }
  std::printf("a session's port was its predecessor's %d times of 30\n", reused);
}

}  // namespace
}  // namespace apitest
