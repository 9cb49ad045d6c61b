// The request library's stand-in. GetSpsReq(owner) makes a request object
// that forwards every slot, with its arguments and results unchanged, to a
// target:
// - the working variant: the reply proxy of this library (the plug-in's own
//   proxy is hidden inside the plug-in, so the library carries a copy of the
//   channel code and reaches the helper process the same way);
// - the scripted variant: the object a test sets with LorquinSetTarget, read
//   at every call; without one every slot answers 3040 (FreeBuffer frees).
// Buffers a slot hands out are the target's; FreeBuffer goes to the target.
#include <cstdlib>
#include <mutex>
#include <set>

#include "common/export.h"
#include "common/status.h"
#include "farm/channel/reply_proxy.h"
#include "farm/channel/sps_request.h"

namespace {

namespace sps = status::sps;

#if LORQUIN_SCRIPTED
// Guards the scripted target and both owner fields. It is never held together with
// g_objects_mutex: GetSpsReq leaves the inner block, and so drops this lock, before it takes the
// other one. No lock order therefore has to be kept.
std::mutex g_script_mutex;
// Borrowed, not owned: nothing in this library deletes the target. Whoever passes it to
// LorquinSetTarget has to keep it alive while forwarded calls can still reach it.
SpsRequest* g_target = nullptr;
// A copy of the text, so the caller's buffer may go away once GetSpsReq has returned.
wstr g_last_owner;
// Tells a null owner from an empty one. Both leave g_last_owner empty, but LorquinLastOwner
// answers null for the first and a pointer to an empty text for the second.
bool g_have_owner = false;

// The pointer is copied under the lock and the forwarded call runs after the lock is gone. A slow
// target thus holds up nobody, and a target may itself call LorquinSetTarget without a deadlock.
// The price is that setting a new target does not wait for calls already running on the old one.
SpsRequest* Target() {
  std::lock_guard<std::mutex> g(g_script_mutex);
  return g_target;
}
#else
// No script state exists in this variant, so no lock is taken here. Callers test the result for
// null in both variants.
SpsRequest* Target() { return SpsReplyProxy::Instance(); }
#endif

// Holds no fields, so its objects are interchangeable: each slot asks Target() anew, and two calls
// on one object can reach different targets if a test swaps them in between. The `override` on the
// slots makes the compiler reject a signature that drifts from SpsRequest.
class ForwardingRequest final : public SpsRequest {
 public:
  ForwardingRequest() = default;
  ~ForwardingRequest() = default;

