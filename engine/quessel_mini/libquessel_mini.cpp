// The engine's class library stand-in libquessel_mini.so: strings, character
// comparison, the product code and server names. Its interface is
// src/common/engine/quessel.h.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "common/engine/quessel.h"
#include "common/status.h"

// Provides string assignment with UTF-8 conversion, character comparison, the product code and the
// shortening of server names. Two process-wide atomics hold an overriding product code and an
// injected failure; CMS_GetProd and QDConvertServerNamePlus consult them before the environment or
// their arguments. The page size is worked out once, during static initialization, and falls back
// to 4096 if sysconf gives no positive value.
const uint32_t SystemInfo::MEMORY_PAGE_SIZE = [] {
  long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<uint32_t>(page) : 4096u;
}();

namespace {

// CP_ACP is treated as UTF-8 here; other code pages are refused rather than approximated.
bool IsUtf8CodePage(uint32_t cp) { return cp == CP_ACP || cp == CP_UTF8; }

}  // namespace

// ---- strings --------------------------------------------------------------------

wcstring& wcstring::assign(const wchar* s, size_t length) {
  if (!s) {
    text_.clear();
  } else {
    text_.assign(s, length == kNulTerminated ? text::Length(s) : length);
  }
  return *this;
}

bool wcstring::assign(const char* bytes, size_t length, uint32_t code_page) {
  // Cleared ahead of the checks, so a refused code page leaves an empty string and not the old
  // text. Null input also gives an empty string but counts as success.
  text_.clear();
  if (!IsUtf8CodePage(code_page)) return false;
  if (!bytes) return true;
  size_t n = length == kNulTerminated ? std::strlen(bytes) : length;
  text_ = text::FromUtf8(std::string_view(bytes, n));
  return true;
}

cstring& cstring::assign(const char* s, size_t length) {
  if (!s) {
    text_.clear();
  } else {
    text_.assign(s, length == kNulTerminated ? std::strlen(s) : length);
  }
  return *this;
}

bool cstring::assign(const wchar* w, size_t length, uint32_t code_page) {
  text_.clear();
  // Stored even when the code page is then refused.
  code_page_ = code_page;
  if (!IsUtf8CodePage(code_page)) return false;
  if (!w) return true;
  size_t n = length == kNulTerminated ? text::Length(w) : length;
  text_ = text::ToUtf8(wview(w, n));
  return true;
}

extern "C" int comparei(wchar a, wchar b) { return text::CompareCharI(a, b); }

// ---- product code -----------------------------------------------------------------

namespace {

constexpr int64_t kProductUnset = -1;

// A function-local static is initialized on first use, so it is ready even if called during
// another file's static initialization.
std::atomic<int64_t>& ProductOverride() {
  static std::atomic<int64_t> v{kProductUnset};
  return v;
}

// Unset, empty and malformed settings all yield 0, the same as an explicit 0.
int32_t ProductFromSetting() {
  const char* s = std::getenv("MORVADINE_PRODUCT");
  if (!s || !*s) return 0;
  wstr w = text::FromUtf8(s);
  size_t used = 0;
  uint32_t v = text::ParseUL(w, &used, 0);
  // Anything but a whole number is no product setting.
  if (used == 0 || used != w.size()) return 0;
  return static_cast<int32_t>(v);
}

}  // namespace

extern "C" int32_t CMS_GetProd() {
  int64_t v = ProductOverride().load();
  if (v != kProductUnset) return static_cast<int32_t>(v);
  // The environment is read again on each call, so a changed setting shows as long as no override
  // is stored.
  return ProductFromSetting();
}

namespace quessel {

// A negative product removes the override and brings the environment setting back.
void SetProduct(int32_t product) { ProductOverride().store(product < 0 ? kProductUnset : product); }

// ---- server names -----------------------------------------------------------------

namespace {

std::atomic<uint32_t>& InjectedFailure() {
  static std::atomic<uint32_t> v{0};
  return v;
}

bool IsIpv4Literal(wview host) {
  if (host.empty()) return false;
  int dots = 0;
  for (wchar c : host) {
    if (c == u'.') ++dots;
    else if (c < u'0' || c > u'9') return false;
  }
  return dots == 3;
}

}  // namespace

void SetServerNameFailure(uint32_t error) { InjectedFailure().store(error); }

// Turns \\db1.corp.local\inst into \\DB1\inst: leading backslashes and the suffix are kept, and
// only the host between them is cut and upper-cased. On failure out stays empty.
uint32_t QDConvertServerNamePlus(const wchar* name, wcstring& out, uint32_t format, uint32_t /*flags*/) {
  out.clear();
  // Checked first, so an injected error wins over any argument error.
  if (uint32_t injected = InjectedFailure().load()) return injected;
  if (!name) return status::win::kInvalidParameter;
  if (format != kNameNetBIOS) return status::win::kNotSupported;
  wview in(name, text::Length(name));
  size_t start = 0;
  while (start < in.size() && in[start] == u'\\') ++start;
  size_t host_end = in.find(u'\\', start);
  if (host_end == wview::npos) host_end = in.size();
  wview host = in.substr(start, host_end - start);
  if (!IsIpv4Literal(host)) {
    size_t dot = host.find(u'.');
    if (dot != wview::npos) host = host.substr(0, dot);
    // Reached by names such as .corp or backslashes alone.
    if (host.empty()) return status::win::kInvalidName;
  }
  wstr result(in.substr(0, start));
  result += IsIpv4Literal(host) ? wstr(host) : text::ToUpper(host);
  result += in.substr(host_end);  // the instance suffix, as it stands
  out = wcstring(wview(result));
  return 0;
}

}  // namespace quessel
