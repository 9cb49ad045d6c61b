/*
 * Starts a helper program under the caller's account and exchanges blocks with it through one
 * mapped view, with four named semaphores marking whose turn it is. A request waits for
 * process_ready_, fills the view, releases request_ready_ and waits for reply_ready_; the reader
 * then gives the view back through ReleaseReply. The first request starts the helper when none
 * runs. A missed wait or a reply that does not fit ends in Stop, and a later request then builds a
 * new channel.
 */
#include "farm/channel/helper_process.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "platform/clock.h"
#include "platform/lasterror.h"
#include "platform/registry.h"

namespace {

namespace sps = status::sps;
using platform::WaitResult;

constexpr const char* kSource = "farm/channel/helper_process.cpp";
constexpr uint32_t kTopologyReadyWaitMs = 30000;
constexpr uint32_t kExitWaitMs = 1000;
constexpr uint32_t kTerminateWaitMs = 10000;
constexpr uint32_t kCreationFlags = platform::kCreateNoWindow | platform::kNormalPriorityClass;

std::atomic<uint32_t> g_channel_serial{0};

wstr Named(const wchar* prefix, const wstr& suffix) { return wstr(prefix) + suffix; }

// Waits for one of the helper's signals, in slices of a second, so that a
// helper that has died ends the wait at once instead of after the whole
// time-out (up to an hour). A signal given just before the end still counts.
constexpr uint32_t kWaitSliceMs = 1000;
// With `ms` 2500 the slices are 1000, 1000 and 500; with 0 the signal and the helper are polled
// once before the time-out. A helper that ended without signalling gives kFailed.
WaitResult WaitForHelper(platform::NamedSemaphore& signal, platform::Process& helper, uint32_t ms) {
  uint32_t left = ms;
  for (;;) {
    const uint32_t slice = left < kWaitSliceMs ? left : kWaitSliceMs;
    if (signal.Wait(slice) == WaitResult::kSignaled) return WaitResult::kSignaled;
    left -= slice;
    if (helper.Wait(0) == WaitResult::kSignaled)
      return signal.Wait(0) == WaitResult::kSignaled ? WaitResult::kSignaled : WaitResult::kFailed;
    if (left == 0) return WaitResult::kTimeout;
  }
}

}  // namespace

// Tick count 6699, process 42 and serial 1 give "1A2B42_1".
wstr MakeChannelSuffix(uint32_t tick_count, uint32_t process_id, uint32_t serial) {
  return text::FormatW(u"%X%u_%u", tick_count, process_id, serial);
}

SpsHelperProcess::SpsHelperProcess(const wchar* account, const char* credential) {
  if (account) account_ = wstr(account);
  if (credential) credential_ = std::string(credential);
}

SpsHelperProcess::~SpsHelperProcess() { Stop(); }

int SpsHelperProcess::ProcessId() const { return process_ ? static_cast<int>(process_->Id()) : 0; }

uint32_t SpsHelperProcess::Start() {
  try {
    return StartChannel();
  } catch (...) {  // no memory for a name or the command line
    // Stop drops whatever StartChannel had made before the exception, so the next start begins
    // from nothing.
    Stop();
    return sps::kNotReady;
  }
}