  uint32_t Shutdown() override { return Call([](SpsRequest& t) { return t.Shutdown(); }); }
  uint32_t GetFarmTopology(const wchar* server, uint32_t refresh, const wchar* account, const char* credential,
                           wchar** topology) override {
    // The output is cleared before the target is looked up, so a caller that gets 3040 sees null
    // and not a stale pointer it might pass to FreeBuffer. A null `topology` is tolerated here and
    // handed on as it is. The other slots with pointer outputs follow the same pattern.
    if (topology) *topology = nullptr;
    return Call([&](SpsRequest& t) { return t.GetFarmTopology(server, refresh, account, credential, topology); });
  }
  // Does not use Call, because it returns nothing and has a fallback of its own. With no target
  // the buffer must come from malloc or be null, as std::free requires. The target is looked up at
  // the time of the free, so the one that handed out the buffer should still be set then.
  void FreeBuffer(void* buffer) override {
    // One read serves both the test and the call. Reading Target() twice would let another thread
    // set it to null in between.
    if (SpsRequest* t = Target())
      t->FreeBuffer(buffer);
    else
      std::free(buffer);
  }
  uint32_t LockDatabase(const wchar* value, const wchar* database, const wchar* owner, wchar** holder) override {
    if (holder) *holder = nullptr;
    return Call([&](SpsRequest& t) { return t.LockDatabase(value, database, owner, holder); });
  }
  void UnlockDatabase() override {
    // There is no result to report a missing target with, so the call then does nothing.
    if (SpsRequest* t = Target()) t->UnlockDatabase();
  }
  uint32_t OpenSession(const wchar* account, const char* credential, uint32_t flags, uint32_t lock_age) override {
    return Call([&](SpsRequest& t) { return t.OpenSession(account, credential, flags, lock_age); });
  }
  uint32_t CloseSession(uint32_t argument1, uint32_t argument2) override {
    return Call([&](SpsRequest& t) { return t.CloseSession(argument1, argument2); });
  }
  uint32_t GetSessionName(uint32_t* mode, wchar** owner) override {
    // Only the text output is cleared. `mode` keeps the caller's old value when there is no
    // target, so the status has to be checked before it is read.
    if (owner) *owner = nullptr;
    return Call([&](SpsRequest& t) { return t.GetSessionName(mode, owner); });
  }
  // Slots that only take input have nothing to clear and are plain forwards.
  uint32_t UpdateComponent(const wchar* server, const wchar* site, const wchar* virtual_server,
                           const wchar* database, uint32_t type, uint32_t attributes) override {
    return Call([&](SpsRequest& t) {
      return t.UpdateComponent(server, site, virtual_server, database, type, attributes);
    });
  }
  uint32_t Request4(const wchar* site) override { return Call([&](SpsRequest& t) { return t.Request4(site); }); }
  // Reserved slots are forwarded like the others, so the target decides their answer and this
  // class invents none.
  uint32_t Reserved10() override { return Call([](SpsRequest& t) { return t.Reserved10(); }); }
  uint32_t CommitRestore() override { return Call([](SpsRequest& t) { return t.CommitRestore(); }); }
  uint32_t GetDatabaseInfo(const wchar* server, const wchar* account, const char* credential, uint32_t* number1,
                           uint32_t* number2, wchar** text1, wchar** text2, wchar** hex) override {
    // The braces copy the three addresses, yet `*out` still writes to the caller's own variables.
    // `number1` and `number2` are left alone, so after 3040 they hold whatever the caller had in
    // them.
    for (wchar** out : {text1, text2, hex}) {
      if (out) *out = nullptr;
    }
    return Call([&](SpsRequest& t) {
      return t.GetDatabaseInfo(server, account, credential, number1, number2, text1, text2, hex);
    });
  }
  uint32_t QueueItemA(const wchar* account, const char* credential, uint32_t number1, uint32_t number2,
                      const wchar* server, const wchar* target, const wchar* text1, const wchar* text2,
                      const wchar* hex) override {
    return Call([&](SpsRequest& t) {
      return t.QueueItemA(account, credential, number1, number2, server, target, text1, text2, hex);
    });
  }
  uint32_t QueueItemList(const wchar* server, const wchar* list) override {
    return Call([&](SpsRequest& t) { return t.QueueItemList(server, list); });
  }
  uint32_t GetItemList(const wchar* server, wchar** list) override {
    if (list) *list = nullptr;
    return Call([&](SpsRequest& t) { return t.GetItemList(server, list); });
  }
  // `length` and `data` travel as a pair and are not checked against each other here.
  uint32_t QueueItemB(const wchar* site, uint32_t length, const uint8_t* data) override {
    return Call([&](SpsRequest& t) { return t.QueueItemB(site, length, data); });
  }
  uint32_t GetItemData(const wchar* site, uint32_t* length, uint8_t** data) override {
    // `length` is not reset along with `data`. With no target a caller can end up with null data
    // beside an old length, so it must go by the status or the pointer.
    if (data) *data = nullptr;
    return Call([&](SpsRequest& t) { return t.GetItemData(site, length, data); });
  }
  uint32_t QueueItemEntry(const wchar* site, const wchar* database_server, const wchar* database_name,
                          uint32_t number1, uint32_t number2) override {
    return Call([&](SpsRequest& t) {
      return t.QueueItemEntry(site, database_server, database_name, number1, number2);
    });
  }
  // Both outputs are numbers and neither is cleared. A caller that wants zero counts when no
  // target is set has to zero them itself.
  uint32_t GetItemCounts(const wchar* site, const wchar* database_server, const wchar* database_name,
                         uint32_t* count1, uint32_t* count2) override {
    return Call([&](SpsRequest& t) {
      return t.GetItemCounts(site, database_server, database_name, count1, count2);
    });
  }
  uint32_t BeginBackup(const wchar* account, const char* credential, const wchar* object1, const wchar* object2,
                       const wchar* full_semaphore, const wchar* empty_semaphore, const wchar* transfer_buffer,
                       const wchar* status_buffer, SpsTransferHandle* transfer) override {
    // A null handle marks a transfer that never began, which is what the caller sees after 3040.
    if (transfer) *transfer = nullptr;
    return Call([&](SpsRequest& t) {
      return t.BeginBackup(account, credential, object1, object2, full_semaphore, empty_semaphore,
                           transfer_buffer, status_buffer, transfer);
    });
  }
  uint32_t BeginRestore(const wchar* account, const char* credential, const wchar* object1, const wchar* object2,
                        const wchar* full_semaphore, const wchar* empty_semaphore, const wchar* transfer_buffer,
                        const wchar* status_buffer, SpsTransferHandle* transfer) override {
    if (transfer) *transfer = nullptr;
    return Call([&](SpsRequest& t) {
      return t.BeginRestore(account, credential, object1, object2, full_semaphore, empty_semaphore,
                            transfer_buffer, status_buffer, transfer);
    });
  }
  // The handle has meaning for the target that issued it. A test that swaps targets between
  // BeginBackup or BeginRestore and this call sends the new target a handle it did not issue.
  uint32_t EndTransfer(SpsTransferHandle transfer) override {
    return Call([&](SpsRequest& t) { return t.EndTransfer(transfer); });
  }
  // If the target blocks here, it does so with no lock of this library held, so other threads can
  // go on using the library.
  uint32_t WaitForCompletion(const wchar* text1, const wchar* text2, const wchar* text3) override {
    return Call([&](SpsRequest& t) { return t.WaitForCompletion(text1, text2, text3); });
  }
  uint32_t Reserved24() override { return Call([](SpsRequest& t) { return t.Reserved24(); }); }
  uint32_t Reserved25() override { return Call([](SpsRequest& t) { return t.Reserved25(); }); }
  uint32_t Reserved26() override { return Call([](SpsRequest& t) { return t.Reserved26(); }); }
  uint32_t Reserved27() override { return Call([](SpsRequest& t) { return t.Reserved27(); }); }
  uint32_t Reserved28() override { return Call([](SpsRequest& t) { return t.Reserved28(); }); }
  // Sixteen arguments, nine of them texts of one type in a row: the compiler cannot notice two
  // that are swapped. When changing such a slot, compare the parameter list with the forwarding
  // call name by name.
  uint32_t Request27(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                     uint32_t number1, uint32_t number2, uint32_t number3, const wchar* text1, const wchar* text2,
                     const wchar* text3, const wchar* text4, const wchar* text5, const wchar* text6,
                     const wchar* text7, const wchar* text8, const wchar* text9) override {
    return Call([&](SpsRequest& t) {
      return t.Request27(flag, target, account, credential, number1, number2, number3, text1, text2, text3, text4,
                         text5, text6, text7, text8, text9);
    });
  }
  uint32_t Request28(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                     uint32_t number1, uint32_t number2, uint32_t number3, uint32_t number4, uint32_t number5,
                     const wchar* text1, const wchar* text2, const wchar* text3, const wchar* text4,
                     const wchar* text5) override {
    return Call([&](SpsRequest& t) {
      return t.Request28(flag, target, account, credential, number1, number2, number3, number4, number5, text1,
                         text2, text3, text4, text5);
    });
  }
  uint32_t Request29(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                     uint32_t number1, uint32_t number2, uint32_t number3, uint32_t number4, uint32_t number5,
                     const wchar* text1, const wchar* text2, const wchar* text3, const wchar* text4) override {
    return Call([&](SpsRequest& t) {
      return t.Request29(flag, target, account, credential, number1, number2, number3, number4, number5, text1,
                         text2, text3, text4);
    });
  }
  // Here the byte pair `length` and `data` comes last, after ten texts, and both have to stay
  // together at the end.
  uint32_t Request30(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                     uint32_t number1, uint32_t number2, uint32_t number3, uint32_t number4, uint32_t number5,
                     uint32_t number6, const wchar* text1, const wchar* text2, const wchar* text3,
                     const wchar* text4, const wchar* text5, const wchar* text6, const wchar* text7,
                     const wchar* text8, const wchar* text9, const wchar* text10, uint32_t length,
                     const uint8_t* data) override {
    return Call([&](SpsRequest& t) {
      return t.Request30(flag, target, account, credential, number1, number2, number3, number4, number5, number6,
                         text1, text2, text3, text4, text5, text6, text7, text8, text9, text10, length, data);
    });
  }
  uint32_t Request32(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                     const wchar* text1, const wchar* text2, const wchar* text3, const wchar* text4,
                     const wchar* text5, const wchar* text6, uint32_t length, const uint8_t* data) override {
    return Call([&](SpsRequest& t) {
      return t.Request32(flag, target, account, credential, text1, text2, text3, text4, text5, text6, length, data);
    });
  }
  // Unlike in Request30 to Request32, `length` is not next to `data`: `number2` stands between
  // them. Both numbers have the same type, so an exchange would compile and send the wrong size.
  uint32_t Request33(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                     const wchar* text1, const wchar* text2, uint32_t number1, uint32_t length, uint32_t number2,
                     const uint8_t* data) override {
    return Call([&](SpsRequest& t) {
      return t.Request33(flag, target, account, credential, text1, text2, number1, length, number2, data);
    });
  }
  // Defined after Request33, which has no effect: an overriding function takes the slot its
  // declaration has in SpsRequest, whatever the order in this class.
  uint32_t Request31(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                     uint32_t number1, uint32_t number2, uint32_t number3, uint32_t number4, uint32_t number5,
                     uint32_t number6, uint32_t number7, uint32_t number8, uint32_t number9, uint32_t number10,
                     const wchar* text1, const wchar* text2, const wchar* text3, uint32_t length,
                     const uint8_t* data) override {
    return Call([&](SpsRequest& t) {
      return t.Request31(flag, target, account, credential, number1, number2, number3, number4, number5, number6,
                         number7, number8, number9, number10, text1, text2, text3, length, data);
    });
  }
  // Gives no answer of its own, so without a target even this slot returns 3040.
  uint32_t Ping() override { return Call([](SpsRequest& t) { return t.Ping(); }); }
  uint32_t Reserved37() override { return Call([](SpsRequest& t) { return t.Reserved37(); }); }
  uint32_t ApplyPageWebParts(const wchar* page, const wchar* target, const wchar* account, const char* credential,
                             const wchar* xml) override {
    return Call([&](SpsRequest& t) { return t.ApplyPageWebParts(page, target, account, credential, xml); });
  }
  uint32_t Reserved39() override { return Call([](SpsRequest& t) { return t.Reserved39(); }); }
  uint32_t ApplyUserProfile(const wchar* profile_account, const wchar* target, const wchar* account,
                            const char* credential, const wchar* xml) override {
    return Call([&](SpsRequest& t) { return t.ApplyUserProfile(profile_account, target, account, credential, xml); });
  }

