// SPSPDI attach, detach, hand-off and root name; the object blocks and
// their aligned I/O buffers.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "common/engine/nistrel.h"
#include "common/engine/pellcore.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "common/wtext.h"
#include "frame/registration.h"
#include "image/spspdi.h"

namespace image {
namespace {

// Binds a staged image to an engine handle and lets go of it again. Attach probes the image for
// its identification, lists a new context in a mutex-guarded set, opens, finds or creates the
// image by the attach flags, then stores the context and a spare object block in the handle.
// ContextOf recognises a handle through the same set. Detach and hand-off both end in FreeContext;
// hand-off then passes the handle and the logon credentials to another function table.
constexpr const char* kSource = "src/image/spspdi_attach.cpp";
constexpr uint64_t kObjectMagic = 0x4A424F4950535053ull;  // "SPSPIOBJ"
constexpr uint64_t kBufferTag = 0x5346554249445050ull;    // "PPDIBUFS"
constexpr uint32_t kPasswordBytes = 128;

// The contexts this file system made: a handle's context is ours only when
// it is listed here, so a handle another type attached is never taken for one.
struct Contexts {
  std::mutex mu;
  std::unordered_set<PdiContext*> live;
};
// Made on first use and never deleted, so the set and its mutex outlive static destruction.
Contexts& TheContexts() {
  static Contexts* c = new Contexts;
  return *c;
}

// 0 also stands for a handle without configuration or job record, so callers can compare the
// result without checking the chain.
uint32_t OpKind(const FSYS_HAND_STRUCT* hand) {
  return hand && hand->cfg && hand->cfg->jobRecord ? hand->cfg->jobRecord->opKind : 0;
}

// Also serves an attach that failed halfway: the handle's fsContext is cleared only if it already
// points to this context. The mapping and the helper belong to the context, the spare block to the
// handle.
void FreeContext(FSYS_HAND_STRUCT* hand, PdiContext* ctx) {
  if (!ctx) return;
  {
    Contexts& c = TheContexts();
    std::lock_guard<std::mutex> lock(c.mu);
    // Unlisted before anything is deleted, so ContextOf no longer answers a context that is being
    // taken apart.
    c.live.erase(ctx);
  }
  if (hand && hand->spareBlock) {
    FreeObjectBlock(static_cast<PdiObject*>(hand->spareBlock));
    hand->spareBlock = nullptr;
    hand->spareInUse = 0;
  }
  delete ctx->mapping;
  delete ctx->helper;
  delete ctx;
  if (hand && hand->fsContext == ctx) hand->fsContext = nullptr;
}

// Logs the failure, sets it as the handle's last error and returns `st` unchanged, so a caller can
// refuse in one return statement.
int32_t Refuse(FSYS_HAND_STRUCT* hand, int32_t st, const char* what, const wstr& dir) {
  std::string d = text::ToUtf8(dir);
  QD_Zprintf_2(kSource, 0, "SPS_PDI_AttachToDLE: cannot %s the staged image at %s: %08x", what, d.c_str(),
               static_cast<uint32_t>(st));
  wstr msg = text::FormatW(u"The staged image at %s could not be %S (status 0x%08X).", dir.c_str(), what,
                           static_cast<uint32_t>(st));
  FS_SetLastError(hand, st, 2, 0, msg.c_str());
  return st;
}

}  // namespace

PdiContext* ContextOf(FSYS_HAND_STRUCT* hand) {
  if (!hand || !hand->fsContext) return nullptr;
  auto* ctx = static_cast<PdiContext*>(hand->fsContext);
  Contexts& c = TheContexts();
  std::lock_guard<std::mutex> lock(c.mu);
  // The pointer is only looked up by value, not dereferenced, so another type's context simply
  // gives null.
  return c.live.count(ctx) ? ctx : nullptr;
}

void* PdiIoBufferArray::Create(size_t alignment, size_t count, PdiIoBufferArray** header) {
  if (header) *header = nullptr;
  // x & (x - 1) clears the lowest set bit, so a power of two leaves 0: 4096 & 4095 is 0, but 24 &
  // 23 is 16.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0 || count == 0) return nullptr;
  if (alignment < 16) alignment = 16;
  // The raw block holds the header, then the raw address in the pointer just
  // before the aligned start, then the buffers: the aligned start is the
  // first multiple of `alignment` at least kBeforeBuffers bytes in, so
  // alignment - 1 bytes of padding at most.
  constexpr size_t kBeforeBuffers = sizeof(PdiIoBufferArray) + sizeof(void*);
  // The limit is written as a division so that the size computed next cannot wrap around.
  if (count > (SIZE_MAX - alignment - kBeforeBuffers) / sizeof(PdiIoBuffer)) return nullptr;
  size_t bytes = count * sizeof(PdiIoBuffer) + kBeforeBuffers + alignment;
  void* raw = std::calloc(1, bytes);
  if (!raw) return nullptr;
  auto base = reinterpret_cast<uintptr_t>(raw);
  // Adding alignment - 1 and clearing the low bits rounds up. With 8-byte pointers kBeforeBuffers
  // is 40: a raw block at 0x1010 and alignment 4096 give 0x1010 + 0x28 + 0xFFF = 0x2037, masked to
  // 0x2000.
  uintptr_t aligned = (base + kBeforeBuffers + alignment - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
  auto* h = static_cast<PdiIoBufferArray*>(raw);
  h->typeTag = kBufferTag;
  h->raw = raw;
  h->count = count;
  h->aligned = reinterpret_cast<void*>(aligned);
  // Destroy is given only the aligned start and finds the raw block through this word.
  std::memcpy(reinterpret_cast<void*>(aligned - sizeof(void*)), &raw, sizeof(void*));
  if (header) *header = h;
  return reinterpret_cast<void*>(aligned);
}

void PdiIoBufferArray::Destroy(void* aligned) {
  if (!aligned) return;
  void* raw = nullptr;
  std::memcpy(&raw, static_cast<uint8_t*>(aligned) - sizeof(void*), sizeof(void*));
  auto* h = static_cast<PdiIoBufferArray*>(raw);
  if (!raw || h->typeTag != kBufferTag || h->aligned != aligned) return;  // not one of ours
  h->typeTag = 0;
  std::free(raw);
}

// Built in stages, each failure undoing the earlier ones, so null means nothing stays allocated.
// The caller owns the result and gives it to FreeObjectBlock.
PdiObject* NewObjectBlock() {
  auto* o = static_cast<PdiObject*>(std::calloc(1, sizeof(PdiObject)));
  if (!o) return nullptr;
  o->magic = kObjectMagic;
  void* mem = PdiIoBufferArray::Create(SystemInfo::MEMORY_PAGE_SIZE, 1, nullptr);
  if (!mem) {
    std::free(o);
    return nullptr;
  }
  // Placement new in storage that belongs to the aligned block: it is released through Destroy,
  // not with delete.
  o->buf = new (mem) PdiIoBuffer();
  o->buf->event = platform::CreateEventW(nullptr, true, false, nullptr);
  if (!o->buf->event) {
    PdiIoBufferArray::Destroy(mem);
    std::free(o);
    return nullptr;
  }
  // "No stream file" is INVALID_HANDLE_VALUE, not the zero the buffer was initialised with.
  o->buf->streamFile = platform::INVALID_HANDLE_VALUE;
  return o;
}

void FreeObjectBlock(PdiObject* o) {
  if (!o) return;
  if (o->buf) {
    // Closed while the buffer holding the handle still exists. The buffer's file handles are not
    // closed here, so their users must have done that before.
    if (o->buf->event) platform::CloseHandle(o->buf->event);
    PdiIoBufferArray::Destroy(o->buf);
  }
  o->magic = 0;
  std::free(o);
}

}  // namespace image

using namespace image;

// On success the handle owns the context and the spare block, unless it was handed on at once. The
// last two parameters are not used.
extern "C" int32_t SPS_PDI_AttachToDLE(FSYS_HAND_STRUCT* hand, GENERIC_DLE* dle, const char16_t*, const char16_t*) {
  if (!hand || !dle) return status::kBadParameter;
  PdiContext* ctx = nullptr;
  try {
    wstr dir = text::FromPtr(dle->staging_location);
    if (dir.empty()) return Refuse(hand, status::kBadParameter, "found", dir);

    // The image's identification, when there is an image already.
    {
      // A helper of its own scope, gone before the context's helper is made for the same
      // directory. A failed open is no error here: an image about to be created does not exist
      // yet.
      pdiHelper probe(dir.c_str(), 1);
      if (probe.OpenExisting(1) == status::kOk) {
        uint32_t os_id = 0, b1 = 0, b2 = 0;
        if (probe.FindNext(kPdiEntryOsId, &os_id, uint64_t{0}, static_cast<uint64_t*>(nullptr), 0) ==
            status::kOk) {
          uint16_t type = FS_GetDleTypeFromOsId(os_id);
          // Type 0 keeps the DLE's present type, while os_id is overwritten either way.
          if (type != 0) dle->type = type;
          dle->os_id = static_cast<char>(os_id);
        }
        if (probe.FindNext(kPdiEntryByte1, &b1, uint64_t{0}, static_cast<uint64_t*>(nullptr), 0) == status::kOk)
          dle->os_version = static_cast<char>(b1);
        if (probe.FindNext(kPdiEntryByte2, &b2, uint64_t{0}, static_cast<uint64_t*>(nullptr), 0) == status::kOk)
          dle->reserved129[0] = static_cast<uint8_t>(b2);
      }
    }

    ctx = new (std::nothrow) PdiContext();
    if (!ctx) return status::kOutOfMemory;
    if (hand->cfg) {
      hand->cfg->stagingWords[0] = 1;
      hand->cfg->stagingWords[1] = 0;
      hand->cfg->stagingWords[2] = 0;
    }
    ctx->helper = new (std::nothrow) pdiHelper(dir.c_str(), 1);
    if (!ctx->helper) {
      delete ctx;
      return status::kOutOfMemory;
    }
    {
      Contexts& c = TheContexts();
      std::lock_guard<std::mutex> lock(c.mu);
      c.live.insert(ctx);
    }

    // Open, find or create the image. A failure is the answer: a handle on
    // an image that is not there would only fail later, object by object.
    int32_t st = status::kOk;
    const char* what = "opened";
    // Flags 0x1, 0x2 and 0x4 are tested independently, not as alternatives: with several set the
    // steps run in this order, and the first failure skips the rest.
    if (hand->flags & 0x1) {
      ctx->openMode = 1;
      st = ctx->helper->OpenExisting(1);
    }
    if (st == status::kOk && (hand->flags & 0x2)) {
      uint32_t op = OpKind(hand);
      if (op == 16 || op == 18 || op == 22) {
        if (hand->ipc) FS_SetOperationIPC(hand->ipc, 1, 0);
        hand->opWord = 2;
        hand->opWord2 = 1;
        hand->opWord3 |= 0x1F;
      }
      st = ctx->helper->OpenExisting(1);
      // The search is tried only after a failed open, and its status then replaces the open's.
      if (st != status::kOk && CMS_GetProd() != 0) {
        what = "found";
        st = ctx->helper->FindExisting(dir.c_str(), nullptr);
      }
    }
    if (st == status::kOk && (hand->flags & 0x4)) {
      what = "created";
      st = ctx->helper->CreateNewPdi('0', dle->name, 0);
    }
    if (st != status::kOk) {
      FreeContext(hand, ctx);
      return Refuse(hand, st, what, dir);
    }

    // The size is in bytes with the terminator: one backslash and the zero, two bytes each, make
    // 4.
    st = FS_SavePath(hand, u"\\", 4, 0);
    if (st != status::kOk) {
      FreeContext(hand, ctx);
      return st;
    }
    PdiObject* spare = NewObjectBlock();
    if (!spare) {
      FreeContext(hand, ctx);
      return status::kOutOfMemory;
    }
    spare->preallocated = 1;
    hand->spareBlock = spare;
    hand->spareInUse = 0;
    hand->fsContext = ctx;

    uint32_t op = OpKind(hand);
    // Handed on only once fsContext is set: ReattachDLE finds the context to release through it.
    if ((hand->flags & 0x2) && ((hand->ipc && hand->ipc->kind == 2) || op == 12 || op == 29))
      return SPS_PDI_ReattachDLE(hand);
    return status::kOk;
  } catch (...) {
    if (ctx) FreeContext(hand, ctx);
    return status::kGeneralFailure;
  }
}

extern "C" int32_t SPS_PDI_DetachDLE(FSYS_HAND_STRUCT* hand, void*, void**) {
  if (!hand) return status::kOk;
  FS_FreeOSPathOrNameQueueInHand(hand);
  // A context that is not listed is left alone, and the detach still succeeds.
  if (PdiContext* ctx = ContextOf(hand)) FreeContext(hand, ctx);
  return status::kOk;
}

int32_t SPS_PDI_ReattachDLE(FSYS_HAND_STRUCT* hand) {
  if (!hand) return status::kNoHandle;
  try {
    wstr account;
    wstr password;
    if (hand->cfg) {
      account = wstr(hand->cfg->logonAccount,
                     text::LengthBounded(hand->cfg->logonAccount, sizeof hand->cfg->logonAccount / 2));
      char plain[kPasswordBytes] = {};
      const char* stored = hand->cfg->storedPassword;
      // A length equal to the field's size means no terminator inside it. Such a text is not
      // passed on, because the decrypting call is not told where the field ends.
      if (stored[0] != 0 && ::strnlen(stored, sizeof hand->cfg->storedPassword) < sizeof hand->cfg->storedPassword) {
        int32_t st = DeasciifyAndDecrypt(4, plain, sizeof plain, stored);
        // A password that cannot be deciphered is logged and stays empty; the hand-off goes on
        // with the account alone.
        if (st != status::kOk)
          QD_Zprintf_2(kSource, 0, "SPS_PDI_ReattachDLE: the stored password cannot be deciphered: %08x",
                       static_cast<uint32_t>(st));
        else
          password = text::FromUtf8(std::string_view(plain, ::strnlen(plain, sizeof plain)));
      }
      ::explicit_bzero(plain, sizeof plain);
    }

    // The receiving attach owns the handle from here: it sets its own
    // context and object block, so ours are released now.
    if (PdiContext* ctx = ContextOf(hand)) FreeContext(hand, ctx);

    const _FUNC_LIST* table;
    // Either bit is enough: 0x40000 or 0x4.
    if (hand->flags & 0x40004) {
      table = frame::GetSpsV2bTable();
    } else {
      table = frame::GetSps2GrbTable();
      if (hand->jobContext) hand->jobContext->stagingTable = frame::GetSpsPdiTable();
    }
    int32_t st = FS_ReattachDLE(hand, table, hand->dle, account.c_str(), password.c_str());
    if (!password.empty()) ::explicit_bzero(password.data(), password.size() * sizeof(char16_t));
    return st;
  } catch (...) {
    return status::kGeneralFailure;
  }
}

// Sizes count characters with the terminator. For \\SRV\Db, start is 2 and end is 5, so the root
// is SRV and 4 are needed. A null buffer asks for the size; a DLE without a name has an empty root
// and needs 1.
extern "C" int32_t SPS_PDI_GetDleRootName(GENERIC_DLE* dle, char16_t* buffer, uint32_t* size, uint32_t) {
  if (!dle || !size) return status::kBadParameter;
  wview name = dle->name ? wview(dle->name, text::Length(dle->name)) : wview();
  size_t start = 0;
  while (start < name.size() && name[start] == u'\\') ++start;
  size_t end = name.find(u'\\', start);
  wview root = name.substr(start, end == wview::npos ? wview::npos : end - start);
  uint32_t needed = static_cast<uint32_t>(root.size() + 1);
  if (buffer && *size >= needed) {
    std::memcpy(buffer, root.data(), root.size() * sizeof(char16_t));
    buffer[root.size()] = 0;
    return status::kOk;
  }
  *size = needed;
  return status::kBufferTooSmall;
}
