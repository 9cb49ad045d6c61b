// Compressed field blobs: the real SharePoint format, round trips, and
// damaged or hostile blobs that must fail without output.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "sqlclient/zlib_blob.h"
#include "support/paths.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The buffers these tests receive are released with std::free, so unique_ptr gets this deleter in
// place of its default delete. unique_ptr skips the call for a null pointer, so an Owned without a
// buffer costs nothing.
struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Owned = std::unique_ptr<uint8_t, FreeDeleter>;

// Binary mode keeps line-end translation from altering the bytes. A file that cannot be opened
// gives an empty vector, not an error.
Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A field-definition text of about `n` bytes.
std::string FieldText(size_t n) {
  std::string s = "15.0.0.4535.0.0";
  // 7919 and 100003 share no factor, so the field numbers do not repeat within 100003 turns: i =
  // 0, 1, 13 give 0, 7919 and 2944. The varied digits keep the text from shrinking to almost
  // nothing.
  for (unsigned i = 0; s.size() < n; ++i) {
    s += "<FieldRef Name=\"Field" + std::to_string(i * 7919 % 100003) + "\" ColName=\"nvarchar" +
         std::to_string(i % 64) + "\"/>";
  }
  // The loop may overshoot by part of an element, and the 15-character opening is already too long
  // for a small n. Cutting here gives exactly n bytes: n = 1 skips the loop and leaves "1".
  s.resize(n);
  return s;
}

// A raw zlib stream of `payload`, by zlib itself.
Bytes Deflated(const Bytes& payload) {
  // compressBound is the worst case, so compress2 cannot run out of room. len goes in as the
  // capacity and comes back as the length written, which the resize below needs.
  uLongf len = compressBound(payload.size());
  Bytes out(len);
  EXPECT_EQ(compress2(out.data(), &len, payload.data(), payload.size(), Z_DEFAULT_COMPRESSION),
            Z_OK);
  out.resize(len);
  return out;
}

// Joins a claimed size and a stream without checking that they agree. The damage cases depend on
// that to state false sizes, and an empty stream gives a header alone.
Bytes Blob(uint32_t claim, const Bytes& stream) {
  uint8_t header[fieldblob::kHeaderSize];
  fieldblob::WriteHeader(header, claim);
  Bytes b(sizeof header + stream.size());
  std::memcpy(b.data(), header, sizeof header);
  std::copy(stream.begin(), stream.end(), b.begin() + sizeof header);
  return b;
}

// Expands a blob; the payload, or nullopt-like empty with ok=false.
struct Expanded {
  int32_t rc;
  fieldblob::Fault fault;
  Owned data;
  uint32_t size;
};
Expanded ExpandBlob(const Bytes& blob) {
  uint8_t* out = reinterpret_cast<uint8_t*>(1);  // must be cleared
  // An odd start value, so that a size of 0 after a failure proves that Expand wrote it.
  uint32_t size = 77;
  fieldblob::Fault fault = fieldblob::Fault::kNone;
  int32_t rc = fieldblob::Expand(blob.data(), blob.size(), &out, &size, &fault);
  // Owned takes the pointer whatever rc says. That relies on Expand having replaced the marker by
  // null or a real allocation, since a left-over 1 would be handed to free.
  return {rc, fault, Owned(out), size};
}

Bytes Contents(const Owned& p, uint32_t n) { return Bytes(p.get(), p.get() + n); }

// The expansion limit is shared by the whole process. Restoring it in the destructor keeps a
// failed ASSERT, which returns from the test early, from leaving a small limit behind for later
// tests.
class LimitGuard {
 public:
  // The old limit is read in the initializer list, before the body replaces it.
  explicit LimitGuard(size_t limit) : old_(fieldblob::ExpandLimit()) {
    fieldblob::SetExpandLimit(limit);
  }
  ~LimitGuard() { fieldblob::SetExpandLimit(old_); }

 private:
  size_t old_;
};

