#pragma once
// The request channel between the plug-in and the helper process: one shared
// block of 10 MiB and four named semaphores per started helper.
//
//   shared block (kViewSize bytes, little-endian u32, UTF-16 texts)
//   +--------+-------------------------------------------- ... --+
//   | u32    | fields of the request code / of the reply          |
//   +--------+-------------------------------------------- ... --+
//   0        4
//   at creation: offset 0 holds kViewSize (the block size, for the helper)
//   request:     offset 0 holds the request code (i32)
//   reply:       offset 0 holds the status (u32, 0 = success)
//
// A text field text[n] holds at most n UTF-16 units with its terminating
// NUL; a longer text is cut to n - 1 units. The plug-in builds each request
// zero-filled and copies exactly the code's block size into the view; the
// rest of the view keeps what it held. The helper writes its reply into the
// same view. Every offset below is a named constant; the readers never look
// past the block they are given, and every length or count read from a reply
// is checked against it.
//
// Order of an exchange: the helper releases ProcessReady when it can take a
// request; the plug-in writes the request and releases RequestReady; the
// helper writes the reply and releases ReplyReady; the plug-in reads the
// reply in place and releases ReplyEmptied; only then does the helper touch
// the view again.
//
// This header is shared by the plug-in and the helper stand-in.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/wtext.h"

