// "contents": the catalogue's rows as the wizard's contents page shows them.
#pragma once

#include "cli/CCliContext.h"

class CContentsCommand {
 public:
  static int Run(CCliContext& context);
};