// Takes one stored blob along three paths: through its header, as a bare stream, and rebuilt from
// its text. The rebuilt stream is not compared with the stored one, because valid zlib streams of
// the same text may differ; only its header and its expansion are checked.
TEST(FieldBlob, RealSharePointBlobExpandsToItsText) {
  REQUIRE_FIXTURE(binPath, "blobs/fields-2013.bin");
  REQUIRE_FIXTURE(xmlPath, "blobs/fields-2013.xml");
  Bytes blob = ReadFile(binPath), xml = ReadFile(xmlPath);
  uint32_t claim = 0;
  ASSERT_TRUE(fieldblob::ReadHeader(blob.data(), blob.size(), &claim));
  EXPECT_EQ(claim, xml.size());

  Expanded e = ExpandBlob(blob);
  ASSERT_EQ(e.rc, status::kOk);
  EXPECT_EQ(Contents(e.data, e.size), xml);
  // This reads one byte past the reported size: the NUL is not counted in e.size, yet the buffer
  // must have room for it.
  EXPECT_EQ(e.data.get()[e.size], 0) << "expanded text ends with a NUL";

  // The bare helper on the stream behind the header gives the same bytes.
  uint8_t* raw = nullptr;
  uint32_t rawLen = 0;
  ASSERT_EQ(ZlibDecompress(blob.data() + 12, static_cast<uint32_t>(blob.size() - 12), &raw,
                           &rawLen),
            status::kOk);
  Owned rawOwned(raw);
  EXPECT_EQ(Contents(rawOwned, rawLen), xml);

  // Written again by us, it reads back the same, with a correct header.
  uint8_t* built = nullptr;
  uint32_t builtLen = 0;
  ASSERT_EQ(fieldblob::Build(xml.data(), static_cast<uint32_t>(xml.size()), &built, &builtLen),
            status::kOk);
  // Copying into a vector lets the raw buffer be freed at once, before an assertion can leave the
  // test.
  Bytes rebuilt(built, built + builtLen);
  std::free(built);
  // The last four bytes are the payload size, low byte first: 200, 0, 0, 0 is 200. The test
  // therefore holds only for a fixture text of exactly 200 bytes.
  const uint8_t expectHeader[12] = {0xA8, 0xA9, '0', '1', 12, 0, 0, 0, 200, 0, 0, 0};
  // Must stop the test on a short result, since begin() + 12 would otherwise run past the end.
  ASSERT_GE(rebuilt.size(), 12u);
  EXPECT_EQ(Bytes(rebuilt.begin(), rebuilt.begin() + 12), Bytes(expectHeader, expectHeader + 12));
  Expanded again = ExpandBlob(rebuilt);
  ASSERT_EQ(again.rc, status::kOk);
  EXPECT_EQ(Contents(again.data, again.size), xml);
}

TEST(FieldBlob, RoundTripsPayloadsOfEverySize) {
  for (size_t n : {size_t{1}, size_t{200}, size_t{16384}, size_t{70000}, size_t{3} << 20}) {
    SCOPED_TRACE(n);
    Bytes payload = AsBytes(FieldText(n));
    uint8_t* packed = nullptr;
    uint32_t packedLen = 0;
    ASSERT_EQ(ZlibCompress(payload.data(), static_cast<uint32_t>(n), &packed, &packedLen),
              status::kOk);
    // Ownership is taken before the next fatal assertion, so an early return still frees the
    // buffer.
    Owned p(packed);
    ASSERT_NE(packed, nullptr);
    uint8_t* plain = nullptr;
    uint32_t plainLen = 0;
    ASSERT_EQ(ZlibDecompress(packed, packedLen, &plain, &plainLen), status::kOk);
    Owned q(plain);
    EXPECT_EQ(Contents(q, plainLen), payload);

    uint8_t* blob = nullptr;
    uint32_t blobLen = 0;
    ASSERT_EQ(fieldblob::Build(payload.data(), static_cast<uint32_t>(n), &blob, &blobLen),
              status::kOk);
    Bytes b(blob, blob + blobLen);
    std::free(blob);
    Expanded e = ExpandBlob(b);
    ASSERT_EQ(e.rc, status::kOk);
    EXPECT_EQ(Contents(e.data, e.size), payload);
  }
}

