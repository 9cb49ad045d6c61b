#pragma once
// The five file-system types of the plug-in and the tables they hand out.
//
// Each type has a plain table (tables.h) and a traced copy whose slots are
// thunks into the trace library's adapter (tracing.h). A type is traced when
// its registration holds an adapter; the accessors decide on every call.
#include <cstdint>

#include "common/engine/funclist.h"
#include "common/engine/traceapi.h"
#include "common/wtext.h"

namespace frame {

enum FsType : int { kSps2 = 0, kSps2Srch, kSpsPdi, kSpsV2b, kSps2Grb, kFsTypeCount };

// What the accessors read. One per type, in static storage that needs no
// construction or destruction, so it is valid from load to unload and after
// the registrations' destructors have run.
struct FsTypeState {
  const _FUNC_LIST* plain;
  _FUNC_LIST* traced;
  trace::LegacyTracePrimary* adapter;  // null: untraced
};
FsTypeState& TypeState(FsType type);

// The table to hand out: the traced copy when there is an adapter, else the plain one.
inline const _FUNC_LIST* SelectTable(const FsTypeState& s) { return s.adapter ? s.traced : s.plain; }

// The loader of the table trace adapter (tracing.h), replaceable for tests.
using TraceAdapterLoader = int32_t (*)(const char16_t* source_path, const char16_t* type_name,
                                       const _FUNC_LIST* plain, trace::LegacyTracePrimary** adapter);
int32_t LoadLegacyTraceAdapter(const char16_t* source_path, const char16_t* type_name,
                               const _FUNC_LIST* plain, trace::LegacyTracePrimary** adapter);

// One registered file-system type; it lives as long as the library.
class FsTypeRegistration {
 public:
  // RegisterFsType: sets the state's tables, clears the traced slots the plain
  // table lacks, and lets the loader store an adapter (its status is ignored).
  FsTypeRegistration(FsTypeState& state, const char16_t* type_name, const char16_t* source_path,
                     const _FUNC_LIST* plain, _FUNC_LIST* traced,
                     TraceAdapterLoader loader = LoadLegacyTraceAdapter);
  // Clears the adapter pointer; the adapter is neither released nor unloaded.
  virtual ~FsTypeRegistration();
  FsTypeRegistration(const FsTypeRegistration&) = delete;
  FsTypeRegistration& operator=(const FsTypeRegistration&) = delete;

  const wstr& type_name() const { return type_name_; }
  const wstr& source_path() const { return source_path_; }
  const FsTypeState& state() const { return state_; }

 private:
  wstr type_name_;
  wstr source_path_;
  FsTypeState& state_;
};

// The registration order at load, and what each type is called.
const char16_t* TypeName(FsType type);
const char16_t* SourcePath(FsType type);

// The accessors: the traced copy of a type while it has an adapter, else its
// plain table.
const _FUNC_LIST* GetSps2Table();
const _FUNC_LIST* GetSps2SrchTable();
const _FUNC_LIST* GetSpsPdiTable();
const _FUNC_LIST* GetSpsV2bTable();
const _FUNC_LIST* GetSps2GrbTable();

}  // namespace frame
