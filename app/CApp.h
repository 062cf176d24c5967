// The program's start-up: command line and application log, the catalogue
// from the program's own blob, the library, the modal wizard, and the
// library's shutdown. The program's whole life is one run of the wizard.
#pragma once

#include <string>
#include <vector>

#include "catalogue/CFirmwareCatalogue.h"
#include "update/CDeviceLibrary.h"
#include "update/CLogFile.h"

class CApp {
 public:
  // The path after the first "/l" (any case) that is not the last argument;
  // empty when there is none. arguments[0] is the program.
  static std::string LogPathFromArguments(const std::vector<std::string>& arguments);
  // The catalogue read from the blob linked into the program; empty when the
  // blob is missing or empty.
  static CFirmwareCatalogue LoadCatalogue(const unsigned char* blob, unsigned long size);

  // Opens the log, loads the catalogue, initialises the library, runs the
  // wizard modally and uninitialises the library. Needs a QApplication.
  int InitInstance(const std::vector<std::string>& arguments);
};

// The process-wide objects, made before start-up in this order.
extern CLogFile theLog;
extern CApp theApp;
extern CFirmwareCatalogue theCatalogue;
