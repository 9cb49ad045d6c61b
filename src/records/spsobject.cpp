// The SharePoint object record (spsobject.h): its constructors, its end and
// the reset between two list items.
#include "records/spsobject.h"

namespace records {

// Forwards to the seven-argument constructor with null for every row and reader, so an object
// built this way has only its owner and its memento.
SpsObject::SpsObject(FSYS_HAND_STRUCT* owner_, memento* record)
    : SpsObject(owner_, record, nullptr, nullptr, nullptr, nullptr, nullptr) {}

SpsObject::SpsObject(FSYS_HAND_STRUCT* owner_, memento* record, SqlData* row)
    : SpsObject(owner_, record, row, nullptr, nullptr, nullptr, nullptr) {}

// One extra row fills two roles: the same pointer becomes both secondRow and alternateRow, so
// anything done through one is seen through the other.
SpsObject::SpsObject(FSYS_HAND_STRUCT* owner_, memento* record, SqlData* row, SqlData* extraRow)
    : SpsObject(owner_, record, row, extraRow, extraRow, nullptr, nullptr) {}

// The reader given here goes to listReader; imageReader stays null, and only the seven-argument
// form can set it.
SpsObject::SpsObject(FSYS_HAND_STRUCT* owner_, memento* record, SqlData* row, SqlData* extraRow,
                     image::FileOps* listOps)
    : SpsObject(owner_, record, row, extraRow, extraRow, nullptr, listOps) {}

// Takes the pointers as given, without a null check; the destructor's body releases none of them.
SpsObject::SpsObject(FSYS_HAND_STRUCT* owner_, memento* record, SqlData* row, SqlData* second,
                     SqlData* alternate, image::FileOps* imageOps, image::FileOps* listOps)
    : objectMemento(record),
      currentRow(row),
      secondRow(second),
      alternateRow(alternate),
      imageReader(imageOps),
      listReader(listOps),
      owner(owner_) {}

SpsObject::~SpsObject() {
  // The buffers go first; the texts then end with their fields.
  list.tp_Fields.Reset();
  list.contenttypes.Reset();
  list.BuildDependencySet.Reset();
  for (RecordBuffer& b : columns.sqlVariants) b.Reset();
  doc.FileFormatMetaInfo.Reset();
  doc.MetaInfoStream.Reset();
  webPart.tp_View.Reset();
  webPart.tp_AllUsersProperties.Reset();
  webPart.tp_PerUserProperties.Reset();
  nameValue.tp_NameValuePair_Value.Reset();
  EventReceiverFields& er = eventReceiver;
  // The list holds addresses because a braced list of the buffers themselves would hold copies,
  // and the members would stay as they were.
  for (RecordBuffer* b : {&er.EventReceiver_SourceId, &er.EventReceiver_ContextType, &er.EventReceiver_ContextEventType,
                          &er.EventReceiver_ContextId, &er.EventReceiver_ContextObjectId,
                          &er.EventReceiver_ContextCollectionId})
    b->Reset();
}

// Clears only part of the object: the sql_variant, name-value and event receiver buffers, which
// the destructor does reset, keep their contents here, as do the row, reader and memento pointers.
void SpsObject::ResetBlobFields() {
  DocumentFields& d = doc;
  // Zeroed so that a number from the previous item can't pass for one of the next when that item
  // sets no value.
  d.DocLibRowId = 0;
  d.Level = 0;
  d.DocsSize = 0;
  d.MetaInfoSize = 0;
  d.Dirty = 0;
  d.DocsFlags = 0;
  d.UIVersion = 0;
  d.Version = 0;
  d.WebLanguage = 0;
  d.VirusVendorId = 0;
  d.VirusStatus = 0;
  d.UserProfile = 0;
  d.Type = 0;
  d.InternalVersion = 0;
  d.BSN = 0;
  d.MetaInfoVersion = 0;
  d.ETagVersion = 0;
  d.EffectiveVersion = 0;
  d.BumpVersion = 0;

  list.BuildDependencySet.Reset();
  d.FileFormatMetaInfo.Reset();
  webPart.tp_AllUsersProperties.Reset();
  webPart.tp_PerUserProperties.Reset();

  // These four get DropBlock here but Reset in the destructor, unlike the four above, which get
  // Reset in both places.
  d.MetaInfoStream.DropBlock();
  list.tp_Fields.DropBlock();
  list.contenttypes.DropBlock();
  webPart.tp_View.DropBlock();
}

}  // namespace records
