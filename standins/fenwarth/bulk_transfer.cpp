/*
 * Serves the helper's half of a shared-memory transfer that two semaphores pass back and forth.
 * Begin opens the named objects, picks the data source and starts one thread, which stays in the
 * backup or the restore loop. The loop waits for the semaphore that hands it the block, works on
 * the block, writes the status words and only then releases the other semaphore. Counters, hash
 * and buffer belong to that thread until End has joined it.
 */
#include "bulk_transfer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/status.h"
#include "common/wtext.h"
#include "farm/channel/data_channel.h"

namespace fenwarth {

namespace {

namespace sps = status::sps;
namespace bulk = spsbulk;
using platform::WaitResult;

constexpr uint32_t kSliceMs = 100;  // how often a wait looks at the stop flag
// The byte (k * 31 + 7) mod 256 depends only on k mod 256, so the pattern repeats after 256 bytes.
constexpr uint32_t kPatternPeriod = 256;

uint32_t LoadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void StoreU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Base 0 takes decimal, 0x hexadecimal and leading-0 octal, so "010" is 8. Trailing characters or
// a value above `max` fail and leave *out untouched.
bool ParseNumber(const std::string& s, uint64_t max, uint64_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (*end != 0 || v > max) return false;
  *out = v;
  return true;
}

// An empty string gives no parts and an empty last part is dropped, so "a," gives one part, while
// "a,,b" keeps its empty middle one.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

std::string Quote(const wstr& s) { return "\"" + text::ToUtf8(s) + "\""; }

// Finds the backup source of a database in indexdata.txt: its bytes, or the
// length of a generated pattern.
bool FindSource(const std::string& folder, const wstr& object1, const wstr& object2, std::vector<uint8_t>* bytes,
                uint64_t* pattern, std::string* error) {
  const std::string dir = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  std::ifstream in(dir + "indexdata.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f = Split(line, '\t');
    // A line without exactly three fields is skipped, not reported. The first line whose two names
    // match decides.
    if (f.size() != 3) continue;
    if (text::CompareI(text::FromUtf8(f[0]), object1) != 0 || text::CompareI(text::FromUtf8(f[1]), object2) != 0)
      continue;
    // rfind with position 0 is a prefix test. "pattern:1000" leaves "1000" after the 8 characters
    // cut off below.
    if (f[2].rfind("pattern:", 0) == 0) {
      // The comma expression stores the message first and then yields false as the result; the
      // other error returns work the same way.
      if (!ParseNumber(f[2].substr(8), UINT64_MAX, pattern)) return *error = "bad pattern " + f[2], false;
      return true;
    }
    // The source has to lie below the folder, so an absolute path, or ".." anywhere in the name,
    // is refused.
    if (f[2].empty() || f[2][0] == '/' || f[2].find("..") != std::string::npos)
      return *error = "bad source " + f[2], false;
    std::ifstream file(dir + f[2], std::ios::binary);
    if (!file) return *error = "no file " + f[2], false;
    std::ostringstream s;
    s << file.rdbuf();
    const std::string content = s.str();
    bytes->assign(content.begin(), content.end());
    return true;
  }
  // Also reached when indexdata.txt does not exist, since the first getline then fails.
  return *error = "no source for " + text::ToUtf8(object1) + "\\" + text::ToUtf8(object2), false;
}

// Takes the running hash and returns it, so hashing a stream block by block gives the same value
// as hashing it in one run.
uint32_t Fnv1a(uint32_t h, const uint8_t* p, size_t n) {
  for (size_t k = 0; k < n; ++k) h = (h ^ p[k]) * 16777619u;
  return h;
}

std::string Hex(const uint8_t* p, size_t n) {
  std::string out;
  for (size_t k = 0; k < n; ++k) out += text::FormatA("%02X", p[k]);
  return out;
}

}  // namespace

bool ParseTransferSwitches(const std::string& list, TransferSwitches* sw, std::string* error) {
  *sw = TransferSwitches();
  for (const std::string& item : Split(list, ',')) {
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    uint64_t n = 0, m = 0;
    bool ok = true;
    if (key == "block") {
      // Zero is refused because a block of 0 means the whole transfer block. The upper bound keeps
      // the backup's copy inside the view and inside the generated pattern buffer.
      ok = ParseNumber(value, bulk::kTransferSize, &n) && n > 0;
      sw->block = static_cast<uint32_t>(n);
    } else if (key == "endlength") {
      ok = ParseNumber(value, UINT32_MAX, &n);
      sw->end_length_set = true;
      sw->end_length = static_cast<uint32_t>(n);
    } else if (key == "error") {
      std::vector<std::string> f = Split(value, ':');
      // "5:3" gives status 5 after 3 blocks; a missing half leaves fewer than two parts and fails.
      ok = f.size() == 2 && ParseNumber(f[0], UINT32_MAX, &n) && ParseNumber(f[1], UINT32_MAX, &m);
      sw->error_set = true;
      sw->error_status = static_cast<uint32_t>(n);
      sw->error_after = static_cast<uint32_t>(m);
    } else if (key == "stall") {
      sw->stall = true;
    } else if (key == "nohash") {
      sw->no_hash = true;
    } else {
      ok = false;
    }
    if (!ok) return *error = "bad transfer switch " + item, false;
  }
  return true;
}

Transfer::Transfer(bool backup, TransferSwitches switches, Log log)
    : backup_(backup), sw_(switches), log_(std::move(log)) {}

// The thread uses this object through a raw pointer, and destroying a joinable std::thread
// terminates the process, so it must be joined first.
Transfer::~Transfer() { End(); }

std::unique_ptr<Transfer> Transfer::Begin(int32_t code, const spschannel::BlockReader& r,
                                          const std::string& farm_folder, const TransferSwitches& switches, Log log,
                                          std::string* error) {
  namespace req7 = spschannel::req7;
  const bool backup = code == spschannel::kBeginBackup;
  std::unique_ptr<Transfer> t(new Transfer(backup, switches, std::move(log)));
  const wstr object1 = r.TextOr(req7::kObject1), object2 = r.TextOr(req7::kObject2);
  t->full_ = platform::NamedSemaphore::Open(r.TextOr(req7::kFullSemaphore));
  t->empty_ = platform::NamedSemaphore::Open(r.TextOr(req7::kEmptySemaphore));
  t->transfer_mapping_ = platform::FileMapping::Open(r.TextOr(req7::kTransferBuffer));
  t->status_mapping_ = platform::FileMapping::Open(r.TextOr(req7::kStatusBuffer));
  if (t->transfer_mapping_) t->transfer_ = t->transfer_mapping_->MapView();
  if (t->status_mapping_) t->status_ = t->status_mapping_->MapView();
  // The loops copy up to kTransferSize bytes without looking at the view sizes again, so both are
  // checked here.
  if (!t->full_ || !t->empty_ || !t->transfer_ || !t->status_ || t->transfer_->Size() < bulk::kTransferSize ||
      t->status_->Size() < bulk::kStatusSize) {
    *error = "the transfer's objects cannot be opened";
    return nullptr;
  }
  if (LoadU32(t->transfer_->Data() + bulk::kTransferSizeWord) != bulk::kTransferSize) {
    *error = "the transfer block does not hold its size";
    return nullptr;
  }
  uint64_t total = 0;
  if (backup) {
    // Looking up the source before the thread starts lets a missing one fail the begin request
    // itself.
    if (!FindSource(farm_folder, object1, object2, &t->data_, &t->pattern_size_, error)) return nullptr;
    if (t->data_.empty() && t->pattern_size_ > 0) {
      // One period more than a block lets a full block be copied from any offset 0 to 255.
      // Position 1000 starts at offset 232, and both yield byte value 31.
      t->data_.resize(bulk::kTransferSize + kPatternPeriod);
      for (size_t k = 0; k < t->data_.size(); ++k) t->data_[k] = static_cast<uint8_t>(k * 31 + 7);
    }
    total = t->pattern_size_ > 0 ? t->pattern_size_ : t->data_.size();
  } else {
    t->data_.resize(bulk::kTransferSize);
  }
  t->log_(std::string("transfer begin ") + (backup ? "backup" : "restore") + " object1=" + Quote(object1) +
          " object2=" + Quote(object2) + (backup ? " bytes=" + std::to_string(total) : std::string()));
  // The log line above comes before the thread, so "begin" precedes its lines. The raw pointer
  // stays valid when the unique_ptr moves to the caller.
  if (!t->sw_.stall) t->thread_ = std::thread([p = t.get()] { p->Serve(); });
  return t;
}

// Runs once: the request to quit and the destructor may both call it. The flag must be set before
// the join, or an idle thread would never leave WaitFor. The totals are read only after the join
// because they are plain members.
void Transfer::End() {
  if (ended_) return;
  ended_ = true;
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  log_("transfer end blocks=" + std::to_string(blocks_) + " bytes=" + std::to_string(bytes_) +
       (backup_ || sw_.no_hash ? std::string() : text::FormatA(" fnv1a=%08X", hash_)));
}

// Answers false only when stop_ is set, which an idle thread notices after at most about one
// slice.
bool Transfer::WaitFor(platform::NamedSemaphore& s) {
  // A short look before sleeping, as the plug-in's side does.
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  while (std::chrono::steady_clock::now() < until) {
    if (s.Wait(0) == WaitResult::kSignaled) return true;
  }
  while (!stop_.load()) {
    if (s.Wait(kSliceMs) == WaitResult::kSignaled) return true;
  }
  return false;
}

// Callers release a semaphore only after this, so the plug-in finds both words in place when it
// wakes.
void Transfer::SetStatus(uint32_t status, uint32_t length) {
  StoreU32(status_->Data() + bulk::kStatusWord, status);
  StoreU32(status_->Data() + bulk::kLengthWord, length);
}

void Transfer::Serve() {
  if (backup_)
    ServeBackup();
  else
    ServeRestore();
}

void Transfer::ServeBackup() {
  const uint64_t total = pattern_size_ > 0 ? pattern_size_ : data_.size();
  const uint32_t block = sw_.block ? sw_.block : bulk::kTransferSize;
  uint64_t position = 0;
  while (WaitFor(*empty_)) {
    // The same word carries the plug-in's announcement and the helper's answer, so it is read
    // before SetStatus replaces it.
    const uint32_t announced = LoadU32(status_->Data() + bulk::kStatusWord);
    log_("transfer empty status=" + std::to_string(announced));
    if (announced != 0) {
      log_("transfer abort status=" + std::to_string(announced));
      SetStatus(sps::kAbort, 0);
      full_->Release();
      return;
    }
    uint32_t status = 0, length = 0;
    // With K = 2 two blocks go out and the third request gets the error status. blocks_ then
    // stands still, so later requests get it too.
    if (sw_.error_set && blocks_ >= sw_.error_after) {
      status = sw_.error_status;
    } else if (position >= total) {
      // The end is an answer of its own: 10 bytes with block=4 go out as 4, 4 and 2, and the
      // fourth answer says end of data.
      status = sps::kEndOfData;
      length = sw_.end_length_set ? sw_.end_length : 0;
    } else {
      // The minimum is taken in 64 bits because the remainder may not fit in 32.
      length = static_cast<uint32_t>(std::min<uint64_t>(block, total - position));
      const uint8_t* from = pattern_size_ > 0 ? data_.data() + position % kPatternPeriod : data_.data() + position;
      std::memcpy(transfer_->Data(), from, length);
      position += length;
      bytes_ += length;
      ++blocks_;
    }
    SetStatus(status, length);
    log_("transfer fill status=" + std::to_string(status) + " length=" + std::to_string(length));
    full_->Release();
  }
}

void Transfer::ServeRestore() {
  // The plug-in fills blocks in a restore, so the helper starts by handing it an empty one.
  SetStatus(0, 0);
  empty_->Release();
  while (WaitFor(*full_)) {
    const uint32_t status = LoadU32(status_->Data() + bulk::kStatusWord);
    const uint32_t length = LoadU32(status_->Data() + bulk::kLengthWord);
    // Checked before the copy, since data_ holds exactly kTransferSize bytes.
    if (length > bulk::kTransferSize) {
      log_("transfer block status=" + std::to_string(status) + " length=" + std::to_string(length) +
           " data=<past the block>");
      SetStatus(sps::kMissing, 0);
      empty_->Release();
      return;
    }
    std::memcpy(data_.data(), transfer_->Data(), length);
    std::string line = "transfer block status=" + std::to_string(status) + " length=" + std::to_string(length);
    if (!sw_.no_hash) {
      // hash_ runs over the whole transfer, while a block longer than 64 bytes is logged with a
      // hash started afresh.
      hash_ = Fnv1a(hash_, data_.data(), length);
      line += " data=" + (length <= 64 ? Hex(data_.data(), length)
                                       : text::FormatA("fnv1a:%08X", Fnv1a(2166136261u, data_.data(), length)));
    }
    log_(line);
    // The status is echoed and the thread ends. This block was logged but does not count in
    // blocks_ or bytes_.
    if (status != 0) {
      log_("transfer abort status=" + std::to_string(status));
      SetStatus(status, 0);
      empty_->Release();
      return;
    }
    ++blocks_;
    bytes_ += length;
    // The error rides on the answer to block K: with K = 2 the second block is taken, and its
    // answer carries the status.
    SetStatus(sw_.error_set && blocks_ >= sw_.error_after ? sw_.error_status : 0, 0);
    empty_->Release();
  }
}

}  // namespace fenwarth
