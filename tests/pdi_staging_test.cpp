// The staging file system through the engine host: attach, the page-image
// and sequential layouts with their maps and flags, replay, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/engine/pdi_helper.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "engine/pellcore/engine_side.h"
#include "frame/registration.h"
#include "image/spspdi.h"
#include "image/spspdi_mapping.h"
#include "image/staged_image_format.h"
#include "platform/file.h"
#include "support/paths.h"
#include "support/pdi_stream.h"

namespace {

using host::Stream;
using image::ExtentRun;
using testsupport::FileExists;
using testsupport::MakeStream;
using testsupport::PageRange;
using testsupport::PageStream;
using testsupport::ReadFileBytes;
using testsupport::StagingJob;

// Sends backup streams through the staging file system with StagingJob and checks the files in the
// image directory, then reads the streams back. Attach and Create come before any Write. Page
// streams land at the offset of their page ids, sequential streams in order of arrival under the
// name an "EFIL" stream gave, and the map and flags files record which extents are stored and
// where. The hand-off tests put recording tables in the frame's type states to see where an
// attached handle goes. Faults, hooks and limits are process-wide and are undone in TearDown.
constexpr uint32_t kGmpd = image::kStreamGmpd;
// Attach flag that makes the image. The tests pass 0x1 to open one that must exist already, and
// 0x2 for the attach that may hand the handle on.
constexpr uint32_t kCreate = 0x4;

class Staging : public ::testing::Test {
 protected:
  // What is reset here outlives a test: a free-space limit or write fault left behind would fail
  // the next one, and a log hook would still refer to a vector local to the finished test.
  void TearDown() override {
    pellcore::ClearStagingFreeSpace();
    pellcore::SetStagingRequiresOverlapped(false);
    platform::ClearWriteFaults();
    nistrel::SetLogHook(nullptr);
  }
  // Attaches with create and adds the object's block.
  static void Begin(StagingJob& job) {
    ASSERT_EQ(job.Attach(kCreate), status::kOk);
    ASSERT_EQ(job.Create(), status::kOk);
  }
  // Reads records of three little-endian 32-bit numbers: first extent, count and target. The file
  // is a whole table of 49,152 bytes, room for 4,096 records, so the first zero count ends the
  // list and the padding behind it is not read as runs.
  static std::vector<ExtentRun> MapRuns(const std::string& path) {
    std::vector<uint8_t> b = ReadFileBytes(path);
    std::vector<ExtentRun> out;
    for (size_t i = 0; i + 12 <= b.size(); i += 12) {
      ExtentRun r{image::Le32(&b[i]), image::Le32(&b[i + 4]), image::Le32(&b[i + 8])};
      if (r.count == 0) break;
      out.push_back(r);
    }
    return out;
  }
  // Extent e is bit e % 8 of byte e / 8, lowest bit first. Extents 0, 1 and 4 alone make the first
  // byte 0x13.
  static std::vector<uint32_t> StoredExtents(const std::string& path) {
    std::vector<uint8_t> b = ReadFileBytes(path);
    std::vector<uint32_t> out;
    for (size_t e = 0; e < b.size() * 8; ++e)
      if (b[e / 8] >> (e % 8) & 1) out.push_back(static_cast<uint32_t>(e));
    return out;
  }
  static std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t at, size_t n) {
    // A range that passes the end gives an empty vector, so a file that is too short fails the
    // comparison and is not read beyond its end.
    if (at + n > b.size()) return {};
    return std::vector<uint8_t>(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
  }
};

// Whole blocks in one call and pieces are gathered alike: both must give the
// same image.
class PageImage : public Staging, public ::testing::WithParamInterface<uint32_t> {};
// 65,536 is one whole block a call. 20,000 does not divide it, so pieces cross block ends: the
// fourth one covers bytes 60,000 to 79,999.
INSTANTIATE_TEST_SUITE_P(Chunks, PageImage, ::testing::Values(65536u, 20000u));

// The ranges do not keep to blocks: file 3's first block of eight pages holds pages 8-11 and
// 20-23, so the writer must split it where the page ids jump. Pages 20-27 fill the second half of
// extent 2 and the first half of extent 3.
TEST_P(PageImage, APageStreamOfTwoFilesBecomesTheirPageImagesWithMapsAndFlags) {
  StagingJob job("pdi-image");
  Begin(job);
  // File 1: pages 0-15 and 32-39 (extents 0, 1 and 4); file 3: pages 8-11
  // and 20-27 (a run that starts inside extent 2).
  std::vector<PageRange> ranges = {{1, 0, 16}, {1, 32, 8}, {3, 8, 4}, {3, 20, 8}};
  std::vector<uint8_t> spdt(3000);
  // As 7 is odd the pattern repeats only every 256 bytes, so a piece that is shifted or swapped
  // shows in the comparison.
  for (size_t i = 0; i < spdt.size(); ++i) spdt[i] = static_cast<uint8_t>(i * 7);
  std::vector<Stream> streams = {MakeStream(kGmpd, PageStream(ranges)), MakeStream(image::kStreamSpdt, spdt),
                                 MakeStream(image::kStreamCsum, std::vector<uint8_t>(24, 0xC5))};
  ASSERT_EQ(job.Write(streams, GetParam()), status::kOk);

  std::vector<uint8_t> mdf = ReadFileBytes(job.Path("WSS_Content.MDF"));
  std::vector<uint8_t> ndf = ReadFileBytes(job.Path("WSS_Content_2.NDF"));
  // A page image is as long as its highest page asks: page 39 makes 40 pages, and page 27 of file
  // 3 makes 28.
  EXPECT_EQ(mdf.size(), 40u * 8192);
  EXPECT_EQ(ndf.size(), 28u * 8192);
  for (const PageRange& r : ranges) {
    const std::vector<uint8_t>& file = r.file_id == 1 ? mdf : ndf;
    for (uint32_t p = r.first; p < r.first + r.count; ++p)
      EXPECT_EQ(Slice(file, size_t{p} * 8192, 8192), testsupport::MakePage(r.file_id, p)) << r.file_id << ":" << p;
  }
  EXPECT_EQ(Slice(mdf, 16 * 8192, 8192), std::vector<uint8_t>(8192, 0));  // a hole

  EXPECT_EQ(ReadFileBytes(job.Path("PageFileMap0001.bin")).size(), 49152u);
  // Extents 0 and 1 share a run and extent 4 starts another. Each target equals its extent,
  // because a page image keeps pages at their own offsets.
  EXPECT_EQ(MapRuns(job.Path("PageFileMap0001.bin")), (std::vector<ExtentRun>{{0, 2, 0}, {4, 1, 4}}));
  EXPECT_EQ(StoredExtents(job.Path("PageFileFlags0001.bin")), (std::vector<uint32_t>{0, 1, 4}));
  EXPECT_EQ(ReadFileBytes(job.Path("PageFileFlags0001.bin")).size(), 65536u);
  // Extents 1, 2 and 3 each received only four of their eight pages, yet all count as stored: one
  // page is enough to record an extent.
  EXPECT_EQ(MapRuns(job.Path("PageFileMap0003.bin")), (std::vector<ExtentRun>{{1, 3, 1}}));
  EXPECT_EQ(StoredExtents(job.Path("PageFileFlags0003.bin")), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(ReadFileBytes(job.Path("sps_table_info.txt")), spdt);

  // Replay gives every stream back, byte for byte, in order.
  std::vector<Stream> back;
  ASSERT_EQ(job.Read(&back), status::kOk);
  ASSERT_EQ(back.size(), streams.size());
  for (size_t i = 0; i < streams.size(); ++i) {
    EXPECT_EQ(back[i].id, streams[i].id);
    EXPECT_EQ(back[i].size, streams[i].size);
    EXPECT_TRUE(back[i].data == streams[i].data) << host::StreamIdText(streams[i].id);
  }
  // A job whose objects have nothing to replay ends at once.
  job.job().record()->opSubKind = 22;
  back.clear();
  EXPECT_EQ(job.Read(&back), status::kOk);
  EXPECT_TRUE(back.empty());
}

// In 64 KB blocks the file holds pages 0-7, pages 8-15, the 0xEE block, pages 16-23 and pages
// 40-47. Extent 2 follows extent 1 but lies in block 3 and not 2, so it needs a run of its own.
// Extent 5 lies in block 4, where the target follows on but the extent does not.
TEST_F(Staging, ASequentialStreamIsMappedWhereItsBytesLanded) {
  StagingJob job("pdi-seq");
  Begin(job);
  // A file header names the stream; the "SQID" stream carries pages 0-15,
  // a block that is not pages, then pages 16-23 and 40-47.
  std::vector<uint8_t> seq = PageStream({{1, 0, 16}});
  std::vector<uint8_t> other(65536, 0xEE);
  seq.insert(seq.end(), other.begin(), other.end());
  std::vector<uint8_t> tail = PageStream({{1, 16, 8}, {1, 40, 8}});
  seq.insert(seq.end(), tail.begin(), tail.end());
  std::vector<Stream> streams = {MakeStream(image::kStreamEfil, testsupport::FileHeader(u"content.mdf")),
                                 MakeStream(image::kStreamSqid, seq)};
  ASSERT_EQ(job.Write(streams), status::kOk);

  std::vector<uint8_t> file = ReadFileBytes(job.Path("content.mdf"));
  EXPECT_EQ(file, seq);
  EXPECT_EQ(MapRuns(job.Path("PageFileMap0001.bin")), (std::vector<ExtentRun>{{0, 2, 0}, {2, 1, 3}, {5, 1, 4}}));
  // Every recorded extent resolves to the bytes of its pages.
  image::PageFileMapping m;
  ASSERT_EQ(image::ReadPageFileMap(&m, text::FromUtf8(job.dir()), 1), status::kOk);
  for (uint32_t page : {0u, 9u, 16u, 23u, 40u, 47u}) {
    uint32_t target = image::FindRunTarget(m, page / 8);
    // The target counts 64 KB blocks and the rest of the page id picks the page inside. Page 23 is
    // in extent 2, which maps to block 3, so it is read at 3 * 65,536 + 7 * 8,192 = 253,952.
    EXPECT_EQ(Slice(file, size_t{target} * 65536 + page % 8 * 8192, 8192), testsupport::MakePage(1, page))
        << "page " << page;
  }
  std::vector<Stream> back;
  ASSERT_EQ(job.Read(&back), status::kOk);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_TRUE(back[0].data == streams[0].data);
  EXPECT_TRUE(back[1].data == seq);
}

TEST_F(Staging, AnIdentityBlockOffAnExtentIsNotMapped) {
  // Declared before the job, since the hook refers to it and may still be called while the job is
  // taken down.
  std::vector<std::string> lines;
  nistrel::SetLogHook([&](const nistrel::LogLine& l) { lines.push_back(l.text); });
  StagingJob job("pdi-offextent");
  Begin(job);
  // The middle block starts at page 4: it holds the ends of extents 0 and 1,
  // which no extent run can place.
  std::vector<uint8_t> seq = PageStream({{1, 0, 8}, {1, 4, 8}, {1, 16, 8}});
  ASSERT_EQ(job.Write({MakeStream(image::kStreamEfil, testsupport::FileHeader(u"content.mdf")),
                       MakeStream(image::kStreamSqid, seq)}),
            status::kOk);
  EXPECT_EQ(ReadFileBytes(job.Path("content.mdf")), seq);
  // A run can only say where the first page of an extent lies. Block 1 holds pages 4-11, so
  // neither extent 0 nor extent 1 begins there. Extent 0 keeps block 0, extent 2 gets block 2, and
  // the block in between is stored but not in the map.
  EXPECT_EQ(MapRuns(job.Path("PageFileMap0001.bin")), (std::vector<ExtentRun>{{0, 1, 0}, {2, 1, 2}}));
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("is not on an extent; not mapped") != l.npos; }),
            lines.end());
}

