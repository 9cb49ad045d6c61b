#include "itemfs/item_stream.h"

#include <cstdlib>
#include <cstring>

#include "common/engine/memento.h"

namespace itemfs {

const wview kWriteObjPartNames[kItemPartCount] = {
    u"Memento_Bin_Buf", u"Memento_Buf", u"Content", u"MetaData", u"NumberOfColumn", u"PictureDoc_t", u"PictureDoc_w",
};

namespace {

ItemStreamStep Answer(int32_t st) {
  ItemStreamStep s;
  s.status = st;
  return s;
}

// The index of the part whose name (with its NUL) opens the name field, or
// -1. Only the `length` bytes given are looked at.
int MatchPartName(const uint8_t* field, uint32_t length) {
  for (int i = 0; i < static_cast<int>(kItemPartCount); ++i) {
    const wview name = kWriteObjPartNames[i];
    const size_t bytes = (name.size() + 1) * sizeof(wchar);
    if (length < bytes) continue;
    bool same = true;
    for (size_t c = 0; c <= name.size() && same; ++c) {
      const wchar want = c < name.size() ? name[c] : u'\0';
      const uint16_t got = static_cast<uint16_t>(field[2 * c] | (field[2 * c + 1] << 8));
      same = got == static_cast<uint16_t>(want);
    }
    if (same) return i;
  }
  return -1;
}

ItemStreamStep StartPart(RestoreObjectContext& ctx, const uint8_t* buffer, uint32_t* size, uint32_t* want,
                         bool keepMetaCopy) {
  const uint32_t length = ctx.nameLength;
  if (*size < length) {  // the whole field is asked for in one buffer
    *want = length;
    *size = 0;
    return {};
  }
  ctx.wantName = 0;
  const int index = MatchPartName(buffer, length);
  if (index < 0) return Answer(kBadItemPart);
  if (index == kPartMetaData && keepMetaCopy) {
    // Checked before anything changes, so a refused part leaves the state.
    if (ctx.partRemaining > ctx.metaInfoSize) return Answer(kBadItemPart);
  }
  // A binary memento is kept for the text part that follows it; any other
  // memento ends with the part that brought it.
  if (ctx.partIndex != kPartBinaryMemento && ctx.objectMemento) {
    delete ctx.objectMemento;
    ctx.objectMemento = nullptr;
  }
  ctx.partIndex = static_cast<uint32_t>(index);
  if (IsMementoPart(ctx.partIndex)) ctx.mementoRestart = 1;
  if (ctx.partIndex == kPartColumnCount && ctx.partRemaining > 0) *want = ctx.partRemaining;
  ctx.remaining = ctx.partRemaining;
  *size = length;
  if (ctx.partIndex == kPartMetaData && keepMetaCopy) {
    std::free(ctx.metaCopy);
    ctx.metaCopy = nullptr;
    ctx.metaCopyFill = 0;
    ctx.metaCopySize = 0;
    ctx.metaCopy = static_cast<uint8_t*>(std::calloc(ctx.partRemaining ? ctx.partRemaining : 1, 1));
    if (!ctx.metaCopy) return Answer(status::kOutOfMemory);
    ctx.metaCopySize = ctx.partRemaining;
  }
  return {};
}

}  // namespace

ItemStreamStep CutItemStream(RestoreObjectContext& ctx, const uint8_t* buffer, uint32_t* size, uint32_t* want,
                             const STREAM_INFO* header, bool keepMetaCopy) {
  *want = 1;
  if (header && header->id == kStreamPartData) {
    ctx.partRemaining = static_cast<uint32_t>(header->size);
    *want = 4;
    ctx.wantLength = 1;
    ctx.wantName = 0;
    ctx.firstBuffer = 1;
    return {};
  }
  if (header && header->id == kStreamStandardData) {
    ctx.partRemaining = static_cast<uint32_t>(header->size);
    ctx.partIndex = kPartContent;
    ctx.wantLength = 0;
    ctx.wantName = 0;
    ctx.firstBuffer = 1;
    *size = 0;
    return {};
  }
  if (ctx.wantLength) {
    if (*size < 4 || !buffer) {
      *want = 4;
      *size = 0;
      return {};
    }
    uint32_t length;
    std::memcpy(&length, buffer, 4);
    // The field must fit the part behind the length, and 1 KiB.
    if (ctx.partRemaining < 4 || length > ctx.partRemaining - 4 || length > kMaxPartNameBytes || length == 0) {
      return Answer(kBadItemPart);
    }
    ctx.wantLength = 0;
    ctx.partRemaining -= 4 + length;
    ctx.nameLength = length;
    ctx.wantName = 1;
    *want = length;
    *size = 4;
    return {};
  }
  if (ctx.wantName) {
    if (!buffer) return Answer(status::kBadParameter);
    return StartPart(ctx, buffer, size, want, keepMetaCopy);
  }
  // Data of the current part: never more than the stream has left.
  if (*size > ctx.partRemaining) {
    *size = 0;
    return Answer(kBadItemPart);
  }
  if (*size > 0 && !buffer) return Answer(status::kBadParameter);
  ctx.partRemaining -= *size;
  if (ctx.partIndex == kPartColumnCount) {
    ctx.remaining = ctx.remaining > *size ? ctx.remaining - *size : 0;
    if (ctx.remaining == 0) ctx.partIndex += 1;
    return {};
  }
  if (ctx.partIndex >= kItemPartCount) {
    ctx.partIndex += 1;
    return {};
  }
  ItemStreamStep s;
  s.hasData = true;
  s.data = buffer;
  s.count = *size;
  return s;
}

bool AppendMetaCopy(RestoreObjectContext& ctx, const uint8_t* data, uint32_t count) {
  if (!ctx.metaCopy || ctx.metaCopyFill > ctx.metaCopySize || count > ctx.metaCopySize - ctx.metaCopyFill) return false;
  if (count) std::memcpy(ctx.metaCopy + ctx.metaCopyFill, data, count);
  ctx.metaCopyFill += count;
  return true;
}

}  // namespace itemfs
