// "update": find the chosen devices (catching boot loaders with
// --recovery), then run the wizard's upload sequence for each, up to
// --parallel at once, with progress, a result line per camera and its
// firmware version before and after. Ctrl-C stops the running transfers.
#pragma once

#include "cli/CCliContext.h"

class CUpdateCommand {
 public:
  static int Run(CCliContext& context);
};
