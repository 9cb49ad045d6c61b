#pragma once
// The engine's staging object (libpellcore): the bookkeeping of one staged
// image. A staged image is a directory; the staging object keeps in it the
// streams that a file system stored (each with its stream header, the files
// that hold its bytes and their segments) and the descriptor blocks of the
// staged objects, and answers them back in the order they were added.
//
// The bookkeeping is a memento (the class derives from it, so the file
// systems read the engine's entries with FindNext): entry 2 names every named
// stream file of the image (once per name), 0x10008 holds the image's OS id,
// 0x10009 and 0x1000A two further bytes, 0x1002E the device name. The rest of
// the record is ours (engine/pellcore/pdi_helper_record.h) and is written to
// "staging.pdi" in the image directory whenever a stream or block is complete
// and when the object ends.
//
// Positions. Blocks and streams form one sequence in the order they were
// completed; item k has position k + 1 (0 is before the first). A block's
// staging offset (DBLK::stagingOffset) is its position. GetNextDBLK reads
// the first block at or after an offset; GetNextStream the first stream after
// an offset, so a block's offset gives the streams of that block's object.
// Volume blocks (kind 1) are passed over by GetNextStream; any other block
// ends the streams of an object.
//
// Stream files. A named stream is the file of that name in the image
// directory; a name must be one component (no '\' or '/', not "." or "..",
// no ':', no control character) and may not be one of the staging files
// ("staging.pdi", "staging.pdi.tmp", "staging.pdi.d"). Unnamed streams are
// kept in "staging.pdi.d". Names the reader looks for are stored as given.
//
// Every method answers 0 on success. None throws. A staging object is used by
// one thread at a time.
#include <cstdint>
#include <memory>

#include "common/engine/memento.h"
#include "common/engine/records.h"
#include "common/export.h"
#include "common/wtext.h"
#include "platform/file.h"

// Entries of the staging bookkeeping that file systems read.
constexpr int kPdiEntryStreamName = 2;          // text: a named stream file of the image
constexpr int kPdiEntryOsId = 0x10008;          // number: the OS id of the staged resource ('0', 'G')
constexpr int kPdiEntryByte1 = 0x10009;         // number
constexpr int kPdiEntryByte2 = 0x1000A;         // number
constexpr int kPdiEntryDeviceName = 0x1002E;    // text: the device name of the staged resource
constexpr int kPdiEntryObjectClosed = 0x100A4;  // number: written by a file system when it closes an object

// AddStream flags.
constexpr uint32_t kPdiStreamJoin = 0x1;  // the new file joins the stream of `join` instead of starting one

class ENGINE_API pdiHelper : public memento {
 public:
  // A staging object for the image directory `image_dir` (a Windows-style or
  // POSIX path). `mode` is kept. Nothing is opened yet.
  pdiHelper(const wchar* image_dir, uint32_t mode);
  // Completes and saves what was added, closes every file it opened.
  ~pdiHelper();
  pdiHelper(const pdiHelper&) = delete;
  pdiHelper& operator=(const pdiHelper&) = delete;

  // ---- the image ---------------------------------------------------------
  // Opens the image of the directory: its bookkeeping is read ("staging.pdi").
  // A missing image answers the HRESULT form of ERROR_FILE_NOT_FOUND; a
  // damaged bookkeeping file is refused (kMementoCorrupt)
  // and nothing is opened.
  int32_t OpenExisting(uint32_t mode);
  // Finds an image in `directory` or, failing that, in its sub-directories
  // (in name order); on success the staging object moves to that image, opens
  // it and `found` (may be null) receives its directory.
  int32_t FindExisting(const wchar* directory, wstr* found);
  // Makes a new image in the directory (created when missing): empty
  // bookkeeping with the OS id, two zero bytes and the device name.
  int32_t CreateNewPdi(uint32_t os_id, const wchar* device_name, uint32_t flags);
  // True once an image is open or made.
  bool IsOpen() const;
  // The image directory as given, and as a POSIX path.
  const wstr& Directory() const;
  const std::string& PosixDirectory() const;

  // Non-zero when `bytes` do not fit in the free space of the image's file
  // system (or the engine's staging limit, pellcore::SetStagingFreeSpace).
  uint32_t CheckDiskSpace(uint64_t bytes, uint32_t flags);