TEST_F(Staging, AOnePageStreamAfterAPageStreamIsNoPage) {
  StagingJob job("pdi-onepage");
  Begin(job);
  std::vector<Stream> streams = {MakeStream(kGmpd, PageStream({{1, 0, 16}})),
                                 MakeStream(kGmpd, PageStream({{1, 16, 1}}))};
  ASSERT_EQ(job.Write(streams), status::kOk);
  // Placed by its id, page 16 would make the MDF 17 pages long. The second stream is kept
  // elsewhere, and the replay below still returns it.
  EXPECT_EQ(ReadFileBytes(job.Path("WSS_Content.MDF")).size(), 16u * 8192);
  std::vector<Stream> back;
  ASSERT_EQ(job.Read(&back), status::kOk);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_TRUE(back[1].data == streams[1].data);
}

TEST_F(Staging, PagesOfFileIdZeroGoToTheMdfToo) {
  StagingJob job("pdi-file0");
  Begin(job);
  // File id 0 has no file of its own: its 16 pages set the size of the same MDF that file id 1
  // uses.
  ASSERT_EQ(job.Write({MakeStream(kGmpd, PageStream({{0, 0, 8}, {0, 8, 8}}))}), status::kOk);
  EXPECT_EQ(ReadFileBytes(job.Path("WSS_Content.MDF")).size(), 16u * 8192);
}

