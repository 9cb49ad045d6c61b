#pragma once
// The trace library's interface ("sarnith.dll", here libsarnith.so beside the
// plug-in): its exports and the adapter object it makes for an operation table.
//
// Table adapter: an object with two interfaces. The primary one starts the
// object; the secondary one's method-table pointer is the object's second
// pointer-sized word, and a call through it passes the address of that word.
//   primary   0..85   the handle-level slots, in handle-object method order
//             86..93  not called through a table
//             94..101 slots 0, 64, 65, 79, 81, 95, 106, 91
//   secondary 0..18   the DLE-level slots, in DLE-object method order
// Each method takes its slot's arguments and returns its slot's result.
#include <cstdint>

#include "common/engine/fsobject.h"

namespace trace {

constexpr uint32_t kInterfaceVersion = 23;  // the "version" export must read this
constexpr int kSecondaryOffset = 8;         // byte offset of the secondary interface

class LegacyTracePrimary {
 public:
#define TRACE_DECLARE_PRIMARY(Name, Slot) virtual fsops::Slot##_fn Name = 0;
  FS_HANDLE_SLOT_OPS(TRACE_DECLARE_PRIMARY)
#undef TRACE_DECLARE_PRIMARY
  virtual void Reserved86() = 0;
  virtual void Reserved87() = 0;
  virtual void Reserved88() = 0;
  virtual void Reserved89() = 0;
  virtual void Reserved90() = 0;
  virtual void Reserved91() = 0;
  virtual void Reserved92() = 0;
  virtual void Reserved93() = 0;
#define TRACE_DECLARE_EXTRA(Slot) virtual fsops::Slot##_fn Slot = 0;
  FS_EXTRA_SLOTS(TRACE_DECLARE_EXTRA)
#undef TRACE_DECLARE_EXTRA

 protected:
  ~LegacyTracePrimary() = default;  // the plug-in never releases an adapter
};

class LegacyTraceSecondary {
 public:
#define TRACE_DECLARE_SECONDARY(Name) virtual fsops::Name##_fn Name = 0;
  FS_DLE_SLOT_OPS(TRACE_DECLARE_SECONDARY)
#undef TRACE_DECLARE_SECONDARY

 protected:
  ~LegacyTraceSecondary() = default;
};

// The secondary interface of an adapter, found by its fixed offset.
inline LegacyTraceSecondary* Secondary(LegacyTracePrimary* adapter) {
  return reinterpret_cast<LegacyTraceSecondary*>(reinterpret_cast<char*>(adapter) + kSecondaryOffset);
}

// The exports, by name.
using CreateLegacyTraceAdapter_fn = int32_t(const char16_t* source_path, const char16_t* type_name,
                                            const _FUNC_LIST* plain, LegacyTracePrimary** adapter);
using CreateDleTraceAdapter_fn = int32_t(const char16_t* source_path, uint32_t agent_id,
                                         FsDleObject* object, FsDleObject** result);
using CreateFshTraceAdapter_fn = int32_t(const char16_t* source_path, const char16_t* type_name,
                                         FsHandleObject* object, FsHandleObject** slot);

}  // namespace trace
