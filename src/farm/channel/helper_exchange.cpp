/*
 * Carries two kinds of exchange over SpsHelperProcess: a request answered by a status, and the
 * topology, gathered from one reply or from several parts. Both take what they need from the reply
 * before ReleaseReply, since it is read in the shared view. The topology loop asks for the next
 * part after the last one has been copied and released.
 */
#include "farm/channel/helper_exchange.h"

#include <cstring>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "farm/channel/helper_channel.h"
#include "farm/channel/helper_process.h"

namespace {
namespace ch = spschannel;
namespace sps = status::sps;
constexpr const char* kSource = "farm/channel/helper_exchange.cpp";
constexpr size_t kTopologyGrowBytes = 32768;
}  // namespace

uint32_t ExchangeForStatus(SpsHelperProcess* helper, int32_t code, std::span<const uint8_t> block,
                           uint32_t success) {
  if (!helper) return sps::kNotReady;
  ch::ReplyView reply;
  const uint32_t r = helper->SendRequest(code, block, &reply);
  if (r != sps::kOk) return r;
  const uint32_t status = reply.Status();
  helper->ReleaseReply();
  // With `success` 5, a status of 0 or 5 answers 0, while 7 is passed on as 7.
  return status == sps::kOk || status == success ? sps::kOk : status;
}

uint32_t FetchTopologyText(SpsHelperProcess& helper, wstr* text) {
  text->clear();
  ch::ReplyView reply;
  uint32_t r = helper.SendRequest(ch::kTopology, {}, &reply);
  std::vector<uint8_t> parts;
  bool multipart = false;
  while (r == sps::kMorePart) {
    std::span<const uint8_t> part;
    if (!ch::DecodeTopologyPart(reply, &part)) {
      helper.ReleaseReply();
      return sps::kMissing;
    }
    // The subtraction cannot wrap, because `parts` never grows past the limit: with 60 MiB
    // gathered, a part of 5 MiB is refused.
    if (part.size() > kTopologyMaxBytes - parts.size()) {
      QD_Zprintf_2(kSource, 0, "SPS_REPLY the farm topology passes %u bytes; refused",
                   static_cast<uint32_t>(kTopologyMaxBytes));
      helper.ReleaseReply();
      return sps::kNoChannelObject;
    }
    // The 32768 spare bytes keep a run of small parts from reallocating at each one.
    if (parts.capacity() - parts.size() < part.size()) parts.reserve(parts.size() + part.size() + kTopologyGrowBytes);
    parts.insert(parts.end(), part.begin(), part.end());
    multipart = true;
    helper.ReleaseReply();
    r = helper.SendRequest(ch::kNextPart, {}, &reply);
  }
  if (r != sps::kOk) return r;
  const uint32_t status = reply.Status();
  if (status != sps::kOk) {
    helper.ReleaseReply();
    return status;
  }
  if (multipart) {
    // The text is UTF-16; an odd last byte is dropped, a NUL ends it.
    text->resize(parts.size() / 2);
    if (!text->empty()) std::memcpy(text->data(), parts.data(), text->size() * 2);
    size_t nul = text->find(u'\0');
    if (nul != wstr::npos) text->resize(nul);
  } else if (!ch::DecodeTopologyText(reply, text)) {
    helper.ReleaseReply();
    return sps::kMissing;
  }
  helper.ReleaseReply();
  return sps::kOk;
}
