// The request channel's reply readers on arbitrary blocks: they never read
// past the block, and a reply they pass as fitting decodes within it.
// fuzz-max-len: 16384
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "farm/channel/helper_channel.h"

namespace ch = spschannel;

namespace {

bool Within(std::span<const uint8_t> inner, const std::vector<uint8_t>& outer) {
  return inner.empty() || (inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the request code; the rest is the reply block, in
  // a buffer of its own so that a read past it is caught.
  auto codes = ch::AllRequests();
  const int32_t code = codes[data[0] % codes.size()].code;
  std::vector<uint8_t> block(data + 1, data + size);
  ch::BlockReader reply(block.data(), block.size());

  const bool fits = ch::ReplyFitsView(code, reply);
  std::span<const uint8_t> span;
  wstr text;
  std::vector<wstr> items;
  ch::DatabaseInfo info;
  bool part = ch::DecodeTopologyPart(reply, &span);
  if (part && !Within(span, block)) std::abort();
  ch::DecodeTopologyText(reply, &text);
  bool db = ch::DecodeDatabaseInfo(reply, &info);
  bool list = ch::DecodeItemList(reply, &items);
  bool item = ch::DecodeItemData(reply, &span);
  if (item && !Within(span, block)) std::abort();
  if (fits && reply.Status() == 0) {
    if (code == ch::kDatabaseInfo && !db) std::abort();
    if (code == ch::kItemData && !item) std::abort();
  }
  if (fits && code == ch::kItemList && !list) std::abort();
  return 0;
}
