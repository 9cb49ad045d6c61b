/*
 * Ties each file-system type to its plain and traced tables and picks the one to hand out. Loading
 * the library constructs g_registrations, whose members each fill one g_state entry and ask the
 * loader for an adapter. The accessors read g_state alone, so they also work before and after the
 * registrations exist.
 */
#include "frame/registration.h"

#include "frame/tables.h"
#include "frame/tracing.h"

namespace frame {
namespace {

struct TypeInfo {
  const char16_t* name;
  const char16_t* source_path;
};
// Indexed by FsType, as g_state is, so the rows must keep the enum's order: kSpsPdi is 2 and picks
// "SPSPDI".
constexpr TypeInfo kTypes[kFsTypeCount] = {
    {u"SPS2", u"engine\\fsys\\spsv2\\unmanaged\\..\\sps2_tab"},
    {u"SPS2SRCH", u"engine\\fsys\\spsv2\\unmanaged\\..\\sps2_tab"},
    {u"SPSPDI", u"engine\\fsys\\spsv2\\pdi\\sps_pdi_tab"},
    {u"SPSV2B", u"engine\\fsys\\spsv2\\spsv2brk\\spsv2b_tab"},
    {u"SPS2GRB", u"engine\\fsys\\spsv2\\spsv2grbrk\\grb_tab"},
};

// Valid before any registration has run: the plain tables, no adapter.
constinit FsTypeState g_state[kFsTypeCount] = {
    {&kSps2Table, nullptr, nullptr},   {&kSps2SrchTable, nullptr, nullptr}, {&kSpsPdiTable, nullptr, nullptr},
    {&kSpsV2bTable, nullptr, nullptr}, {&kSps2GrbTable, nullptr, nullptr},
};

// Reads the pointer g_state was statically initialised with; the registration then stores the same
// pointer back.
const _FUNC_LIST* PlainTable(FsType t) { return g_state[t].plain; }

// The five registrations, made in this order when the library is loaded (the
// members of one object are constructed in the order they are declared, and
// destroyed in the reverse order when it is unloaded).
struct Registrations {
  FsTypeRegistration sps2{g_state[kSps2], kTypes[kSps2].name, kTypes[kSps2].source_path, PlainTable(kSps2),
                          TracedTable(kSps2)};
  FsTypeRegistration sps2srch{g_state[kSps2Srch], kTypes[kSps2Srch].name, kTypes[kSps2Srch].source_path,
                              PlainTable(kSps2Srch), TracedTable(kSps2Srch)};
  FsTypeRegistration spspdi{g_state[kSpsPdi], kTypes[kSpsPdi].name, kTypes[kSpsPdi].source_path,
                            PlainTable(kSpsPdi), TracedTable(kSpsPdi)};
  FsTypeRegistration spsv2b{g_state[kSpsV2b], kTypes[kSpsV2b].name, kTypes[kSpsV2b].source_path,
                            PlainTable(kSpsV2b), TracedTable(kSpsV2b)};
  FsTypeRegistration sps2grb{g_state[kSps2Grb], kTypes[kSps2Grb].name, kTypes[kSps2Grb].source_path,
                             PlainTable(kSps2Grb), TracedTable(kSps2Grb)};
};
Registrations g_registrations;

}  // namespace

FsTypeState& TypeState(FsType type) { return g_state[type]; }
const char16_t* TypeName(FsType type) { return kTypes[type].name; }
const char16_t* SourcePath(FsType type) { return kTypes[type].source_path; }

FsTypeRegistration::FsTypeRegistration(FsTypeState& state, const char16_t* type_name, const char16_t* source_path,
                                       const _FUNC_LIST* plain, _FUNC_LIST* traced, TraceAdapterLoader loader)
    : type_name_(text::FromPtr(type_name)), source_path_(text::FromPtr(source_path)), state_(state) {
  state_.plain = plain;
  state_.traced = traced;
  // Stays null while the slots are cleared and the loader runs, so an accessor called meanwhile
  // answers with the plain table.
  state_.adapter = nullptr;
  ClearMissingTracedSlots(*this, plain, traced);
  trace::LegacyTracePrimary* adapter = nullptr;
  if (loader) loader(source_path_.c_str(), type_name_.c_str(), plain, &adapter);
  // SelectTable tests only the adapter, so one kept without a traced table would make it hand out
  // null. A loader that stores nothing leaves the type untraced.
  state_.adapter = traced ? adapter : nullptr;
}

// The table pointers stay set, so later accessor calls fall back to the plain table.
FsTypeRegistration::~FsTypeRegistration() { state_.adapter = nullptr; }

const _FUNC_LIST* GetSps2Table() { return SelectTable(g_state[kSps2]); }
const _FUNC_LIST* GetSps2SrchTable() { return SelectTable(g_state[kSps2Srch]); }
const _FUNC_LIST* GetSpsPdiTable() { return SelectTable(g_state[kSpsPdi]); }
const _FUNC_LIST* GetSpsV2bTable() { return SelectTable(g_state[kSpsV2b]); }
const _FUNC_LIST* GetSps2GrbTable() { return SelectTable(g_state[kSps2Grb]); }

}  // namespace frame
