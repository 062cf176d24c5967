// Table columns lined up by their widest cell.
#include <gtest/gtest.h>

#include "cli/CTextTable.h"

namespace {

TEST(TextTableTest, ColumnsLineUp) {
  CTextTable table({"ID", "NAME", "MODE"});
  table.Add({"0x000001", "VG", "camera"});
  table.Add({"2", "Grüße", ""});
  EXPECT_EQ(table.Text(),
            "ID        NAME   MODE\n"
            "0x000001  VG     camera\n"
            "2         Grüße\n");
}

}  // namespace
