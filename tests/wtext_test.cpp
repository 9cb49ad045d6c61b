/*
 * Checks the conversion, comparison, number and format helpers for UTF-16 text, and the GUID
 * functions, against fixed inputs; the tests share no state. Strict conversions report failure and
 * empty their output, while the lenient ones put U+FFFD in place of what they cannot convert.
 * Formatting is tried both through calls that return a string and through Format, which fills a
 * caller's buffer.
 */
#include <gtest/gtest.h>

#include "common/guid.h"
#include "common/wtext.h"

namespace {

TEST(Utf, RoundTripsIncludingNonBmp) {
  const std::string samples[] = {"", "plain", "Zürich – Ελλάδα – Москва", "emoji \xF0\x9F\x98\x80 and \xF0\x90\x8D\x88"};
  for (const auto& s : samples) {
    wstr w;
    ASSERT_TRUE(text::FromUtf8Strict(s, w)) << s;
    std::string back;
    ASSERT_TRUE(text::ToUtf8Strict(w, back));
    EXPECT_EQ(back, s);
  }
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits 0x3D give D83D and its lower ten bits 0x200
  // give DE00.
  EXPECT_EQ(text::FromUtf8("\xF0\x9F\x98\x80"), (wstr{0xD83D, 0xDE00}));
}

TEST(Utf, InvalidInputIsRefusedOrReplaced) {
  struct Case { std::string in; wstr lenient; } cases[] = {
      {"a\xC3", u"a\uFFFD"},                 // truncated sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD"},         // overlong
      {"\xED\xA0\x80", u"\uFFFD"},  // encoded surrogate
      {"\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"x\xFFy", u"x\uFFFDy"},
  };
  for (const auto& c : cases) {
    // Filled beforehand to show that a refused conversion clears the output instead of leaving old
    // text in it.
    wstr w = u"preset";
    EXPECT_FALSE(text::FromUtf8Strict(c.in, w));
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(text::FromUtf8(c.in), c.lenient);
  }
  wstr lone = {u'a', 0xD800, u'b'};
  std::string out = "preset";
  EXPECT_FALSE(text::ToUtf8Strict(lone, out));
  EXPECT_TRUE(out.empty());
  // EF BF BD is U+FFFD in UTF-8. The literal is split because the b would otherwise be read as
  // another hex digit.
  EXPECT_EQ(text::ToUtf8(lone), "a\xEF\xBF\xBD" "b");
}

TEST(Case, FoldsAndOrdersLikeTheEngine) {
  // The mapping is one character to one, so ß stays as it is and does not become SS.
  EXPECT_EQ(text::ToUpper(wview(u"web1 Ärger ßeta ĳ")), u"WEB1 ÄRGER ßETA Ĳ");
  EXPECT_EQ(text::ToLower(wview(u"ΣΟΦΙΑ МОСКВА")), u"σοφια москва");
  EXPECT_TRUE(text::EqualsI(u"Shared Documents", u"SHARED documents"));
  EXPECT_LT(text::CompareI(u"abc", u"ABD"), 0);
  EXPECT_GT(text::CompareI(u"abcd", u"ABC"), 0);
  // The lower-case order puts letters after '_' (0x5F), as _wcsicmp does.
  EXPECT_GT(text::CompareI(u"Z", u"_"), 0);
  EXPECT_EQ(text::FindI(u"(WEB1,WEB2)", u"web2"), 6u);
}

TEST(Numbers, ParsesLikeWcstoul) {
  // The used count includes leading blanks and prefixes: "  42abc" uses 4. Too large a number
  // stops at the maximum but uses all its digits, -1 wraps around, and text without a number uses
  // nothing.
  struct Case { const char16_t* in; int base; uint32_t value; size_t used; } cases[] = {
      {u"  42abc", 10, 42, 4}, {u"0x1F", 0, 31, 4}, {u"017", 0, 15, 3}, {u"ff", 16, 255, 2},
      {u"99999999999", 10, 0xFFFFFFFFu, 11}, {u"-1", 10, 0xFFFFFFFFu, 2}, {u"zz", 10, 0, 0}, {u"", 10, 0, 0},
  };
  for (const auto& c : cases) {
    const char16_t* end = nullptr;
    EXPECT_EQ(text::ParseUL(c.in, &end, c.base), c.value) << text::ToUtf8(c.in);
    EXPECT_EQ(static_cast<size_t>(end - c.in), c.used) << text::ToUtf8(c.in);
  }
}

TEST(Format, WindowsStyleFormats) {
  EXPECT_EQ(text::FormatW(u"%s\\%s (%s%s%s)", u"SQL1", u"WSS_Content", u"a", u"b", u"c"), u"SQL1\\WSS_Content (abc)");
  EXPECT_EQ(text::FormatW(u"-%04d", 7), u"-0007");
  EXPECT_EQ(text::FormatW(u":%i.%i", 14, 0), u":14.0");
  EXPECT_EQ(text::FormatW(u"%08X", 0xBEEFu), u"0000BEEF");
  // %S takes a string of the opposite width to the format: narrow in FormatW, wide in FormatA.
  EXPECT_EQ(text::FormatW(u"%S|%hs|%ls", "narrow", "n2", u"wide"), u"narrow|n2|wide");
  EXPECT_EQ(text::FormatA("[%S] ... Invalid trace dll version.", u"SPS2"), "[SPS2] ... Invalid trace dll version.");
  EXPECT_EQ(text::FormatA("%-5s|%5s|%.2s", "ab", "cd", "xyz"), "ab   |   cd|xy");
  EXPECT_EQ(text::FormatA("%I64u %lld %x %c %%", 1ULL << 40, -5LL, 255u, 'q'), "1099511627776 -5 ff q %");
  EXPECT_EQ(text::FormatA("%s", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(text::FormatW(u"%s", u"Zürich"), u"Zürich");
  // Widths beyond the formatter's small number buffer keep their flags.
  EXPECT_EQ(text::FormatA("%0120d", -42), "-" + std::string(117, '0') + "42");
  EXPECT_EQ(text::FormatA("%-*d|", 100, 7), "7" + std::string(99, ' ') + "|");
  EXPECT_EQ(text::FormatA("%S", u"Zürich"), "Zürich");
}

TEST(Format, NeverWritesPastTheBuffer) {
  char16_t buf[8];
  for (auto& c : buf) c = u'#';
  // The size counts the terminator, so 6 leaves room for five characters of the eleven in
  // "abcdef-0012".
  int n = text::Format(buf, 6, u"%s-%04d", u"abcdef", 12);
  EXPECT_EQ(n, 11);  // the whole length, so the caller sees the cut
  EXPECT_EQ(wstr(buf), u"abcde");
  EXPECT_EQ(buf[6], u'#');
  char nb[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(text::Format(nb, 3, "%d", 12345), 5);
  EXPECT_STREQ(nb, "12");
  EXPECT_EQ(nb[3], '#');
  // Size 0 writes nothing, not even a terminator, so the buffer keeps the "12" from the call
  // before.
  EXPECT_EQ(text::Format(nb, 0, "%d", 1), 1);
  EXPECT_EQ(nb[0], '1');
}

TEST(Guid, TextRoundTripAndVersion) {
  Guid g = guid::New();
  EXPECT_EQ((g.data3 >> 12), 4);
  // The top two bits must be 10, the variant that goes with a version 4 GUID.
  EXPECT_EQ((g.data4[0] & 0xC0), 0x80);
  wstr t = guid::ToText(g);
  // 36 characters and two braces.
  ASSERT_EQ(t.size(), 38u);
  EXPECT_EQ(t, text::ToUpper(t));
  auto back = guid::Parse(t);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, g);
  EXPECT_EQ(guid::Parse(text::ToLower(guid::ToBareText(g))), g);
  EXPECT_FALSE(guid::Parse(u"{not-a-guid}").has_value());
  // The length and dashes are right here; only the last digit is not hexadecimal.
  EXPECT_FALSE(guid::Parse(u"{00000000-0000-0000-0000-00000000000G}").has_value());
  EXPECT_NE(guid::New(), g);
}

}  // namespace
