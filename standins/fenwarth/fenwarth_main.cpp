// fenwarth: the helper process's stand-in.
//
//   fenwarth SUFFIX PRODUCT
//
// SUFFIX names the channel's objects ("QD_SpsRequestReady" SUFFIX and so on),
// PRODUCT is the engine's product code in hexadecimal. The helper opens the
// four semaphores and the mapping, checks the block size the plug-in stored,
// and then serves one request at a time until request -1 (or until the
// process that started it is gone). Settings, from the environment:
//   MORVADINE_FENWARTH_FARM      folder of the farm's fixture files (farm_files.h)
//   MORVADINE_FENWARTH_LOG       file that gets one line per event and per
//                                request received, decoded
//   MORVADINE_FENWARTH_SCENARIO  switches that make it misbehave (farm_files.h)
//   MORVADINE_FENWARTH_TRANSFER  switches of the bulk-data channel (bulk_transfer.h)
//   MORVADINE_TIME_SCALE         scales its waits as the plug-in's
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bulk_transfer.h"
#include "common/status.h"
#include "common/wtext.h"
#include "farm/channel/helper_channel.h"
#include "farm_files.h"
#include "platform/clock.h"
#include "platform/mapping.h"
#include "platform/semaphore.h"

namespace {

namespace ch = spschannel;
namespace sps = status::sps;
using fenwarth::Farm;
using fenwarth::Scenario;

constexpr uint8_t kMark = 0xA5;            // fills the view between exchanges ("measure")
constexpr uint32_t kParentCheckMs = 1000;  // how often a wait looks for the starting process

// ---- log ----------------------------------------------------------------------

int g_log = -1;

// The newline is added first so that a line goes out in one write call; a transfer's serving
// thread logs through here as well, without a lock. With no log file open, lines go to stderr.
void LogLine(const std::string& line) {
  std::string l = line + "\n";
  if (g_log >= 0) {
    // A failed write is ignored and the helper goes on serving.
    ssize_t ignored = write(g_log, l.data(), l.size());
    (void)ignored;
  } else {
    std::fputs(l.c_str(), stderr);
  }
}

// Shows at most 256 UTF-16 units. A text of 300 comes out as (300), the first 256 in quotes, and
// three dots.
std::string Quote(const wstr& s) {
  constexpr size_t kMaxShown = 256;
  std::string out;
  if (s.size() > kMaxShown) out = "(" + std::to_string(s.size()) + ")";
  out += '"';
  for (char c : text::ToUtf8(wview(s).substr(0, kMaxShown))) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // Control characters are escaped so that a value cannot break its log line. The cast in the
      // test keeps UTF-8 bytes from 0x80 up from counting as negative where char is signed.
      out += text::FormatA("\\x%02X", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  out += '"';
  if (s.size() > kMaxShown) out += "...";
  return out;
}

// Uses the same form as the transfer's block lines: hexadecimal up to 64 bytes, a hash beyond
// that.
std::string Data(std::span<const uint8_t> data) {
  std::string out = "length=" + std::to_string(data.size()) + " data=";
  if (data.size() <= 64) {
    for (uint8_t b : data) out += text::FormatA("%02X", b);
    return out;
  }
  uint32_t h = 2166136261u;  // FNV-1a of the whole run
  for (uint8_t b : data) h = (h ^ b) * 16777619u;
  return out + text::FormatA("fnv1a:%08X", h);
}

// ---- decoding requests for the log ----------------------------------------------

struct Field {
  enum Kind { kU32, kText, kStrings, kData } kind;
  const char* name;
  size_t offset;           // u32, text, strings: the field; data: the length
  size_t extent;           // text, strings: chars; data: where the data starts
};

Field U(const char* name, size_t offset) { return {Field::kU32, name, offset, 0}; }
Field T(const char* name, ch::TextField f) { return {Field::kText, name, f.offset, f.chars}; }
Field S(const char* name, ch::TextField f) { return {Field::kStrings, name, f.offset, f.chars}; }
// Both arguments are byte offsets; the length itself is read from the request when the field is
// described.
Field D(size_t length_offset, size_t data_offset) { return {Field::kData, "data", length_offset, data_offset}; }

// Lists the fields in the order they appear in the log. The table serves only the log: Answer
// reads its own fields, so a change here does not alter a reply.
std::vector<Field> FieldsOf(int32_t code) {
  using namespace ch;
  switch (code) {
    case kBeginSession: return {U("level", req2::kLevel)};
    case kSiteText: return {T("site", req4::kSite)};
    case kDatabaseInfoBack:
      return {T("text1", req6::kText1), T("text2", req6::kText2), T("server", req6::kServer),
              T("target", req6::kTarget), U("number1", req6::kNumber1), U("number2", req6::kNumber2),
              D(req6::kByteCount, req6::kBytes)};
    // Backup and restore requests share one layout.
    case kBeginBackup:
    case kBeginRestore:
      return {T("object1", req7::kObject1), T("object2", req7::kObject2), T("full", req7::kFullSemaphore),
              T("empty", req7::kEmptySemaphore), T("transfer", req7::kTransferBuffer),
              T("status", req7::kStatusBuffer)};
    case kItemListBack: return {T("server", req11::kServer), S("list", req11::kList)};
    case kItemData: return {T("site", req12::kSite)};
    case kItemDataBack: return {T("site", req13::kSite), D(req13::kLength, req13::kData)};
    case kItemCounts:
      return {T("site", req14::kSite), T("dbserver", req14::kDbServer), T("dbname", req14::kDbName)};
    case kItemEntryBack:
      return {T("site", req15::kSite), T("dbserver", req15::kDbServer), T("dbname", req15::kDbName),
              U("number1", req15::kNumber1), U("number2", req15::kNumber2)};
    case kPortalSiteBack:
      return {T("portal", req16::kPortalUrl), T("sitedbserver", req16::kSiteDbServer),
              T("sitedbname", req16::kSiteDbName), T("profiledbserver", req16::kProfileDbServer),
              T("profiledbname", req16::kProfileDbName), T("servicesdbserver", req16::kServicesDbServer),
              T("servicesdbname", req16::kServicesDbName), U("flag", req16::kFlag)};
    case kRequest27:
      return {T("text1", req27::kText1), T("text2", req27::kText2), T("text3", req27::kText3),
              T("text4", req27::kText4), T("text5", req27::kText5), T("text6", req27::kText6),
              U("number1", req27::kNumber1), U("number2", req27::kNumber2), U("number3", req27::kNumber3),
              T("text7", req27::kText7), T("text8", req27::kText8), T("text9", req27::kText9)};
    case kRequest28:
      return {T("text1", req28::kText1), T("text2", req28::kText2), T("text3", req28::kText3),
              T("text4", req28::kText4), U("number1", req28::kNumber1), U("number2", req28::kNumber2),
              U("number3", req28::kNumber3), U("number4", req28::kNumber4),
              U("number5", req28::kNumber5), T("text5", req28::kText5)};
    // Request 30 begins with the nine fields of request 29 at the same offsets and adds its own
    // behind them.
    case kRequest29:
    case kRequest30: {
      std::vector<Field> f = {U("number1", req29::kNumber1), U("number2", req29::kNumber2),
                              T("text1", req29::kText1),     T("text2", req29::kText2),
                              T("text3", req29::kText3),     T("text4", req29::kText4),
                              U("number3", req29::kNumber3), U("number4", req29::kNumber4),
                              U("number5", req29::kNumber5)};
      if (code == kRequest30) {
        for (const Field& t : {T("text5", req30::kText5), T("text6", req30::kText6), T("text7", req30::kText7),
                               T("text8", req30::kText8), T("text9", req30::kText9), T("text10", req30::kText10)})
          f.push_back(t);
        f.push_back(U("number6", req30::kNumber6));
        f.push_back(D(req30::kLength, req30::kData));
      }
      return f;
    }
    case kRequest31: {
      std::vector<Field> f = {U("number1", req31::kNumber1), T("text1", req31::kText1), T("text2", req31::kText2),
                              T("text3", req31::kText3)};
      for (const Field& n : {U("number2", req31::kNumber2), U("number3", req31::kNumber3), U("number4", req31::kNumber4),
                             U("number5", req31::kNumber5), U("number6", req31::kNumber6), U("number7", req31::kNumber7),
                             U("number8", req31::kNumber8), U("number9", req31::kNumber9),
                             U("number10", req31::kNumber10)})
        f.push_back(n);
      f.push_back(D(req31::kLength, req31::kData));
      return f;
    }
    case kRequest32:
      return {T("text1", req32::kText1), T("text2", req32::kText2), T("text3", req32::kText3),
              T("text4", req32::kText4), T("text5", req32::kText5), T("text6", req32::kText6),
              D(req32::kLength, req32::kData)};
    case kRequest33:
      return {T("text1", req33::kText1), T("text2", req33::kText2), U("number1", req33::kNumber1),
              U("number2", req33::kNumber2), D(req33::kLength, req33::kData)};
    // Codes without a case, such as the topology and quit requests, are logged with the code
    // alone.
    default: return {};
  }
}

// Must run before the reply is written, because request and reply share the view.
std::string Describe(const ch::BlockReader& r, int32_t code) {
  std::string out;
  for (const Field& f : FieldsOf(code)) {
    out += ' ';
    switch (f.kind) {
      case Field::kU32:
        out += std::string(f.name) + "=" + std::to_string(r.U32Or0(f.offset));
        break;
      case Field::kText:
        out += std::string(f.name) + "=" + Quote(r.TextOr(ch::TextField{f.offset, f.extent}));
        break;
      case Field::kStrings: {
        std::vector<wstr> items;
        // The extent counts 16-bit chars, so the end offset adds two bytes for each.
        r.Strings(f.offset, f.offset + 2 * f.extent, &items);
        wstr joined;
        // Strings "a" and "b" are shown as one value, "a|b".
        for (size_t k = 0; k < items.size(); ++k) joined += (k ? u"|" : u"") + items[k];
        out += std::string(f.name) + "=" + Quote(joined);
        break;
      }
      case Field::kData: {
        std::span<const uint8_t> data;
        // The length comes from the request, so it is checked against the view before the data is
        // touched; when it does not fit, only the length is logged.
        if (r.LengthPrefixed(f.offset, f.extent, &data))
          out += Data(data);
        else
          out += "length=" + std::to_string(r.U32Or0(f.offset)) + " data=<past the view>";
        break;
      }
    }
  }
  return out;
}

// How many bytes the plug-in wrote since the view was marked: up to the last
// byte that is no longer the mark.
size_t WrittenExtent(const uint8_t* view, size_t size) {
  // Goes backwards, eight bytes at a time and then singly. With 32 bytes and the last written one
  // at index 18, the word at 24 is skipped, the word at 16 stops the loop, and the single steps
  // bring n down to 19.
  size_t n = size;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, view + n - 8, 8);
    // Must be kMark repeated eight times; change both together.
    if (w != 0xA5A5A5A5A5A5A5A5ull) break;
    n -= 8;
  }
  while (n > 0 && view[n - 1] == kMark) --n;
  return n;
}

