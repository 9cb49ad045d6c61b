/*
 * Answers lookups by placing the cursor before a start row and walking on, testing each row
 * through one SqlData bound to the cursor's reader. The start comes from the caller's location, an
 * id index, the DocsToStreams map or the first data page, and has to be set before the walk. A
 * callback that returns true ends the walk; false moves to the next row. Results go to out
 * parameters, the cursor's browse state or a memento. Most lookups move the cursor, so a caller
 * cannot rely on its old position afterwards.
 */
#include "browse/document_lookups.h"

#include "browse/row_walk.h"
#include "common/guid.h"
#include "common/status.h"
#include "image/guid_index.h"
#include "records/spsobject.h"
#include "records/sqldata.h"

namespace browse {

namespace {

using records::SqlData;

// The read's status is dropped; the value stays 0 unless the read sets it.
int64_t ColumnInt64(SqlData& row, wview column) {
  int64_t v = 0;
  row.GetColumnAsInt64(column, &v);
  return v;
}

// Called only on a match, so a failed lookup leaves the position of an earlier one in the cursor's
// state.
void SetFound(FileOps& ops, const RowLocation& at) {
  image::BrowseCursorState& b = ops.Browse();
  b.foundFile = at.file;
  b.foundPage = at.page;
  b.foundSlot = image::FoundSlotOf(at.slot);
}

// Stands before the first row of `id` (its `column`): at the row the
// cursor's index of `kind` names for it when that row holds the id, else at
// the first data page. The rows before an id's first indexed row never
// hold it, so a walk from there gives the answers of a whole-table walk.
int32_t StartAtId(FileOps& ops, int kind, wview column, wview id) {
  const image::GuidRowIndex* index = ops.GuidIndex(kind);
  // An id that does not parse as a GUID skips the index and takes the walk from the first data
  // page.
  const image::GuidRowIndex::Node* node = index && guid::Parse(id) ? index->Find(id) : nullptr;
  if (node && LoadRow(ops, node->first) == status::kOk) {
    SqlData row(ops.Reader());
    // The index is only a hint: the row it names is loaded and compared before use. StartAt then
    // places the cursor before that row again, so the walk tests it first.
    if (ColumnText(row, column) == id && StartAt(ops, node->first) == status::kOk) return status::kOk;
  }
  return StartAtFirstDataPage(ops);
}

// The DocsToStreams entry of the key, null when there is none.
const image::DocStreamEntry* StreamEntry(FileOps& ops, wview siteId, wview docId, uint32_t histVersion) {
  const image::TableIndexes* ix = ops.Indexes();
  if (!ix || !ix->docStreams) return nullptr;
  // The last part of the key is always 1, so only entries filed under 1 are reachable here.
  auto it = ix->docStreams->find(image::DocStreamKey(siteId, docId, histVersion, 1));
  return it == ix->docStreams->end() ? nullptr : &it->second;
}

// A row of (document, site, history version).
bool IsHistoryRow(SqlData& row, wview siteId, wview docId, uint32_t histVersion) {
  // The version column is read signed and compared unsigned, so a stored -1 matches 0xFFFFFFFF.
  return ColumnText(row, u"DocId") == docId && ColumnText(row, u"SiteId") == siteId &&
         uint32_t(ColumnInt(row, u"HistVersion")) == histVersion;
}

// The first row from the current position on that matches, its location
// into the in/outs; kImagePageFailure when the table ends first.
template <class Match>
int32_t FindOnward(FileOps& ops, uint16_t* file, uint32_t* page, uint16_t* slot, Match match) {
  // The match takes no argument because it reads the caller's SqlData, which follows the walk. The
  // location is kept aside and copied out only on success, so the in/outs stay unchanged when
  // nothing matches.
  RowLocation found;
  const int32_t st = WalkRows(ops, [&](const RowLocation& at) {
    if (!match()) return false;
    found = at;
    return true;
  });
  if (st != status::kOk) return status::kImagePageFailure;
  *file = found.file;
  *page = found.page;
  *slot = found.slot;
  return status::kOk;
}

}  // namespace

int32_t FindDocumentByPath(FileOps& ops, wview dirName, wview leafName, uint16_t* file, uint32_t* page,
                           uint16_t* slot) {
  if (*page == 0 || !ops.RowDecoder()) return status::kImagePageFailure;
  // The start row itself is tested too. To find the next match, a caller must move past the
  // returned slot, or the same row is found again.
  const int32_t st = StartAt(ops, {*file, *page, *slot});
  if (st != status::kOk) return st;
  SqlData row(ops.Reader());
  return FindOnward(ops, file, page, slot, [&] {
    return text::EqualsI(ColumnText(row, u"DirName"), dirName) && text::EqualsI(ColumnText(row, u"LeafName"), leafName);
  });
}

int32_t FindFolderInList(FileOps& ops, wview dirName, uint16_t* file, uint32_t* page, uint16_t* slot, wview listId) {
  if (*page == 0 || *file == 0 || !ops.RowDecoder()) return status::kImagePageFailure;
  if (StartAt(ops, {*file, *page, *slot}) != status::kOk) return status::kImagePageFailure;
  SqlData row(ops.Reader());
  return FindOnward(ops, file, page, slot, [&] {
    return text::EqualsI(ColumnText(row, u"DirName"), dirName) && text::EqualsI(ColumnText(row, u"ListId"), listId);
  });
}

int32_t FindDocumentVersion(FileOps& ops, wview docId, int32_t version, bool useUiVersion) {
  if (!ops.RowDecoder()) return status::kImagePageFailure;
  if (StartAtId(ops, int(image::GuidIndexKind::Versions), u"Id", docId) != status::kOk)
    return status::kImagePageFailure;
  SqlData row(ops.Reader());
  const wview column = useUiVersion ? wview(u"UIVersion") : wview(u"Version");
  return WalkRows(ops, [&](const RowLocation& at) {
           if (ColumnText(row, u"Id") != docId || ColumnInt(row, column) != version) return false;
           SetFound(ops, at);
           return true;
         }) == status::kOk
             ? status::kOk
             : status::kImagePageFailure;
}

int32_t GetDocumentVersionAt(FileOps& ops, wview docId, uint32_t* version, bool fromPosition, uint16_t file,
                             uint32_t page, uint16_t slot, bool useUiVersion) {
  if (!ops.RowDecoder()) return status::kImagePageFailure;
  // Three cases: without fromPosition nothing moves and the walk goes on from where the cursor
  // stands; with kFirstDataPage the file and slot are ignored; with another page StartAt is tried
  // and the first data page is the fallback. Only a failure of that last resort ends the call.
  if (fromPosition && (page == FileOps::kFirstDataPage || StartAt(ops, {file, page, slot}) != status::kOk) &&
      StartAtFirstDataPage(ops) != status::kOk)
    return status::kImagePageFailure;
  SqlData row(ops.Reader());
  const wview column = useUiVersion ? wview(u"UIVersion") : wview(u"Version");
  bool found = false;
  WalkRows(ops, [&](const RowLocation& at) {
    if (ColumnText(row, u"Id") == docId) {
      *version = uint32_t(ColumnInt(row, column));
      SetFound(ops, at);
      found = true;
    }
    // Without fromPosition this is true for the first row whether it matched or not. The walk then
    // ends normally on a mismatch too, which is why the answer comes from the found flag and not
    // from the walk's status.
    return found || !fromPosition;  // without a position only the next row counts
  });
  return found ? status::kOk : status::kImagePageFailure;
}

int32_t GetDocStreamInfo(FileOps& ops, wview docId, uint32_t bsn, int32_t* size, int32_t* type) {
  if (!ops.RowDecoder()) return status::kImagePageFailure;
  if (StartAtId(ops, int(image::GuidIndexKind::Documents), u"DocId", docId) != status::kOk)
    return status::kNoMoreObjects;
  SqlData row(ops.Reader());
  return WalkRows(ops, [&](const RowLocation&) {
           // The stored BSN is cut to its low 32 bits to fit the parameter: 0x100000005 matches 5.
           if (ColumnText(row, u"DocId") != docId || uint32_t(ColumnInt64(row, u"BSN")) != bsn) return false;
           *size = ColumnInt(row, u"Size");
           *type = ColumnInt(row, u"Type");
           return true;
         }) == status::kOk
             ? status::kOk
             : status::kNoMoreObjects;
}

bool FindDocsToStreamsRow(FileOps& ops, wview siteId, wview docId, uint32_t histVersion, image::DocStreamEntry* out) {
  const image::DocStreamEntry* e = StreamEntry(ops, siteId, docId, histVersion);
  if (!e) return false;
  if (out) *out = *e;
  return true;
}

int32_t GetDocStreamByHistVersion(FileOps& ops, wview siteId, wview docId, uint32_t histVersion, uint64_t* bsn,
                                  bool* same) {
  const image::DocStreamEntry* e = StreamEntry(ops, siteId, docId, histVersion);
  if (!e) return 1;
  const int32_t st = StartAt(ops, e->at);
  if (st != status::kOk) return st;
  SqlData row(ops.Reader());
  return WalkRows(ops, [&](const RowLocation&) {
    // The site is not compared here; it counts only through the map key that gave the start row.
    if (ColumnText(row, u"DocId") != docId || ColumnInt64(row, u"StreamId") != 1 ||
        uint32_t(ColumnInt(row, u"HistVersion")) != histVersion)
      return false;
    // The in value must be compared before it is overwritten. With 7 in, a row of 7 gives same and
    // 7; a row of 9 gives not same and 10.
    const uint64_t rowBsn = uint64_t(ColumnInt64(row, u"BSN"));
    *same = *bsn == rowBsn;
    *bsn = *same ? rowBsn : rowBsn + 1;
    return true;
  });
}

int32_t FindDocStreamByHistVersion(FileOps& ops, wview siteId, uint32_t histVersion, wview docId, uint64_t* bsn) {
  const image::DocStreamEntry* e = StreamEntry(ops, siteId, docId, histVersion);
  if (!e) return status::kImagePageFailure;
  if (StartAt(ops, e->at) != status::kOk) return status::kNoMoreObjects;
  SqlData row(ops.Reader());
  WalkRows(ops, [&](const RowLocation&) {
    if (IsHistoryRow(row, siteId, docId, histVersion)) {
      const uint64_t rowBsn = uint64_t(ColumnInt64(row, u"BSN"));
      // The in value is a floor: with 5 in, rows of 3 and 8 give 8, and a row of 3 alone leaves 5.
      // The caller has to set it before the call.
      if (rowBsn > *bsn) *bsn = rowBsn;
    }
    return false;
  });
  return status::kNoMoreObjects;
}

int32_t GetMultipleStreamIds(FileOps& ops, wview siteId, wview docId, uint64_t* bsn, uint64_t* streamId,
                             uint32_t histVersion) {
  const image::DocStreamEntry* e = StreamEntry(ops, siteId, docId, histVersion);
  if (!e) return status::kNoMoreObjects;
  image::BrowseCursorState& b = ops.Browse();
  // A remembered pair of zeros means there is none. Example with an entry BSN of 20: a call for 20
  // passes a row of BSN 15 and stream 4 and remembers it; a following call for 19 answers 15 and 4
  // and clears the pair; one more answers kNoMoreObjects.
  if (*bsn < e->bsn) {
    if (b.rememberedBsn == 0 && b.rememberedStreamId == 0) return status::kNoMoreObjects;
    *bsn = b.rememberedBsn;
    *streamId = b.rememberedStreamId;
    b.rememberedBsn = b.rememberedStreamId = 0;
    return status::kOk;
  }
  // One slot back when there is one: at slot 0 the entry's own row is first.
  RowLocation start = e->at;
  // The step back lets the walk see the row just before the entry's, which may be the lower one to
  // remember.
  if (start.slot > 0) --start.slot;
  if (StartAt(ops, start) != status::kOk) return status::kNoMoreObjects;
  SqlData row(ops.Reader());
  bool found = false;
  WalkRows(ops, [&](const RowLocation&) {
    if (ColumnText(row, u"DocId") != docId) return false;
    const uint64_t rowBsn = uint64_t(ColumnInt64(row, u"BSN"));
    const uint64_t rowStream = uint64_t(ColumnInt64(row, u"StreamId"));
    if (rowBsn == *bsn) {
      *streamId = rowStream;
      found = true;
      return true;
    }
    // A later row of this sort replaces an earlier one, so the last one before the match is kept.
    // Stream 1 is left out.
    if (rowBsn < e->bsn && rowStream != 1) {
      b.rememberedBsn = rowBsn;
      b.rememberedStreamId = rowStream;
    }
    return false;
  });
  return found ? status::kOk : status::kNoMoreObjects;
}

int32_t PutDocsToStreamsHistory(FileOps& ops, memento* m, wview siteId, wview docId, uint32_t histVersion) {
  const image::DocStreamEntry* e = m ? StreamEntry(ops, siteId, docId, histVersion) : nullptr;
  if (!e) return status::kImagePageFailure;
  if (StartAt(ops, e->at) != status::kOk) return status::kOk;
  SqlData row(ops.Reader());
  WalkRows(ops, [&](const RowLocation&) {
    if (IsHistoryRow(row, siteId, docId, histVersion)) {
      records::SpsObject o(ops.Owner(), m, &row);
      o.WriteDocsToStreams(m);
    }
    // Returning false after a write too keeps the walk going, so that all matching rows are
    // written.
    return false;
  });
  return status::kOk;
}

int32_t PutWebPartsOfPage(FileOps& ops, wview siteId, wview pageUrlId, memento* m) {
  const image::TableIndexes* ix = ops.Indexes();
  if (!ix || !ix->webParts) return status::kOk;
  SqlData row(ops.Reader());
  for (const image::WebPartLocation& w : *ix->webParts) {
    if (w.siteId != siteId || w.pageUrlId != pageUrlId) continue;
    // Tested only after a match, so a page without web parts answers kOk even with a null memento.
    if (!m) return status::kImagePageFailure;
    // A location that cannot be loaded is skipped, while a failed write ends the call; parts
    // written before it are not taken back.
    if (LoadRow(ops, w.at) != status::kOk) continue;
    records::SpsObject o(ops.Owner(), m, &row);
    if (o.WriteWebPart(m, ops.IsSps2003() ? 1 : 0, wstr()) != status::kOk) return status::kImagePageFailure;
  }
  return status::kOk;
}

int32_t PutSourceVersion(FileOps& ops, memento* m, wview version) {
  if (!m) return status::kImagePageFailure;
  // No row is loaded here; the object is built on a row like the other writers, but the text
  // written comes from the parameter.
  records::SqlData row(ops.Reader());
  records::SpsObject o(ops.Owner(), m, &row);
  return o.WriteSourceVersion(m, wstr(version)) == status::kOk ? status::kOk : status::kImagePageFailure;
}

}  // namespace browse