TEST(FieldBlob, ExpandsFarBeyondFourTimesTheInput) {
  Bytes zeros(10u << 20, 0);  // about 10 KB of stream for 10 MB
  Bytes stream = Deflated(zeros);
  // Checks the premise of the test. With 10,485,760 zeros the stream must stay below 2,605,056
  // bytes, or the expansion would no longer exceed four times the input plus 64 KiB.
  ASSERT_LT(stream.size() * 4 + 65536, zeros.size());
  uint8_t* out = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(ZlibDecompress(stream.data(), static_cast<uint32_t>(stream.size()), &out, &len),
            status::kOk);
  Owned o(out);
  EXPECT_EQ(Contents(o, len), zeros);
}

TEST(FieldBlob, EmptyInputsGiveNoBuffer) {
  // Both outputs start with values no result would have, which tells a cleared output from an
  // untouched one.
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  uint32_t len = 5;
  EXPECT_EQ(ZlibCompress(nullptr, 0, &out, &len), status::kOk);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(len, 0u);

  out = reinterpret_cast<uint8_t*>(1);
  len = 5;
  // A valid pointer with length 0 shows that the length alone decides, not a null input.
  const uint8_t any = 0x78;
  EXPECT_EQ(ZlibDecompress(&any, 0, &out, &len), status::kOk);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(len, 5u) << "the length stays untouched";

  // An empty payload is a header alone, and reads back empty.
  uint8_t* blob = nullptr;
  uint32_t blobLen = 0;
  ASSERT_EQ(fieldblob::Build(nullptr, 0, &blob, &blobLen), status::kOk);
  Bytes b(blob, blob + blobLen);
  std::free(blob);
  EXPECT_EQ(b, Blob(0, {}));
  Expanded e = ExpandBlob(b);
  EXPECT_EQ(e.rc, status::kOk);
  EXPECT_EQ(e.data, nullptr);
  EXPECT_EQ(e.size, 0u);
}

TEST(FieldBlob, RewriteKeepsTheOldHeaderAndSetsTheNewSize) {
  // The old claim of 999 differs from the new payload's 300, so a size copied along with the old
  // header would be noticed. Build gets the old header as a bare pointer without a length, so it
  // has to point at a whole one.
  Bytes old = Blob(999, {});
  old[2] = '0';
  old[3] = '2';  // whatever the stored blob said, it is kept
  Bytes payload = AsBytes(FieldText(300));
  uint8_t* blob = nullptr;
  uint32_t blobLen = 0;
  ASSERT_EQ(fieldblob::Build(payload.data(), 300, &blob, &blobLen, old.data()), status::kOk);
  Bytes b(blob, blob + blobLen);
  std::free(blob);
  // The first eight bytes are kept; the size in the last four is replaced.
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), Bytes(old.begin(), old.begin() + 8));
  uint32_t claim = 0;
  ASSERT_TRUE(fieldblob::ReadHeader(b.data(), b.size(), &claim));
  EXPECT_EQ(claim, 300u);
}