TEST_F(Staging, TheCloseMarksTheObjectComplete) {
  StagingJob job("pdi-close");
  Begin(job);
  pdiHelper* helper = image::ContextOf(job.handle().get())->helper;
  // Set by hand, so that the zero after the write shows that it was cleared and not merely that
  // nothing had set it.
  helper->pending = 1;
  ASSERT_EQ(job.Write({MakeStream(image::kStreamSpdt, std::vector<uint8_t>(10, 1))}), status::kOk);
  EXPECT_EQ(helper->pending, 0u);
  // Starts as all ones, so a search that finds an entry but leaves the offset alone cannot pass
  // the comparison with the block's staging offset.
  uint64_t offset = ~0ull, at = 0;
  ASSERT_EQ(helper->FindNext(kPdiEntryObjectClosed, &offset, 0, &at, 0), 0);
  EXPECT_EQ(offset, job.block()->stagingOffset);
}

TEST_F(Staging, APageZeroPastTheFirstIdentityBlockIsNotMapped) {
  StagingJob job("pdi-pagezero");
  Begin(job);
  // The second block starts with page 0 again (a copy of the file's start).
  std::vector<uint8_t> seq = PageStream({{1, 0, 8}, {1, 0, 8}, {1, 8, 8}});
  ASSERT_EQ(job.Write({MakeStream(image::kStreamEfil, testsupport::FileHeader(u"content.mdf")),
                       MakeStream(image::kStreamSqid, seq)}),
            status::kOk);
  // Had the copy in block 1 been recorded, extent 0 would have a second run with target 1. It
  // keeps only its first place, and extent 1 maps to block 2 where pages 8-15 landed.
  EXPECT_EQ(MapRuns(job.Path("PageFileMap0001.bin")), (std::vector<ExtentRun>{{0, 1, 0}, {1, 1, 2}}));
}

TEST_F(Staging, JobSettingsOfTheWriter) {
  {
    // Operation type 28: no space check, and "EFIL" and "STAN" data is not stored.
    StagingJob job("pdi-op28");
    Begin(job);
    job.job().record()->opKind = 28;
    // Ten bytes could not take the 100-byte "SPDT" stream, so its arrival in full shows that the
    // limit was not consulted.
    pellcore::SetStagingFreeSpace(10);
    ASSERT_EQ(job.Write({MakeStream(image::kStreamEfil, testsupport::FileHeader(u"x.mdf")),
                         MakeStream(image::kStreamStan, std::vector<uint8_t>(100, 7)),
                         MakeStream(image::kStreamSpdt, std::vector<uint8_t>(100, 8))}),
              status::kOk);
    EXPECT_TRUE(ReadFileBytes(job.Path("x.mdf")).empty());
    EXPECT_EQ(ReadFileBytes(job.Path("sps_table_info.txt")), std::vector<uint8_t>(100, 8));
    // Cleared here and not left to TearDown, because the job in the next block has no operation
    // type 28 to lift the check.
    pellcore::ClearStagingFreeSpace();
  }
  {
    // Catalog mode 4 with method 16 stores streams without their names.
    StagingJob job("pdi-catalog");
    Begin(job);
    job.job().cfg()->catalogMode = 4;
    job.job().cfg()->catalogMethod = 16;
    ASSERT_EQ(job.Write({MakeStream(image::kStreamSpdt, std::vector<uint8_t>(10, 8))}), status::kOk);
    EXPECT_FALSE(FileExists(job.Path("sps_table_info.txt")));
    // Same job and same mode 4, with only the method changed. The file appears now, so the mode
    // alone does not suppress the name.
    job.job().cfg()->catalogMethod = 8;
    ASSERT_EQ(job.Write({MakeStream(image::kStreamSpdt, std::vector<uint8_t>(10, 8))}), status::kOk);
    EXPECT_TRUE(FileExists(job.Path("sps_table_info.txt")));
  }
}

TEST_F(Staging, AStreamOfUnknownSizeTakesWhatComes) {
  StagingJob job("pdi-unknown");
  Begin(job);
  _FILE_HAND_STRUCT* f = nullptr;
  ASSERT_EQ(FS_OpenObj(job.handle().get(), &f, job.block(), 1), status::kOk);
  STREAM_INFO si{};
  si.id = image::kStreamSpdt;
  si.size = 0;
  // A size of 0 alone would describe an empty stream. This bit in the header says that the size is
  // not known, so the stream runs until the object is closed.
  reinterpret_cast<uint8_t*>(&si)[image::kStreamUnknownSizeByte] |= image::kStreamUnknownSizeBit;
  uint32_t size = 0, needed = 0;
  // A call with a filled STREAM_INFO and size 0 announces a stream. The calls after it pass a
  // zeroed STREAM_INFO to continue that stream, with size holding the bytes offered on entry and
  // the bytes taken on return.
  ASSERT_EQ(FS_WriteObj(f, nullptr, &size, &needed, &si), status::kOk);
  std::vector<uint8_t> data(300, 5);
  STREAM_INFO none{};
  size = static_cast<uint32_t>(data.size());
  ASSERT_EQ(FS_WriteObj(f, data.data(), &size, &needed, &none), status::kOk);
  EXPECT_EQ(size, 300u);
  ASSERT_EQ(FS_CloseObj(f, nullptr, nullptr), status::kOk);
  EXPECT_EQ(ReadFileBytes(job.Path("sps_table_info.txt")), data);
}

