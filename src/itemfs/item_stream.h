#pragma once
// Cutting an object's item stream into its named parts, as the writer of an
// open object receives it from the engine.
//
// An object's data is a sequence of engine streams. A "STAN" stream holds
// the object's content. A "SPDO" stream holds one named part:
//
//      0 u32 L            the name field's length in bytes
//      4 L bytes          the UTF-16LE part name, its NUL, then whatever the
//                         producer put behind it (skipped with the field)
//  4 + L data             the part's data, up to the stream's size
//
// The cutter keeps its state in the object's context (partIndex, wantLength,
// wantName, nameLength, partRemaining, remaining, firstBuffer) and hands the
// data of the current part back to the writer. It never reads or accepts a
// byte beyond what the stream header announced.
#include <cstdint>

#include "common/engine/records.h"
#include "common/status.h"
#include "common/wtext.h"
#include "itemfs/restore_context.h"

namespace itemfs {

constexpr uint32_t kStreamPartData = StreamId("SPDO");
constexpr uint32_t kStreamStandardData = StreamId("STAN");

// The part names, by the index the writer's state takes while the part's
// data arrives.
enum ItemPart : uint32_t {
  kPartBinaryMemento = 0,  // "Memento_Bin_Buf"
  kPartMemento = 1,        // "Memento_Buf"
  kPartContent = 2,        // "Content"
  kPartMetaData = 3,       // "MetaData"
  kPartColumnCount = 4,    // "NumberOfColumn": read and ignored
  kPartThumbnailMemento = 5,  // "PictureDoc_t"
  kPartWebMemento = 6,     // "PictureDoc_w"
  kItemPartCount = 7,
};
extern const wview kWriteObjPartNames[kItemPartCount];

// A part's name field is never longer than this.
constexpr uint32_t kMaxPartNameBytes = 1024;
// A part name that is none of the seven, a name field that does not fit its
// part or 1 KiB, or data beyond what the stream header announced.
constexpr int32_t kBadItemPart = status::S(0xE000FE2D);

inline bool IsMementoPart(uint32_t index) {
  return index == kPartBinaryMemento || index == kPartMemento || index == kPartThumbnailMemento ||
         index == kPartWebMemento;
}

// What one call handed the writer.
struct ItemStreamStep {
  int32_t status = status::kOk;  // non-zero: the call is answered with it
  bool hasData = false;          // data of part ctx.partIndex follows
  const uint8_t* data = nullptr;
  uint32_t count = 0;
};

// One call of the writer: the stream header (`header`, whose identifier
// tells a header call from a data call), the buffer with *size bytes, and
// *want, the bytes asked for in the next call (set to 1 unless a step asks
// for more). Header, name length and name calls are handled here and set
// *size to what they consumed. A data call of the current part comes back
// with hasData set; *size stays the number of bytes handed on, and the
// writer lowers `remaining` by what it takes.
//
// `keepMetaCopy`: a MetaData part gets a zeroed copy buffer of exactly the
// part's size (refused when the part is larger than ctx.metaInfoSize, or
// kOutOfMemory when it cannot be had).
ItemStreamStep CutItemStream(RestoreObjectContext& ctx, const uint8_t* buffer, uint32_t* size, uint32_t* want,
                             const STREAM_INFO* header, bool keepMetaCopy);

// Appends bytes of the MetaData part to the context's copy; false (nothing
// written) when there is no copy or the bytes would pass its end.
bool AppendMetaCopy(RestoreObjectContext& ctx, const uint8_t* data, uint32_t count);

}  // namespace itemfs
