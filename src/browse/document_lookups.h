#pragma once
// The document, version and stream lookups of a staged image, each on the
// table its cursor has open (documents, versions, streams or the
// DocsToStreams links), by walking rows from a start position (row_walk.h).
//
// Answers: 0 on success, kImagePageFailure for "not found" unless said
// otherwise. Names (DirName, LeafName, ListId) compare without regard to
// case at equal length; ids (document and site ids) exactly.
#include <cstdint>

#include "common/wtext.h"
#include "image/fileops.h"
#include "image/table_indexes.h"

class memento;

namespace browse {

using image::FileOps;

// From the row at (file, page, slot): the first row with that DirName and
// LeafName; its location into the in/outs. Page 0 answers at once; a start
// page that cannot be read answers the page read's status.
int32_t FindDocumentByPath(FileOps& ops, wview dirName, wview leafName, uint16_t* file, uint32_t* page,
                           uint16_t* slot);
// From the given row: the first row of the folder (DirName) in the list
// (ListId). Page 0 or file 0 answers at once.
int32_t FindFolderInList(FileOps& ops, wview dirName, uint16_t* file, uint32_t* page, uint16_t* slot, wview listId);
// The version row of the document with that UIVersion (or Version): found
// position into the cursor. The walk starts at the document's first row
// when the cursor holds a versions index (kind 9), else at the first data
// page.
int32_t FindDocumentVersion(FileOps& ops, wview docId, int32_t version, bool useUiVersion);
// The next version row of the document: with `fromPosition` clear only the
// row after the current one is tested; set, the walk starts at (file, page,
// slot) (page kFirstDataPage, or a position that cannot be loaded: the
// first data page). Its version and found position.
int32_t GetDocumentVersionAt(FileOps& ops, wview docId, uint32_t* version, bool fromPosition, uint16_t file,
                             uint32_t page, uint16_t slot, bool useUiVersion);
// The Size and Type of the stream row of the document (DocId) with that
// BSN; kNoMoreObjects at the table's end. The walk starts at the document's
// first row when the cursor holds a stream index (kind 0).
int32_t GetDocStreamInfo(FileOps& ops, wview docId, uint32_t bsn, int32_t* size, int32_t* type);
// The DocsToStreams entry of (site, document, history version); false
// when the cursor has no map or the map no such key.
bool FindDocsToStreamsRow(FileOps& ops, wview siteId, wview docId, uint32_t histVersion, image::DocStreamEntry* out);
// From the entry's row: the first row of the document with StreamId 1 and
// the history version. *same tells whether the in BSN is the row's; the out
// BSN is the row's, plus 1 when they differ. 1 without an entry; the end of
// the table answers the move's status.
int32_t GetDocStreamByHistVersion(FileOps& ops, wview siteId, wview docId, uint32_t histVersion, uint64_t* bsn,
                                  bool* same);
// The largest BSN of the rows of (document, site, history version) into
// *bsn (raised only). Walks to the table's end and answers kNoMoreObjects
// there, also after matches; kImagePageFailure without an entry.
int32_t FindDocStreamByHistVersion(FileOps& ops, wview siteId, uint32_t histVersion, wview docId, uint64_t* bsn);
// The stream id of the document's row with the in BSN, walking from one
// slot before the entry's row (from the row itself at slot 0). A BSN below
// the entry's answers the stream remembered by the call before (once) or
// kNoMoreObjects; rows of the document below the entry's BSN whose stream
// id is not 1 are remembered. kNoMoreObjects without an entry and at the
// end.
int32_t GetMultipleStreamIds(FileOps& ops, wview siteId, wview docId, uint64_t* bsn, uint64_t* streamId,
                             uint32_t histVersion);
// Every row of (document, site, history version) from the entry's row on
// into the memento (the DocsToStreams writer); kImagePageFailure without a
// memento or an entry.
int32_t PutDocsToStreamsHistory(FileOps& ops, memento* m, wview siteId, wview docId, uint32_t histVersion);
// Every web part of the page (its site id and page URL id, exactly) from
// the cursor's web-part locations, written with the web-part writer. 0 for
// none; kImagePageFailure without a memento or when a write fails.
int32_t PutWebPartsOfPage(FileOps& ops, wview siteId, wview pageUrlId, memento* m);
// The source version text into the memento; kImagePageFailure without a
// memento or when the write fails.
int32_t PutSourceVersion(FileOps& ops, memento* m, wview version);

}  // namespace browse
