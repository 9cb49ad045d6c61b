#pragma once
// Tables of a staged image walked row by row for the object writers' tests,
// with a browse context on an owner handle, and the entries of a memento as
// lines.
//
//   StagedRows s("tag", image.Build());
//   StagedRows::Cursor* items = s.Open(u"AllUserData");
//   items->Next();
//   SpsObject o(&s.owner, &s.mem, items->row.get());
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/engine/memento.h"
#include "image/fileops.h"
#include "itemfs/v2b_context.h"
#include "records/sqldata.h"
#include "support/page_builder.h"
#include "support/staged_image.h"

namespace testsupport {

struct StagedRows {
  struct Cursor {
    std::unique_ptr<image::FileOps> ops;
    std::unique_ptr<records::SqlData> row;
    // The next row of the table into the cursor's columns.
    bool Next() const;
  };
  std::unique_ptr<StagedImage> img;
  std::list<Cursor> cursors;
  itemfs::V2BContext ctx{};
  FSYS_HAND_STRUCT owner{};
  memento mem{nullptr};

  StagedRows(const std::string& tag, const Bytes& file);
  // A cursor on the table's first row (before it); null when it cannot be opened.
  Cursor* Open(std::u16string_view table);
};

// A GUID text's 16 bytes in storage form.
Bytes GuidBytes(const char16_t* text);
// The memento's dump (DumpMemento) without positions, one entry a line; the
// lines of a text with line breaks stay apart.
std::vector<std::string> EntryLines(memento& m);
// The bytes of the first binary entry of an id (none: empty).
Bytes BinaryEntry(memento& m, int id);

}  // namespace testsupport
