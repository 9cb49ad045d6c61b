#pragma once
// EventReceiverRecord: one event receiver as the image reader hands it over
// from an EventReceivers row. The record owns its texts and its six byte
// buffers (each a malloc block with its byte count; an empty value has no
// block).
#include <cstdint>

#include "common/wtext.h"
#include "records/record_buffer.h"

namespace records {

struct EventReceiverRecord {
  wstr Id;
  wstr HostId;
  int32_t HostType = 0;
  wstr EventName;
  wstr SiteId;
  wstr WebId;
  wstr ItemId;
  wstr DirName;
  wstr LeafName;
  int32_t Synchronization = 0;
  int32_t EventType = 0;
  int32_t SequenceNumber = 0;
  wstr SolutionId;
  wstr Assembly;
  wstr EventClass;
  wstr Data;
  wstr Filter;
  RecordBuffer SourceId;
  int32_t SourceType = 0;
  int32_t Credential = 0;
  RecordBuffer ContextType;
  RecordBuffer ContextEventType;
  RecordBuffer ContextId;
  RecordBuffer ContextObjectId;
  RecordBuffer ContextCollectionId;
};

}  // namespace records