namespace spschannel {

static_assert(std::endian::native == std::endian::little, "the channel's integers are little-endian");

constexpr uint32_t kViewSize = 0xA00000;  // 10 MiB
constexpr size_t kBlockSizeOffset = 0;    // u32 written at creation
constexpr size_t kCodeOffset = 0;         // i32 request code
constexpr size_t kStatusOffset = 0;       // u32 reply status
constexpr size_t kCodeBytes = 4;

// Object names: the prefix followed by the channel's suffix.
inline constexpr wchar kRequestReadyPrefix[] = u"QD_SpsRequestReady";
inline constexpr wchar kReplyReadyPrefix[] = u"QD_SpsReplyReady";
inline constexpr wchar kProcessReadyPrefix[] = u"QD_SpsProcessReady";
inline constexpr wchar kReplyEmptiedPrefix[] = u"QD_SpsReplyEmptied";
inline constexpr wchar kMappingPrefix[] = u"QD_SpsReqRep";
inline constexpr char kBackingFilePrefix[] = "QD_SpsReqRep";  // in the temporary folder
inline constexpr char kBackingFileSuffix[] = ".dat";
constexpr uint32_t kSemaphoreMaximum = 1;

// ---- request codes and their table ------------------------------------------

enum RequestCode : int32_t {
  kNextPart = -2,
  kQuit = -1,
  kTopology = 1,
  kBeginSession = 2,
  kEndSession = 3,
  kSiteText = 4,
  kDatabaseInfo = 5,
  kDatabaseInfoBack = 6,
  kBeginBackup = 7,
  kBeginRestore = 8,
  kWaitForCompletion = 9,
  kItemList = 10,
  kItemListBack = 11,
  kItemData = 12,
  kItemDataBack = 13,
  kItemCounts = 14,
  kItemEntryBack = 15,
  kPortalSiteBack = 16,
  kBeginOption = 17,
  kEndOption = 18,
  kRequest27 = 27,
  kRequest28 = 28,
  kRequest29 = 29,
  kRequest30 = 30,
  kRequest31 = 31,
  kRequest32 = 32,
  kRequest33 = 33,
};

struct RequestInfo {
  int32_t code;
  uint32_t fixed_bytes;    // block bytes; for a variable block, without its data
  uint32_t length_offset;  // u32 data length of a variable block, 0 = fixed block
  uint32_t data_offset;    // where its data starts
  uint32_t ready_wait_ms;  // wait for ProcessReady
  uint32_t reply_wait_ms;  // wait for ReplyReady, 0 = no reply
  bool code_only() const { return fixed_bytes == kCodeBytes; }
  bool variable() const { return length_offset != 0; }
};

// The request codes the channel carries; nullptr for any other code.
const RequestInfo* FindRequest(int32_t code);
// Every entry, in code order.
std::span<const RequestInfo> AllRequests();

// The bytes a caller's request block occupies in the view: the fixed size, or
// for a variable block the fixed size plus the length at its length offset.
// False when the block is too short for that, or when it does not fit the view.
bool RequestBlockBytes(const RequestInfo& info, std::span<const uint8_t> block, uint32_t* bytes);

// ---- field layouts ----------------------------------------------------------

struct TextField {
  size_t offset;
  size_t chars;  // UTF-16 units, terminating NUL included
  constexpr size_t end() const { return offset + 2 * chars; }
};

// Request 2, begin farm session.
namespace req2 {
constexpr size_t kLevel = 4;  // u32 session level
constexpr uint32_t kBytes = 8;
static_assert(kLevel + 4 == kBytes);
}  // namespace req2

// Request 4, site text.
namespace req4 {
constexpr TextField kSite{4, 4096};
constexpr uint32_t kBytes = 8196;
static_assert(kSite.end() == kBytes);
}  // namespace req4

// Reply 1 (and -2): the topology, or one part of it.
namespace reply1 {
constexpr size_t kText = 8;        // status 0: NUL-terminated FarmTopologyText
constexpr size_t kPartLength = 4;  // status 3041: u32 part length in bytes
constexpr size_t kPartData = 8;    // the part's bytes
static_assert(kPartLength + 4 == kPartData);
}  // namespace reply1

// Reply 5, database information.
namespace reply5 {
constexpr size_t kNumber1 = 4;
constexpr size_t kNumber2 = 8;
constexpr TextField kText1{12, 260};
constexpr TextField kText2{532, 260};
constexpr size_t kByteCount = 1052;
constexpr size_t kBytes = 1056;
static_assert(kNumber2 + 4 == kText1.offset && kText1.end() == kText2.offset);
static_assert(kText2.end() == kByteCount && kByteCount + 4 == kBytes);
}  // namespace reply5

// Request 6, database information back: 10288 + n bytes.
namespace req6 {
constexpr TextField kText1{4, 260};
constexpr TextField kText2{524, 260};
constexpr TextField kServer{1044, 260};  // the session's first server
constexpr TextField kTarget{1564, 260};  // database server, backslash, database name
constexpr size_t kNumber1 = 2084;
constexpr size_t kNumber2 = 2088;
constexpr size_t kByteCount = 2092;
constexpr size_t kBytes = 2096;
constexpr uint32_t kFixedBytes = 10288;  // the byte run is followed by zeros
static_assert(kText1.end() == kText2.offset && kText2.end() == kServer.offset);
static_assert(kServer.end() == kTarget.offset && kTarget.end() == kNumber1);
static_assert(kNumber1 + 4 == kNumber2 && kNumber2 + 4 == kByteCount && kByteCount + 4 == kBytes);
static_assert(kFixedBytes == kBytes + 8192);
}  // namespace req6

// Requests 7 and 8, begin backup and begin restore transfer.
namespace req7 {
constexpr TextField kObject1{4, 260};
constexpr TextField kObject2{524, 260};
constexpr TextField kFullSemaphore{1044, 260};
constexpr TextField kEmptySemaphore{1564, 260};
constexpr TextField kTransferBuffer{2084, 260};
constexpr TextField kStatusBuffer{2604, 260};
constexpr uint32_t kBytes = 3124;
static_assert(kObject1.end() == kObject2.offset && kObject2.end() == kFullSemaphore.offset);
static_assert(kFullSemaphore.end() == kEmptySemaphore.offset && kEmptySemaphore.end() == kTransferBuffer.offset);
static_assert(kTransferBuffer.end() == kStatusBuffer.offset && kStatusBuffer.end() == kBytes);
}  // namespace req7

// Reply 10, item list: NUL-terminated strings, an empty string ends them.
namespace reply10 {
constexpr size_t kStrings = 8;
}

// Request 11, item list back.
namespace req11 {
constexpr TextField kServer{4, 260};
constexpr TextField kList{524, 4096};  // NUL-separated strings, ending with an empty one
constexpr uint32_t kBytes = 8716;
static_assert(kServer.end() == kList.offset && kList.end() == kBytes);
}  // namespace req11

// Request 12, item data; its reply.
namespace req12 {
constexpr TextField kSite{4, 4096};
constexpr uint32_t kBytes = 8196;
static_assert(kSite.end() == kBytes);
}  // namespace req12
namespace reply12 {
constexpr size_t kLength = 4;
constexpr size_t kData = 8;
static_assert(kLength + 4 == kData);
}  // namespace reply12

// Request 13, item data back: 8204 + length bytes.
namespace req13 {
constexpr TextField kSite{4, 4096};  // always ends with "/"
constexpr size_t kLength = 8196;
constexpr size_t kData = 8200;
constexpr uint32_t kFixedBytes = 8204;  // the data is followed by 4 zero bytes
static_assert(kSite.end() == kLength && kLength + 4 == kData && kData + 4 == kFixedBytes);
}  // namespace req13

// Request 14, item counts; its reply.
namespace req14 {
constexpr TextField kSite{4, 4096};
constexpr TextField kDbServer{8196, 260};
constexpr TextField kDbName{8716, 260};
constexpr uint32_t kBytes = 9236;
static_assert(kSite.end() == kDbServer.offset && kDbServer.end() == kDbName.offset && kDbName.end() == kBytes);
}  // namespace req14
namespace reply14 {
constexpr size_t kCount1 = 4;
constexpr size_t kCount2 = 8;
}  // namespace reply14

// Request 15, item entry back.
namespace req15 {
constexpr TextField kSite{4, 4096};  // always ends with "/"
constexpr TextField kDbServer{8196, 260};
constexpr TextField kDbName{8716, 260};
constexpr size_t kNumber1 = 9236;
constexpr size_t kNumber2 = 9240;
constexpr uint32_t kBytes = 9244;
static_assert(kSite.end() == kDbServer.offset && kDbServer.end() == kDbName.offset);
static_assert(kDbName.end() == kNumber1 && kNumber1 + 4 == kNumber2 && kNumber2 + 4 == kBytes);
}  // namespace req15

// Request 16, portal site back.
namespace req16 {
constexpr TextField kPortalUrl{4, 2048};
constexpr TextField kSiteDbServer{4100, 260};
constexpr TextField kSiteDbName{4620, 260};
constexpr TextField kProfileDbServer{5140, 260};
constexpr TextField kProfileDbName{5660, 260};
constexpr TextField kServicesDbServer{6180, 260};
constexpr TextField kServicesDbName{6700, 260};
constexpr size_t kFlag = 7220;
constexpr uint32_t kBytes = 7224;
static_assert(kPortalUrl.end() == kSiteDbServer.offset && kSiteDbServer.end() == kSiteDbName.offset);
static_assert(kSiteDbName.end() == kProfileDbServer.offset && kProfileDbServer.end() == kProfileDbName.offset);
static_assert(kProfileDbName.end() == kServicesDbServer.offset && kServicesDbServer.end() == kServicesDbName.offset);
static_assert(kServicesDbName.end() == kFlag && kFlag + 4 == kBytes);
}  // namespace req16

// Requests 27 to 33 carry the item-level restore calls; text k and number k
// are the k-th text and number argument of the call.
namespace req27 {
constexpr TextField kText1{4, 4096};
constexpr TextField kText2{8196, 4096};
constexpr TextField kText3{16388, 255};
constexpr TextField kText4{16898, 2048};
constexpr TextField kText5{20994, 2048};
constexpr TextField kText6{25090, 513};
constexpr size_t kNumber3 = 26116;
constexpr size_t kNumber1 = 26120;
constexpr size_t kNumber2 = 26124;
constexpr TextField kText7{26128, 4096};
constexpr TextField kText8{34320, 4096};
constexpr TextField kText9{42512, 131072};
constexpr uint32_t kBytes = 304656;
static_assert(kText1.end() == kText2.offset && kText2.end() == kText3.offset && kText3.end() == kText4.offset);
static_assert(kText4.end() == kText5.offset && kText5.end() == kText6.offset && kText6.end() == kNumber3);
static_assert(kNumber3 + 4 == kNumber1 && kNumber1 + 4 == kNumber2 && kNumber2 + 4 == kText7.offset);
static_assert(kText7.end() == kText8.offset && kText8.end() == kText9.offset && kText9.end() == kBytes);
}  // namespace req27

namespace req28 {
constexpr TextField kText1{4, 4096};
constexpr TextField kText2{8196, 4096};
constexpr TextField kText3{16388, 512};
constexpr TextField kText4{17412, 256};
constexpr size_t kNumber1 = 17924;
constexpr size_t kNumber2 = 17928;
constexpr size_t kNumber3 = 17932;
constexpr size_t kNumber4 = 17936;
constexpr size_t kNumber5 = 17940;
constexpr TextField kText5{17944, 131072};
constexpr uint32_t kBytes = 280088;
static_assert(kText1.end() == kText2.offset && kText2.end() == kText3.offset && kText3.end() == kText4.offset);
static_assert(kText4.end() == kNumber1 && kNumber1 + 4 == kNumber2 && kNumber2 + 4 == kNumber3);
static_assert(kNumber3 + 4 == kNumber4 && kNumber4 + 4 == kNumber5 && kNumber5 + 4 == kText5.offset);
static_assert(kText5.end() == kBytes);
}  // namespace req28

namespace req29 {
constexpr size_t kNumber1 = 4;
constexpr size_t kNumber2 = 8;
constexpr TextField kText1{12, 4096};
constexpr TextField kText2{8204, 2048};
constexpr TextField kText3{12300, 255};
constexpr TextField kText4{12810, 2049};
constexpr size_t kNumber3 = 16908;
constexpr size_t kNumber4 = 16912;
constexpr size_t kNumber5 = 16916;
constexpr uint32_t kBytes = 16920;
static_assert(kNumber2 + 4 == kText1.offset && kText1.end() == kText2.offset && kText2.end() == kText3.offset);
static_assert(kText3.end() == kText4.offset && kText4.end() == kNumber3 && kNumber3 + 4 == kNumber4);
static_assert(kNumber4 + 4 == kNumber5 && kNumber5 + 4 == kBytes);
}  // namespace req29

// Request 30: the fields of request 29, then six more texts, number 6 and data.
namespace req30 {
constexpr size_t kNumber1 = req29::kNumber1;
constexpr size_t kNumber2 = req29::kNumber2;
constexpr TextField kText1 = req29::kText1;
constexpr TextField kText2 = req29::kText2;
constexpr TextField kText3 = req29::kText3;
constexpr TextField kText4 = req29::kText4;
constexpr size_t kNumber3 = req29::kNumber3;
constexpr size_t kNumber4 = req29::kNumber4;
constexpr size_t kNumber5 = req29::kNumber5;
constexpr TextField kText5{16920, 255};
constexpr TextField kText6{17430, 255};
constexpr TextField kText7{17940, 255};
constexpr TextField kText8{18450, 255};
constexpr TextField kText9{18960, 255};
constexpr TextField kText10{19470, 255};
constexpr size_t kNumber6 = 19980;
constexpr size_t kLength = 19984;
constexpr size_t kData = 19988;
constexpr uint32_t kFixedBytes = 19992;
static_assert(req29::kBytes == kText5.offset && kText5.end() == kText6.offset && kText6.end() == kText7.offset);
static_assert(kText7.end() == kText8.offset && kText8.end() == kText9.offset && kText9.end() == kText10.offset);
static_assert(kText10.end() == kNumber6);
static_assert(kNumber6 + 4 == kLength && kLength + 4 == kData && kData + 4 == kFixedBytes);
}  // namespace req30

namespace req31 {
constexpr size_t kNumber1 = 4;
constexpr TextField kText1{8, 4096};
constexpr TextField kText2{8200, 4096};
constexpr TextField kText3{16392, 512};
constexpr size_t kNumber2 = 17416;
constexpr size_t kNumber3 = 17420;
constexpr size_t kNumber4 = 17424;
constexpr size_t kNumber5 = 17428;
constexpr size_t kNumber6 = 17432;
constexpr size_t kNumber7 = 17436;
constexpr size_t kNumber8 = 17440;
constexpr size_t kNumber9 = 17444;
constexpr size_t kNumber10 = 17448;
constexpr size_t kLength = 17452;
constexpr size_t kData = 17456;
constexpr uint32_t kFixedBytes = 17460;
static_assert(kNumber1 + 4 == kText1.offset && kText1.end() == kText2.offset && kText2.end() == kText3.offset);
static_assert(kText3.end() == kNumber2 && kNumber2 + 4 == kNumber3 && kNumber3 + 4 == kNumber4);
static_assert(kNumber4 + 4 == kNumber5 && kNumber5 + 4 == kNumber6 && kNumber6 + 4 == kNumber7);
static_assert(kNumber7 + 4 == kNumber8 && kNumber8 + 4 == kNumber9 && kNumber9 + 4 == kNumber10);
static_assert(kNumber10 + 4 == kLength);
static_assert(kLength + 4 == kData && kData + 4 == kFixedBytes);
}  // namespace req31

namespace req32 {
constexpr TextField kText1{4, 4096};
constexpr TextField kText2{8196, 512};
constexpr TextField kText3{9220, 100};
constexpr TextField kText4{9420, 255};
constexpr TextField kText5{9930, 1024};
constexpr TextField kText6{11978, 2049};
constexpr size_t kLength = 16076;
constexpr size_t kData = 16080;
constexpr uint32_t kFixedBytes = 16084;
static_assert(kText1.end() == kText2.offset && kText2.end() == kText3.offset && kText3.end() == kText4.offset);
static_assert(kText4.end() == kText5.offset && kText5.end() == kText6.offset && kText6.end() == kLength);
static_assert(kLength + 4 == kData && kData + 4 == kFixedBytes);
}  // namespace req32

namespace req33 {
constexpr TextField kText1{4, 4096};
constexpr TextField kText2{8196, 512};
constexpr size_t kNumber1 = 9220;
constexpr size_t kLength = 9224;
constexpr size_t kNumber2 = 9228;
constexpr size_t kData = 9232;
constexpr uint32_t kFixedBytes = 9236;
static_assert(kText1.end() == kText2.offset && kText2.end() == kNumber1 && kNumber1 + 4 == kLength);
static_assert(kLength + 4 == kNumber2 && kNumber2 + 4 == kData && kData + 4 == kFixedBytes);
}  // namespace req33

// ---- writing and reading blocks -----------------------------------------------

// Writes fields into a block of `size` bytes; a field outside the block is
// refused (false) and nothing is written.
class BlockWriter {
 public:
  BlockWriter(uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool U32(size_t offset, uint32_t value);
  // Cuts a longer text to chars - 1 units; `cut` (may be null) says so.
  bool Text(TextField field, wview text, bool* cut = nullptr);
  bool Bytes(size_t offset, std::span<const uint8_t> bytes);

 private:
  uint8_t* data_;
  size_t size_;
};

// A zero-filled request block of the code's size, its code at offset 0; for a
// variable block room for `data_length` data bytes and that length at the
// length offset. Empty for an unknown code and for a block that would not
// fit the view.
std::vector<uint8_t> NewRequestBlock(int32_t code, uint32_t data_length = 0);

// Reads fields of a block (a request or a reply) of `size` bytes. Nothing
// is read past the block: a field outside it reads as absent.
class BlockReader {
 public:
  BlockReader() = default;
  BlockReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return data_ == nullptr; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