// ---- the helper -----------------------------------------------------------------

class Helper {
 public:
  Helper(Farm farm, Scenario scenario, std::string farm_folder, fenwarth::TransferSwitches transfer)
      : farm_(std::move(farm)),
        sc_(std::move(scenario)),
        farm_folder_(std::move(farm_folder)),
        transfer_switches_(transfer) {}

  // Opens objects that must already exist under the fixed prefixes plus the suffix. Readers and
  // writers are later given kViewSize whatever the real size is, so a smaller view is refused
  // here.
  bool Open(const wstr& suffix) {
    process_ready_ = platform::NamedSemaphore::Open(ch::kProcessReadyPrefix + suffix);
    request_ready_ = platform::NamedSemaphore::Open(ch::kRequestReadyPrefix + suffix);
    reply_ready_ = platform::NamedSemaphore::Open(ch::kReplyReadyPrefix + suffix);
    reply_emptied_ = platform::NamedSemaphore::Open(ch::kReplyEmptiedPrefix + suffix);
    mapping_ = platform::FileMapping::Open(ch::kMappingPrefix + suffix);
    if (mapping_) view_ = mapping_->MapView();
    return process_ready_ && request_ready_ && reply_ready_ && reply_emptied_ && view_ &&
           view_->Size() >= ch::kViewSize;
  }

