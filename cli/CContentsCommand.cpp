// The catalogue's rows, sorted by model name like the contents page.
#include "cli/CContentsCommand.h"

#include "cli/CTextTable.h"
#include "update/CContentsList.h"

int CContentsCommand::Run(CCliContext& context) {
  tJson document{{"command", "contents"}};
  std::string error;
  // A catalogue or log that cannot be read is a usage error, exit code 2.
  if (!context.Prepare(error)) return context.Finish(document, ExitUsage, error);

  const std::vector<tContentsRow> rows = SortedContentsRows(context.Catalogue());
  // rows is set to an empty array first, so the JSON always has the key, even for a catalogue with
  // no rows.
  document["rows"] = tJson::array();
  CTextTable table({"MODEL", "PART", "FIRMWARE"});
  for (const tContentsRow& row : rows) {
    document["rows"].push_back(
        {{"model", row.modelName}, {"part", row.partText}, {"firmware", row.firmwareVersionText}});
    table.Add({row.modelName, row.partText, row.firmwareVersionText});
  }
  // With --json the table is not printed, so standard output holds only the document that Finish
  // prints.
  if (!context.Json()) std::fputs(table.Text().c_str(), stdout);
  return context.Finish(document, ExitSuccess);
}
