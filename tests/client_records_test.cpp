// The client's item-restore records and the shared wide-string helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/guid.h"
#include "common/status.h"
#include "sqlclient/client_records.h"
#include "sqlclient/odbcclient.h"

namespace {

using namespace sqlclient;

// ---- string helpers ------------------------------------------------------------------

TEST(StringHelpers, EraseBeforeSubstring) {
  // The string is changed in place and returned by reference, which the address comparison below
  // checks. A missing needle empties the text, so a caller that needs the original must keep a
  // copy.
  struct Case {
    const char16_t* text;
    const char16_t* needle;
    const char16_t* expected;
  } cases[] = {
      {u"abc-def-ghi", u"-", u"-def-ghi"},  // from the first occurrence
      {u"-abc", u"-", u"-abc"},             // already starts with it
      {u"abcdef", u"-", u""},               // absent: nothing is left
      {u"", u"-", u""},
      {u"x{GUID}y", u"{GUID}", u"{GUID}y"},
      {u"abc", u"", u"abc"},
  };
  for (const auto& c : cases) {
    wstr t = c.text;
    EXPECT_EQ(&EraseBeforeSubstring(t, c.needle), &t);
    EXPECT_EQ(t, c.expected) << text::ToUtf8(c.text);
  }
}

TEST(StringHelpers, KeepThroughLastSeparator) {
  // The cut falls one character behind the start of the last separator, whatever its length. In
  // "a::b::c" that separator starts at index 4, so 5 characters stay. Without a separator in the
  // text nothing is kept, but an empty separator leaves the text alone.
  struct Case {
    const char16_t* text;
    const char16_t* separator;
    const char16_t* expected;
  } cases[] = {
      {u"a/b/c", u"/", u"a/b/"},
      {u"a/b/", u"/", u"a/b/"},
      {u"/", u"/", u"/"},
      {u"abc", u"/", u""},
      {u"", u"/", u""},
      {u"a::b::c", u"::", u"a::b:"},  // keeps the separator's first character only
      {u"a/b", u"", u"a/b"},
  };
  for (const auto& c : cases) {
    wstr t = c.text;
    EXPECT_EQ(KeepThroughLastSeparator(t, c.separator), c.expected) << text::ToUtf8(c.text);
  }
}

TEST(StringHelpers, ReplaceAll) {
  // The search resumes behind the inserted text. With "a" replaced by "aa" it would otherwise find
  // its own output and never end. A start of 1 skips the match at index 0 and still finds the one
  // at 4, and a start past the end (10 in a text of 3) is accepted and changes nothing.
  struct Case {
    const char16_t* text;
    const char16_t* needle;
    const char16_t* replacement;
    size_t start;
    const char16_t* expected;
  } cases[] = {
      {u"aaa", u"a", u"aa", 0, u"aaaaaa"},  // goes on behind each replacement
      {u"{A}x{A}", u"{A}", u"{B}", 0, u"{B}x{B}"},
      {u"{A}x{A}", u"{A}", u"{B}", 1, u"{A}x{B}"},
      {u"abcabc", u"bc", u"", 0, u"aa"},
      {u"abc", u"x", u"y", 0, u"abc"},
      {u"abc", u"", u"y", 0, u"abc"},  // an empty needle replaces nothing
      {u"abc", u"a", u"y", 10, u"abc"},
      {u"", u"a", u"y", 0, u""},
  };
  for (const auto& c : cases) {
    wstr t = c.text;
    // ReplaceAll takes pointers with lengths, and the views supply both from the literals.
    wview n(c.needle), r(c.replacement);
    EXPECT_EQ(ReplaceAll(t, n.data(), n.size(), r.data(), r.size(), c.start), c.expected)
        << text::ToUtf8(c.text) << " start " << c.start;
  }
}

TEST(StringHelpers, CopyWideStringStopsAtTheFirstNul) {
  // The explicit length of 7 keeps the NUL and "def" in the string. Built from the bare literal it
  // would end at "abc" and the test would show nothing.
  const wstr embedded(u"abc\0def", 7);
  EXPECT_EQ(CopyWideString(embedded), u"abc");
  EXPECT_EQ(CopyWideString(wstr(u"\0x", 2)), u"");
  EXPECT_EQ(CopyWideString(u"whole"), u"whole");
}

TEST(StringHelpers, SplitAtLastSlash) {
  // The path is shortened in place to the part before the last slash and the slash itself goes to
  // neither side. Without a slash both strings keep their contents, so the status has to be
  // checked before the tail is used.
  struct Case {
    const char16_t* path;
    int32_t status;
    const char16_t* head;
    const char16_t* tail;
  } cases[] = {
      {u"a/b/c", 0, u"a/b", u"c"},
      {u"a/b/", 0, u"a/b", u""},
      {u"/c", 0, u"", u"c"},
      {u"abc", status::kSqlNotFound, u"abc", u"unchanged"},
      {u"", status::kSqlNotFound, u"", u"unchanged"},
  };
  for (const auto& c : cases) {
    wstr path = c.path, tail = u"unchanged";
    EXPECT_EQ(ODBCClient::SplitAtLastSlash(path, tail), c.status) << text::ToUtf8(c.path);
    EXPECT_EQ(path, c.head);
    EXPECT_EQ(tail, c.tail);
  }
}

TEST(StringHelpers, WideToNarrowIsUtf8WithCodePageZero) {
  cstring out;
  // A code page other than 0 is set first, so that the 0 checked below proves the conversion wrote
  // it. The bytes are UTF-8: U+00EB becomes C3 AB and U+674E becomes E6 9D 8E.
  out.set_code_page(65001);
  EXPECT_EQ(&WideToNarrow(u"Zo\u00EB \u674E", out), &out);
  EXPECT_EQ(out.str(), "Zo\xC3\xAB \xE6\x9D\x8E");
  EXPECT_EQ(out.code_page(), 0u);
}

TEST(StringHelpers, NewGuidStringIsANewRegistryFormGuid) {
  ODBCClient client;
  client.NewGuidString();
  // Each call overwrites the member, so the first value is copied before the second call. The 38
  // characters are 32 digits, 4 hyphens and 2 braces.
  const wstr first = client.newGuid;
  ASSERT_EQ(first.size(), 38u);
  EXPECT_EQ(first.front(), u'{');
  EXPECT_EQ(first.back(), u'}');
  EXPECT_EQ(text::ToUpper(first), first);
  EXPECT_TRUE(guid::Parse(first).has_value());
  client.NewGuidString();
  EXPECT_NE(client.newGuid, first);
}

// ---- records -----------------------------------------------------------------------------

ListRecord MakeRecord(int n) {
  ListRecord r;
  r.siteId = u"{SITE}";
  r.listTitle = u"List " + text::FromUtf8(std::to_string(n));
  const std::string view = "<View n=\"" + std::to_string(n) + "\"/>";
  // The block must hold its own copy of the bytes, because the local string is gone when the
  // function returns.
  r.view = ByteBlock::CopyOf(view.data(), static_cast<uint32_t>(view.size()));
  r.allUsersProperties = ByteBlock::CopyOf("all", 3);
  r.perUserProperties = ByteBlock::CopyOf(nullptr, 16);  // zero-initialised
  r.partOrder = static_cast<uint32_t>(n);
  return r;
}

TEST(ListRecords, CopiesShareTheBlocksAndTheLastHolderFreesThem) {
  ListRecord a = MakeRecord(1);
  // The raw address is kept to show that copies of the record point to the same block instead of
  // duplicating its bytes.
  const uint8_t* view = a.view.data();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(a.view.size(), 13u);
  EXPECT_EQ(std::memcmp(view, "<View n=\"1\"/>", 13), 0);
  for (uint32_t i = 0; i < a.perUserProperties.size(); ++i) EXPECT_EQ(a.perUserProperties.data()[i], 0);
  {
    // Copy construction and assignment must both count as a new holder: a, b and c make 3, and the
    // end of the scope brings the count back to 1.
    ListRecord b(a);
    ListRecord c;
    c = a;
    EXPECT_EQ(b.view.data(), view);
    EXPECT_EQ(c.allUsersProperties.data(), a.allUsersProperties.data());
    EXPECT_EQ(c.listTitle, u"List 1");
    EXPECT_EQ(a.view.holders(), 3);
  }
  EXPECT_EQ(a.view.holders(), 1) << "destroying the copies left the block in place";
  EXPECT_EQ(std::memcmp(a.view.data(), "<View n=\"1\"/>", 13), 0);

  // Released early by one holder (the web-part fix-up): the others keep it.
  ListRecord d(a);
  // The reset gives up only this record's hold and leaves it with a null pointer and size 0. The
  // count drops from 2 to 1, so the bytes stay valid for d.
  a.view.reset();
  EXPECT_EQ(a.view.data(), nullptr);
  EXPECT_EQ(a.view.size(), 0u);
  EXPECT_EQ(d.view.holders(), 1);
  EXPECT_EQ(std::memcmp(d.view.data(), "<View n=\"1\"/>", 13), 0);
}

TEST(NavNodeRecords, EveryNodeOfAWebIsKeptInItsOrder) {
  ODBCClient client;
  // Site and web are joined by a newline into one key. Entries with equal keys stay in the order
  // of insertion, which the expected 1, 2, 3 depends on.
  const wstr web = u"{SITE}\n{WEB}";
  for (uint32_t id : {1u, 2u, 3u}) {
    NavNodeRecord n;
    n.elementId = id;
    client.restoredNavNodes.emplace(web, n);
  }
  client.restoredNavNodes.emplace(u"{SITE}\n{OTHER}", NavNodeRecord{});
  // The range covers one key only, so the node stored under the other web must not show up in it.
  auto [from, to] = client.restoredNavNodes.equal_range(web);
  std::vector<uint32_t> ids;
  for (auto it = from; it != to; ++it) ids.push_back(it->second.elementId);
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3}));
}

