#pragma once
// One started helper process with its request channel (helper_channel.h):
// it starts the helper on first use, carries one request at a time and stops
// the helper. Its owners (the reply proxy, the restore queue) decide which
// helper carries which request; this object only moves blocks.
//
// Beyond the bare protocol it keeps the channel in step:
// - no request is written into the view unless the helper has signalled
//   that it is ready for one (a helper that is not gives 3040 and is
//   stopped);
// - a request without a reply in time (3049) stops the helper, so a late
//   reply can never be taken for the answer to the next request; a helper
//   that has died ends the wait at once with the same 3049;
// - a reply whose lengths or counts pass the view, or whose text runs past
//   it, is refused (3051) and the helper is stopped;
// - a request whose block, with its variable part, does not fit the view is
//   refused (3051) before anything is sent.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/wtext.h"
#include "farm/channel/helper_channel.h"
#include "platform/mapping.h"
#include "platform/process.h"
#include "platform/semaphore.h"
#include "platform/token.h"

// The program that is started, looked up in the host program's folder.
inline constexpr wchar kHelperProgram[] = u"Fenwarth.exe";

class SpsHelperProcess {
 public:
  // Copies of the job's account (domain\user) and its stored credential
  // text; the object keeps them for its owner and never reads, logs or
  // sends them.
  SpsHelperProcess(const wchar* account, const char* credential);
  ~SpsHelperProcess();
  SpsHelperProcess(const SpsHelperProcess&) = delete;
  SpsHelperProcess& operator=(const SpsHelperProcess&) = delete;

  // Starts the helper and creates the channel: 0, or 3040 with nothing left.
  uint32_t Start();

  // One exchange. `block` is the caller's request block (see
  // spschannel::NewRequestBlock); for the codes whose block is the code
  // alone it may be empty. On 0 or 3041 `reply` reads the view in place
  // until ReleaseReply; else it is left empty. Results: 0, 3041 (a part of
  // a multipart reply to 1 or -2), 3040 (not started or not ready), 3049
  // (no reply in time), 3051 (a block that does not fit, or a reply that
  // does not fit the view). An unknown code sends nothing and answers 0.
  uint32_t SendRequest(int32_t code, std::span<const uint8_t> block, spschannel::ReplyView* reply);

  // Releases ReplyEmptied by one: after every reply that SendRequest
  // delivered (0 or 3041), and never otherwise.
  void ReleaseReply();

  // Ends the helper (a second to exit, then terminated) and releases the
  // channel; the object can be started again, with new names.
  void Stop();

  bool IsStarted() const { return process_ != nullptr; }
  // The suffix of the current channel's names (empty before a start).
  const wstr& Suffix() const { return suffix_; }
  // The helper's process id, or 0.
  int ProcessId() const;
  const std::optional<wstr>& Account() const { return account_; }
  const std::optional<std::string>& Credential() const { return credential_; }

 private:
  uint32_t StartChannel();

  std::unique_ptr<platform::Process> process_;
  platform::TokenHandle token_;
  std::unique_ptr<platform::NamedSemaphore> process_ready_;
  std::unique_ptr<platform::NamedSemaphore> request_ready_;
  std::unique_ptr<platform::NamedSemaphore> reply_ready_;
  std::unique_ptr<platform::NamedSemaphore> reply_emptied_;
  std::unique_ptr<platform::BackingFile> file_;
  std::unique_ptr<platform::FileMapping> mapping_;
  std::unique_ptr<platform::MappedView> view_;
  std::optional<wstr> account_;
  std::optional<std::string> credential_;
  wstr suffix_;
  bool first_exchange_ = false;
};

// The suffix of a channel's names: the tick count in upper-case hexadecimal
// without leading zeros ("0" for 0), the decimal process id, then "_" and
// the process's count of channels made, so that two channels made in the same
// millisecond never share a name.
wstr MakeChannelSuffix(uint32_t tick_count, uint32_t process_id, uint32_t serial);

// Whether a machine (null: this one) carries SharePoint, read from its
// registry; with `check_edition` the edition value must be present too.
bool IsSharePointInstalled(const wchar* server, bool check_edition);
