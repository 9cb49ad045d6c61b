#pragma once
// The staging file system SPSPDI: attach, detach and hand-off of a staged
// image's handle, and the object operations that store a content database's
// page streams as a page image (formats: staged_image_format.h) and replay
// stored streams.
#include <cstdint>

#include "common/engine/funclist.h"
#include "common/engine/pdi_helper.h"
#include "common/engine/records.h"
#include "image/spspdi_mapping.h"
#include "image/staged_image_format.h"
#include "platform/file.h"

namespace image {

// The file-system context of an attached staging handle (FSYS_HAND_STRUCT::fsContext).
struct PdiContext {
  pdiHelper* helper = nullptr;  // the image's staging object
  uint32_t enumOffset = 0;      // enumeration state of the directory walk
  uint32_t endFlag = 0;
  uint32_t openMode = 0;        // 1: the image was opened as existing (attach flag 1)
  uint32_t createFlag = 0;      // set by a volume block created to make an image
  uint32_t descendFlag = 0;
  uint32_t dirOffset = 0;       // the walked directory's own block
  uint32_t childOffset = 0;     // descend mode: the last child directory handed out
  PageFileMapping* mapping = nullptr;  // the writer's mapping of the database file being written
};

// The per-object I/O buffer: two gather halves of one extent each, then the
// state of the stream being written or replayed. Made zeroed and aligned to
// the memory page size by PdiIoBufferArray::Create.
struct PdiIoBuffer {
  uint8_t halves[2][kGatherSize];
  platform::HANDLE streamFile;  // the current stream file, invalid when none
  // Read side.
  uint64_t nextOffset;          // where the next stream is looked for
  uint64_t returnedOffset;
  STREAM_INFO header;           // the current stream header
  uint32_t nameLength;          // bytes of `name`
  char16_t name[kMaxObjectNameChars + 1];  // a replayed stream's name, or a file header's name
  char16_t dbFileName[260];     // the database file name being built
  uint32_t nextStream;          // read: the next call starts a stream
  uint32_t pending;             // read: the name is still to be sent; write: a file header is pending
  uint32_t namedHeaderSeen;
  uint32_t halfSelector;
  uint32_t gathered;
  uint32_t writeInFlight;
  uint32_t pageImage;
  uint32_t noMap;
  uint32_t fill;
  uint32_t available;           // read: bytes left in the buffer
  uint32_t inFlightSize;
  uint64_t remaining;           // bytes of the stream still to come (to go, when replaying)
  uint64_t written;             // bytes written so far in the sequential layout
  uint32_t curDbFileId;
  uint32_t nextPageId;          // the next expected page id
  uint16_t mapFileId;
  platform::OVERLAPPED ov;      // the write in flight, with its manual-reset event
  platform::HANDLE event;
  uint32_t pageStreamSeen;
  uint32_t rawBlockSeen;
  uint32_t streamIsPages;
  uint32_t identity;            // an "SQID" stream: extents by page id
  uint32_t store;
  uint32_t segmentsPresent;     // read: the stream has segments
  // Ours beyond the fields above.
  uint32_t openNextFile;        // the next page block (re)opens the page file
  uint32_t segmented;           // read: the stream was stored in segments
  platform::HANDLE inFlightFile;  // the file the write in flight goes to
  platform::HANDLE sideFile;    // page-image stream: the file of its blocks that are not pages
  platform::HANDLE recordFile;  // an open file of the current stream's record, invalid when none
  uint64_t sideWritten;
  uint64_t received;            // stream bytes taken, without padding
  uint64_t segCursor;           // read: the next segment
  uint64_t segLeft;             // read: bytes of the current segment still to read
  uint64_t segOffset;           // read: where they lie
  platform::HANDLE segFile;
  uint32_t segHole;
  uint32_t bufferStart;         // read: where the unserved bytes begin in halves[0]
};

// Aligned, zeroed blocks of I/O buffers.
struct PdiIoBufferArray {
  uint64_t typeTag;
  void* raw;
  uint64_t count;
  void* aligned;

  // `count` zeroed buffers at an address aligned to `alignment` (a power of
  // two, raised to 16); null for another alignment or without memory. The
  // header stands at the start of the raw block, whose address is also kept
  // in the 8 bytes before the aligned start.
  static void* Create(size_t alignment, size_t count, PdiIoBufferArray** header);
  // Frees the raw block of an aligned start made by Create (null: nothing).
  static void Destroy(void* aligned);
};

// An open object: the engine's file handle first, then ours.
struct PdiObject {
  _FILE_HAND_STRUCT fh;
  uint64_t magic;
  FSYS_HAND_STRUCT* hand;
  uint16_t mode;                // 0 read, otherwise write (1 the normal write mode)
  PdiIoBuffer* buf;
  DBLK* dblk;
  uint32_t preallocated;        // the handle's preallocated block
  int32_t mapFailure;           // the first page map or flags failure of this object
};

// The handle's context when it is one of ours; null otherwise.
PdiContext* ContextOf(FSYS_HAND_STRUCT* hand);

// Makes an object block with its buffer and event; frees one.
PdiObject* NewObjectBlock();
void FreeObjectBlock(PdiObject* o);

}  // namespace image

extern "C" {
fsops::AttachToDLE_fn SPS_PDI_AttachToDLE;   // slot 15
fsops::DetachDLE_fn SPS_PDI_DetachDLE;       // slot 16
fsops::CreateObj_fn SPS_PDI_CreateObj;       // slot 22
fsops::OpenObj_fn SPS_PDI_OpenObj;           // slot 23
fsops::ReadObj_fn SPS_PDI_ReadObj;           // slot 25
fsops::WriteObj_fn SPS_PDI_WriteObj;         // slot 26
fsops::CloseObj_fn SPS_PDI_CloseObj;         // slot 27
fsops::GetDleName_fn SPS_PDI_GetDleRootName; // slot 69
}

// Hands the handle on to the item-restore table (attach flags with 0x40004)
// or the browse table, with the job's logon account and its stored password
// deciphered; the receiving attach then owns the handle. Our own context is
// released first. 0xE00002FF without a handle.
int32_t SPS_PDI_ReattachDLE(FSYS_HAND_STRUCT* hand);
// One overlapped write of the object's current stream file: completes the
// write in flight first, then starts this one.
int32_t SPS_PDI_OvlFlush(image::PdiObject* obj, const uint8_t* data, uint64_t offset, uint32_t size);
