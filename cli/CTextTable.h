// Columns of text lined up for a terminal: a header row, then one row per
// item, each column as wide as its widest cell, two spaces between columns.
#pragma once

#include <string>
#include <vector>

class CTextTable {
 public:
  explicit CTextTable(std::vector<std::string> header);
  void Add(std::vector<std::string> row);
  // Every line ends with '\n'; trailing blanks are left off.
  std::string Text() const;

 private:
  std::vector<std::vector<std::string>> rows;
};
