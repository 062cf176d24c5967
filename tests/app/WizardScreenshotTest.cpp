// A real window under Xvfb: the wizard is shown on an X server of its own,
// the screen is grabbed as a user would see it, and the welcome page's
// picture and red surround are found in the grab. Skipped where Xvfb is
// missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/CMainDlg.h"
#include "catalogue/CFirmwareCatalogue.h"
#include "main/TestExit.h"
#include "update/FakeDeviceLibrary.h"

namespace {

pid_t xvfb = -1;

TEST(WizardScreenshotTest, WelcomePageOnARealDisplay) {
  if (xvfb < 0) GTEST_SKIP() << "Xvfb is not available";
  FakeDeviceLibrary library;
  CFirmwareCatalogue catalogue;
  CLogFile log;
  CMainDlg wizard(library, catalogue, log);
  wizard.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard, 10000));
  QTest::qWait(200);
  const QImage shot = wizard.screen()->grabWindow(0).toImage();
  const QRect frame = wizard.geometry();
  ASSERT_FALSE(shot.isNull());
  ASSERT_TRUE(shot.rect().contains(frame));
  const QColor red(CMainDlg::welcomeRed, CMainDlg::welcomeGreen, CMainDlg::welcomeBlue);
  // The surround is red just inside the window's corner; the picture's white
  // card fills the middle of the upper part.
  EXPECT_EQ(QColor(shot.pixel(frame.left() + 3, frame.top() + 3)), red);
  const QPoint middle(frame.left() + frame.width() / 2, frame.top() + frame.height() / 2);
  EXPECT_NE(QColor(shot.pixel(middle)), red);
  EXPECT_GE(frame.width(), 456);
  EXPECT_GE(frame.height(), 400);
  if (const char* keep = std::getenv("TARNWICK_SCREENSHOT")) shot.copy(frame).save(keep);
}

}  // namespace

// Starts Xvfb on a free display number before Qt connects to it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (access("/usr/bin/Xvfb", X_OK) == 0) {
    const int display = 90 + int(getpid() % 400);
    const std::string name = ":" + std::to_string(display);
    xvfb = fork();
    if (xvfb == 0) {
      execl("/usr/bin/Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
            "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
    for (int i = 0; i < 100 && access(socket.c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (access(socket.c_str(), F_OK) != 0) {
      kill(xvfb, SIGTERM);
      waitpid(xvfb, nullptr, 0);
      xvfb = -1;
    } else {
      setenv("DISPLAY", name.c_str(), 1);
      setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
  }
  if (xvfb < 0) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int result;
  {
    QApplication application(argc, argv);
    result = TarnwickTestExit(RUN_ALL_TESTS());
  }
  if (xvfb > 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
  return result;
}
