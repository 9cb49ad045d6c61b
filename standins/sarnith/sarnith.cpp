// The trace library stand-in. It makes three kinds of tracing object:
//  - the table adapter (CreateLegacyTraceAdapter): both interfaces of
//    traceapi.h over a type's plain table;
//  - a wrapper in front of a DLE-interface object (CreateDleTraceAdapter);
//  - a wrapper in front of a handle object (CreateFshTraceAdapter).
// Each logs every call it carries, with its arguments and result, through the
// engine's logger (source path: the one the plug-in gave, class 0), and then
// forwards it unchanged.
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/engine/fsobject.h"
#include "common/engine/nistrel.h"
#include "common/engine/slotsig.h"
#include "common/engine/traceapi.h"
#include "common/export.h"
#include "common/wtext.h"

#ifndef SARNITH_VERSION
#define SARNITH_VERSION 23
#endif
#ifndef SARNITH_LEGACY
#define SARNITH_LEGACY 1
#endif

extern "C" {
MV_EXPORT extern const uint32_t version;
}
const uint32_t version = SARNITH_VERSION;

namespace {

constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80070057);
constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x8007000E);

std::string Narrow(const char16_t* s) { return text::ToUtf8(text::FromPtr(s)); }

template <class T>
std::string Arg(T v) {
  char buf[32];
  if constexpr (std::is_pointer_v<T>) {
    if (!v) return "null";
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(v));
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_signed_v<T>) {
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  } else {
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
  }
  return buf;
}

template <class... A>
std::string Args(A... a) {
  std::string out;
  ((out += (out.empty() ? "" : ", ") + Arg(a)), ...);
  return out;
}

template <class R>
std::string Result(R r) {
  if constexpr (std::is_same_v<R, int32_t>) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08" PRIX32, static_cast<uint32_t>(r));
    return buf;
  } else {
    return Arg(r);
  }
}

// Writes the trace lines of one object.
class Tracer {
 public:
  Tracer(std::string source, std::string label) : source_(std::move(source)), label_(std::move(label)) {}

  // Calls `fn`, then logs "[label] name(args) = result".
  template <class Fn, class... A>
  auto Trace(const char* name, Fn&& fn, A... args) const {
    using R = decltype(fn(args...));
    if constexpr (std::is_void_v<R>) {
      fn(args...);
      Line(name, Args(args...), "done");
    } else {
      R r = fn(args...);
      Line(name, Args(args...), Result(r));
      return r;
    }
  }

 private:
  void Line(const char* name, const std::string& args, const std::string& result) const {
    QD_Zprintf_2(source_.c_str(), 0, "[%s] %s(%s) = %s", label_.c_str(), name, args.c_str(), result.c_str());
  }
  std::string source_;
  std::string label_;
};

#define SARNITH_UNPACK(R, P, A) R, P, A
#define SARNITH_EXPAND(M, ...) M(__VA_ARGS__)
#define SARNITH_COMMA_ARGS(...) __VA_OPT__(, ) __VA_ARGS__

// ---------------------------------------------------------------------------
// The table adapter: every method carries its slot of the plain table.
class LegacyAdapter final : public trace::LegacyTracePrimary, public trace::LegacyTraceSecondary {
 public:
  LegacyAdapter(std::string source, std::string type, const _FUNC_LIST* plain)
      : tracer_(std::move(source), std::move(type)), plain_(plain) {}

