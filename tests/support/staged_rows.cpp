/*
 * Walks tables of a staged image row by row and turns GUID texts and memento entries into values a
 * test can compare. The constructor links the owner handle to the browse context and opens the
 * catalogue before a table is asked for. Each cursor pairs an open table with a row reader, and
 * Next moves both on together.
 */
#include "support/staged_rows.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/guid.h"
#include "support/memento_rows.h"

namespace testsupport {

bool StagedRows::Cursor::Next() const {
  return ops && ops->RowDecoder()->GetRow(image::DbPage::kAllColumns) == 0;
}

StagedRows::StagedRows(const std::string& tag, const Bytes& file) {
  owner.fsContext = &ctx;
  img = std::make_unique<StagedImage>(tag, file, CatalogMemento({u"Webs"}));
  EXPECT_EQ(img->OpenCatalogue(), 0);
}

StagedRows::Cursor* StagedRows::Open(std::u16string_view table) {
  Cursor c;
  if (img->Open(table, &c.ops) != 0 || !c.ops) return nullptr;
  c.row = std::make_unique<records::SqlData>(c.ops->Reader());
  c.ops->SeekRow(1, image::FileOps::kFirstDataPage, 0);
  // A std::list keeps its elements in place, so pointers returned earlier stay valid as more
  // tables are opened.
  cursors.push_back(std::move(c));
  return &cursors.back();
}

Bytes GuidBytes(const char16_t* text) {
  const auto b = guid::ToBytes(guid::Parse(text).value_or(Guid{}));
  return Bytes(b.begin(), b.end());
}

std::vector<std::string> EntryLines(memento& m) {
  std::vector<std::string> out;
  std::istringstream in(DumpMemento(m));
  for (std::string line; std::getline(in, line);) {
    const bool entry = !line.empty() && line[0] >= '0' && line[0] <= '9';
    // "12 Title" becomes "Title"; without a space, npos + 1 is 0 and the line stays whole.
    out.push_back(entry ? line.substr(line.find(' ') + 1) : line);
  }
  return out;
}

Bytes BinaryEntry(memento& m, int id) {
  unsigned char* p = nullptr;
  int n = 0;
  if (m.FindNext(id, &p, &n, uint64_t(0), static_cast<uint64_t*>(nullptr), 0) != 0) return {};
  Bytes b(p, p + n);
  memento::FreeMemory(p);
  return b;
}

}  // namespace testsupport