TEST(ListRecords, EmptyBlocksAreNull) {
  ListRecord r;
  EXPECT_TRUE(r.view.empty());
  // A length of 0 gives a null block even when the source pointer is valid, so code must check for
  // empty before reading the data.
  EXPECT_EQ(ByteBlock::CopyOf("x", 0).data(), nullptr);
  ListRecord copy(r);
  EXPECT_TRUE(copy.perUserProperties.empty());
}

// Copies in vectors that grow (every reallocation copies or moves each
// record), in a second vector and in the client's own vector: each block is
// freed once, when its last holder goes. The sanitizer pass reports a double
// free or a leak here.
TEST(ListRecords, CopiesInGrowingVectorsAreFreedOnce) {
  ODBCClient client;
  // The client holds this vector through a plain pointer. The test creates it, deletes it further
  // down and then clears the pointer, so that the client is not left pointing to freed memory.
  client.restoredLists = new std::vector<ListRecord>();
  std::vector<ListRecord> kept;
  for (int i = 0; i < 200; ++i) {
    client.restoredLists->push_back(MakeRecord(i));
    // Every third record from 0 to 198 is also kept here, which gives the 67 checked at the end.
    if (i % 3 == 0) kept.push_back(client.restoredLists->back());
  }
  std::vector<ListRecord> snapshot = *client.restoredLists;
  // The inserted records come from the snapshot because a vector must not be given a range of its
  // own elements to insert. The first 50 records are then in the client's vector twice.
  client.restoredLists->insert(client.restoredLists->begin(), snapshot.begin(), snapshot.begin() + 50);
  EXPECT_EQ((*client.restoredLists)[0].view.data(), snapshot[0].view.data());
  // Record 3 now sits at indexes 3 and 53 of the client's vector, in the snapshot and, as a
  // multiple of 3, in kept.
  EXPECT_EQ(snapshot[3].view.holders(), 4);  // two in the client's vector, the snapshot, kept

  delete client.restoredLists;
  client.restoredLists = nullptr;
  snapshot.clear();
  ASSERT_EQ(kept.size(), 67u);
  // With the other vectors gone, kept is the sole holder. Element k is record 3k, so the bytes
  // must still match that number: the last one, k = 66, holds 198.
  for (size_t k = 0; k < kept.size(); ++k) {
    EXPECT_EQ(kept[k].view.holders(), 1);
    const std::string expected = "<View n=\"" + std::to_string(k * 3) + "\"/>";
    ASSERT_EQ(kept[k].view.size(), expected.size());
    EXPECT_EQ(std::memcmp(kept[k].view.data(), expected.data(), expected.size()), 0);
  }
}

}  // namespace