  template <auto Slot>
  auto Invoke(const char* name) const {
    return [this, name](auto... args) {
      auto fn = plain_->*Slot;
      using R = decltype(fn(args...));
      return tracer_.Trace(name, [fn](auto... a) -> R {
        if (fn) return fn(a...);
        if constexpr (!std::is_void_v<R>) return R{};
      }, args...);
    };
  }

#define SARNITH_TABLE_METHOD_I(Name, Slot, R, P, A) \
  R Name P override { return Invoke<&_FUNC_LIST::Slot>(#Slot) A; }
#define SARNITH_TABLE_METHOD(Name, Slot) \
  SARNITH_EXPAND(SARNITH_TABLE_METHOD_I, Name, Slot, FS_SIG_##Slot(SARNITH_UNPACK))
#define SARNITH_TABLE_SAME(Slot) SARNITH_TABLE_METHOD(Slot, Slot)
  FS_HANDLE_SLOT_OPS(SARNITH_TABLE_METHOD)
  FS_EXTRA_SLOTS(SARNITH_TABLE_SAME)
  FS_DLE_SLOT_OPS(SARNITH_TABLE_SAME)
#undef SARNITH_TABLE_SAME
#undef SARNITH_TABLE_METHOD
#undef SARNITH_TABLE_METHOD_I

  void Reserved86() override {}
  void Reserved87() override {}
  void Reserved88() override {}
  void Reserved89() override {}
  void Reserved90() override {}
  void Reserved91() override {}
  void Reserved92() override {}
  void Reserved93() override {}

 private:
  Tracer tracer_;
  const _FUNC_LIST* plain_;
};

// ---------------------------------------------------------------------------
// The wrapper in front of a DLE-interface object. It owns the object.
class DleWrapper final : public FsDleObject {
 public:
  DleWrapper(std::string source, uint32_t agent_id, FsDleObject* inner)
      : tracer_(std::move(source), "AgentID:" + Hex(agent_id)), inner_(inner) {}
  ~DleWrapper() override { delete inner_; }

#define SARNITH_DLE_METHOD_I(Name, R, P, A) \
  R Name P override {                       \
    return tracer_.Trace(#Name, [this](auto... a) { return inner_->Name(a...); } SARNITH_COMMA_ARGS A); \
  }
#define SARNITH_DLE_METHOD(Name) SARNITH_EXPAND(SARNITH_DLE_METHOD_I, Name, FS_SIG_##Name(SARNITH_UNPACK))
  // DeInitFileSys ends the inner object's life, and with it the wrapper's.
  void DeInitFileSys() override {
    tracer_.Trace("DeInitFileSys", [this] { inner_->DeInitFileSys(); });
    inner_ = nullptr;
    delete this;
  }
  SARNITH_DLE_METHOD(InitFileSys)
  SARNITH_DLE_METHOD(FindDrives)
  SARNITH_DLE_METHOD(RemoveDLE)
  SARNITH_DLE_METHOD(DeviceDispName)
  SARNITH_DLE_METHOD(GetVolName)
  SARNITH_DLE_METHOD(SizeofVolName)
  SARNITH_DLE_METHOD(MakePath)
  SARNITH_DLE_METHOD(SizeofDleName)
  SARNITH_DLE_METHOD(FindDLEByPath)
  SARNITH_DLE_METHOD(SurrogateCalling)
  SARNITH_DLE_METHOD(GetDleName)
  SARNITH_DLE_METHOD(Op78)
  SARNITH_DLE_METHOD(Op84)
  SARNITH_DLE_METHOD(Op85)
  SARNITH_DLE_METHOD(ResolveDeviceName)
  SARNITH_DLE_METHOD(Op105)
  SARNITH_DLE_METHOD(Op108)
  SARNITH_DLE_METHOD(Op109)
  SARNITH_DLE_METHOD(Op113)
#undef SARNITH_DLE_METHOD
#undef SARNITH_DLE_METHOD_I
  int32_t GetDleProperties(GENERIC_DLE* dle, DlePropertyTree* tree) override {
    return tracer_.Trace("GetDleProperties", [this](auto... a) { return inner_->GetDleProperties(a...); }, dle,
                         tree);
  }

 private:
  static std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
  }
  Tracer tracer_;
  FsDleObject* inner_;
};

// ---------------------------------------------------------------------------
// The wrapper in front of a handle object, in the handle's object slot. It
// owns the object; releasing the wrapper releases the object and its chain.
class FshWrapper final : public FsHandleObject {
 public:
  FshWrapper(std::string source, std::string type, FsHandleObject* inner)
      : tracer_(std::move(source), std::move(type)), inner_(inner) {}
  ~FshWrapper() override {
    if (inner_) inner_->ReleaseFshObject(nullptr);
  }

 private:
  // Destroys the wrapper once the call it guards has returned.
  struct SelfRelease {
    FshWrapper* wrapper;
    bool on;
    ~SelfRelease() {
      if (!on) return;
      wrapper->inner_ = nullptr;
      delete wrapper;
    }
  };

 public:

  // ReleaseFshObject: the object clears the handle's slot and destroys itself
  // with its chain; the wrapper then goes too.
#define SARNITH_FSH_METHOD_I(Name, R, P, A)                                                       \
  R Name P override {                                                                             \
    SelfRelease done{this, std::string_view(#Name) == "ReleaseFshObject"};                        \
    return tracer_.Trace(#Name, [this](auto... a) { return inner_->Name(a...); } SARNITH_COMMA_ARGS A); \
  }
#define SARNITH_FSH_METHOD(Name, Slot) SARNITH_EXPAND(SARNITH_FSH_METHOD_I, Name, FS_SIG_##Slot(SARNITH_UNPACK))
  FS_HANDLE_SLOT_OPS(SARNITH_FSH_METHOD)
  SARNITH_FSH_METHOD(Op114, Op114)
#undef SARNITH_FSH_METHOD
#undef SARNITH_FSH_METHOD_I

  int32_t GetCatalogXml(_FILE_HAND_STRUCT* fh, char* buffer, uint32_t* size) override {
    return tracer_.Trace("GetCatalogXml", [this](auto... a) { return inner_->GetCatalogXml(a...); }, fh, buffer,
                         size);
  }
  int32_t FshOp88(void* a, void* b) override {
    return tracer_.Trace("FshOp88", [this](auto... x) { return inner_->FshOp88(x...); }, a, b);
  }
  int32_t FshOp89(void* a, void* b) override {
    return tracer_.Trace("FshOp89", [this](auto... x) { return inner_->FshOp89(x...); }, a, b);
  }
  const char16_t* FshOp90() override {
    return tracer_.Trace("FshOp90", [this] { return inner_->FshOp90(); });
  }
  int32_t FshOp91() override {
    return tracer_.Trace("FshOp91", [this] { return inner_->FshOp91(); });
  }
  int32_t FshOp92() override {
    return tracer_.Trace("FshOp92", [this] { return inner_->FshOp92(); });
  }

 private:
  Tracer tracer_;
  FsHandleObject* inner_;
};

#if SARNITH_LEGACY
// Table adapters are never released by the plug-in; the library keeps them
// for as long as it is loaded (it is never unloaded).
void KeepAdapter(LegacyAdapter* a) {
  static std::mutex m;
  static auto* kept = new std::vector<LegacyAdapter*>;
  std::lock_guard<std::mutex> g(m);
  kept->push_back(a);
}
#endif

}  // namespace

// ---------------------------------------------------------------------------
extern "C" {

#if SARNITH_LEGACY
MV_EXPORT int32_t CreateLegacyTraceAdapter(const char16_t* source_path, const char16_t* type_name,
                                           const _FUNC_LIST* plain, trace::LegacyTracePrimary** adapter) {
  if (!plain || !adapter) return kInvalidArg;
  auto* a = new (std::nothrow) LegacyAdapter(Narrow(source_path), Narrow(type_name), plain);
  if (!a) return kOutOfMemory;
  KeepAdapter(a);
  *adapter = a;
  return 0;
}
#endif

MV_EXPORT int32_t CreateDleTraceAdapter(const char16_t* source_path, uint32_t agent_id, FsDleObject* object,
                                        FsDleObject** result) {
  if (!object || !result) return kInvalidArg;
  auto* w = new (std::nothrow) DleWrapper(Narrow(source_path), agent_id, object);
  if (!w) return kOutOfMemory;
  *result = w;
  return 0;
}

MV_EXPORT int32_t CreateFshTraceAdapter(const char16_t* source_path, const char16_t* type_name,
                                        FsHandleObject* object, FsHandleObject** slot) {
  if (!object || !slot) return kInvalidArg;
  auto* w = new (std::nothrow) FshWrapper(Narrow(source_path), Narrow(type_name), object);
  if (!w) return kOutOfMemory;
  *slot = w;
  return 0;
}

}  // extern "C"
