// The event log of the class library. Each entry is one line, appended with a
// single write so that processes sharing the file never interleave:
//
//   time (UTC, ISO 8601 with ms) TAB source TAB type TAB category TAB event id
//   TAB data (hex, "-" when none) [TAB text]...
//
// Texts are UTF-8 with backslash, TAB, CR, LF and other control characters
// escaped (\\ \t \r \n \xHH), so an entry can never span or forge lines.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/engine/quessel.h"
#include "common/status.h"
#include "platform/errno_map.h"

namespace {

void AppendEscaped(std::string& line, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': line += "\\\\"; break;
      case '\t': line += "\\t"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          line += "\\x";
          line.push_back(kHex[c >> 4]);
          line.push_back(kHex[c & 15]);
        } else {
          line.push_back(ch);
        }
    }
  }
}

std::string TypeName(uint16_t type) {
  switch (type) {
    case EVENTLOG_SUCCESS: return "SUCCESS";
    case EVENTLOG_ERROR_TYPE: return "ERROR";
    case EVENTLOG_WARNING_TYPE: return "WARNING";
    case EVENTLOG_INFORMATION_TYPE: return "INFORMATION";
    case EVENTLOG_AUDIT_SUCCESS: return "AUDIT_SUCCESS";
    case EVENTLOG_AUDIT_FAILURE: return "AUDIT_FAILURE";
    default: return std::to_string(type);
  }
}

int SyslogPriority(uint16_t type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return LOG_ERR;
    case EVENTLOG_WARNING_TYPE: return LOG_WARNING;
    case EVENTLOG_AUDIT_FAILURE: return LOG_NOTICE;
    default: return LOG_INFO;
  }
}

std::string Timestamp() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm {};
  gmtime_r(&t, &tm);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

// The table of platform/errno_map.h with the event log's exceptions: a
// missing folder is a path not found, a number outside the table an invalid
// parameter.
uint32_t Win32FromErrno(int e) {
  if (e == ENOENT) return status::win::kPathNotFound;
  const uint32_t w = platform::WinErrorFromErrno(e);
  return w == platform::kErrnoUnmapped ? status::win::kInvalidParameter : w;
}

}  // namespace

EventLog::~EventLog() { Close(); }

void EventLog::Close() {
  if (own_fd_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
  own_fd_ = false;
  open_ = false;
}

uint32_t EventLog::Open(const wchar* source) {
  Close();
  if (!source || !*source) return status::win::kInvalidParameter;
  source_ = text::ToUtf8(text::FromPtr(source));
  const char* path = std::getenv("MORVADINE_EVENT_LOG");
  if (path && *path) {
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) return Win32FromErrno(errno);
    fd_ = fd;
    own_fd_ = true;
  } else {
    fd_ = STDERR_FILENO;
    own_fd_ = false;
  }
  const char* sys = std::getenv("MORVADINE_EVENT_SYSLOG");
  syslog_ = sys && std::strcmp(sys, "1") == 0;
  open_ = true;
  return 0;
}

uint32_t EventLog::LogEvent(uint16_t type, uint16_t category, uint32_t event_id, const void* data,
                            uint32_t data_size, uint16_t count, const wchar* const* texts) {
  if (!open_) return status::win::kInvalidHandle;
  if ((!data && data_size > 0) || (!texts && count > 0)) return status::win::kInvalidParameter;
  std::string line = Timestamp();
  line += '\t';
  AppendEscaped(line, source_);
  line += '\t' + TypeName(type) + '\t' + std::to_string(category) + '\t' + std::to_string(event_id) + '\t';
  if (data_size == 0) {
    line += '-';
  } else {
    static const char kHex[] = "0123456789abcdef";
    auto p = static_cast<const unsigned char*>(data);
    for (uint32_t i = 0; i < data_size; ++i) {
      line.push_back(kHex[p[i] >> 4]);
      line.push_back(kHex[p[i] & 15]);
    }
  }
  for (uint16_t i = 0; i < count; ++i) {
    line += '\t';
    AppendEscaped(line, text::ToUtf8(text::FromPtr(texts[i])));
  }
  if (syslog_) ::syslog(LOG_USER | SyslogPriority(type), "%s", line.c_str());
  line += '\n';
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Win32FromErrno(errno);
    done += static_cast<size_t>(n);
  }
  return 0;
}
