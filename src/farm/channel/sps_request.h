#pragma once
// The request interface: everything the plug-in asks of the SharePoint farm.
//
// Two objects implement it: the request library's object (liblorquin.so,
// GetSpsReq / DeleteSpsReq) and the plug-in's own reply proxy
// (farm/channel/reply_proxy.h), which carries every operation to the helper process.
// The 41 virtual operations are in slot order; callers reach them through the
// object, so the order below is part of the contract with the library.
//
// Conventions of every slot:
// - results are u32 channel status codes (status::sps, 0 = success) unless a
//   slot answers nothing;
// - texts are NUL-terminated UTF-16 (null for none); the account is the
//   session's account name (domain\user), the credential the stored,
//   enciphered credential text, handed on to the helper and never read,
//   logged or shown;
// - every buffer a slot hands out (topology text, holder and owner texts,
//   lists, data, database texts) is allocated with malloc and released by the
//   caller through FreeBuffer of the same object;
// - a slot never throws.
#include <cstdint>

#include "common/wtext.h"

// The opaque handle of one bulk-data transfer (BeginBackup / BeginRestore
// until EndTransfer).
using SpsTransferHandle = void*;

class SpsRequest {
 public:
  // Slot 0: ends every session and releases everything.
  virtual uint32_t Shutdown() = 0;
  // Slot 1: the farm topology (FarmTopologyText). `topology` may be null when
  // the caller only wants the cache filled; an empty farm gives no text.
  virtual uint32_t GetFarmTopology(const wchar* server, uint32_t refresh, const wchar* account,
                                   const char* credential, wchar** topology) = 0;
  // Slot 2: releases a buffer that another slot handed out.
  virtual void FreeBuffer(void* buffer) = 0;
  // Slot 3: locks a database (server, backslash, name) for `owner` with the
  // lock value (null: this machine's name); `holder` receives the value that
  // holds the lock.
  virtual uint32_t LockDatabase(const wchar* value, const wchar* database, const wchar* owner, wchar** holder) = 0;
  // Slot 4: removes the lock value and forgets holder and owner.
  virtual void UnlockDatabase() = 0;
  // Slot 5: opens a session. Flags: 0x2 and 0x4 the session's mode bits, 0x8
  // the session option (request 17), 0x10 no farm session request; 0 only
  // records a ping.
  virtual uint32_t OpenSession(const wchar* account, const char* credential, uint32_t flags, uint32_t lock_age) = 0;
  // Slot 6: closes a session.
  virtual uint32_t CloseSession(uint32_t argument1, uint32_t argument2) = 0;
  // Slot 7: the session mode and a copy of the session owner (none when unset).
  virtual uint32_t GetSessionName(uint32_t* mode, wchar** owner) = 0;
  // Slot 8: a component that the restore adds to the farm.
  virtual uint32_t UpdateComponent(const wchar* server, const wchar* site, const wchar* virtual_server,
                                   const wchar* database, uint32_t type, uint32_t attributes) = 0;
  // Slot 9: the site text request.
  virtual uint32_t Request4(const wchar* site) = 0;
  // Slot 10: no operation.
  virtual uint32_t Reserved10() { return 0; }
  // Slot 11: commits the restore: the queued restore work goes to the helper.
  virtual uint32_t CommitRestore() = 0;
  // Slot 12: database information: two numbers, two texts and a byte run as
  // upper-case hexadecimal text.
  virtual uint32_t GetDatabaseInfo(const wchar* server, const wchar* account, const char* credential,
                                   uint32_t* number1, uint32_t* number2, wchar** text1, wchar** text2,
                                   wchar** hex) = 0;
  // Slot 13: queues the database information for the restore's commit.
  virtual uint32_t QueueItemA(const wchar* account, const char* credential, uint32_t number1, uint32_t number2,
                              const wchar* server, const wchar* target, const wchar* text1, const wchar* text2,
                              const wchar* hex) = 0;
  // Slot 14: queues an item list (items each followed by a TAB).
  virtual uint32_t QueueItemList(const wchar* server, const wchar* list) = 0;
  // Slot 15: the item list: items each followed by a TAB, then two NULs;
  // no buffer for an empty list.
  virtual uint32_t GetItemList(const wchar* server, wchar** list) = 0;
  // Slot 16: queues a site's item data.
  virtual uint32_t QueueItemB(const wchar* site, uint32_t length, const uint8_t* data) = 0;
  // Slot 17: a site's item data.
  virtual uint32_t GetItemData(const wchar* site, uint32_t* length, uint8_t** data) = 0;
  // Slot 18: queues a database of a site whose item data is queued.
  virtual uint32_t QueueItemEntry(const wchar* site, const wchar* database_server, const wchar* database_name,
                                  uint32_t number1, uint32_t number2) = 0;
  // Slot 19: the item counts of a site's database.
  virtual uint32_t GetItemCounts(const wchar* site, const wchar* database_server, const wchar* database_name,
                                 uint32_t* count1, uint32_t* count2) = 0;
  // Slots 20 and 21: begin a bulk-data transfer over the channel whose four
  // objects are named; `transfer` receives the handle for EndTransfer.
  virtual uint32_t BeginBackup(const wchar* account, const char* credential, const wchar* object1,
                               const wchar* object2, const wchar* full_semaphore, const wchar* empty_semaphore,
                               const wchar* transfer_buffer, const wchar* status_buffer,
                               SpsTransferHandle* transfer) = 0;
  virtual uint32_t BeginRestore(const wchar* account, const char* credential, const wchar* object1,
                                const wchar* object2, const wchar* full_semaphore, const wchar* empty_semaphore,
                                const wchar* transfer_buffer, const wchar* status_buffer,
                                SpsTransferHandle* transfer) = 0;
  // Slot 22: ends a transfer and releases its handle.
  virtual uint32_t EndTransfer(SpsTransferHandle transfer) = 0;
  // Slot 23: waits for the helper to complete its work.
  virtual uint32_t WaitForCompletion(const wchar* text1, const wchar* text2, const wchar* text3) = 0;
  // Slots 24 to 28: no operation.
  virtual uint32_t Reserved24() { return 0; }
  virtual uint32_t Reserved25() { return 0; }
  virtual uint32_t Reserved26() { return 0; }
  virtual uint32_t Reserved27() { return 0; }
  virtual uint32_t Reserved28() { return 0; }
  // Slots 29 to 35, the item-level restore calls. Each takes a flag and the
  // request target text (which the proxy does not use), the account and the
  // credential, then its numbers and texts in argument order.
  virtual uint32_t Request27(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                             uint32_t number1, uint32_t number2, uint32_t number3, const wchar* text1,
                             const wchar* text2, const wchar* text3, const wchar* text4, const wchar* text5,
                             const wchar* text6, const wchar* text7, const wchar* text8, const wchar* text9) = 0;
  virtual uint32_t Request28(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                             uint32_t number1, uint32_t number2, uint32_t number3, uint32_t number4,
                             uint32_t number5, const wchar* text1, const wchar* text2, const wchar* text3,
                             const wchar* text4, const wchar* text5) = 0;
  virtual uint32_t Request29(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                             uint32_t number1, uint32_t number2, uint32_t number3, uint32_t number4,
                             uint32_t number5, const wchar* text1, const wchar* text2, const wchar* text3,
                             const wchar* text4) = 0;
  virtual uint32_t Request30(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                             uint32_t number1, uint32_t number2, uint32_t number3, uint32_t number4,
                             uint32_t number5, uint32_t number6, const wchar* text1, const wchar* text2,
                             const wchar* text3, const wchar* text4, const wchar* text5, const wchar* text6,
                             const wchar* text7, const wchar* text8, const wchar* text9, const wchar* text10,
                             uint32_t length, const uint8_t* data) = 0;
  // Slot 33. Text 2 equal to the helper stop key (SpsHelperStopKey) ends the
  // helpers instead of sending anything.
  virtual uint32_t Request32(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                             const wchar* text1, const wchar* text2, const wchar* text3, const wchar* text4,
                             const wchar* text5, const wchar* text6, uint32_t length, const uint8_t* data) = 0;
  virtual uint32_t Request33(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                             const wchar* text1, const wchar* text2, uint32_t number1, uint32_t length,
                             uint32_t number2, const uint8_t* data) = 0;
  virtual uint32_t Request31(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                             uint32_t number1, uint32_t number2, uint32_t number3, uint32_t number4,
                             uint32_t number5, uint32_t number6, uint32_t number7, uint32_t number8,
                             uint32_t number9, uint32_t number10, const wchar* text1, const wchar* text2,
                             const wchar* text3, uint32_t length, const uint8_t* data) = 0;
  // Slot 36: records that the session is still in use.
  virtual uint32_t Ping() = 0;
  // Slots 37 to 40. The request library applies a page's web parts (38) and a
  // user profile (40); the proxy does nothing for any of them.
  virtual uint32_t Reserved37() { return 0; }
  virtual uint32_t ApplyPageWebParts(const wchar* /*page*/, const wchar* /*target*/, const wchar* /*account*/,
                                     const char* /*credential*/, const wchar* /*xml*/) {
    return 0;
  }
  virtual uint32_t Reserved39() { return 0; }
  virtual uint32_t ApplyUserProfile(const wchar* /*profile_account*/, const wchar* /*target*/,
                                    const wchar* /*account*/, const char* /*credential*/,
                                    const wchar* /*xml*/) {
    return 0;
  }

 protected:
  SpsRequest() = default;
  ~SpsRequest() = default;  // objects are released by their maker (DeleteSpsReq)
};

// The request library's exports.
using GetSpsReqFn = SpsRequest* (*)(const wchar* owner);
using DeleteSpsReqFn = void (*)(SpsRequest* request);

// The text that, as text 2 of slot 33, makes an implementation stop its
// helpers: the value "sps helper stop key" (REG_SZ) under this machine's
// product root, or the shipped default when it is absent or empty. It is a
// key: never logged or shown.
wstr SpsHelperStopKey();
inline constexpr wchar kHelperStopKeyValue[] = u"sps helper stop key";
