// Lining up table columns. Widths count UTF-8 code points, not bytes.
#include "cli/CTextTable.h"

#include <algorithm>

namespace {

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" (two bytes) counts as
// one.
size_t Width(const std::string& text) {
  return size_t(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

CTextTable::CTextTable(std::vector<std::string> header) {
  rows.push_back(std::move(header));
}

void CTextTable::Add(std::vector<std::string> row) {
  rows.push_back(std::move(row));
}

std::string CTextTable::Text() const {
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length; widths grows to the longest row seen.
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Pads to the column width plus two; e.g. width 6 and cell "MAC" gives five spaces. The last
      // cell is not padded.
      if (i + 1 < row.size()) line.append(widths[i] - Width(row[i]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}