  // One exchange runs in a fixed order: ProcessReady is released, RequestReady awaited, the reply
  // written, ReplyReady released and ReplyEmptied awaited, then it starts over. Answers 3 for a
  // wrong block size and 0 after a quit or when the starting process is gone.
  int Run() {
    uint8_t* view = view_->Data();
    const ch::BlockReader reader(view, ch::kViewSize);
    const uint32_t block_size = reader.U32Or0(ch::kBlockSizeOffset);
    LogLine("block size=" + std::to_string(block_size));
    // Checked before the first Ready, so a plug-in with another block size is never told to send a
    // request.
    if (block_size != ch::kViewSize) return 3;
    Ready();
    for (;;) {
      if (!WaitFor(*request_ready_)) return 0;
      const int32_t code = reader.Code();
      // Skips the log, the wait for ReplyEmptied and the next Ready, which leaves a bare semaphore
      // round trip.
      if (sc_.ping_pong && code == fenwarth::kPingCode) {
        reply_ready_->Release();
        continue;
      }
      if (!sc_.quiet) {
        std::string line = "request code=" + std::to_string(code);
        // Measured before Answer writes to the view, or the reply's bytes would count as well.
        if (sc_.measure) line += " bytes=" + std::to_string(WrittenExtent(view, ch::kViewSize));
        LogLine(line + Describe(reader, code));
      }
      // Comes after the log line, so the fatal request is still recorded.
      if (sc_.has_crash && sc_.crash_code == code) {
        LogLine("crash");
        // SIGKILL cannot be caught: no destructor runs, no exit line is logged and no semaphore is
        // released.
        kill(getpid(), SIGKILL);
      }
      // Quit gets no reply. The transfer is ended first, which joins its thread and puts its
      // summary line ahead of "quit".
      if (code == ch::kQuit) {
        if (transfer_) transfer_->End();
        if (!sc_.ignore_quit) {
          LogLine("quit");
          return 0;
        }
        LogLine("quit ignored");
        // With the quit ignored, ProcessReady is released again so that another request can
        // follow.
        Ready();
        continue;
      }
      Answer(code, view);
      auto late = sc_.late_ms.find(code);
      // The reply already stands in the view; only its announcement is delayed.
      if (late != sc_.late_ms.end()) platform::Sleep(late->second);
      reply_ready_->Release();
      // The view belongs to the plug-in until it has read the reply. Going on earlier would let
      // Ready overwrite that reply with marks.
      if (!WaitFor(*reply_emptied_)) return 0;
      Ready();
    }
  }

