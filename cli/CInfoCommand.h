// "info DEVICE": the device's list entry, its configuration block
// (BldrCameraConfig) and, for a device in its boot loader, its information
// block (BldrCameraOpen, BldrGetInfo, BldrCameraClose).
#pragma once

#include "cli/CCliContext.h"

class CInfoCommand {
 public:
  static int Run(CCliContext& context);
};
