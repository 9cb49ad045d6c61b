/*
 * Searches one folder in a single pass and then hands the matches out one by one. FindFirstFileW
 * maps the folder part of the pattern through SharePath, filters the directory entries with Match
 * and stores the results in a heap snapshot, so files that come or go later do not change a
 * running search. The snapshot's address is the handle. FindNextFileW and FindClose look it up in
 * the set of live searches, under one mutex, before they use it, and FindClose frees it.
 */
#include "platform/findfile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "common/status.h"
#include "platform/lasterror.h"
#include "platform/registry.h"

namespace platform {
namespace {

struct FindState {
  std::vector<WIN32_FIND_DATAW> found;
  size_t next = 0;
};

// Guards the set and also the position of each live search, which FindNextFileW advances.
std::mutex g_mu;
std::set<FindState*> g_live;

bool IsSep(wchar c) { return c == u'\\' || c == u'/'; }

// Splits at separators; false when a component is "." or ".." (or empty
// inside the path).
bool Components(wview s, std::vector<wstr>* out) {
  size_t at = 0;
  while (at <= s.size()) {
    size_t end = at;
    while (end < s.size() && !IsSep(s[end])) ++end;
    wview c = s.substr(at, end - at);
    if (c == u"." || c == u"..") return false;
    // An empty component passes only at the end of the string: "a\" gives one part, "a\\b" is
    // refused.
    if (c.empty() && end < s.size()) return false;
    if (!c.empty()) out->push_back(wstr(c));
    at = end + 1;
  }
  return true;
}

// Wildcard match without regard to case.
bool Match(wview pat, wview name) {
  size_t p = 0, n = 0, star = wview::npos, mark = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == u'?' || text::CompareCharI(pat[p], name[n]) == 0)) {
      ++p;
      ++n;
    } else if (p < pat.size() && pat[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star != wview::npos) {
      // On a mismatch the last '*' takes one more character and matching resumes after it. With
      // "*.txt" against "a.b.txt", the first '.' matches but 'b' is not 't', so mark grows until
      // the star covers "a.b".
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == u'*') ++p;
  return p == pat.size();
}

}  // namespace

std::string SharesDirectory() {
  const char* e = std::getenv("MORVADINE_SHARES_DIR");
  return e && *e ? std::string(e) : std::string("/var/lib/morvadine/shares");
}

std::string SharePath(wview path) {
  std::vector<wstr> parts;
  if (path.size() > 2 && IsSep(path[0]) && IsSep(path[1])) {
    // A server alone is not enough: "\\S\" yields one part and is refused.
    if (!Components(path.substr(2), &parts) || parts.size() < 2) return {};
  } else if (path.size() >= 3 && path[1] == u':' && IsSep(path[2]) &&
             ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'))) {
    parts.push_back(registry::LocalMachineName());
    // "c:\x" becomes the parts <machine>, "C$" and "x"; the letter is raised because folder names
    // on disk may be case-sensitive.
    parts.push_back(wstr(1, text::ToUpper(path[0])) + u"$");
    if (!Components(path.substr(3), &parts)) return {};
  } else {
    return {};
  }
  std::string out = SharesDirectory();
  for (const wstr& p : parts) {
    // A NUL would end the path early in the C calls and so name a different folder.
    if (p.find(u'\0') != wstr::npos) return {};
    out += "/" + text::ToUtf8(p);
  }
  if (IsSep(path.back())) out += "/";
  return out;
}

HANDLE FindFirstFileW(const wchar* pattern, WIN32_FIND_DATAW* data) {
  if (!pattern || !data) {
    SetLastError(status::win::kInvalidParameter);
    return INVALID_HANDLE_VALUE;
  }
  const wview whole(pattern, text::Length(pattern));
  // "\\S\D\*.txt" is cut into the folder "\\S\D\" and the pattern "*.txt"; wildcards in the folder
  // part are not expanded.
  size_t cut = whole.size();
  while (cut > 0 && !IsSep(whole[cut - 1])) --cut;
  const wview last = whole.substr(cut);
  const std::string folder = cut > 0 ? SharePath(whole.substr(0, cut)) : std::string();
  if (folder.empty() || last.empty() || last == u"." || last == u"..") {
    SetLastError(folder.empty() ? status::win::kInvalidName : status::win::kFileNotFound);
    return INVALID_HANDLE_VALUE;
  }
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    SetLastError(status::win::kPathNotFound);
    return INVALID_HANDLE_VALUE;
  }
  auto* state = new FindState();
  while (dirent* e = readdir(dir)) {
    const std::string n8 = e->d_name;
    if (n8 == "." || n8 == "..") continue;
    const wstr name = text::FromUtf8(n8);
    // At most 259 units fit, which leaves room for the NUL that the zeroed record supplies. Longer
    // names are left out of the results.
    if (name.size() >= kMaxFindName || !Match(last, name)) continue;
    struct stat st{};
    // stat follows links, so a dangling link, or an entry deleted since readdir, is skipped.
    if (stat((folder + "/" + n8).c_str(), &st) != 0) continue;
    WIN32_FIND_DATAW d{};
    d.dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    const uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    // A size of 5 GiB (0x140000000) is stored as high 1 and low 0x40000000.
    d.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
    d.nFileSizeLow = static_cast<uint32_t>(size);
    std::copy(name.begin(), name.end(), d.cFileName);
    state->found.push_back(d);
  }
  closedir(dir);
  if (state->found.empty()) {
    delete state;
    SetLastError(status::win::kFileNotFound);
    return INVALID_HANDLE_VALUE;
  }
  *data = state->found[0];
  state->next = 1;
  std::lock_guard<std::mutex> lock(g_mu);
  g_live.insert(state);
  return state;
}

bool FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto* state = static_cast<FindState*>(find);
  // The handle is only compared here, not followed, so a closed or foreign value is refused
  // without reading its memory.
  if (!data || !g_live.count(state)) {
    SetLastError(status::win::kInvalidHandle);
    return false;
  }
  if (state->next >= state->found.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return false;
  }
  *data = state->found[state->next++];
  return true;
}

bool FindClose(HANDLE find) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto* state = static_cast<FindState*>(find);
  // Erasing and deleting under the same lock means a second close finds nothing to free.
  if (!g_live.erase(state)) {
    SetLastError(status::win::kInvalidHandle);
    return false;
  }
  delete state;
  return true;
}

}  // namespace platform
