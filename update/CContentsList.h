// What the catalogue offers, as rows of model name, part and firmware
// version: the contents page's list and the command line's "contents".
#pragma once

#include <string>
#include <vector>

#include "catalogue/CFirmwareCatalogue.h"

struct tContentsRow {
  std::string modelName;  // "n/a" when the record carries no name
  std::string partText;
  std::string firmwareVersionText;
};

// One row per model record of every bundle, in catalogue order (bundles in
// order, each bundle's records in their order). Invalid bundles give none.
std::vector<tContentsRow> ContentsRows(const CFirmwareCatalogue& catalogue);

// The same rows as the contents list shows them: ascending by model name,
// rows of equal names in catalogue order.
std::vector<tContentsRow> SortedContentsRows(const CFirmwareCatalogue& catalogue);
