// The library as a product: the test links libTqApi.so alone (no static
// layer), sees only the public functions exported, and runs the example
// program against the simulator.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "TqApi/api/TqApi.h"
#include "tests/support/CamNet.h"
#include "tests/support/CamSim.h"

namespace {

TEST(ApiSharedLibraryTest, ExportsOnlyThePublicFunctions) {
  void* self = dlopen(nullptr, RTLD_NOW);
  ASSERT_NE(self, nullptr);
  EXPECT_NE(dlsym(self, "TqInitialize"), nullptr);
  EXPECT_NE(dlsym(self, "BldrWriteUc"), nullptr);
  // cTqHandleMap::Count() and TqTrace stay inside the library.
  EXPECT_EQ(dlsym(self, "_ZN12cTqHandleMap5CountEv"), nullptr);
  EXPECT_EQ(dlsym(self, "_Z7TqTracePKcz"), nullptr);
  dlclose(self);
}

TEST(ApiSharedLibraryTest, ExampleListsTheCameras) {
  if (auto why = CamNet::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  CamNet net(2);
  CamSim sim(net, {"--cameras", "2", "--skip-boot"});
  std::string output;
  const int status =
      CamNet::Script({"exec", net.Name(), "host", TARNWICK_LIST_CAMERAS_PROGRAM}, &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("camera  000001  02-2152A-00042"), std::string::npos) << output;
  EXPECT_NE(output.find("camera  000002  02-2152A-00043"), std::string::npos) << output;
  EXPECT_NE(output.find("2 camera(s)"), std::string::npos) << output;

  // The same through the shared library in this process.
  CamNet::HostScope scope(net);
  ASSERT_EQ(TqInitialize(), TqOk);
  tTqCameraListEntry entries[4];
  uint32_t listed = 0;
  for (int i = 0; i < 100 && listed < 2; ++i) {
    listed = TqCameraList(entries, 4, nullptr);
    if (listed < 2) usleep(100000);
  }
  EXPECT_EQ(listed, 2u);
  TqUnInitialize();
}

}  // namespace