// Either of the bits 0x2 and 0x4 is enough, but only on a volume block: the file block has both
// (0x6) and leaves the flag at 0. The flag is part of the attached context, so each case attaches
// a job of its own.
TEST_F(Staging, ACreatedVolumeBlockMarksTheImageAsMade) {
  struct Case {
    uint16_t kind;
    uint32_t attributes;
    uint32_t flag;
  } cases[] = {{kBlkVolume, 0x2, 1}, {kBlkVolume, 0x4, 1}, {kBlkVolume, 0x1, 0}, {kBlkFile, 0x6, 0}};
  for (const Case& c : cases) {
    StagingJob job("pdi-createflag");
    ASSERT_EQ(job.Attach(kCreate), status::kOk);
    // The block is changed before Create, which decides about the flag from its type and
    // attributes.
    job.block()->blkType = c.kind;
    job.block()->attribFlags = c.attributes;
    EXPECT_EQ(job.Create(), status::kOk);
    EXPECT_EQ(image::ContextOf(job.handle().get())->createFlag, c.flag) << c.kind << " " << c.attributes;
  }
}

TEST_F(Staging, AReplayNameGoesFirstAndCountsAgainstItsStream) {
  StagingJob job("pdi-replayname");
  Begin(job);
  ASSERT_EQ(job.Write({MakeStream(image::kStreamSpdt, std::vector<uint8_t>(10, 3))}), status::kOk);
  // The image is let go first, as the helper below opens it directly. The attach with 0x1
  // afterwards finds the stream it adds.
  job.handle().Detach();
  {
    // A stream the engine recorded with a name to give before its bytes.
    pdiHelper p(text::FromUtf8(job.dir()).c_str(), 1);
    ASSERT_EQ(p.OpenExisting(1), status::kOk);
    STREAM_INFO h{};
    h.id = image::kStreamStan;
    // The size counts what a reader receives: a four-byte length, ten bytes for the five UTF-16
    // characters of the name, and six bytes of data. Only those six are in the stored file, so a
    // reader that ignored the name would come up 14 bytes short.
    h.size = 4 + 10 + 6;
    platform::HANDLE f;
    ASSERT_EQ(p.AddStream(&h, 0, u"n.txt", &f, 0, nullptr, 0), status::kOk);
    uint32_t n = 0;
    ASSERT_TRUE(platform::WriteFile(f, "abcdef", 6, &n, nullptr));
    ASSERT_EQ(p.CloseStream(f, 6), status::kOk);
  }
  ASSERT_EQ(job.Attach(0x1), status::kOk);
  std::vector<Stream> back;
  ASSERT_EQ(job.Read(&back, 2), status::kOk);  // the buffer grows when the name needs more
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].data, std::vector<uint8_t>(10, 3));
  // The length 10 counts bytes and not characters, and no terminator stands between the name and
  // the data. Together that makes the 20 bytes the header promised.
  std::vector<uint8_t> expect = {10, 0, 0, 0, 'n', 0, '.', 0, 't', 0, 'x', 0, 't', 0, 'a', 'b', 'c', 'd', 'e', 'f'};
  EXPECT_EQ(back[1].data, expect);
}

TEST_F(Staging, ASequentialStreamOfTheLogGetsNoMap) {
  StagingJob job("pdi-log");
  Begin(job);
  std::vector<Stream> streams = {MakeStream(image::kStreamEfil, testsupport::FileHeader(u"content_log.ldf")),
                                 MakeStream(image::kStreamStan, PageStream({{2, 0, 16}}))};
  ASSERT_EQ(job.Write(streams), status::kOk);
  // The bytes are well-formed pages 0-15 of file id 2 and are stored unchanged; only the map and
  // the flags are left out.
  EXPECT_EQ(ReadFileBytes(job.Path("content_log.ldf")), streams[1].data);
  EXPECT_FALSE(FileExists(job.Path("PageFileMap0002.bin")));
  EXPECT_FALSE(FileExists(job.Path("PageFileFlags0002.bin")));
}

TEST_F(Staging, RefusedDiskSpaceWritesNothing) {
  StagingJob job("pdi-space");
  Begin(job);
  // Less than one 65,536-byte block, while the stream is 131,072 bytes. The refusal comes before
  // any file is made, so no partial image is left behind.
  pellcore::SetStagingFreeSpace(60000);
  EXPECT_EQ(job.Write({MakeStream(kGmpd, PageStream({{1, 0, 16}}))}), status::kFsOutOfSpace);
  EXPECT_FALSE(FileExists(job.Path("WSS_Content.MDF")));
  EXPECT_FALSE(FileExists(job.Path("PageFileMap0001.bin")));
  EXPECT_FALSE(FileExists(job.Path("PageFileFlags0001.bin")));
}

// The first five names would lead out of the directory or to another drive or file stream. The
// other three have a plain name but a bad place for it in the header: 590 + 40 = 630 runs past 600
// bytes, 0xFFFFFFF0 lies far beyond the header, and the last one puts the name at byte 10 of an
// 80-byte header. All give the same status.
TEST_F(Staging, StreamNamesFromTheBackupStayInsideTheImage) {
  struct Case {
    std::u16string name;
    uint32_t size, offset;
    int64_t bytes;
  } cases[] = {
      {u"..\\x", 600, 100, -1},  {u"/etc/x", 600, 100, -1}, {u"..", 600, 100, -1},   {u"C:x", 600, 100, -1},
      {u"a.mdf:s", 600, 100, -1}, {u"x", 600, 590, 40},     {u"x", 600, 0xFFFFFFF0u, 8}, {u"x", 80, 10, 2},
  };
  for (const Case& c : cases) {
    StagingJob job("pdi-name");
    Begin(job);
    std::vector<Stream> streams = {MakeStream(image::kStreamEfil, testsupport::FileHeader(c.name, c.size, c.offset,
                                                                                          c.bytes)),
                                   MakeStream(image::kStreamStan, std::vector<uint8_t>(100, 1))};
    EXPECT_EQ(job.Write(streams), status::kStreamNameInvalid) << text::ToUtf8(c.name);
    std::filesystem::path parent = std::filesystem::path(job.dir()).parent_path();
    // The directory above the image should hold nothing but "img". A name with ".." that was
    // followed would leave a second entry here.
    for (const auto& e : std::filesystem::directory_iterator(parent))
      EXPECT_EQ(e.path().filename(), "img") << "outside the image: " << e.path();
    EXPECT_FALSE(FileExists("/etc/x"));
    EXPECT_FALSE(FileExists(job.Path("x")));
  }
}

