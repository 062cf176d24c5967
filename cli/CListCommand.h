// "list": every device found, one row per unique id, with what the
// catalogue holds for it in the wizard's words.
#pragma once

#include "cli/CCliContext.h"

class CListCommand {
 public:
  static int Run(CCliContext& context);
};
