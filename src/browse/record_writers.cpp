/*
 * Puts single records and marker tokens into a memento, each through an SpsObject that lives for
 * one call. The functions differ in the row sources they give that object: the cursor's decoded
 * row, rows from the caller, or none for markers and XML. PutListItemFromSavedRow also depends on
 * the saved position in the cursor's browse state, which GetListItemInfo sets, so that call has to
 * come first when the saved row is wanted.
 */
#include "browse/record_writers.h"

#include "browse/row_walk.h"
#include "common/status.h"
#include "records/spsobject.h"
#include "records/sqldata.h"
#include "sqlclient/client_records.h"

namespace browse {

namespace {

using records::SpsObject;

// Folds every failure of a writer into one code, so its own status is lost to the caller.
int32_t AsLookupStatus(int32_t writerStatus) {
  return writerStatus == status::kOk ? status::kOk : status::kImagePageFailure;
}

// A record over no row: the markers and XML documents.
template <class Write>
int32_t WithBareObject(FileOps& ops, memento* m, Write write) {
  SpsObject o(ops.Owner(), m);
  return write(o);
}

}  // namespace

int32_t PutItemRecord(FileOps& ops, memento* m, records::SqlData* row, int32_t type) {
  if (!m) return status::kImagePageFailure;
  // Reads the row the cursor decoded last; the caller must have loaded the item's row before.
  records::SqlData current(ops.Reader());
  SpsObject o(ops.Owner(), m, &current, row);
  return AsLookupStatus(o.WriteListItem(m, ops.IsSps2003(), type));
}

int32_t PutListItemFromSavedRow(FileOps& ops, memento* m, records::SqlData* row, records::SqlData* secondRow,
                                records::SqlData* thirdRow, int32_t type, FileOps* list) {
  if (!m) return status::kImagePageFailure;
  const image::SavedPosition& saved = ops.Browse().saved;
  // Page 0 marks an empty position, as GetListItemInfo leaves it after a failed load.
  if (saved.page != 0) {
    // The cursor may have moved since the position was saved, so the row is decoded again before
    // the object, which also gets the cursor, is made.
    if (LoadRow(ops, {saved.file, saved.page, saved.slot}) != status::kOk) return status::kImagePageFailure;
    SpsObject o(ops.Owner(), m, row, secondRow, thirdRow, &ops, list);
    return AsLookupStatus(o.WriteListItem(m, ops.IsSps2003(), type));
  }
  SpsObject o(ops.Owner(), m, row, secondRow, list);
  return AsLookupStatus(o.WriteListItem(m, ops.IsSps2003(), type));
}

int32_t PutDiscussionThreadPath(FileOps& ops, records::SqlData* row, memento* m) {
  if (!m) return status::kImagePageFailure;
  SpsObject o(ops.Owner(), m, row);
  return AsLookupStatus(o.WriteDiscussionThreadPath(m));
}

int32_t PutRelationshipFlag(FileOps& ops, memento* m, int32_t value) {
  if (!m) return status::kImagePageFailure;
  return AsLookupStatus(WithBareObject(ops, m, [&](SpsObject& o) { return o.WriteRelationshipFlag(m, value); }));
}

int32_t PutWebPartsXml(FileOps& ops, memento* m, const wstr& xml) {
  if (!m) return status::kImagePageFailure;
  return AsLookupStatus(WithBareObject(ops, m, [&](SpsObject& o) { return o.WriteWebPartXml(m, xml); }));
}

int32_t PutSiteCollectionMetadataXml(FileOps& ops, memento* m, const wstr& xml) {
  if (!m) return status::kImagePageFailure;
  return AsLookupStatus(WithBareObject(ops, m, [&](SpsObject& o) { return o.WriteSiteCollMetadataXml(m, xml); }));
}

// From here on the writer's status goes back unfolded, so callers can meet codes other than
// kImagePageFailure.
int32_t PutRowOrdinalFlag(FileOps& ops, memento* m, int32_t value) {
  return WithBareObject(ops, m, [&](SpsObject& o) { return o.WriteRowOrdinalFlag(m, value); });
}
int32_t PutMultipleAttachments(FileOps& ops, memento* m, int32_t value) {
  return WithBareObject(ops, m, [&](SpsObject& o) { return o.WriteMultipleAttachments(m, value); });
}
int32_t PutMultipleStreams(FileOps& ops, memento* m, int32_t value) {
  return WithBareObject(ops, m, [&](SpsObject& o) { return o.WriteMultipleStreams(m, value); });
}
int32_t PutMultipleStreamIdBsn(FileOps& ops, memento* m, uint64_t streamId, uint64_t bsn) {
  return WithBareObject(ops, m, [&](SpsObject& o) { return o.WriteMultipleStreamId(m, streamId, bsn); });
}
int32_t PutMultipleStreamTypeSize(FileOps& ops, memento* m, int32_t type, int32_t size) {
  return WithBareObject(ops, m, [&](SpsObject& o) { return o.WriteMultipleStreamTypeSize(m, type, size); });
}

wstr WideStringReplaceAll(wview text, const wchar* search, size_t searchLength, const wchar* replacement,
                          size_t replacementLength, size_t start) {
  // Works on a copy, leaving the caller's text as it was. Replacing "a" by "aa" in "aaa" from 0
  // gives six letters and then stops, since inserted text is not searched again.
  wstr out(text);
  sqlclient::ReplaceAll(out, search, searchLength, replacement, replacementLength, start);
  return out;
}

}  // namespace browse
