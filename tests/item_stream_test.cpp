// Cutting an object's item stream into its parts, fed in buffers of any
// size the way the engine hands them over, and the refusals of malformed
// streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/engine/memento.h"
#include "itemfs/item_stream.h"
#include "support/item_stream.h"

namespace {

using itemfs::CutItemStream;
using itemfs::ItemStreamStep;
using itemfs::kBadItemPart;
using itemfs::RestoreObjectContext;
using testsupport::Bytes;
using testsupport::BytesOf;
using testsupport::ItemStreamBuilder;
using testsupport::PartNameField;
using testsupport::PatternBytes;

// The memory comes from calloc, so it goes back through free and not delete. The release must run
// first, while the pointers held by the context can still be read.
struct ContextDeleter {
  void operator()(RestoreObjectContext* c) const {
    itemfs::ReleaseObjectContext(c);
    std::free(c);
  }
};
using Context = std::unique_ptr<RestoreObjectContext, ContextDeleter>;
// No constructor runs: each test starts from zeroes, with part index 0, nothing remaining and no
// metadata copy. A test sets any field that needs another start value, such as metaInfoSize.
Context NewContext() { return Context(static_cast<RestoreObjectContext*>(std::calloc(1, sizeof(RestoreObjectContext)))); }

// What a writer made of the parts' data: one piece per part, in order.
struct Piece {
  uint32_t index;
  Bytes data;
};

// Acts as the writer around the cutter: takes each part's data whole,
// lowering `remaining`, and moves on at a part's end as the writer does.
struct Harness {
  // The context is held by reference and must outlive the harness.
  explicit Harness(RestoreObjectContext& c, bool keep = true) : ctx(c), keepMetaCopy(keep) {}
  RestoreObjectContext& ctx;
  bool keepMetaCopy;
  std::vector<Piece> pieces;
  uint32_t largestWant = 0;

  // Cuts one buffer, then does the writer's share of the bookkeeping. Returns the cutter's status
  // when it is non-zero, -1 when more bytes come out than the part has left, and 0 otherwise.
  int32_t Call(const uint8_t* buffer, uint32_t* size, uint32_t* want, const STREAM_INFO* header) {
    // Both values are read before the cut, because the cutter may change them when it starts a
    // part.
    const uint32_t before = ctx.partIndex;
    const bool restart = ctx.mementoRestart != 0;
    ItemStreamStep step = CutItemStream(ctx, buffer, size, want, header, keepMetaCopy);
    largestWant = std::max(largestWant, *want);
    // The content statement the writer opens expects the stream's bytes.
    if (header && header->id == itemfs::kStreamStandardData) ctx.remaining = header->size;
    if (step.status != 0 || !step.hasData) return step.status;
    EXPECT_EQ(step.count, *size);
    // Decides whether the bytes open a new piece or continue the last one. The index alone is not
    // enough, since two parts of one kind may follow each other; the restart and first-buffer
    // flags tell them apart.
    if (pieces.empty() || restart || pieces.back().index != ctx.partIndex || before != ctx.partIndex ||
        ctx.firstBuffer) {
      pieces.push_back({ctx.partIndex, {}});
    }
    // Cleared with the part's first bytes, so that its next buffers are appended to the same
    // piece.
    ctx.firstBuffer = 0;
    ctx.mementoRestart = 0;
    pieces.back().data.insert(pieces.back().data.end(), step.data, step.data + step.count);
    if (ctx.partIndex == itemfs::kPartMetaData && ctx.metaCopy) {
      EXPECT_TRUE(itemfs::AppendMetaCopy(ctx, step.data, step.count));
    }
    if (step.count > ctx.remaining) return -1;  // the cutter let through bytes beyond the part
    ctx.remaining -= step.count;
    // A finished part moves the index on: content goes to metadata and marks a first buffer, a
    // binary memento keeps its index, and the others go up by one. The piece was recorded above
    // under the index it had before.
    if (ctx.remaining == 0) {
      if (ctx.partIndex == itemfs::kPartContent) {
        ctx.partIndex = itemfs::kPartMetaData;
        ctx.firstBuffer = 1;
      } else if (ctx.partIndex != itemfs::kPartBinaryMemento) {
        ctx.partIndex += 1;
      }
    }
    return 0;
  }