uint32_t SpsHelperProcess::StartChannel() {
  suffix_ = MakeChannelSuffix(platform::TickCount(), static_cast<uint32_t>(getpid()),
                              g_channel_serial.fetch_add(1) + 1);
  // Apart from the suffix this start has made nothing yet, so the return needs no Stop.
  if (!IsSharePointInstalled(nullptr, false)) return sps::kNotReady;

  // The account of the thread that serves the engine: its own token when it
  // impersonates, else the process's.
  platform::TokenHandle opened;
  const uint32_t access = platform::kTokenQuery | platform::kTokenDuplicate | platform::kTokenAssignPrimary;
  bool have = platform::OpenThreadToken(access, true, &opened);
  // The process token stands in only when the thread has no token. Another failure ends the start,
  // so the helper does not run under a different account than the thread's.
  if (!have && platform::GetLastError() == status::win::kNoToken)
    have = platform::OpenProcessToken(platform::kMaximumAllowed, &opened);
  if (!have) {
    QD_Zprintf_2(kSource, 0, "SPS_REPLY Unable to OpenThreadToken,  OpenThread retuned %x",
                 platform::GetLastError());
  } else {
    // Creating a process as a user takes a primary token, and an impersonating thread's token is
    // not one. If the duplicate fails, token_ stays empty and the steps below are skipped.
    if (!platform::DuplicateTokenEx(*opened, access, platform::ImpersonationLevel::kImpersonation,
                                    platform::TokenType::kPrimary, &token_))
      QD_Zprintf_2(kSource, 0, "Unable to duplicate token");
    opened.reset();
  }

  if (token_) {
    // Each stage runs only when the one before it worked, and a failure falls through to the Stop
    // at the end. The channel must be complete before the process is created, because the command
    // line carries just the suffix to find it by.
    process_ready_ = platform::NamedSemaphore::Create(Named(spschannel::kProcessReadyPrefix, suffix_), 0,
                                                      spschannel::kSemaphoreMaximum);
    request_ready_ = platform::NamedSemaphore::Create(Named(spschannel::kRequestReadyPrefix, suffix_), 0,
                                                      spschannel::kSemaphoreMaximum);
    reply_ready_ = platform::NamedSemaphore::Create(Named(spschannel::kReplyReadyPrefix, suffix_), 0,
                                                    spschannel::kSemaphoreMaximum);
    reply_emptied_ = platform::NamedSemaphore::Create(Named(spschannel::kReplyEmptiedPrefix, suffix_), 0,
                                                      spschannel::kSemaphoreMaximum);
    if (process_ready_ && request_ready_ && reply_ready_ && reply_emptied_) {
      file_ = platform::BackingFile::CreateNew(platform::TempFolder() + spschannel::kBackingFilePrefix +
                                               text::ToUtf8(suffix_) + spschannel::kBackingFileSuffix);
      if (file_) mapping_ = platform::FileMapping::Create(*file_, spschannel::kViewSize,
                                                          Named(spschannel::kMappingPrefix, suffix_));
      if (mapping_) view_ = mapping_->MapView();
      if (view_) {
        // The size is written before the helper exists, so it is there when the helper first maps
        // the view.
        spschannel::BlockWriter(view_->Data(), view_->Size())
            .U32(spschannel::kBlockSizeOffset, spschannel::kViewSize);
      }
    }
  }

  if (view_) {
    std::string host = platform::HostProgramPath();
    size_t cut = host.rfind('/');
    std::string folder = cut == std::string::npos ? std::string() : host.substr(0, cut);
    wstr command = text::FormatW(u"\"%s\\%s\" %s %x", text::FromUtf8(folder).c_str(), kHelperProgram,
                                 suffix_.c_str(), static_cast<uint32_t>(CMS_GetProd()));
    process_ = platform::Process::CreateAsUser(*token_, command, kCreationFlags, folder);
    if (!process_) QD_Zprintf_2(kSource, 0, "Create process returned %x", platform::GetLastError());
  }

  if (process_) {
    first_exchange_ = true;
    return sps::kOk;
  }
  Stop();
  return sps::kNotReady;
}