// The first block ends at page 23 and makes the file 24 pages long, so the next two write inside
// it. With 32,768-byte pieces, calls 0-1 fill the first block, calls 2-3 the second and calls 4-5
// the third. The write started by call 3 is therefore answered by call 5. With whole blocks call 1
// both writes and reports.
TEST_F(Staging, AShortWriteIsReportedByTheCallThatHearsOfIt) {
  // Pages 16-23, then pages 0-15: the second block lands inside the file.
  std::vector<uint8_t> pages = PageStream({{1, 16, 8}, {1, 0, 8}, {1, 8, 8}});
  struct Case {
    const char* what;
    uint32_t piece;         // bytes a call offers
    uint32_t failing_call;  // the call whose write comes up short (0-based)
    uint32_t failed_call;   // the call that answers out of space
  };
  const Case cases[] = {
      // A whole block in one call is written from the caller's buffer and
      // done before the call returns.
      {"whole blocks", 65536, 1, 1},
      // A block gathered from pieces is written overlapped while the next
      // is gathered; inside the file the write is queued, and the call that
      // completes the next block hears of it.
      {"gathered pieces", 32768, 3, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StagingJob job(std::string("pdi-short-") + (c.piece == 65536 ? "whole" : "pieces"));
    Begin(job);
    _FILE_HAND_STRUCT* f = nullptr;
    ASSERT_EQ(FS_OpenObj(job.handle().get(), &f, job.block(), 1), status::kOk);
    STREAM_INFO si{};
    si.id = kGmpd;
    si.size = pages.size();
    uint32_t size = 0, needed = 0;
    ASSERT_EQ(FS_WriteObj(f, pages.data(), &size, &needed, &si), status::kOk);
    STREAM_INFO none{};
    int32_t st = status::kOk;
    uint32_t call = 0;
    for (uint32_t at = 0; at < pages.size() && st == status::kOk; at += c.piece, ++call) {
      // Planted just before the failing call, so the fault does not meet the first block. Error 0
      // with a limit of 8,192 is a write that succeeds but stores one page of eight; only the byte
      // count gives it away.
      if (call == c.failing_call) platform::InjectWriteFault("WSS_Content.MDF", 0, 1, 8192);
      size = c.piece;
      st = FS_WriteObj(f, pages.data() + at, &size, &needed, &none);
      if (st == status::kOk) {
        EXPECT_EQ(size, c.piece);
      } else {
        EXPECT_EQ(call, c.failed_call);
      }
    }
    // Needed besides the check in the loop: if no call failed, the loop would simply run out of
    // data and the failing branch would never be reached.
    EXPECT_EQ(st, status::kFsOutOfSpace);
    // The answer is not checked, as the failure has been reported already. The call is made to
    // release the file block.
    FS_CloseObj(f, nullptr, nullptr);
  }
}

TEST_F(Staging, ASmallFileHeaderIsTakenWhole) {
  StagingJob job("pdi-header");
  Begin(job);
  _FILE_HAND_STRUCT* f = nullptr;
  ASSERT_EQ(FS_OpenObj(job.handle().get(), &f, job.block(), 1), status::kOk);
  std::vector<uint8_t> hdr = testsupport::FileHeader(u"named.bin");
  STREAM_INFO si{};
  si.id = image::kStreamEfil;
  si.size = hdr.size();
  uint32_t size = 0, needed = 0;
  ASSERT_EQ(FS_WriteObj(f, hdr.data(), &size, &needed, &si), status::kOk);
  STREAM_INFO none{};
  // 100 bytes are not the whole header. The call succeeds but takes nothing and puts the full size
  // in needed, so the caller must offer the header again from its start and must not count these
  // bytes as consumed.
  size = 100;
  ASSERT_EQ(FS_WriteObj(f, hdr.data(), &size, &needed, &none), status::kOk);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(needed, hdr.size());
  size = static_cast<uint32_t>(hdr.size());
  ASSERT_EQ(FS_WriteObj(f, hdr.data(), &size, &needed, &none), status::kOk);
  EXPECT_EQ(size, hdr.size());
  // The header's own bytes are not stored. Its name is held for the data stream that follows,
  // which is why "hello" ends up in named.bin.
  si.id = image::kStreamStan;
  si.size = 5;
  size = 0;
  ASSERT_EQ(FS_WriteObj(f, hdr.data(), &size, &needed, &si), status::kOk);
  size = 5;
  ASSERT_EQ(FS_WriteObj(f, reinterpret_cast<uint8_t*>(const_cast<char*>("hello")), &size, &needed, &none),
            status::kOk);
  ASSERT_EQ(FS_CloseObj(f, nullptr, nullptr), status::kOk);
  EXPECT_EQ(ReadFileBytes(job.Path("named.bin")), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
}

// The 40,000 bytes end up in a file of 49,152, which is six pages where five would hold them. The
// 9,152 bytes behind the data must be zeros and not the 0xAA that the first stream left in the
// gathering buffer. The replay still gives 40,000 bytes, so the padding belongs to the file and
// not to the stream.
TEST_F(Staging, AShortLastBlockIsPaddedWithZeros) {
  pellcore::SetStagingRequiresOverlapped(true);  // every stream is gathered
  std::vector<std::string> lines;
  nistrel::SetLogHook([&](const nistrel::LogLine& l) { lines.push_back(l.text); });
  StagingJob job("pdi-pad");
  Begin(job);
  // The first stream leaves both halves full of 0xAA.
  std::vector<Stream> streams = {MakeStream(image::kStreamStan, std::vector<uint8_t>(131072, 0xAA)),
                                 MakeStream(image::kStreamSpdb, std::vector<uint8_t>(40000, 0x11))};
  ASSERT_EQ(job.Write(streams), status::kOk);
  std::vector<uint8_t> b = ReadFileBytes(job.Path("sps_table_info_strm.bin"));
  ASSERT_EQ(b.size(), 49152u);
  EXPECT_EQ(Slice(b, 0, 40000), std::vector<uint8_t>(40000, 0x11));
  EXPECT_EQ(Slice(b, 40000, 9152), std::vector<uint8_t>(9152, 0));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "SPS_PDI_Write: unexpected buffer smaller than page size"),
            lines.end());
  // The replay ends with the stream.
  std::vector<Stream> back;
  ASSERT_EQ(job.Read(&back), status::kOk);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_TRUE(back[1].data == streams[1].data);
}

