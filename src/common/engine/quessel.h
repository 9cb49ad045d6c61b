#pragma once
// The engine's class library (quessel_mini): its wide and narrow strings,
// case-insensitive character comparison, the product code, server-name
// conversion, the event log, dates, and the credential pair that turns a
// stored credential text into the plain password and back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/engine/datetime.h"
#include "common/export.h"
#include "common/wtext.h"

// Code pages the string conversions know. 0 (the default code page) is
// UTF-8 here, as 65001 is.
constexpr uint32_t CP_ACP = 0;
constexpr uint32_t CP_UTF8 = 65001;

// A length argument meaning "up to the terminating NUL".
constexpr size_t kNulTerminated = static_cast<size_t>(-1);

// ---- strings ------------------------------------------------------------------

// The engine's wide string: UTF-16 text.
class ENGINE_API wcstring {
 public:
  wcstring() = default;
  wcstring(const wchar* s) : text_(text::FromPtr(s)) {}  // NOLINT: implicit as the engine's is
  wcstring(wview s) : text_(s) {}                        // NOLINT

  wcstring& assign(const wchar* s, size_t length = kNulTerminated);
  // The wide text of narrow bytes in the code page (UTF-8 for 0 and 65001).
  // Invalid UTF-8 becomes U+FFFD. An unknown code page leaves the string
  // empty and answers false.
  bool assign(const char* bytes, size_t length, uint32_t code_page);

  const wchar* c_str() const { return text_.c_str(); }
  size_t length() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  const wstr& str() const { return text_; }
  void clear() { text_.clear(); }

  bool operator==(const wcstring& o) const { return text_ == o.text_; }

 private:
  wstr text_;
};

// The engine's narrow string: bytes with the code page they are in.
class ENGINE_API cstring {
 public:
  cstring() = default;
  cstring(const char* s) : text_(s ? s : "") {}  // NOLINT
  cstring(std::string_view s) : text_(s) {}      // NOLINT

  cstring& assign(const char* s, size_t length = kNulTerminated);
  // The narrow text of a wide text in the code page (UTF-8 for 0 and 65001);
  // the code-page field takes the code page asked for. A lone surrogate
  // becomes U+FFFD. An unknown code page leaves the string empty and answers
  // false.
  bool assign(const wchar* w, size_t length, uint32_t code_page);

  const char* c_str() const { return text_.c_str(); }
  size_t length() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  const std::string& str() const { return text_; }
  void clear() { text_.clear(); }

  uint32_t code_page() const { return code_page_; }
  void set_code_page(uint32_t cp) { code_page_ = cp; }

 private:
  std::string text_;
  uint32_t code_page_ = 0;
};

extern "C" {

// 0 when the two characters are equal without regard to case; otherwise the
// sign orders them as the system's case-insensitive comparison does.
ENGINE_API int comparei(wchar a, wchar b);

// The product code of the installed engine: MORVADINE_PRODUCT (a number),
// else 0. quessel::SetProduct overrides it in-process.
ENGINE_API int32_t CMS_GetProd();

// Facts of the machine the engine runs on. MEMORY_PAGE_SIZE is the memory
// page size, the alignment of the engine's I/O buffers.
struct ENGINE_API SystemInfo {
  static const uint32_t MEMORY_PAGE_SIZE;
};

// The credential pair. The only selector is 4. The stored text is
// base64 of (version byte 1, 24-byte nonce, authenticated ciphertext) under
// the 32-byte key in the file named by MORVADINE_KEY_FILE.
//
// EncryptAndAsciify writes the stored text of `length` plain bytes and a NUL
// into `out` (at most `out_size` bytes). DeasciifyAndDecrypt writes the plain
// bytes of a stored text and a NUL into `out` (at most `out_size` bytes). On
// any failure (unknown selector, no key, text not made under this key or
// altered, output too small) the output is an empty text (when out_size > 0)
// and the answer is one of the kCredential statuses of status.h; 0 on
// success.
ENGINE_API int32_t EncryptAndAsciify(int32_t selector, char* out, uint32_t out_size, const char* plain,
                                     uint32_t length);
ENGINE_API int32_t DeasciifyAndDecrypt(int32_t selector, char* out, uint32_t out_size, const char* stored);

}  // extern "C"

// ---- dates --------------------------------------------------------------------

// A calendar date and time, as the engine's date record and a Windows file
// time (100-ns ticks since 1601-01-01 UTC) carry it. No time zone is applied
// here: a file time in UTC gives a date in UTC.
class ENGINE_API DateTime {
 public:
  DateTime() = default;  // no date
  DateTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second,
           uint16_t millisecond = 0);

  // True when the fields make a real date between 1601 and 30828.
  bool IsValid() const;
  // Writes the engine's date record: present and closing words 1 and the six
  // fields for a valid date; all zero (no date) otherwise.
  void GetDateTime(_DATE_TIME* out) const;

  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Conversions between the engine's date record, DateTime and a Windows file
// time. Each answers false, and leaves `out` as it was, for a record without a
// date, fields that make no real date, or a file time out of range.
ENGINE_API bool DateTimeConvert(const _DATE_TIME& in, DateTime& out);
ENGINE_API bool DateTimeConvert(const DateTime& in, uint64_t& file_time);
ENGINE_API bool DateTimeConvert(uint64_t file_time, DateTime& out);

// ---- event log ----------------------------------------------------------------

// Windows event types.
constexpr uint16_t EVENTLOG_SUCCESS = 0x0000;
constexpr uint16_t EVENTLOG_ERROR_TYPE = 0x0001;
constexpr uint16_t EVENTLOG_WARNING_TYPE = 0x0002;
constexpr uint16_t EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr uint16_t EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr uint16_t EVENTLOG_AUDIT_FAILURE = 0x0010;

// An event source. Entries go, one line each, to the file named by
// MORVADINE_EVENT_LOG (stderr when unset), and also to syslog when
// MORVADINE_EVENT_SYSLOG is 1. The line format is in docs/ARCHITECTURE.md.
class ENGINE_API EventLog {
 public:
  EventLog() = default;
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Opens the event source by name; 0 or a Windows error number.
  uint32_t Open(const wchar* source);
  void Close();
  bool IsOpen() const { return open_; }

  // Writes one entry: type, category, event id, binary data (may be null when
  // data_size is 0) and `count` texts (null entries are written empty).
  // 0 or a Windows error number.
  uint32_t LogEvent(uint16_t type, uint16_t category, uint32_t event_id, const void* data, uint32_t data_size,
                    uint16_t count, const wchar* const* texts);

 private:
  bool open_ = false;
  int fd_ = -1;
  bool own_fd_ = false;
  bool syslog_ = false;
  std::string source_;
};

// ---- server names and stand-in settings ---------------------------------------

namespace quessel {

// Forms of a server name.
enum NameFormat : uint32_t {
  kNameNetBIOS = 1,
};

// The server name in the requested form. The NetBIOS form keeps the leading
// backslashes and an instance suffix ("\NAME" after the host), and turns the
// host into upper case up to its first dot; a dotted IPv4 address is kept as
// it stands. 0, or a Windows error number with `out` emptied: 87 for no name,
// 123 for a name without a host, 50 for another form.
ENGINE_API uint32_t QDConvertServerNamePlus(const wchar* name, wcstring& out, uint32_t format, uint32_t flags = 0);

// For tests: makes every later conversion fail with `error` (0 ends it).
ENGINE_API void SetServerNameFailure(uint32_t error);
// For tests and the host: the answer of CMS_GetProd (a negative value returns
// to the setting).
ENGINE_API void SetProduct(int32_t product);

}  // namespace quessel