TEST(FieldBlob, DamagedBlobsFailWithoutOutput) {
  Bytes payload = AsBytes(FieldText(2000));
  Bytes stream = Deflated(payload);
  uint32_t size = static_cast<uint32_t>(payload.size());
  using F = fieldblob::Fault;
  struct Case {
    const char* name;
    Bytes blob;
    F fault;
  };
  Bytes badMagic = Blob(size, stream);
  // The rest of this blob stays valid, so the changed second byte is the sole reason for the
  // failure.
  badMagic[1] = 0xAA;
  // Claim and stream vary separately. A complete stream that ends short of its claim is a size
  // mismatch, while a claim of 1999 for 2000 bytes leaves output over and counts as corrupt.
  std::vector<Case> cases = {
      {"shorter than the header", Bytes{0xA8, 0xA9, '0', '1', 12}, F::kBadHeader},
      {"wrong magic", badMagic, F::kBadHeader},
      {"claims 100 MiB of a 2000-byte text", Blob(100u << 20, stream), F::kSizeMismatch},
      {"claims more than the limit", Blob(0xFFFFFFFFu, stream), F::kTooLarge},
      {"claims less than the stream holds", Blob(size - 1, stream), F::kCorrupt},
      {"claims nothing of a non-empty stream", Blob(0, stream), F::kCorrupt},
      {"header alone claiming a payload", Blob(size, {}), F::kSizeMismatch},
      {"not a zlib stream", Blob(size, AsBytes("plain text, no stream")), F::kCorrupt},
  };
  // Starts at 1 because cut 0 would be the header-alone case, which has a different fault.
  for (size_t cut = 1; cut < stream.size(); cut += 97) {
    cases.push_back({"truncated", Blob(size, Bytes(stream.begin(), stream.begin() + cut)),
                     F::kCorrupt});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expanded e = ExpandBlob(c.blob);
    // One status covers these failures; the fault is what tells them apart.
    EXPECT_EQ(e.rc, status::kOutOfMemory);
    EXPECT_EQ(e.fault, c.fault);
    EXPECT_EQ(e.data, nullptr);
    EXPECT_EQ(e.size, 0u);
  }
}

TEST(FieldBlob, TruncatedAndBitFlippedStreamsNeverYieldWrongBytes) {
  Bytes payload = AsBytes(FieldText(600));
  Bytes stream = Deflated(payload);
  auto expand = [](const Bytes& s, Bytes* got) {
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    uint32_t len = 0;
    int32_t rc = ZlibDecompress(s.data(), static_cast<uint32_t>(s.size()), &out, &len);
    // Unlike ExpandBlob, this takes the pointer only on success, so a marker left behind fails the
    // check below instead of reaching free.
    Owned o(rc == status::kOk ? out : nullptr);
    if (rc != status::kOk) {
      EXPECT_EQ(out, nullptr);
    }
    if (o) got->assign(o.get(), o.get() + len);
    return rc;
  };
  // Cut 0 is left out: a zero-length input is answered with kOk.
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    Bytes got;
    EXPECT_EQ(expand(Bytes(stream.begin(), stream.begin() + cut), &got), status::kOutOfMemory)
        << "cut at " << cut;
  }
  // A flipped bit fails, or (in the padding behind the last block) changes
  // nothing; it never yields other bytes.
  for (size_t bit = 0; bit < stream.size() * 8; ++bit) {
    Bytes s = stream;
    // Bit 11, for example, is bit 3 of byte 1, mask 8. The stream ends with an Adler-32 checksum
    // of the plain text, which is how a flip that still decodes gets caught.
    s[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    Bytes got;
    if (expand(s, &got) == status::kOk) {
      EXPECT_EQ(got, payload) << "bit " << bit;
    }
  }
}

TEST(FieldBlob, AbsoluteLimitBoundsEveryExpansion) {
  Bytes big(4u << 20, 'x');
  Bytes stream = Deflated(big);
  {
    // 1 MiB against 4 MiB of output. The bare helper has no claimed size to compare, so it has to
    // notice the limit from the stream itself.
    LimitGuard limit(1u << 20);
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    uint32_t len = 0;
    EXPECT_EQ(ZlibDecompress(stream.data(), static_cast<uint32_t>(stream.size()), &out, &len),
              status::kOutOfMemory);
    EXPECT_EQ(out, nullptr);
    Expanded e = ExpandBlob(Blob(static_cast<uint32_t>(big.size()), stream));
    EXPECT_EQ(e.fault, fieldblob::Fault::kTooLarge);
  }
  {
    // The limit is inclusive: 4,194,304 bytes pass under a limit of 4,194,304.
    LimitGuard limit(big.size());  // exactly enough
    Expanded e = ExpandBlob(Blob(static_cast<uint32_t>(big.size()), stream));
    ASSERT_EQ(e.rc, status::kOk);
    EXPECT_EQ(e.size, big.size());
    uint8_t* out = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(ZlibDecompress(stream.data(), static_cast<uint32_t>(stream.size()), &out, &len),
              status::kOk);
    std::free(out);
    EXPECT_EQ(len, big.size());
  }
}

}  // namespace