 private:
  // The marks must be in place before the release, since the plug-in may write its next request as
  // soon as it wakes.
  void Ready() {
    if (sc_.measure) std::memset(view_->Data(), kMark, ch::kViewSize);
    if (!sc_.no_ready) process_ready_->Release();
  }

  // Waits for a semaphore for as long as the starting process lives.
  bool WaitFor(platform::NamedSemaphore& s) {
    for (;;) {
      if (s.Wait(kParentCheckMs) == platform::WaitResult::kSignaled) return true;
      // The parent's process id changes once the starting process dies and this one is adopted.
      // The semaphore is tried first, so a request already released is still taken.
      if (getppid() != parent_) {
        LogLine("the plug-in's process is gone");
        return false;
      }
    }
  }

  // Reader and writer cover the same bytes, so each case fetches its request fields before its
  // first write.
  void Answer(int32_t code, uint8_t* view) {
    // Reads what it needs of the request before the reply overwrites it.
    const ch::BlockReader r(view, ch::kViewSize);
    ch::BlockWriter w(view, ch::kViewSize);
    // A forced status replaces the whole answer, side effects included: a forced topology request
    // prepares no parts and a forced begin opens no transfer.
    if (auto forced = sc_.status.find(code); forced != sc_.status.end()) return Status(w, forced->second);
    switch (code) {
      // The topology request prepares the parts and returns the first one; the others are fetched
      // with kNextPart.
      case ch::kTopology: StartTopology(); return NextPart(w);
      case ch::kNextPart: return NextPart(w);
      case ch::kDatabaseInfo: return DatabaseInfo(w);
      case ch::kItemList: return ItemList(w);
      case ch::kItemData: {
        wstr site = r.TextOr(ch::req12::kSite);
        auto it = farm_.item_data.find(site);
        // A site without data is an error here, whereas the counts request below answers two zeros
        // with status 0.
        if (it == farm_.item_data.end()) return Status(w, sps::kMissing);
        uint32_t length = static_cast<uint32_t>(it->second.size());
        // One byte more than the view has room for behind kData. The bytes written below stay the
        // real ones.
        if (sc_.bad_length_code == code) length = ch::kViewSize - ch::reply12::kData + 1;
        w.U32(ch::kStatusOffset, 0);
        w.U32(ch::reply12::kLength, length);
        w.Bytes(ch::reply12::kData, it->second);
        return;
      }
      case ch::kItemCounts: {
        // The site is looked up before the writes below can overwrite it in the shared view.
        auto it = farm_.counts.find(r.TextOr(ch::req14::kSite));
        w.U32(ch::kStatusOffset, 0);
        w.U32(ch::reply14::kCount1, it == farm_.counts.end() ? 0 : it->second.first);
        w.U32(ch::reply14::kCount2, it == farm_.counts.end() ? 0 : it->second.second);
        return;
      }
      case ch::kBeginBackup:
      case ch::kBeginRestore: return BeginTransfer(code, r, w);
      case ch::kItemListBack: return Status(w, sps::kItemListDone);
      case ch::kItemEntryBack: return Status(w, sps::kItemEntryDone);
      case ch::kPortalSiteBack: return Status(w, sps::kPortalSiteDone);
      default:
        // Sessions, options and the item-level restore calls are
        // taken as done.
        return Status(w, ch::FindRequest(code) ? sps::kOk : sps::kMissing);
    }
  }

