#pragma once
// The two records that the list restore hands to the restore statements for
// one restored list: its settings (ListSettingsRecord, for
// ODBCClient::UpdateListSettings and ODBCClient::UpdateListContentTypes) and
// one of its event receivers (EventReceiverArgs, for
// ODBCClient::InsertEventReceiver). Each is made for one call and dropped
// after it; each owns its byte blocks (malloc blocks, freed once, when the
// record goes or a block is replaced).
//
// The spare fields stand where the procedures' unused settings stand; they
// are always empty texts and -1.
#include <cstdint>

#include "common/wtext.h"
#include "records/record_buffer.h"

namespace itemfs {

struct ListSettingsRecord {
  // The blobs are copied (none for a length of 0; a copy that cannot be
  // made leaves its blob absent). The server template is always -1, whatever
  // is passed: the new list keeps its own.
  ListSettingsRecord(const wstr& siteId, const wstr& webId, const wstr& listId, int64_t flags, int32_t baseType,
                     int32_t readSecurity, int32_t writeSecurity, int32_t direction, int32_t serverTemplate,
                     int32_t version, const wstr& sendToLocation, int32_t majorVersionCount,
                     int32_t majorMinorVersionCount, const uint8_t* contentTypes, uint32_t contentTypesLength,
                     const uint8_t* fields, uint32_t fieldsLength);

  wstr siteId;  // the target site collection
  wstr webId;   // the target web
  wstr listId;  // the new list
  int32_t baseType = 0;
  int32_t serverTemplate = -1;
  wstr spareText1;
  int32_t readSecurity = 0;
  int32_t writeSecurity = 0;
  wstr spareText2, spareText3, spareText4, spareText5;
  records::RecordBuffer fields;  // tp_Fields as the backup holds it; rewritten by the id remapping
  int32_t direction = 0;
  wstr spareText6, spareText7, spareText8;
  int64_t flags = 0;
  wstr spareText9;
  int32_t spareNumber1 = -1, spareNumber2 = -1, spareNumber3 = -1;
  int32_t version = 0;
  int32_t spareNumber4 = -1;
  wstr spareText10, spareText11, spareText12;
  wstr sendToLocation;
  int32_t spareNumber5 = -1, spareNumber6 = -1, spareNumber7 = -1;
  int32_t majorVersionCount = 0;
  int32_t majorMinorVersionCount = 0;
  wstr spareText13;
  int32_t spareNumber8 = -1;
  records::RecordBuffer contentTypes;  // the list's content types as the backup holds them
};

struct EventReceiverArgs {
  // The texts and numbers of one receiver; every blob starts empty.
  EventReceiverArgs(wstr id, wstr name, wstr siteId, wstr hostId, int32_t hostType, wstr webId, int32_t itemId,
                    wstr dirName, wstr leafName, int32_t synchronization, int32_t type, int32_t sequenceNumber,
                    wstr solutionId, wstr assembly, wstr className, wstr data, wstr filter, int32_t sourceType,
                    int32_t credential);

  wstr id;      // the receiver's id in the backup; the target gets a new one
  wstr name;
  wstr siteId;  // the target site collection
  wstr hostId;  // the restored list's new id
  int32_t hostType = 0;
  wstr webId;   // the target web
  int32_t itemId = 0;
  wstr dirName;   // not sent
  wstr leafName;  // not sent
  int32_t synchronization = 0;
  int32_t type = 0;
  int32_t sequenceNumber = 0;
  wstr solutionId, assembly, className, data, filter;
  records::RecordBuffer sourceId;
  int32_t sourceType = 0;
  int32_t credential = 0;
  records::RecordBuffer contextType, contextEventType, contextId, contextObjectId, contextCollectionId;
};

}  // namespace itemfs