  // The engine's loop: a header call, then the stream's bytes in buffers of
  // `chunk` (each in an allocation of its own, so that a read past the
  // buffer is caught), more when the cutter asks for a larger buffer.
  int32_t Feed(const std::vector<host::Stream>& streams, uint32_t chunk) {
    // Answers 0 when every stream was taken, else the first non-zero answer of Call, -2 when the
    // cutter claims more than it was offered, or -3 when it stops making progress.
    for (const host::Stream& s : streams) {
      STREAM_INFO hdr{};
      hdr.id = s.id;
      hdr.size = s.size;
      uint8_t none = 0;
      uint32_t size = 0, want = 0;
      if (int32_t st = Call(&none, &size, &want, &hdr)) return st;
      size_t offset = 0;
      // Grows when the cutter asks and stays grown until the next stream. With a chunk of 1 the
      // cutter leaves the first byte, asks for 4 and is then offered 4.
      uint32_t offer = chunk;
      int idle = 0;
      while (offset < s.data.size()) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(offer, s.data.size() - offset));
        std::unique_ptr<uint8_t[]> buf(new uint8_t[n]);
        std::memcpy(buf.get(), s.data.data() + offset, n);
        size = n;
        want = 0;
        STREAM_INFO data{};
        if (int32_t st = Call(buf.get(), &size, &want, &data)) return st;
        if (size > n) return -2;
        // Skips only what was taken; the rest is offered again at the start of the next buffer.
        offset += size;
        // Taking nothing is fine while a larger buffer is asked for and can still be given. When
        // fewer bytes are left than wanted, the offer has already reached the wanted size, so the
        // call counts as idle, and the fifth idle call in a row ends the feed instead of looping
        // for ever.
        if (size > 0) {
          idle = 0;
        } else if (want > n && offer < want) {
          offer = want;
        } else if (++idle > 4) {
          return -3;
        }
      }
    }
    return 0;
  }
};

// The parameter is the buffer size handed to Feed.
struct Chunking : ::testing::TestWithParam<uint32_t> {};

TEST_P(Chunking, EveryPartArrivesWholeAndInOrder) {
  const Bytes bin = PatternBytes(300, 1), text = BytesOf("<Item Type=\"Item\"/>"), content = PatternBytes(70000, 3),
              meta = PatternBytes(513, 4), columns = PatternBytes(12, 5), thumb = BytesOf("<Thumb/>");
  ItemStreamBuilder b;
  b.Part(u"Memento_Bin_Buf", bin)
      .Part(u"Memento_Buf", text)
      .Content(content)
      .Part(u"MetaData", meta)
      .Part(u"NumberOfColumn", columns)
      .Part(u"PictureDoc_t", thumb, u"photo.jpg")
      .Part(u"Content", BytesOf("second"), u"leaf.txt");
  auto ctx = NewContext();
  // A MetaData part larger than this is refused, so it has to cover the part built above.
  ctx->metaInfoSize = static_cast<uint32_t>(meta.size());
  Harness h(*ctx);
  ASSERT_EQ(h.Feed(b.streams(), GetParam()), 0);
  ASSERT_EQ(h.pieces.size(), 6u);
  // Seven parts make six pieces, because the column count is consumed without handing on data. The
  // last part is named Content and so comes back to index 2 after index 5.
  const std::vector<std::pair<uint32_t, Bytes>> expected = {
      {0, bin}, {1, text}, {2, content}, {3, meta}, {5, thumb}, {2, BytesOf("second")}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(h.pieces[i].index, expected[i].first) << i;
    EXPECT_EQ(h.pieces[i].data, expected[i].second) << i;
  }
  // The column count was asked for whole and dropped; the metadata copy is
  // exactly the part.
  EXPECT_GE(h.largestWant, 12u);
  ASSERT_NE(ctx->metaCopy, nullptr);
  EXPECT_EQ(ctx->metaCopySize, meta.size());
  EXPECT_EQ(Bytes(ctx->metaCopy, ctx->metaCopy + ctx->metaCopyFill), meta);
  EXPECT_EQ(ctx->partRemaining, 0u);
}

// One byte is too short for the length word, 7 bytes hold that word but no whole name, and 64 KiB
// holds each name at once yet still splits the 70000 content bytes.
INSTANTIATE_TEST_SUITE_P(Buffers, Chunking, ::testing::Values(1u, 7u, 64u * 1024u));

TEST(ItemStreamBuilder, ReadsBackWhatItBuilt) {
  ItemStreamBuilder b;
  b.Part(u"Memento_Buf", BytesOf("abc")).Content(BytesOf("xyz")).Part(u"PictureDoc_w", {}, u"a.png");
  auto parts = testsupport::ReadItemStream(b.streams());
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0].name, u"Memento_Buf");
  EXPECT_EQ((*parts)[0].data, BytesOf("abc"));
  EXPECT_TRUE((*parts)[1].content);
  EXPECT_EQ((*parts)[2].extra, u"a.png");
  ItemStreamBuilder bad;
  // The length word promises 40 bytes of name, but the part ends with its shorter name field.
  bad.RawPart(40, PartNameField(u"Content"), {});
  EXPECT_FALSE(testsupport::ReadItemStream(bad.streams()));
}