  // Sets the status word alone; the rest of the view keeps what the request left there.
  static void Status(ch::BlockWriter& w, uint32_t status) { w.U32(ch::kStatusOffset, status); }

  // Opens the bulk-data channel the request names and serves it from now on.
  void BeginTransfer(int32_t code, const ch::BlockReader& r, ch::BlockWriter& w) {
    // The old thread must be gone before a new one starts, or both could serve the channel at
    // once.
    if (transfer_) transfer_->End();
    std::string error;
    transfer_ = fenwarth::Transfer::Begin(code, r, farm_folder_, transfer_switches_, LogLine, &error);
    if (!transfer_) LogLine("transfer error " + error);
    // The objects are open before the reply goes out; if Begin failed, the reason stands in the
    // log and the plug-in sees only kMissing.
    Status(w, transfer_ ? sps::kOk : sps::kMissing);
  }

  // Starts over from the first part, even when an earlier topology was not fetched to its end.
  void StartTopology() {
    parts_.clear();
    next_part_ = 0;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(farm_.topology.data());
    // Size in bytes, at two per UTF-16 unit.
    const size_t size = farm_.topology.size() * 2;
    // One reply holds the text when it fits and no parts were asked for.
    const size_t room = ch::kViewSize - ch::reply1::kPartData;
    size_t count = sc_.parts;
    // The 2 is the NUL that a text in one reply needs; parts go without one. The division rounds
    // up: 250 bytes with room for 100 make 3 parts.
    if (count == 0 && size + 2 > ch::kViewSize - ch::reply1::kText) count = (size + room - 1) / room;
    if (count == 0) {
      single_ = true;
      return;
    }
    single_ = false;
    const size_t chars = farm_.topology.size();
    for (size_t k = 0; k < count; ++k) {
      // Cuts between whole units without gap or overlap: 10 chars in 3 parts give 0 to 3, 3 to 6
      // and 6 to 10.
      size_t from = chars * k / count, to = chars * (k + 1) / count;
      parts_.emplace_back(bytes + 2 * from, bytes + 2 * to);
    }
  }

  // Keeps its place between requests in single_, parts_ and next_part_. A text in one reply clears
  // single_, so a further kNextPart gets the closing reply.
  void NextPart(ch::BlockWriter& w) {
    if (single_) {
      single_ = false;
      w.U32(ch::kStatusOffset, 0);
      w.U32(4, 0);
      w.Text(ch::TextField{ch::reply1::kText, ch::kViewSize / 2 - ch::reply1::kText / 2}, farm_.topology);
      return;
    }
    // Reached one request after the last part. Three parts therefore take four replies: three with
    // kMorePart and a closing one with kOk.
    if (next_part_ >= parts_.size()) {
      parts_.clear();
      next_part_ = 0;
      return Status(w, sps::kOk);  // the closing reply
    }
    const std::vector<uint8_t>& part = parts_[next_part_++];
    w.U32(ch::kStatusOffset, sps::kMorePart);
    // The false length is the whole view, although the part's data starts only at kPartData. It
    // applies to each part, but not to a topology sent in one reply.
    w.U32(ch::reply1::kPartLength, sc_.bad_length_code == ch::kTopology ? ch::kViewSize
                                                                          : static_cast<uint32_t>(part.size()));
    w.Bytes(ch::reply1::kPartData, part);
  }

