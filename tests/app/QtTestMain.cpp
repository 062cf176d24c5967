// GoogleTest's entry point for tests that drive real widgets: one
// QApplication for the whole run, on Qt's offscreen platform unless the
// caller chose another (a real display, for a screenshot). Skipped tests show
// in the exit status (main/TestExit.h).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "main/TestExit.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return TarnwickTestExit(RUN_ALL_TESTS());
}