TEST_F(Staging, AShortLastPageBlockWritesOnlyItsPages) {
  StagingJob job("pdi-padpages");
  Begin(job);
  // Two full blocks leave both halves holding pages; the last block of three
  // pages must not write a fourth from what its half held before.
  ASSERT_EQ(job.Write({MakeStream(kGmpd, PageStream({{1, 0, 16}, {1, 16, 3}}))}), status::kOk);
  EXPECT_EQ(ReadFileBytes(job.Path("WSS_Content.MDF")).size(), 19u * 8192);
  // Extent 2 has only pages 16-18, but it is recorded like a full one and joins the run of extents
  // 0 and 1.
  EXPECT_EQ(MapRuns(job.Path("PageFileMap0001.bin")), (std::vector<ExtentRun>{{0, 3, 0}}));
}

// Page 0x80000000 would start at byte 2^44. A product cut to 32 bits would be 0 and would put the
// page over the start of the file, so the test also checks that the MDF stayed empty.
TEST_F(Staging, PageIdsBeyondAFilesSizeAreRefused) {
  StagingJob job("pdi-pageid");
  Begin(job);
  EXPECT_EQ(job.Write({MakeStream(kGmpd, PageStream({{1, 0x80000000u, 8}, {1, 0x80000008u, 8}}))}),
            status::kImagePageFailure);
  std::vector<uint8_t> mdf = ReadFileBytes(job.Path("WSS_Content.MDF"));
  EXPECT_TRUE(mdf.empty());
}

TEST_F(Staging, MapWriteFailuresReachTheEngine) {
  StagingJob job("pdi-mapfail");
  Begin(job);
  // Emptied after the attach, so that the last entry found below comes from the failing write.
  pellcore::ClearJobLog();
  platform::InjectWriteFault("PageFileFlags0001.bin", status::win::kDiskFull, 1);
  EXPECT_EQ(job.Write({MakeStream(kGmpd, PageStream({{1, 0, 16}}))}), status::kPageMapIo);
  // The flags file is written before the map, so its failure leaves no map file that would speak
  // for flags that are missing.
  EXPECT_FALSE(FileExists(job.Path("PageFileMap0001.bin")));
  std::vector<pellcore::JobLogEntry> log = pellcore::JobLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().status, status::kPageMapIo);
  // The pages themselves were written.
  EXPECT_EQ(ReadFileBytes(job.Path("WSS_Content.MDF")).size(), 16u * 8192);
}

TEST_F(Staging, WriteFailuresAnswerTheirStatus) {
  struct Case {
    uint32_t error;
    int32_t sync_status;
  } cases[] = {{platform::kFileSystemGone, status::kFsStoreDead},
               {platform::ERROR_OPERATION_ABORTED, status::kFsGenericDead},
               {status::win::kDiskFull, status::kFsOutOfSpace}};
  for (const Case& c : cases) {
    StagingJob job("pdi-wfail");
    // Both writes of a case use this one job: the small stream is written synchronously and keeps
    // the difference between the errors, and the job still takes the page stream after that
    // failure.
    Begin(job);
    platform::InjectWriteFault("sps_table_info.txt", c.error, 1);
    EXPECT_EQ(job.Write({MakeStream(image::kStreamSpdt, std::vector<uint8_t>(100, 1))}), c.sync_status);
    // An overlapped page write that fails is out of space, whatever the error.
    platform::InjectWriteFault("WSS_Content.MDF", c.error, 1);
    EXPECT_EQ(job.Write({MakeStream(kGmpd, PageStream({{1, 0, 16}}))}), status::kFsOutOfSpace);
  }
}

TEST_F(Staging, AttachFailuresAreTheAnswer) {
  {
    StagingJob job("pdi-open");
    EXPECT_EQ(job.Attach(0x1), status::FromWin32(status::win::kFileNotFound));
    EXPECT_FALSE(job.handle().attached());
    EXPECT_FALSE(pellcore::JobLog().empty());
  }
  {
    StagingJob job("pdi-create");
    std::filesystem::create_directories(std::filesystem::path(job.dir()).parent_path());
    // The parent directory has to exist for this to work. With a plain file under the image's
    // name, the directory cannot be made; only the sign of the status is checked.
    FILE* f = std::fopen(job.dir().c_str(), "w");  // a file where the image directory should be
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_LT(job.Attach(kCreate), 0);
  }
  {
    // Made once, the image opens as existing; its OS id becomes the entry's.
    StagingJob job("pdi-reopen");
    ASSERT_EQ(job.Attach(kCreate), status::kOk);
    job.handle().Detach();
    // Zeroed so that the '0' checked below can only have been read back from the image.
    job.dle()->os_id = 0;
    EXPECT_EQ(job.Attach(0x1), status::kOk);
    EXPECT_EQ(job.dle()->os_id, '0');
  }
}

// The handle has one spare file block. The first open takes it, and the second must get a
// different one, or the two objects would share their state. Closing the second leaves the spare
// in use, and only closing the first frees it. A refused open must not hold on to it either.
TEST_F(Staging, TwoObjectsOpenAtOnceHaveBlocksOfTheirOwn) {
  StagingJob job("pdi-two");
  Begin(job);
  FSYS_HAND_STRUCT* h = job.handle().get();
  _FILE_HAND_STRUCT *a = nullptr, *b = nullptr;
  ASSERT_EQ(FS_OpenObj(h, &a, job.block(), 1), status::kOk);
  EXPECT_EQ(h->spareInUse, 1u);
  ASSERT_EQ(FS_OpenObj(h, &b, job.block(), 1), status::kOk);
  EXPECT_NE(a, b);
  EXPECT_EQ(FS_CloseObj(b, nullptr, nullptr), status::kOk);
  EXPECT_EQ(h->spareInUse, 1u);
  EXPECT_EQ(FS_CloseObj(a, nullptr, nullptr), status::kOk);
  EXPECT_EQ(h->spareInUse, 0u);
  // A directory block that may not be opened opens nothing.
  host::Block dir = host::NewBlock();
  dir->blkType = kBlkDirectory;
  EXPECT_EQ(FS_OpenObj(h, &a, dir.get(), 1), status::kNotOpenedHere);
  EXPECT_EQ(h->spareInUse, 0u);
}