  bool U32(size_t offset, uint32_t* out) const;
  uint32_t U32Or0(size_t offset) const;
  uint32_t Status() const { return U32Or0(kStatusOffset); }
  int32_t Code() const { return static_cast<int32_t>(U32Or0(kCodeOffset)); }
  // The text of a field up to its NUL; a field without one reads as its
  // first chars - 1 units. False when the field lies outside the block.
  bool Text(TextField field, wstr* out) const;
  wstr TextOr(TextField field) const;
  // A NUL-terminated text from `offset` to its NUL within the block.
  bool TextToEnd(size_t offset, wstr* out) const;
  // `length` bytes from `offset`; false when they pass the block's end.
  bool Bytes(size_t offset, uint64_t length, std::span<const uint8_t>* out) const;
  // The bytes whose u32 length is at `length_offset` and which start at
  // `data_offset`.
  bool LengthPrefixed(size_t length_offset, size_t data_offset, std::span<const uint8_t>* out) const;
  // NUL-terminated strings from `offset`, up to the empty string that ends
  // them (which must lie within `limit` bytes, at most the block's end).
  bool Strings(size_t offset, size_t limit, std::vector<wstr>* out) const;

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// The reply as the plug-in reads it: the whole view.
using ReplyView = BlockReader;

// ---- decoded replies ----------------------------------------------------------

// Status 3041 of request 1 or -2: the part's bytes.
bool DecodeTopologyPart(const BlockReader& reply, std::span<const uint8_t>* part);
// Status 0 of request 1: the topology text at offset 8.
bool DecodeTopologyText(const BlockReader& reply, wstr* text);

struct DatabaseInfo {
  uint32_t number1 = 0;
  uint32_t number2 = 0;
  wstr text1;
  wstr text2;
  std::vector<uint8_t> bytes;
};
bool DecodeDatabaseInfo(const BlockReader& reply, DatabaseInfo* out);
bool DecodeItemList(const BlockReader& reply, std::vector<wstr>* items);
bool DecodeItemData(const BlockReader& reply, std::span<const uint8_t>* data);

// Whether a reply to `code` can be read within the view: every length and
// count it holds stays inside the view, and every text that runs to a NUL
// ends inside it.
bool ReplyFitsView(int32_t code, const BlockReader& reply);

}  // namespace spschannel
