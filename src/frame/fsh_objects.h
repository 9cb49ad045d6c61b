#pragma once
// The file-system-handle interface classes: the objects in a handle's object
// slot, through which code that drives a handle reaches its type.
//   FS_FshGen     the generic form: GEN_ functions, fixed answers, or
//                 "not implemented"
//   FS_FshLegacy  each operation calls its slot in the handle's own table
//   Sps2GrbFsh    the granular browse file system's handle object
// Objects in a slot form a chain: each keeps the object that was in the slot
// before it (next) and releases it when it is destroyed, so releasing the
// outermost object releases the chain. No operation throws; a null required
// argument is logged as "<class>: Bad Parameter at line number %d" with the
// operation's fixed number and answered without calling anything.
#include <cstdint>

#include "common/engine/fsobject.h"

namespace frame {
inline constexpr const char* kFshGenSource = "engine\\inc\\FS_FshGen";
inline constexpr const char16_t* kFshGenSourceW = u"engine\\inc\\FS_FshGen";
inline constexpr const char* kFshLegacySource = "engine\\inc\\FS_FshLegacy";
}  // namespace frame

class FS_FshGen : public FsHandleObject {
 public:
  // Takes the handle's object slot (keeping its former occupant as next) and
  // lets the trace library put a wrapper in front of it. A null handle is
  // logged (67); the object is then in no slot.
  FS_FshGen(FSYS_HAND_STRUCT* handle, const char16_t* type_name);
  // Releases the next object (its ReleaseFshObject with a null handle).
  ~FS_FshGen() override;

  FsHandleObject* next() const { return next_; }

  // Operations 0 to 86, each with its slot's arguments (fsobject.h).
#define FS_FSH_DECLARE(Name, Slot) fsops::Slot##_fn Name;
  FS_HANDLE_SLOT_OPS(FS_FSH_DECLARE)
#undef FS_FSH_DECLARE
  fsops::Op114_fn Op114;
  // Operations 87 to 92.
  int32_t GetCatalogXml(_FILE_HAND_STRUCT* fh, char* buffer, uint32_t* size) override;
  int32_t FshOp88(void* a, void* b) override;
  int32_t FshOp89(void* a, void* b) override;
  const char16_t* FshOp90() override;
  int32_t FshOp91() override;
  int32_t FshOp92() override;

 private:
  FsHandleObject* next_ = nullptr;
};

class FS_FshLegacy : public FS_FshGen {
 public:
  FS_FshLegacy(FSYS_HAND_STRUCT* handle, const char16_t* type_name) : FS_FshGen(handle, type_name) {}
  ~FS_FshLegacy() override = default;

#define FS_FSH_DECLARE(Name, Slot) fsops::Slot##_fn Name;
  FS_HANDLE_SLOT_OPS(FS_FSH_DECLARE)
#undef FS_FSH_DECLARE
  fsops::Op114_fn Op114;
};

// The granular browse file system's handle object.
class Sps2GrbFsh : public FS_FshLegacy {
 public:
  Sps2GrbFsh(FSYS_HAND_STRUCT* handle, const char16_t* type_name) : FS_FshLegacy(handle, type_name) {}
  ~Sps2GrbFsh() override = default;

  // Copies the catalog XML of the open item (narrow text) and a NUL into the
  // buffer and sets *size (the buffer's bytes) to the text's bytes without
  // the NUL: 0; 0xE000FE13 with nothing copied and *size unchanged when the
  // text and its NUL do not fit. The text is the browse context's entry of
  // the object find next handed out last (empty when it has none).
  int32_t GetCatalogXml(_FILE_HAND_STRUCT* fh, char* buffer, uint32_t* size) override;
};

// The loader of the trace library's handle wrapper: may put a wrapper around
// `object` into *slot. Answers the library's status, or the last Windows error
// as a status when the library, its version or its export is missing (a wrong
// version is logged with the type name).
int32_t LoadFshTraceAdapter(const char16_t* source_path, const char16_t* type_name, FsHandleObject* object,
                            FsHandleObject** slot);

// Makes a Sps2GrbFsh in the handle's object slot: 0, or 0xE000FE49 when no
// memory is available (the slot is then left as it was).
int32_t CreateSps2GrbFsh(FSYS_HAND_STRUCT* handle, const char16_t* type_name);

// Slot 1 of SPS2GRB: the handle object named "SPS2GRB", initialised with the
// handle through whatever now sits in the slot.
int32_t SPSV2GRB_CreateFshObject(FSYS_HAND_STRUCT* handle);

namespace frame::testing {
// While set, CreateSps2GrbFsh's allocations fail.
void FailFshAllocations(bool fail);
}  // namespace frame::testing