// The name is asked for twice. Sizes are in characters and include the terminator: "SQLHOST" needs
// 8, so room for 2 is refused and size comes back as 8. The empty root needs 1 and fits at once.
// Leading backslashes are skipped and the next one ends the component.
TEST(StagingNames, TheRootNameIsTheFirstComponent) {
  host::DriveList drives;
  struct Case {
    std::u16string name, root;
  } cases[] = {{u"\\\\SQLHOST\\WSS_Content", u"SQLHOST"}, {u"plain", u"plain"}, {u"\\\\\\", u""}};
  for (const Case& c : cases) {
    GENERIC_DLE* dle = drives.Add(StagingJob::kFsCode, 16, c.name);
    uint32_t size = 2;
    char16_t small[2];
    int32_t st = SPS_PDI_GetDleRootName(dle, small, &size, 0);
    if (c.root.size() + 1 > 2) {
      EXPECT_EQ(st, status::kBufferTooSmall);
      EXPECT_EQ(size, c.root.size() + 1);
    }
    // Four characters more than needed, filled with '#', so a missing terminator would show up as
    // extra characters in the comparison.
    std::vector<char16_t> buf(size + 4, u'#');
    size = static_cast<uint32_t>(buf.size());
    ASSERT_EQ(SPS_PDI_GetDleRootName(dle, buf.data(), &size, 0), status::kOk);
    EXPECT_EQ(std::u16string(buf.data()), c.root);
  }
}

// ---- attach flag 2 and the hand-off -------------------------------------------------------
// The item-restore and browse tables replaced by one that records what their
// attach is handed; the job's stored credential deciphers with a key of the test's.
constexpr char kSecret[] = "s3cret-\xC3\xA9";  // not ASCII on purpose
struct Received {
  int calls = 0;
  const _FUNC_LIST* table = nullptr;
  std::u16string account, password;
};
// A function table holds plain function pointers, which cannot carry state of their own, so the
// record is global. Tests that check it start each case with a fresh one.
Received g_received;
int32_t ReceiveAttach(FSYS_HAND_STRUCT* h, GENERIC_DLE*, const char16_t* account, const char16_t* password) {
  ++g_received.calls;
  // Read at the moment of the call, which shows that the handle had its new table before the
  // attach ran. A null account or password is recorded as an empty string.
  g_received.table = h->table;
  g_received.account = account ? account : u"";
  g_received.password = password ? password : u"";
  return 0;
}
int32_t ReceiveDetach(FSYS_HAND_STRUCT*, void*, void**) { return 0; }
// This table and the next hold the same functions and are told apart by address. The entries not
// named are null, so a handle that carries one of them can only be attached and detached.
const _FUNC_LIST kItemRestore = {.AttachToDLE = ReceiveAttach, .DetachDLE = ReceiveDetach};
const _FUNC_LIST kBrowse = {.AttachToDLE = ReceiveAttach, .DetachDLE = ReceiveDetach};

// Puts the recording tables in the two type states and makes sure there is a key for the stored
// credential. The previous states are saved first and put back in TearDown, since other tests in
// the process use the same ones.
class StagingHandOff : public Staging {
 protected:
  void SetUp() override {
    keys_ = testsupport::MakeTempDir("pdi-key");
    const char* key = std::getenv("MORVADINE_KEY_FILE");
    old_key_ = key ? key : "";
    // A key file that is already configured is kept. Only when there is none does the test name
    // one in its own directory, and TearDown removes the variable under the same condition.
    if (old_key_.empty()) setenv("MORVADINE_KEY_FILE", (keys_ + "/key").c_str(), 1);
    saved_v2b_ = frame::TypeState(frame::kSpsV2b);
    saved_grb_ = frame::TypeState(frame::kSps2Grb);
    frame::TypeState(frame::kSpsV2b) = {&kItemRestore, nullptr, nullptr};
    frame::TypeState(frame::kSps2Grb) = {&kBrowse, nullptr, nullptr};
    g_received = Received{};
    quessel::SetProduct(0);
  }
  void TearDown() override {
    frame::TypeState(frame::kSpsV2b) = saved_v2b_;
    frame::TypeState(frame::kSps2Grb) = saved_grb_;
    quessel::SetProduct(-1);
    if (old_key_.empty()) unsetenv("MORVADINE_KEY_FILE");
    std::filesystem::remove_all(keys_);
    Staging::TearDown();
  }
  static void SetCredential(host::Job& job) {
    // Filled with zeros, so the encoded text ends at a zero when it is passed on as a C string.
    // Encoding here and deciphering in the attach need the same key, so SetUp must have settled
    // the key file before this runs.
    std::string stored(400, '\0');
    ASSERT_EQ(EncryptAndAsciify(4, stored.data(), 400, kSecret, static_cast<uint32_t>(std::strlen(kSecret))),
              status::kOk);
    job.SetStoredPassword(stored.c_str());
    job.SetLogonAccount(u"DOMAIN\\backup");
  }
  // A job whose image exists: made once, then detached.
  static void MakeImage(StagingJob& job) {
    ASSERT_EQ(job.Attach(kCreate), status::kOk);
    job.handle().Detach();
  }

  std::string keys_, old_key_;
  frame::FsTypeState saved_v2b_{}, saved_grb_{};
};

