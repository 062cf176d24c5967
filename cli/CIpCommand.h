// "ip get DEVICE", "ip set DEVICE …" (TqCameraIpSettingsGet/Change) and
// "force-ip MAC ADDRESS MASK [GATEWAY]" (TqCameraForceIP).
#pragma once

#include "cli/CCliContext.h"

class CIpCommand {
 public:
  static int RunGet(CCliContext& context);
  static int RunSet(CCliContext& context);
  static int RunForceIp(CCliContext& context);
};
