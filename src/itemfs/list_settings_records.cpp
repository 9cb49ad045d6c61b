// The list settings and event receiver records (list_settings_records.h).
#include "itemfs/list_settings_records.h"

#include <utility>

namespace itemfs {

namespace {
// A null pointer or a length of 0 leaves the target buffer untouched, which for a record under
// construction means that the blob stays absent.
void CopyBlob(records::RecordBuffer& to, const uint8_t* bytes, uint32_t length) {
  if (bytes && length) to.Assign(bytes, length);
}
}  // namespace

// The content type bytes come before the field bytes here, while the struct declares fields first.
// Both pairs have the same types, so a call with the pairs swapped compiles without complaint.
ListSettingsRecord::ListSettingsRecord(const wstr& site, const wstr& web, const wstr& list, int64_t listFlags,
                                       int32_t base, int32_t read, int32_t write, int32_t listDirection,
                                       int32_t /*template: the new list keeps its own*/, int32_t listVersion,
                                       const wstr& sendTo, int32_t majorCount, int32_t majorMinorCount,
                                       const uint8_t* contentTypeBytes, uint32_t contentTypesLength,
                                       const uint8_t* fieldBytes, uint32_t fieldsLength)
    : siteId(site),
      webId(web),
      listId(list),
      baseType(base),
      readSecurity(read),
      writeSecurity(write),
      direction(listDirection),
      flags(listFlags),
      version(listVersion),
      sendToLocation(sendTo),
      majorVersionCount(majorCount),
      majorMinorVersionCount(majorMinorCount) {
  // The bytes are copied because the id remapping later rewrites fields in place; working on an
  // own block leaves the caller's backup bytes as they were.
  CopyBlob(fields, fieldBytes, fieldsLength);
  CopyBlob(contentTypes, contentTypeBytes, contentTypesLength);
}

// The texts are taken by value and moved into place, so a caller that passes temporaries pays for
// no second copy. The blobs are not parameters: a caller that has them fills sourceId and the
// context buffers after construction. Neighbouring parameters share their types, so the compiler
// does not catch a wrong order.
EventReceiverArgs::EventReceiverArgs(wstr receiverId, wstr eventName, wstr site, wstr host, int32_t hostKind,
                                     wstr web, int32_t item, wstr dir, wstr leaf, int32_t sync, int32_t eventType,
                                     int32_t sequence, wstr solution, wstr assemblyName, wstr eventClass,
                                     wstr receiverData, wstr receiverFilter, int32_t source, int32_t cred)
    : id(std::move(receiverId)),
      name(std::move(eventName)),
      siteId(std::move(site)),
      hostId(std::move(host)),
      hostType(hostKind),
      webId(std::move(web)),
      itemId(item),
      dirName(std::move(dir)),
      leafName(std::move(leaf)),
      synchronization(sync),
      type(eventType),
      sequenceNumber(sequence),
      solutionId(std::move(solution)),
      assembly(std::move(assemblyName)),
      className(std::move(eventClass)),
      data(std::move(receiverData)),
      filter(std::move(receiverFilter)),
      sourceType(source),
      credential(cred) {}

}  // namespace itemfs