 private:
  // Runs one forwarding step on the current target. The lambdas may capture the slot's parameters
  // by reference because `f` is called before Call returns and is not stored. Being static, it
  // needs nothing from the object.
  template <typename F>
  static uint32_t Call(F f) {
    // Kept in a local so that the null test and the call see the same target.
    SpsRequest* t = Target();
    // kNotReady is the 3040 a caller gets when there is no target; `f` is then not run at all.
    return t ? f(*t) : sps::kNotReady;
  }
};

// Guards g_objects alone, so that objects can be made and released from several threads.
std::mutex g_objects_mutex;
// The set holds plain pointers and does not delete what is left in it when the library goes away.
std::set<SpsRequest*> g_objects;  // the objects this library made and has not released

}  // namespace

extern "C" {

// Makes a new object at each call, and each one has to go back through DeleteSpsReq. Exceptions
// are stopped here because callers reach this function through a C interface.
MV_EXPORT SpsRequest* GetSpsReq(const wchar* owner) {
  try {
#if LORQUIN_SCRIPTED
    {
      // The owner is recorded before the object is made. If copying the text throws, there is no
      // object yet that would need cleaning up.
      std::lock_guard<std::mutex> g(g_script_mutex);
      g_have_owner = owner != nullptr;
      g_last_owner = owner ? wstr(owner) : wstr();
    }
#else
    (void)owner;  // the proxy learns the owner from LockDatabase
#endif
    auto* r = new ForwardingRequest();
    std::lock_guard<std::mutex> g(g_objects_mutex);
    g_objects.insert(r);
    return r;
  } catch (...) {
    // Null is the one failure signal, for instance when memory runs out; no status code goes with
    // it.
    return nullptr;
  }
}

// Releases an object of GetSpsReq; any other pointer is left alone.
MV_EXPORT void DeleteSpsReq(SpsRequest* request) {
  {
    std::lock_guard<std::mutex> g(g_objects_mutex);
    // Null, a foreign pointer and one already released are not in the set, so erase returns 0 and
    // nothing is touched. Because the entry goes before the delete, two threads releasing the same
    // object cannot both get past this line.
    if (g_objects.erase(request) == 0) return;
  }
  // The delete needs no lock, since the pointer has left the set. The cast is right because the
  // set holds nothing but ForwardingRequest objects, and it makes the delete run on the type that
  // was created.
  delete static_cast<ForwardingRequest*>(request);
}

#if LORQUIN_SCRIPTED
// Objects of the library forward to `target` from now on (null: to none).
MV_EXPORT void LorquinSetTarget(SpsRequest* target) {
  std::lock_guard<std::mutex> g(g_script_mutex);
  g_target = target;
}

// The owner text of the last GetSpsReq (null when it was given none); valid
// until the next GetSpsReq.
MV_EXPORT const wchar* LorquinLastOwner() {
  // The lock covers picking the pointer, not reading the text behind it. A test that needs the
  // text for longer should copy it.
  std::lock_guard<std::mutex> g(g_script_mutex);
  return g_have_owner ? g_last_owner.c_str() : nullptr;
}
#endif

}  // extern "C"
