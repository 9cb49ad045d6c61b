#pragma once
// The objects of a farm handle (slots 23 to 27 of SPS2): open, read, write,
// seek and close.
//
// The objects belong to the nested file system that stores the resource;
// its streams pass through unchanged. In front of them the farm file system
// puts streams of its own:
//
//   "SPST"  the farm topology (UTF-16 with its NUL), on a volume block whose
//           entry has a topology text
//   "SPDT"  the catalog memento of a content or team database's tables
//   "SPWN"  a document library store's workspace list (first text, with NUL)
//   "SPSO"  the single-sign-on block
//   "SPTS"  a team database's site block, after "SPDT"
//   "SPTD"  a team database's item counts, after "SPTS"
//
// A stream is announced by a read that answers size 0 with the header
// filled; its data follows in later calls. On restore each own stream is
// taken in one call: its header asks the engine for a buffer of the whole
// size. Sizes from a backup are bounded before anything is allocated.
//
// The nested metadata streams "SMET" and "EMET" (NUL-terminated UTF-16
// paths) are read on the way: their drives are marked in the handle context
// and the mapped paths are reported to the job's IPC record.
#include <cstdint>

#include "common/engine/records.h"
#include "common/wtext.h"

class memento;
namespace sqlclient {
class ODBCClient;
}

// The context of one open object: the second half of its 160-byte block.
struct SpsStreamContext {
  _FILE_HAND_STRUCT* nested;  // the object opened on the main nested handle
  uint32_t offset;            // bytes of the current own stream delivered or received
  uint32_t length;            // bytes of the current own stream; 0 when none is pending
  uint32_t busy;              // a topology stream is being read or written
  uint32_t reserved;
  uint8_t* helperBuffer;      // the helper's block of the current own stream (free)
  memento* catalog;           // the 'SPDT' memento, owned
  uint8_t* catalogBuffer;     // its serialised bytes (memento::FreeMemory)
  uint32_t streamCounter;     // read: own streams delivered; write: the last header's id
  uint32_t headerPending;     // 1: the next read begins a new stream
  uint32_t metadataLength;    // a pending "SMET"/"EMET" stream's size
  uint32_t reserved2;
};
static_assert(sizeof(SpsStreamContext) <= kObjectBlockSize - sizeof(_FILE_HAND_STRUCT));

// Stream identifiers as stored.
constexpr uint32_t kStreamTopology = StreamId("SPST");
constexpr uint32_t kStreamCatalog = StreamId("SPDT");
constexpr uint32_t kStreamWorkspaces = StreamId("SPWN");
constexpr uint32_t kStreamSso = StreamId("SPSO");
constexpr uint32_t kStreamTeamSite = StreamId("SPTS");
constexpr uint32_t kStreamTeamCounts = StreamId("SPTD");
constexpr uint32_t kStreamMetaStart = StreamId("SMET");
constexpr uint32_t kStreamMetaEnd = StreamId("EMET");

// Largest stream sizes a restore accepts from a backup: the topology text and
// the other own streams (each taken in one buffer).
constexpr uint64_t kMaxTopologyStreamBytes = 64ull << 20;
constexpr uint64_t kMaxOwnStreamBytes = 16ull << 20;

// The 18 tables of the 'SPDT' stream, in order.
extern const wchar* const kCatalogStreamTables[18];

int32_t SPS2_OpenObj(FSYS_HAND_STRUCT* hand, _FILE_HAND_STRUCT** out, DBLK* block, uint32_t mode);
int32_t SPS2_SeekObj(_FILE_HAND_STRUCT* file, uint32_t* position);
int32_t SPS2_ReadObj(_FILE_HAND_STRUCT* file, uint8_t* buffer, uint32_t* size, uint32_t* needed,
                     STREAM_INFO* header);
int32_t SPS2_WriteObj(_FILE_HAND_STRUCT* file, uint8_t* buffer, uint32_t* size, uint32_t* needed,
                      STREAM_INFO* header);
int32_t SPS2_CloseObj(_FILE_HAND_STRUCT* file, void** out1, void** out2);

// The topology stream of a volume block, also used by the index-database
// file system.
int32_t SPS2_ReadTopologyStream(_FILE_HAND_STRUCT* file, uint8_t* buffer, uint32_t* size, uint32_t* needed,
                                STREAM_INFO* header);
int32_t SPS2_WriteTopologyStream(_FILE_HAND_STRUCT* file, uint8_t* buffer, uint32_t* size, uint32_t* needed,
                                 STREAM_INFO* header);

// One table of the 'SPDT' stream: its layout is loaded and saved into the
// context's memento; the last table ("CatJoint") also opens the farm's
// configuration database and announces the stream. 0 or 0xE0008488 (the
// memento is then released).
int32_t SPS2_PrepareDataStream(FSYS_HAND_STRUCT* hand, STREAM_INFO* header, SpsStreamContext* ctx,
                               sqlclient::ODBCClient* client, const wchar* server, const wchar* database,
                               const wchar* table, const wchar* config_server, const wchar* config_database,
                               bool last_table, const wchar* account, const wchar* password);

// The object context of an open farm object.
inline SpsStreamContext* StreamContextOf(_FILE_HAND_STRUCT* file) {
  return file ? static_cast<SpsStreamContext*>(file->objContext) : nullptr;
}