  // Set by AddDBLK for an object being staged; a file system clears it when
  // the object is complete.
  uint32_t pending = 0;

  // ---- writing streams -------------------------------------------------------
  // Starts a stream with `header` and opens its first file, or, with
  // kPdiStreamJoin, opens a further file of the stream that `join` (a file
  // of it that is still open) belongs to. `replay_name` (may be null) is a
  // name that the stream's replay gives before its bytes. The file is `name`
  // in the image directory (null or empty: an unnamed file), opened for
  // writing with read sharing; a name already used in this image is opened
  // again without truncation, a new one is created empty. `page_flag` marks
  // page files; `overlapped` opens the file for overlapped writes. Answers
  // 0xE000FE0B (kPdiNeedsOverlapped) without opening anything when the engine
  // wants overlapped writes and `overlapped` is 0; kStreamNameInvalid for a
  // name that is not one plain component; a file error in HRESULT form.
  int32_t AddStream(const STREAM_INFO* header, uint32_t flags, const wchar* replay_name, platform::HANDLE* file,
                    uint32_t page_flag, const wchar* name, uint32_t overlapped, platform::HANDLE join = nullptr,
                    uint32_t reserved = 0);
  // Records that `size` bytes of the stream lie at `offset` of `file` (a
  // hole, read as zeros, when `hole` is non-zero), after the stream's earlier
  // segments.
  int32_t AddStreamSeg(uint64_t size, uint32_t hole, uint64_t offset, platform::HANDLE file);
  // Closes a file of a stream; `size` (0: the file's size) is the count of
  // stream bytes it received. A stream is complete, and recorded, when its
  // last file is closed.
  int32_t CloseStream(platform::HANDLE file, uint64_t size);

  // ---- replaying streams ---------------------------------------------------------
  // The first stream after position `offset` (see above): its header, replay
  // name, a read handle of its first file, whether it has segments, its
  // position (the offset of the next call) and the bytes it holds. The
  // handles stay open until the next GetNextStream or the end of the object.
  // kFsNotFound (0xE00084AF) when the object has no further stream.
  int32_t GetNextStream(uint64_t offset, STREAM_INFO* header, wstr* replay_name, platform::HANDLE* file,
                        uint32_t* segmented, uint64_t* next, uint64_t* stored);
  // The next segment of the stream that GetNextStream gave last: `cursor`
  // starts at 0 and is advanced. kEndOfData when no segment is left.
  int32_t GetNextStreamSeg(uint64_t* cursor, uint64_t* size, uint32_t* hole, uint64_t* offset,
                           platform::HANDLE* file);

  // ---- descriptor blocks ---------------------------------------------------------
  // Stores a copy of a block (its OS name, OS-info and extra-info buffers
  // included) and sets its staging offset; a block of kind 8 names a
  // directory by its path from the image root, a file block belongs to the
  // directory stored last before it.
  int32_t AddDBLK(FSYS_HAND_STRUCT* hand, DBLK* block);
  // Fills `block` with the first stored block at or after *offset (its OS
  // name set up through `hand`, its buffers allocated with malloc, its
  // staging offset set) and moves *offset past it. 0x2000FE07 at the end.
  int32_t GetNextDBLK(FSYS_HAND_STRUCT* hand, DBLK* block, uint64_t* offset, void* reserved1 = nullptr,
                      void* reserved2 = nullptr);
  // The position of the directory block of `path` (components separated by
  // '\', '/' or NUL; compared without regard to case; `byte_length` bytes of
  // it at most); the root gives the first block's position.
  // kFsNotFound when no such directory is stored.
  int32_t ChangeDir(const wchar* path, uint32_t byte_length, uint64_t* offset);
  // The position of the next directory directly below the directory at
  // `dir_offset` whose position is greater than `after`; 0 when none.
  uint64_t GetNextChildDirOffset(uint64_t dir_offset, uint64_t after);

  // Writes the bookkeeping now (it is also written as it goes and at the end).
  int32_t Save();

  struct State;

 private:
  std::unique_ptr<State> s_;
};

namespace pdi {
// Whether `name` is one plain file-name component (see above).
ENGINE_API bool IsPlainStreamName(wview name);
}  // namespace pdi
