// The job log: the last-error record of a handle and the engine's log of every
// message recorded.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/pellcore/internal.h"

namespace {

constexpr const char* kSource = "engine/pellcore/joblog.cpp";
constexpr uint32_t kMaxTexts = 8;

// Atomic because it is read and set without the log's mutex.
std::atomic<bool> g_extensible{true};

struct Log {
  std::mutex mu;
  std::vector<pellcore::JobLogEntry> entries;
};
Log& TheLog() {
  static Log l;
  return l;
}

char16_t* Dup(wview s) {
  auto* p = static_cast<char16_t*>(std::malloc((s.size() + 1) * sizeof(char16_t)));
  if (!p) return nullptr;
  if (!s.empty()) std::memcpy(p, s.data(), s.size() * sizeof(char16_t));
  p[s.size()] = 0;
  return p;
}

void WriteLine(const FS_LAST_ERROR& e) {
  std::string t = text::ToUtf8(text::FromPtr(e.text));
  QD_Zprintf_2(kSource, 0, "job log: status %08X action %u message %u: %s", static_cast<uint32_t>(e.status),
               e.action, e.msgNumber, t.c_str());
}

}  // namespace

extern "C" {

// Replaces the handle's record and adds a log entry. The answer kLastErrorExtensible tells the
// caller that FS_AddStringToLastError may add text; otherwise st comes back.
int32_t FS_SetLastError(FSYS_HAND_STRUCT* hand, int32_t st, uint32_t action, uint32_t msg_number,
                        const char16_t* txt) {
  if (!hand) return st;
  FS_LAST_ERROR& e = hand->lastError;
  // The old text is freed before txt is read, so txt must not point into it.
  std::free(e.text);
  e.text = nullptr;
  e.textCount = 0;
  e.status = st;
  e.action = action;
  e.msgNumber = msg_number;
  if (txt) {
    e.text = Dup(wview(txt, text::Length(txt)));
    // If the copy fails the count stays 0, and the status, action and message number are still
    // recorded.
    if (e.text) e.textCount = 1;
  }
  {
    Log& l = TheLog();
    std::lock_guard<std::mutex> lock(l.mu);
    l.entries.push_back({hand, st, action, msg_number, text::FromPtr(e.text)});
  }
  WriteLine(e);
  return g_extensible ? status::kLastErrorExtensible : st;
}

int32_t FS_AddStringToLastError(FSYS_HAND_STRUCT* hand, const char16_t* txt) {
  if (!hand) return status::kBadParameter;
  FS_LAST_ERROR& e = hand->lastError;
  // A message set with text counts as 1, so seven more texts fit. The seventh brings the count to
  // 8 and already answers the plain status; later ones change nothing.
  if (!g_extensible || e.textCount >= kMaxTexts) return e.status;
  wstr joined = text::FromPtr(e.text);
  if (e.text) joined += u'\n';
  joined += text::FromPtr(txt);
  char16_t* p = Dup(joined);
  // The old text is still in place here, so a failed copy loses nothing.
  if (!p) return e.status;
  std::free(e.text);
  e.text = p;
  ++e.textCount;
  {
    Log& l = TheLog();
    std::lock_guard<std::mutex> lock(l.mu);
    // The message being extended is the handle's latest one.
    for (auto it = l.entries.rbegin(); it != l.entries.rend(); ++it) {
      // The search runs from the newest entry back, and hand serves purely as an identity to
      // compare.
      if (it->hand == hand) {
        it->text = joined;
        break;
      }
    }
  }
  WriteLine(e);
  return e.textCount < kMaxTexts ? status::kLastErrorExtensible : e.status;
}

}  // extern "C"

namespace pellcore {

void SetLastErrorExtensible(bool extensible) { g_extensible = extensible; }

std::vector<JobLogEntry> JobLog() {
  Log& l = TheLog();
  // Returns a copy made under the lock, so the caller can walk it while logging goes on.
  std::lock_guard<std::mutex> lock(l.mu);
  return l.entries;
}

void ClearJobLog() {
  Log& l = TheLog();
  std::lock_guard<std::mutex> lock(l.mu);
  l.entries.clear();
}

}  // namespace pellcore