  void DatabaseInfo(ch::BlockWriter& w) {
    w.U32(ch::kStatusOffset, 0);
    w.U32(ch::reply5::kNumber1, farm_.number1);
    w.U32(ch::reply5::kNumber2, farm_.number2);
    if (sc_.unterminated) {
      // Both text fields full to their last unit, with no NUL.
      std::vector<uint8_t> fill(2 * ch::reply5::kText1.chars, 'A');
      // Written as raw bytes, two per char, so each unit is 0x4141 and none of them is a NUL.
      w.Bytes(ch::reply5::kText1.offset, fill);
      w.Bytes(ch::reply5::kText2.offset, fill);
    } else {
      w.Text(ch::reply5::kText1, farm_.text1);
      w.Text(ch::reply5::kText2, farm_.text2);
    }
    // Bytes that do not fit behind kBytes are left out whole and the count is 0, not a cut-off
    // piece.
    const bool fits = farm_.bytes.size() <= ch::kViewSize - ch::reply5::kBytes;
    w.U32(ch::reply5::kByteCount, sc_.bad_length_code == ch::kDatabaseInfo
                                      ? 0xFFFFFFFFu
                                      : static_cast<uint32_t>(fits ? farm_.bytes.size() : 0));
    if (fits) w.Bytes(ch::reply5::kBytes, farm_.bytes);
  }

  // Lays the items out one behind the other, each with its NUL; an empty string marks the end.
  void ItemList(ch::BlockWriter& w) {
    w.U32(ch::kStatusOffset, 0);
    size_t at = ch::reply10::kStrings;
    for (const wstr& item : farm_.items) {
      // An empty item would read as the end of the list. The test counts the item, its NUL and two
      // bytes for the end mark: "ab" needs 6 + 2 bytes. Items from the first one that does not fit
      // are left out, and the status stays 0.
      if (item.empty() || at + 2 * (item.size() + 1) + 2 > ch::kViewSize) break;
      w.Text(ch::TextField{at, item.size() + 1}, item);
      at += 2 * (item.size() + 1);
    }
    w.U32(at, 0);  // the empty string that ends the list (and its neighbour)
  }

  Farm farm_;
  Scenario sc_;
  // Kept beside farm_ because a backup looks up its source in the folder when it begins.
  std::string farm_folder_;
  fenwarth::TransferSwitches transfer_switches_;
  // Holds at most one transfer. After a quit it may stay here already ended; ending it again does
  // nothing.
  std::unique_ptr<fenwarth::Transfer> transfer_;
  // Taken when the helper is constructed; WaitFor compares against it.
  pid_t parent_ = getppid();
  std::unique_ptr<platform::NamedSemaphore> process_ready_, request_ready_, reply_ready_, reply_emptied_;
  std::unique_ptr<platform::FileMapping> mapping_;
  std::unique_ptr<platform::MappedView> view_;
  // Copies of the topology's pieces, held from the topology request until the closing reply.
  std::vector<std::vector<uint8_t>> parts_;
  size_t next_part_ = 0;
  bool single_ = false;
};

// An unset variable reads as an empty string, which the loaders take as no folder and no switches.
const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

// Answers 2 for wrong arguments, bad settings or objects that do not open; otherwise the result of
// Run.
int main(int argc, char** argv) {
  // Opened before the arguments are checked, so a usage error also reaches the log file. If the
  // open fails, g_log is negative and lines go to stderr.
  if (const char* log = std::getenv("MORVADINE_FENWARTH_LOG"); log && *log)
    g_log = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (argc != 3) {
    LogLine("usage: fenwarth SUFFIX PRODUCT");
    return 2;
  }
  char* end = nullptr;
  // The product code goes into the start line only; nothing else uses it.
  unsigned long product = std::strtoul(argv[2], &end, 16);
  LogLine(text::FormatA("start suffix=%s product=%lx pid=%d", argv[1], product, static_cast<int>(getpid())));

  Farm farm;
  Scenario scenario;
  fenwarth::TransferSwitches transfer;
  std::string error;
  // Evaluated in order and stopped at the first failure, so `error` holds that one message.
  if (!fenwarth::LoadFarm(Env("MORVADINE_FENWARTH_FARM"), &farm, &error) ||
      !fenwarth::ParseScenario(Env("MORVADINE_FENWARTH_SCENARIO"), &scenario, &error) ||
      !fenwarth::ParseTransferSwitches(Env("MORVADINE_FENWARTH_TRANSFER"), &transfer, &error)) {
    LogLine("error " + error);
    return 2;
  }
  Helper helper(std::move(farm), std::move(scenario), Env("MORVADINE_FENWARTH_FARM"), transfer);
  if (!helper.Open(text::FromUtf8(argv[1]))) {
    LogLine("error the channel's objects cannot be opened");
    return 2;
  }
  int rc = helper.Run();
  LogLine("exit " + std::to_string(rc));
  return rc;
}