// Malformed streams are refused before anything is allocated or written,
// with nothing read beyond the buffers (ASan) and the part never
// subtracted below zero.
TEST(ItemStreamRefusals, MalformedPartsAreRefused) {
  const Bytes contentName = PartNameField(u"Content");
  const Bytes noNul(contentName.begin(), contentName.end() - 2);
  struct Case {
    const char* what;
    ItemStreamBuilder stream;
    uint32_t metaInfoSize;
  };
  std::vector<Case> cases;
  // Read as a signed 32-bit number this length is negative, so a signed comparison would let it
  // pass as short.
  cases.push_back({"a name length of 2^31", ItemStreamBuilder().RawPart(0x80000000u, contentName, PatternBytes(8)), 0});
  cases.push_back({"a name length past the part", ItemStreamBuilder().RawPart(200, contentName, PatternBytes(8)), 0});
  {
    // 600 UTF-16 units are 1200 bytes, past the limit even without the name. The length word is
    // truthful, so nothing but the limit refuses the part.
    Bytes field = PartNameField(u"Content", std::u16string(600, u'x'));
    cases.push_back({"a name field over 1 KiB", ItemStreamBuilder().RawPart(static_cast<uint32_t>(field.size()), field,
                                                                           PatternBytes(8)),
                     0});
  }
  cases.push_back({"\"Content\" without its NUL",
                   ItemStreamBuilder().RawPart(static_cast<uint32_t>(noNul.size()), noNul, PatternBytes(8)), 0});
  // One letter longer than a known name, so a comparison by prefix would accept it.
  cases.push_back({"an unknown part name", ItemStreamBuilder().Part(u"Contents", PatternBytes(8)), 0});
  cases.push_back({"an empty name field", ItemStreamBuilder().RawPart(0, {}, PatternBytes(8)), 0});
  // The last argument is the announced size: 2 bytes cannot hold even the 4-byte length word.
  cases.push_back({"a part shorter than its name length",
                   ItemStreamBuilder().RawPart(16, contentName, {}, 2), 0});
  // One byte over the limit, 5000 against 4999.
  cases.push_back({"MetaData larger than the document's metainfo",
                   ItemStreamBuilder().Part(u"MetaData", PatternBytes(5000)), 4999});
  // The header announces 60 bytes of data while 100 follow. The metaInfoSize of 100 admits the
  // part, so it is the announced size that stops the surplus.
  cases.push_back({"MetaData data beyond its announced size",
                   ItemStreamBuilder().RawPart(static_cast<uint32_t>(PartNameField(u"MetaData").size()),
                                               PartNameField(u"MetaData"), PatternBytes(100),
                                               4 + PartNameField(u"MetaData").size() + 60),
                   100});
  {
    ItemStreamBuilder overlong;
    overlong.Content(PatternBytes(1000));
    cases.push_back({"Content longer than its stream announced", std::move(overlong), 0});
  }
  for (uint32_t chunk : {1u, 7u, 64u * 1024u}) {
    for (Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", buffers of " + std::to_string(chunk));
      std::vector<host::Stream> streams = c.stream.streams();
      // The stream holds 1000 bytes, so announcing 999 leaves one too many. The change is made on
      // this run's copy, and the case itself stays as built for the next buffer size.
      if (std::string(c.what).rfind("Content longer", 0) == 0) streams[0].size = 999;
      auto ctx = NewContext();
      ctx->metaInfoSize = c.metaInfoSize;
      Harness h(*ctx);
      EXPECT_EQ(h.Feed(streams, chunk), kBadItemPart);
      if (std::string(c.what).rfind("MetaData data", 0) == 0) {
        ASSERT_NE(ctx->metaCopy, nullptr);  // sized by the part as announced, and filled no further
        EXPECT_EQ(ctx->metaCopySize, 60u);
        EXPECT_LE(ctx->metaCopyFill, 60u);
      } else {
        EXPECT_EQ(ctx->metaCopy, nullptr);
      }
      EXPECT_LE(ctx->remaining, ctx->partRemaining);
      // Bytes handed over before the refusal still have to fit the size the header announced.
      size_t handed = 0;
      for (const Piece& p : h.pieces) handed += p.data.size();
      EXPECT_LE(handed, streams[0].size);
    }
  }
}

