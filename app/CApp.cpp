// The program's start-up.
#include "app/CApp.h"

#include <strings.h>

#include "TqApi/api/TqApi.h"
#include "app/CMainDlg.h"
#include "resources/FirmwareResource.h"
#include "update/CTqDeviceLibrary.h"

// One translation unit, so they are made in this order and destroyed in the
// reverse one.
CLogFile theLog;
CApp theApp;
CFirmwareCatalogue theCatalogue;

std::string CApp::LogPathFromArguments(const std::vector<std::string>& arguments) {
  for (size_t i = 0; i + 1 < arguments.size(); ++i)
    if (strcasecmp(arguments[i].c_str(), "/l") == 0) return arguments[i + 1];
  return {};
}

CFirmwareCatalogue CApp::LoadCatalogue(const unsigned char* blob, unsigned long size) {
  if (blob == nullptr || size == 0) return {};
  return CFirmwareCatalogue::Read(blob, size);
}

int CApp::InitInstance(const std::vector<std::string>& arguments) {
  const std::string logPath = LogPathFromArguments(arguments);
  if (!logPath.empty()) theLog.Open(logPath);
  theCatalogue = LoadCatalogue(FirmwareResourceData(), FirmwareResourceSize());
  // A failed initialisation shows itself as failing library calls on the pages.
  TqInitialize();
  CTqDeviceLibrary library;
  {
    CMainDlg sheet(library, theCatalogue, theLog);
    sheet.exec();
  }
  TqUnInitialize();
  return 0;
}
