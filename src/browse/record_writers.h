#pragma once
// The record writers of a staged table's cursor: each makes an SpsObject
// over the memento (and the given row sources), lets one of its writers put
// one record or marker token into the memento, and destroys it. They live
// here, beside the browse, so that the image reader builds without the
// record headers.
//
// Answers: 0, or kImagePageFailure for no memento or a failed write; the
// five stream and attachment markers answer their writer's status as it is.
#include <cstdint>

#include "common/wtext.h"
#include "image/fileops.h"

class memento;
namespace records {
class SqlData;
}

namespace browse {

using image::FileOps;

// A list item or document record (WriteListItem with the cursor's
// SharePoint 2003 flag) over the cursor's row and `row` as the second row
// source.
int32_t PutItemRecord(FileOps& ops, memento* m, records::SqlData* row, int32_t type);
// A list item record. With a saved row (the saved position's page is not
// 0) that row is decoded again, and the record is made over `row`, the
// second and third row, the cursor and the list reader; a saved row that
// cannot be loaded answers kImagePageFailure without writing. Without a
// saved row: over `row`, the second row and the list reader.
int32_t PutListItemFromSavedRow(FileOps& ops, memento* m, records::SqlData* row, records::SqlData* secondRow,
                                records::SqlData* thirdRow, int32_t type, FileOps* list);
// "DiscussionThread_Path=" from the row's DirName.
int32_t PutDiscussionThreadPath(FileOps& ops, records::SqlData* row, memento* m);
int32_t PutRelationshipFlag(FileOps& ops, memento* m, int32_t value);
// The web-part XML as the memento's data stream with its marker, offset and
// size entries.
int32_t PutWebPartsXml(FileOps& ops, memento* m, const wstr& xml);
int32_t PutSiteCollectionMetadataXml(FileOps& ops, memento* m, const wstr& xml);
// The writer's own status.
int32_t PutRowOrdinalFlag(FileOps& ops, memento* m, int32_t value);
int32_t PutMultipleAttachments(FileOps& ops, memento* m, int32_t value);
int32_t PutMultipleStreams(FileOps& ops, memento* m, int32_t value);
int32_t PutMultipleStreamIdBsn(FileOps& ops, memento* m, uint64_t streamId, uint64_t bsn);
int32_t PutMultipleStreamTypeSize(FileOps& ops, memento* m, int32_t type, int32_t size);

// Every occurrence of the search text from `start` on replaced, the search
// going on behind each inserted replacement; an empty search text changes
// nothing.
wstr WideStringReplaceAll(wview text, const wchar* search, size_t searchLength, const wchar* replacement,
                          size_t replacementLength, size_t start);

}  // namespace browse
