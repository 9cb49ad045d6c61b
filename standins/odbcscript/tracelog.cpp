/*
 * Escapes text for the log and appends each event as one line, opening and closing the file every
 * time. Both Esc overloads share EscByte for ASCII, so narrow and wide text look alike in the log.
 */
#include "tracelog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace odbcscript {

namespace {

// Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences whole; byte 7 becomes \x07.
void EscByte(std::string& out, unsigned char c) {
  switch (c) {
    case '\\': out += "\\\\"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    default: break;
  }
  if (c < 0x20 || c == 0x7F) {
    char b[8];
    std::snprintf(b, sizeof b, "\\x%02X", c);
    out += b;
    return;
  }
  out.push_back(static_cast<char>(c));
}

}  // namespace

std::string Esc(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (unsigned char c : utf8) EscByte(out, c);
  return out;
}

std::string Esc(const wstr& w) {
  std::string out;
  out.reserve(w.size());
  size_t i = 0;
  while (i < w.size()) {
    char16_t c = w[i];
    bool high = c >= 0xD800 && c <= 0xDBFF;
    bool low = c >= 0xDC00 && c <= 0xDFFF;
    // A surrogate pair is converted as one, since neither half has a UTF-8 form alone.
    if (high && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      out += text::ToUtf8(w.substr(i, 2));
      i += 2;
      continue;
    }
    if (high || low) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04X", static_cast<unsigned>(c));
      out += b;
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x80) {
      EscByte(out, static_cast<unsigned char>(c));
    } else {
      out += text::ToUtf8(w.substr(i, 1));
    }
    ++i;
  }
  return out;
}

void LogEvent(std::initializer_list<std::string> fields) {
  const char* path = std::getenv("ODBCSCRIPT_LOG");
  if (!path || !*path) return;
  std::string line;
  bool first = true;
  // Fields are joined as given; callers must escape them first, or a raw TAB would split one.
  for (const auto& f : fields) {
    if (!first) line.push_back('\t');
    line += f;
    first = false;
  }
  line.push_back('\n');
  // O_APPEND puts each write at the current end of the file.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    // Short writes are continued, but an error silently drops the rest.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace odbcscript
