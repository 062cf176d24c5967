// The wizard program: Qt's application object around CApp's start-up.
#include <QApplication>
#include <string>
#include <vector>

#include "app/CApp.h"

int main(int argc, char** argv) {
  // The command line as given: Qt removes the options it knows from argv.
  std::vector<std::string> arguments(argv, argv + argc);
  QApplication application(argc, argv);
  QApplication::setApplicationName("Tarnwick");
  QApplication::setApplicationVersion(TARNWICK_VERSION);
  QApplication::setDesktopFileName("tarnwick");
  return theApp.InitInstance(arguments);
}