uint32_t SpsHelperProcess::SendRequest(int32_t code, std::span<const uint8_t> block, spschannel::ReplyView* reply) {
  // Cleared first, so that each failure below leaves the caller with an empty view.
  if (reply) *reply = spschannel::ReplyView();
  const spschannel::RequestInfo* info = spschannel::FindRequest(code);
  if (!info) return sps::kOk;  // not a request of the channel: nothing is sent
  uint32_t bytes = 0;
  // Checked before Start, so a block that is refused does not launch a helper.
  if (!spschannel::RequestBlockBytes(*info, block, &bytes)) {
    QD_Zprintf_2(kSource, 0, "SPS_REPLY request %d refused: its block does not fit the channel", code);
    return sps::kMissing;
  }
  if (!process_) {
    uint32_t r = Start();
    if (r != sps::kOk) return r;
  }

  // A freshly started helper gets as long to come up as the topology
  // request gives it; later requests find it ready within their own wait.
  uint32_t ready_wait = info->ready_wait_ms;
  // A wait of 5000 becomes 30000 for the first request; one of 60000 stays as it is.
  if (first_exchange_ && ready_wait < kTopologyReadyWaitMs) ready_wait = kTopologyReadyWaitMs;
  if (code == spschannel::kTopology) QD_Zprintf_2(kSource, 0, "process ready?");
  if (WaitForHelper(*process_ready_, *process_, ready_wait) != WaitResult::kSignaled) {
    if (code == spschannel::kTopology)
      QD_Zprintf_2(kSource, 0, "process NOT ready!");
    else
      QD_Zprintf_2(kSource, 0, "SPS_REPLY helper not ready for request %d", code);
    Stop();
    return sps::kNotReady;
  }
  first_exchange_ = false;

  uint8_t* view = view_->Data();
  if (info->code_only()) {
    spschannel::BlockWriter(view, view_->Size()).U32(spschannel::kCodeOffset, static_cast<uint32_t>(code));
  } else {
    std::memcpy(view, block.data(), bytes);
    // The code is written after the copy, so the argument replaces whatever code the block
    // carried.
    spschannel::BlockWriter(view, view_->Size()).U32(spschannel::kCodeOffset, static_cast<uint32_t>(code));
  }
  // Released last: from here on the helper may read the view, so the whole request must already be
  // in it.
  request_ready_->Release();

  if (info->reply_wait_ms == 0) return sps::kOk;

  if (WaitForHelper(*reply_ready_, *process_, info->reply_wait_ms) != WaitResult::kSignaled) {
    // Whatever the helper still writes belongs to this request: it must
    // never be read as the answer to the next one.
    QD_Zprintf_2(kSource, 0, "SPS_REPLY no reply to request %d; the helper is stopped", code);
    Stop();
    return sps::kNoReply;
  }

  spschannel::ReplyView answer(view, view_->Size());
  if (!spschannel::ReplyFitsView(code, answer)) {
    QD_Zprintf_2(kSource, 0, "SPS_REPLY reply to request %d does not fit the channel; the helper is stopped", code);
    Stop();
    return sps::kMissing;
  }
  // The view handed out points into the mapping. Stop unmaps it, so the caller must finish reading
  // before the helper is stopped.
  if (reply) *reply = answer;
  if ((code == spschannel::kTopology || code == spschannel::kNextPart) && answer.Status() == sps::kMorePart)
    return sps::kMorePart;
  return sps::kOk;
}

void SpsHelperProcess::ReleaseReply() {
  // After a Stop the semaphore is gone and the call does nothing.
  if (reply_emptied_) reply_emptied_->Release();
}

void SpsHelperProcess::Stop() {
  if (process_) {
    // The helper ends while its channel still exists, then the handles go, the view before its
    // mapping and the mapping before its file. A helper that hangs can hold the caller for about
    // 11 seconds, 1 to exit and 10 after Terminate.
    if (process_->Wait(kExitWaitMs) != WaitResult::kSignaled) {
      process_->Terminate(0);
      process_->Wait(kTerminateWaitMs);
    }
    process_.reset();
  }
  token_.reset();
  process_ready_.reset();
  request_ready_.reset();
  reply_ready_.reset();
  reply_emptied_.reset();
  view_.reset();
  mapping_.reset();
  file_.reset();
  first_exchange_ = false;
}

bool IsSharePointInstalled(const wchar* server, bool check_edition) {
  static constexpr wchar kTimerKey[] = u"System\\currentControlSet\\services\\sptimer";
  static constexpr wchar kPortalKey[] = u"Software\\Microsoft\\Sharepoint Portal Server";
  constexpr uint32_t kValueBuffer = 2048;

  HKEY machine = HKEY_LOCAL_MACHINE;
  if (server && RegConnectRegistryW(server, HKEY_LOCAL_MACHINE, &machine) != 0) return false;

  HKEY timer = nullptr;
  const bool timer_present = RegOpenKeyExW(machine, kTimerKey, 0, KEY_READ, &timer) == 0;
  // The timer service key alone counts as installed; without it, the portal key must hold the
  // SPSV2 value.
  bool present = timer_present;
  HKEY portal = nullptr;
  if (RegOpenKeyExW(machine, kPortalKey, 0, KEY_READ, &portal) == 0) {
    std::vector<uint8_t> buffer(kValueBuffer);
    uint32_t size = kValueBuffer;
    present = RegQueryValueExW(portal, u"SPSV2", nullptr, nullptr, buffer.data(), &size) == 0 || timer_present;
    // The query before overwrote `size` with the length it found, so the full room is set again
    // for the same buffer.
    size = kValueBuffer;
    if (check_edition && RegQueryValueExW(portal, u"SKU_TYPE", nullptr, nullptr, buffer.data(), &size) != 0)
      present = false;
    RegCloseKey(portal);
  }
  if (timer) RegCloseKey(timer);
  // Only a remote connection opened a handle of its own; the predefined root is not closed.
  if (server) RegCloseKey(machine);
  return present;
}