// Operation types 16, 18 and 22 send one operation over the IPC and set the handle's words; 15 and
// 0 do neither. The IPC is of kind 1 throughout, so the difference comes from the operation type
// alone.
TEST_F(StagingHandOff, ARestoreJobAnnouncesItsOperationAndSetsTheLowFiveBits) {
  struct Case {
    uint32_t op;
    bool announces;
  } cases[] = {{16, true}, {18, true}, {22, true}, {15, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    StagingJob job("pdi-announce");
    MakeImage(job);
    job.job().record()->opKind = c.op;
    host::AttachOptions o;
    o.flags = 0x2;
    o.ipc = job.job().MakeIpc(1);
    ASSERT_EQ(job.Attach(o), status::kOk);
    FSYS_HAND_STRUCT* h = job.handle().get();
    auto ops = pellcore::IpcOperations(o.ipc);
    if (c.announces) {
      ASSERT_EQ(ops.size(), 1u);
      EXPECT_EQ(ops[0].operation, 1u);
      EXPECT_EQ(ops[0].arg, 0u);
      EXPECT_EQ(h->opWord, 2u);
      EXPECT_EQ(h->opWord2, 1u);
      EXPECT_EQ(h->opWord3 & 0x1F, 0x1Fu);
    } else {
      EXPECT_TRUE(ops.empty());
      EXPECT_EQ(h->opWord3 & 0x1F, 0u);
    }
    EXPECT_EQ(g_received.calls, 0);  // a kind-1 IPC of these jobs keeps the handle here
  }
  // Bits of the mask that the engine set before are kept.
  StagingJob job("pdi-mask");
  MakeImage(job);
  job.job().record()->opKind = 18;
  // Built by hand because opWord3 must hold a value before the attach. 0x140 combined with the
  // five low bits 0x1F gives 0x15F, so the bits are added and the word is not overwritten.
  FSYS_HAND_STRUCT hand{};
  hand.cfg = job.job().cfg();
  hand.dle = job.dle();
  hand.flags = 0x2;
  hand.opWord3 = 0x140;
  ASSERT_EQ(SPS_PDI_AttachToDLE(&hand, job.dle(), nullptr, nullptr), status::kOk);
  EXPECT_EQ(hand.opWord3, 0x15Fu);
  EXPECT_EQ(SPS_PDI_DetachDLE(&hand, nullptr, nullptr), status::kOk);
  // No host handle owns this structure, so the test detaches it and frees the path that the attach
  // left in it.
  std::free(hand.curPath);
}

TEST_F(StagingHandOff, AMissingImageIsLookedForBelowTheStagingDirectoryOnlyWhenTheProductAsks) {
  for (int32_t product : {0, 1}) {
    SCOPED_TRACE(product);
    StagingJob job("pdi-find");
    {
      // The image lies one directory further down.
      const std::u16string below = text::FromUtf8(job.dir() + "/older");
      // The inner scope ends the helper before the attach, so the image is complete on disk and no
      // longer held open when it is looked for.
      pdiHelper maker(below.c_str(), 1);
      ASSERT_EQ(maker.CreateNewPdi('0', u"WSS_Content", 0), status::kOk);
    }
    quessel::SetProduct(product);
    int32_t st = job.Attach(0x2);
    if (product == 0) {
      EXPECT_EQ(st, status::FromWin32(status::win::kFileNotFound));
      EXPECT_FALSE(job.handle().attached());
    } else {
      EXPECT_EQ(st, status::kOk);
      EXPECT_TRUE(job.handle().attached());
    }
  }
}

// A browse IPC (kind 2) is enough with operation 0. Types 12 and 29 are enough without one, and 29
// even overrides a kind-1 IPC that would otherwise keep the handle here. Handles that stay must
// still carry the staging table.
TEST_F(StagingHandOff, FlagTwoHandsTheHandleOnForABrowseIpcOrOperationTypes12And29) {
  struct Case {
    const char* name;
    uint32_t op, ipc_kind;  // ipc_kind 0: none
    bool hands_off;
  } cases[] = {{"browse IPC", 0, 2, true},  {"operation 12", 12, 0, true}, {"operation 29", 29, 1, true},
               {"restore IPC", 0, 1, false}, {"operation 16", 16, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StagingJob job("pdi-handoff");
    SetCredential(job.job());
    MakeImage(job);
    job.job().record()->opKind = c.op;
    g_received = Received{};
    host::AttachOptions o;
    o.flags = 0x2;
    if (c.ipc_kind) o.ipc = job.job().MakeIpc(c.ipc_kind);
    ASSERT_EQ(job.Attach(o), status::kOk);
    if (!c.hands_off) {
      EXPECT_EQ(g_received.calls, 0);
      EXPECT_EQ(job.handle().get()->table, pellcore::TableOf(StagingJob::kFsCode));
      continue;
    }
    EXPECT_EQ(g_received.calls, 1);
    EXPECT_EQ(g_received.table, &kBrowse);
    EXPECT_EQ(g_received.account, u"DOMAIN\\backup");
    EXPECT_EQ(g_received.password, text::FromUtf8(kSecret));
    // The staging context went with the hand-off: the receiver owns the handle.
    EXPECT_EQ(image::ContextOf(job.handle().get()), nullptr);
  }
}

// Calls the hand-off directly on a zeroed handle without an image. Flags 0x40000 and 0x4 lead to
// the item-restore table, and 0x2 to the browse table. Only the browse way keeps the staging table
// in the job context.
TEST_F(StagingHandOff, TheHandleGoesToTheItemRestoreOrTheBrowseTableWithTheJobsCredential) {
  host::Job job;
  SetCredential(job);
  for (uint32_t flags : {0x40000u, 0x4u, 0x2u}) {
    SCOPED_TRACE(flags);
    g_received = Received{};
    FSYS_HAND_STRUCT hand{};
    FS_JOB_CONTEXT jc{};
    hand.cfg = job.cfg();
    hand.flags = flags;
    hand.jobContext = &jc;
    EXPECT_EQ(SPS_PDI_ReattachDLE(&hand), status::kOk);
    EXPECT_EQ(g_received.calls, 1);
    EXPECT_EQ(g_received.account, u"DOMAIN\\backup");
    EXPECT_EQ(g_received.password, text::FromUtf8(kSecret));
    if (flags & 0x40004) {
      EXPECT_EQ(hand.table, &kItemRestore);
      EXPECT_EQ(jc.stagingTable, nullptr);
    } else {
      EXPECT_EQ(hand.table, &kBrowse);
      EXPECT_EQ(jc.stagingTable, frame::GetSpsPdiTable());
    }
    // The handle lives on the stack, so what the hand-off allocated for it is released here in
    // each round: the queued names, the path and the error text.
    FS_FreeOSPathOrNameQueueInHand(&hand);
    std::free(hand.curPath);
    std::free(hand.lastError.text);
  }
  EXPECT_EQ(SPS_PDI_ReattachDLE(nullptr), status::kNoHandle);
}

// Pages from a real file carry the ids their database gave them, and each must land back at the
// offset it came from.
TEST_F(Staging, ARealDatabaseFileComesBackIdentical) {
  REQUIRE_FIXTURE(path, "mdf/northwind-2008.mdf");
  std::vector<uint8_t> original = ReadFileBytes(path);
  ASSERT_FALSE(original.empty());
  StagingJob job("pdi-northwind", u"Northwind");
  Begin(job);
  ASSERT_EQ(job.Write({MakeStream(kGmpd, original)}, 65536), status::kOk);
  std::vector<uint8_t> staged = ReadFileBytes(job.Path("Northwind.MDF"));
  EXPECT_EQ(staged.size(), original.size());
  EXPECT_TRUE(staged == original);
  // One run from extent 0 to target 0 covers the whole file, so no extent was missed or moved. Its
  // count is the length in 64 KB extents; 4 MiB would give 64.
  EXPECT_EQ(MapRuns(job.Path("PageFileMap0001.bin")),
            (std::vector<ExtentRun>{{0, static_cast<uint32_t>(original.size() / 65536), 0}}));
}

}  // namespace
