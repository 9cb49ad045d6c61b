#pragma once
// The Content part of a browsed document: finding the row that holds the
// document's bytes and handing them to the engine piece by piece.
//
// FetchDocument runs once when the part opens. The row is the document row
// itself (2003), or the row of the stream table that matches the document's
// Level (2007), InternalVersion (2010) or BSN (2013), reached through the
// stream table's GUID index and a forward scan. The row's "Content" column
// is either held in the row (handed out in one call) or a large value
// (opened here, read piece by piece by GrbReadContentPages).
//
// File-system target mode (a 2013 image restored to a file system): the
// document is its consecutive BSN streams, each carrying a 77-byte stream
// header and a 52-byte trailer that are stripped. The part's size is the sum
// of what remains of every stream, and every piece delivers only the bytes
// between a stream's header and its trailer, wherever piece boundaries fall.
//
// The read's open values (content and MetaData) live in an ObjectReadState
// hung on the object's context; ReleaseObjectContext frees it.
#include <cstdint>
#include <vector>

#include "common/engine/records.h"
#include "image/fileops.h"
#include "image/large_value.h"
#include "image/open_table.h"

namespace itemfs {
struct RestoreObjectContext;
}

namespace browse {

// A stream of a document restored to a file system: header and trailer.
constexpr uint32_t kBsnStreamHeaderBytes = image::LargeValueReader::kBothOptionsMarker;  // 77
constexpr uint32_t kBsnStreamTrailerBytes = 52;
// The restore target kind of a file system.
constexpr uint32_t kFileSystemTargetKind = 4;
// Wiki page libraries: their pages have no Content part.
constexpr uint16_t kWikiPageTemplate = 119;
// A value this long or longer is never held in its row.
constexpr uint32_t kInRowLimit = 65536;

// Failures of the read.
constexpr int32_t kReadFailed = int32_t(0xE0008488u);
constexpr int32_t kContentUnreadable = int32_t(0xE0008492u);

// What the read keeps open between its calls.
struct ObjectReadState {
  image::FileOpsPages contentPages{nullptr};
  image::LargeValueReader content{&contentPages};
  image::FileOpsPages metaPages{nullptr};
  image::LargeValueReader meta{&metaPages};
  // File-system target mode: the BSN streams of the document.
  bool streamMode = false;     // the document is assembled from its streams
  uint64_t bsn = 0;            // the current stream
  uint64_t lastBsn = 0;        // the document's last stream
  uint64_t streamSize = 0;     // bytes of the current stream, header and trailer included
  uint64_t streamOffset = 0;   // bytes of the current stream read so far
  bool streamLarge = false;    // the current stream is a large value (else inRowStream)
  std::vector<uint8_t> inRowStream;
};

// The read state of an object, made on first use; null when memory is short.
ObjectReadState* ReadStateOf(itemfs::RestoreObjectContext* obj);

// The image is restored to a file system and is a SharePoint 2013 image.
bool FileSystemTargetMode(FSYS_HAND_STRUCT* hand);

// The cursor that holds the object's content rows (the cursor choice of the
// content reader); null when the open made none.
image::FileOps* ContentCursor(const FSYS_HAND_STRUCT* hand, const itemfs::RestoreObjectContext* obj);

// Locates the content of the object's document: *size the Content part's
// size. 0 (also for an object without a Content part, whose partIndex is
// moved on), or kReadFailed / kContentUnreadable with the failure traced.
int32_t FetchDocument(_FILE_HAND_STRUCT* file, uint32_t* size);

// Fills buffer (*size bytes offered) with the next content bytes:
// *delivered the bytes handed out, never more than offered nor than the
// part has left. A value held in the row that does not fit the buffer asks
// for its size through *blockSize and delivers nothing. Sets the context's
// contentComplete when the part is done. 0, kReadFailed or
// kContentUnreadable.
int32_t GrbReadContentPages(_FILE_HAND_STRUCT* file, uint8_t* buffer, uint32_t* size, uint32_t* blockSize,
                            uint64_t* delivered);

}  // namespace browse
