// Contents rows of the catalogue.
#include "update/CContentsList.h"

#include <algorithm>

// Each bundle's version text is built once and shared by all the rows that bundle adds.
std::vector<tContentsRow> ContentsRows(const CFirmwareCatalogue& catalogue) {
  std::vector<tContentsRow> rows;
  for (const CFirmwareBundle& bundle : catalogue) {
    // A bundle without model records adds no rows.
    if (bundle.Models().empty()) continue;
    const std::string version = bundle.FirmwareVersionText();
    for (const auto& record : bundle.Models())
      rows.push_back({record.modelName.empty() ? "n/a" : record.modelName,
                      CFirmwareBundle::PartText(record), version});
  }
  return rows;
}

std::vector<tContentsRow> SortedContentsRows(const CFirmwareCatalogue& catalogue) {
  std::vector<tContentsRow> rows = ContentsRows(catalogue);
  // The stable sort keeps rows with equal names in catalogue order; std::string's operator<
  // compares bytes, so "Zeta" sorts before "alpha".
  std::stable_sort(rows.begin(), rows.end(), [](const tContentsRow& a, const tContentsRow& b) {
    return a.modelName < b.modelName;
  });
  return rows;
}