TEST(ItemStreamSteps, ShortLengthAndNameBuffersWaitForTheWhole) {
  auto ctx = NewContext();
  uint8_t none = 0;
  uint32_t size = 0, want = 0;
  const Bytes field = PartNameField(u"NumberOfColumn");
  STREAM_INFO hdr{};
  hdr.id = itemfs::kStreamPartData;
  hdr.size = 4 + field.size() + 12;
  // The cutter is called without the harness, so that each step's bytes taken (`size`) and bytes
  // asked for next (`want`) can be checked alone.
  EXPECT_EQ(CutItemStream(*ctx, &none, &size, &want, &hdr, false).status, 0);
  EXPECT_EQ(want, 4u);
  STREAM_INFO data{};
  const uint32_t length = static_cast<uint32_t>(field.size());
  uint8_t three[3];
  // Three of the length word's four bytes: none is taken, and the caller has to offer the word
  // again in full.
  std::memcpy(three, &length, 3);
  size = 3;
  EXPECT_EQ(CutItemStream(*ctx, three, &size, &want, &data, false).status, 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(want, 4u);
  size = 4;
  EXPECT_EQ(CutItemStream(*ctx, reinterpret_cast<const uint8_t*>(&length), &size, &want, &data, false).status, 0);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(want, length);
  size = 5;  // part of the name only: nothing is compared, the whole is asked for
  EXPECT_EQ(CutItemStream(*ctx, field.data(), &size, &want, &data, false).status, 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(want, length);
  size = length;
  EXPECT_EQ(CutItemStream(*ctx, field.data(), &size, &want, &data, false).status, 0);
  EXPECT_EQ(size, length);
  EXPECT_EQ(ctx->partIndex, itemfs::kPartColumnCount);
  EXPECT_EQ(want, 12u);  // the column count in one buffer
  const Bytes count = PatternBytes(12);
  // The size stays 12, so the bytes count as taken, yet no data is handed on, and the cutter
  // itself moves to the next part.
  size = 12;
  ItemStreamStep step = CutItemStream(*ctx, count.data(), &size, &want, &data, false);
  EXPECT_EQ(step.status, 0);
  EXPECT_FALSE(step.hasData);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(ctx->partIndex, itemfs::kPartColumnCount + 1);
}

TEST(ItemStreamSteps, ABinaryMementoIsKeptForTheTextPartOnly) {
  auto ctx = NewContext();
  // Takes a part through its header, length word and name field, and sends none of its 10 data
  // bytes. The next start therefore comes while this part is still open.
  auto start = [&](std::u16string_view name) {
    const Bytes field = PartNameField(name);
    STREAM_INFO hdr{};
    hdr.id = itemfs::kStreamPartData;
    hdr.size = 4 + field.size() + 10;
    STREAM_INFO data{};
    uint8_t none = 0;
    uint32_t size = 0, want = 0;
    const uint32_t length = static_cast<uint32_t>(field.size());
    EXPECT_EQ(CutItemStream(*ctx, &none, &size, &want, &hdr, false).status, 0);
    size = 4;
    EXPECT_EQ(CutItemStream(*ctx, reinterpret_cast<const uint8_t*>(&length), &size, &want, &data, false).status, 0);
    size = length;
    EXPECT_EQ(CutItemStream(*ctx, field.data(), &size, &want, &data, false).status, 0);
    EXPECT_EQ(ctx->mementoRestart, 1);
  };
  start(u"Memento_Bin_Buf");
  // Set by hand in place of a writer that would have filled it. The context owns it from here on;
  // `bin` serves only to compare addresses.
  ctx->objectMemento = new memento();
  memento* bin = ctx->objectMemento;
  start(u"Memento_Buf");
  EXPECT_EQ(ctx->objectMemento, bin);  // the text part continues the binary one's object
  start(u"Memento_Buf");
  EXPECT_EQ(ctx->objectMemento, nullptr);  // a text part after a text part starts anew
}

TEST(ItemStreamSteps, MetaCopyIsNeverWrittenPastThePart) {
  auto ctx = NewContext();
  // Larger than the part on purpose: a copy sized by this limit would have room for a 17th byte,
  // while one sized by the 16-byte part must refuse it.
  ctx->metaInfoSize = 64;
  Harness h(*ctx);
  ItemStreamBuilder b;
  b.Part(u"MetaData", PatternBytes(16));
  ASSERT_EQ(h.Feed(b.streams(), 7), 0);
  ASSERT_NE(ctx->metaCopy, nullptr);
  EXPECT_EQ(ctx->metaCopySize, 16u);
  const Bytes more = PatternBytes(1);
  EXPECT_FALSE(itemfs::AppendMetaCopy(*ctx, more.data(), 1));
  EXPECT_EQ(ctx->metaCopyFill, 16u);
}

}  // namespace
