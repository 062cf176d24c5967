// A virtual camera network for integration tests: scripts/camnet.sh makes two network
// namespaces joined by a veth pair; the test's own code runs on the host side (169.254.0.1
// on interface "tqhost"), the simulator (CamSim) on the camera side. Nothing touches the
// machine's real interfaces.
//
//   if (auto why = CamNet::Unavailable(); !why.empty()) GTEST_SKIP() << why;
//   CamNet net(2);                                  // camera addresses 169.254.1.1, .1.2
//   CamSim sim(net, {"--cameras", "2"});            // tarnwick-camsim in the camera side
//   net.RunInHost([&] { ... sockets, library calls, EXPECT_... ... });
#pragma once

#include <functional>
#include <string>
#include <vector>

class CamNet {
 public:
  // Empty when a network can be made here, else the reason (not root, no ip command, the
  // script or the simulator missing). Tests skip with it.
  static std::string Unavailable();

  // Makes a network with `devices` camera-side addresses; throws std::runtime_error.
  explicit CamNet(int devices = 1);
  // Tears the network down, ending whatever still runs inside it.
  ~CamNet();
  CamNet(const CamNet&) = delete;
  CamNet& operator=(const CamNet&) = delete;

  const std::string& Name() const { return name_; }
  std::string HostNamespace() const { return name_ + "-host"; }
  std::string CamsNamespace() const { return name_ + "-cams"; }
  int Devices() const { return devices_; }

  static constexpr const char* kHostAddress = "169.254.0.1";
  static constexpr const char* kHostInterface = "tqhost";
  // Address of camera `index` (0-based): the numbering of the script and of the
  // simulator's quick devices (--cameras, --recovery).
  static std::string CameraAddress(int index);

  // Runs fn on a new thread inside the host namespace and waits for it. Sockets fn opens
  // and threads it starts belong to that namespace. An exception from fn is rethrown here;
  // gtest assertions inside fn work as usual (a failed ASSERT_ returns from fn).
  void RunInHost(const std::function<void()>& fn) const;

  // Moves the calling thread into the host namespace for the scope's lifetime, for tests
  // that keep the library on their main thread. Threads started meanwhile stay there.
  class HostScope {
   public:
    explicit HostScope(const CamNet& net);
    ~HostScope();
    HostScope(const HostScope&) = delete;
    HostScope& operator=(const HostScope&) = delete;

   private:
    int saved_ = -1;
  };

  // Runs scripts/camnet.sh with `args`; returns its exit status, its standard output in
  // `output` when given.
  static int Script(const std::vector<std::string>& args, std::string* output);

 private:
  std::string name_;
  int devices_;
};
