// The engine's utility libraries: strings, names, product code, dates, the
// event log, the credential pair, the engine log and the clock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/engine/orbisk.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "platform/clock.h"
#include "support/paths.h"

namespace {

// Checks the engine's utility libraries through their public calls, looking at the status each
// call returns and at what it leaves in its output. Many tests fill the output with a marker
// first, so that a buffer left alone, one that was cleared and one that was filled can be told
// apart. Computer name, product, event log and key file are steered through environment variables
// set with ScopedEnv. Some settings are process-wide overrides instead, and a test that sets one
// has to take it back before it ends, or later tests would see it.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  // A null value unsets the variable for the scope, which lets a test check the default even when
  // the surrounding environment sets it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The comma makes both assignments depend on the if. The old value is copied before setenv
    // runs, because the pointer from getenv may not survive a change to the environment.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  // Scopes may be nested on the same variable: destructors run in reverse order, so each puts back
  // the value it found.
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name has to outlive the object; the callers pass string
  // literals.
  const char* name_;
  std::string old_;
  // Tells a variable that was unset from one that was set to nothing, which the destructor
  // restores differently.
  bool had_ = false;
};

// ---- strings and names --------------------------------------------------------

TEST(EngineStrings, AssignConvertsUtf8BothWaysInCodePages0And65001) {
  // The emoji lies outside the 16-bit range, so it takes four bytes in UTF-8 and a surrogate pair
  // in UTF-16; the Cyrillic letters take two bytes and one unit each.
  const std::string utf8 = "Zürich \xF0\x9F\x98\x80 Москва";
  for (uint32_t cp : {CP_ACP, CP_UTF8}) {
    wcstring w;
    ASSERT_TRUE(w.assign(utf8.data(), utf8.size(), cp));
    EXPECT_EQ(w.str(), u"Zürich \U0001F600 Москва");
    cstring c;
    ASSERT_TRUE(c.assign(w.c_str(), w.length(), cp));
    EXPECT_EQ(c.str(), utf8);
    EXPECT_EQ(c.code_page(), cp);
  }
  wcstring w;
  // The literal is split so that the hex escape ends at FF and does not swallow the c. The byte FF
  // cannot occur in UTF-8: it becomes U+FFFD, and the text after it is kept.
  EXPECT_TRUE(w.assign("ab\xFF" "c", kNulTerminated, CP_UTF8));
  EXPECT_EQ(w.str(), u"ab\uFFFDc");
  // A length shorter than the text takes only that many bytes.
  EXPECT_TRUE(w.assign("abcdef", 3, CP_UTF8));
  EXPECT_EQ(w.str(), u"abc");
  // Other code pages are refused, leaving nothing behind.
  EXPECT_FALSE(w.assign("abc", 3, 1252));
  // The string still held "abc" from the call before, so a refusal has to clear it.
  EXPECT_TRUE(w.empty());
  cstring c("preset");
  // A high surrogate with no partner has no UTF-8 form, so it turns into EF BF BD, the encoding of
  // U+FFFD.
  const wchar lone[] = {u'a', 0xD800, 0};
  EXPECT_TRUE(c.assign(lone, kNulTerminated, CP_UTF8));
  EXPECT_EQ(c.str(), "a\xEF\xBF\xBD");
  EXPECT_FALSE(c.assign(u"abc", 3, 1252));
  EXPECT_TRUE(c.empty());
}

TEST(EngineStrings, CompareiIgnoresCaseOnly) {
  struct Case { wchar a, b; bool equal; } cases[] = {
      {u'a', u'A', true}, {u'ä', u'Ä', true}, {u'ж', u'Ж', true}, {u'Σ', u'σ', true},
      {u'a', u'b', false}, {u'_', u'Z', false}, {u'1', u'1', true},
  };
  for (const auto& c : cases) EXPECT_EQ(comparei(c.a, c.b) == 0, c.equal) << int(c.a) << " " << int(c.b);
  // By plain code units a (0x61) would come after B (0x42); only with case ignored does it come
  // first.
  EXPECT_LT(comparei(u'a', u'B'), 0);
  // The order shows which way case is folded: z (0x7A) sorts after the underscore (0x5F), while an
  // upper-case Z (0x5A) would sort before it.
  EXPECT_GT(comparei(u'z', u'_'), 0);
}

TEST(ServerNames, NetBiosForm) {
  // The host is cut at its first dot and put in upper case, while leading backslashes and the
  // instance part stay as given. An IPv4 address is not cut at its dots, and a name with no host
  // left is an error.
  struct Case { const wchar* in; uint32_t status; const wchar* out; } cases[] = {
      {u"sql1.corp.example.com", 0, u"SQL1"},
      {u"\\\\web-01.corp", 0, u"\\\\WEB-01"},
      {u"Farm", 0, u"FARM"},
      {u"sql2.corp\\Shared", 0, u"SQL2\\Shared"},  // the instance stays
      {u"10.1.2.3", 0, u"10.1.2.3"},
      {u"", status::win::kInvalidName, u""},
      {u"\\\\", status::win::kInvalidName, u""},
      {u".corp", status::win::kInvalidName, u""},
  };
  for (const auto& c : cases) {
    // Starting from old text shows that a failed conversion empties the output and does not leave
    // the previous name there.
    wcstring out(u"stale");
    EXPECT_EQ(quessel::QDConvertServerNamePlus(c.in, out, quessel::kNameNetBIOS), c.status) << text::ToUtf8(c.in);
    EXPECT_EQ(out.str(), wstr(c.out)) << text::ToUtf8(c.in);
  }
  wcstring out;
  EXPECT_EQ(quessel::QDConvertServerNamePlus(nullptr, out, quessel::kNameNetBIOS), status::win::kInvalidParameter);
  EXPECT_EQ(quessel::QDConvertServerNamePlus(u"a.b", out, 2), status::win::kNotSupported);

  // The injected status makes even a good name fail until it is set back to 0; left in place it
  // would reach later tests.
  quessel::SetServerNameFailure(status::win::kBadNetPath);
  out = wcstring(u"stale");
  EXPECT_EQ(quessel::QDConvertServerNamePlus(u"sql1", out, quessel::kNameNetBIOS), status::win::kBadNetPath);
  EXPECT_TRUE(out.empty());
  quessel::SetServerNameFailure(0);
  EXPECT_EQ(quessel::QDConvertServerNamePlus(u"sql1", out, quessel::kNameNetBIOS), 0u);
}

TEST(ComputerName, OverrideBufferAndDefault) {
  wchar buf[32];
  // On input the size is the room in characters. On success it becomes the length without the
  // terminator, which is why the name can be built from buf and size.
  uint32_t size = 32;
  ASSERT_EQ(QDGetComputerName(buf, &size), 0u);
  wstr host(buf, size);
  EXPECT_FALSE(host.empty());
  EXPECT_EQ(host.find(u'.'), wstr::npos);
  EXPECT_EQ(host, text::ToUpper(host));

  // The override belongs to the process, not to this scope, and stays in force until the second
  // SetComputerName call below.
  orbisk::SetComputerName(u"WFE01");
  size = 32;
  ASSERT_EQ(QDGetComputerName(buf, &size), 0u);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(wstr(buf), u"WFE01");
  // Too small: nothing written, the room needed is reported.
  wchar small[5] = {u'#', u'#', u'#', u'#', u'#'};
  // WFE01 has five characters and needs a sixth for the terminator, so room for five is one short
  // and 6 is reported.
  size = 5;
  EXPECT_EQ(QDGetComputerName(small, &size), status::win::kBufferOverflow);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(small[0], u'#');
  EXPECT_EQ(QDGetComputerName(nullptr, &size), status::win::kInvalidParameter);
  {
    ScopedEnv env("MORVADINE_COMPUTER_NAME", "APP7");
    size = 32;
    ASSERT_EQ(QDGetComputerName(buf, &size), 0u);
    EXPECT_EQ(wstr(buf), u"WFE01");  // the in-process override comes first
    // This drops the override, so the name from the environment shows through, and no override is
    // left for later tests.
    orbisk::SetComputerName(u"");
    size = 32;
    ASSERT_EQ(QDGetComputerName(buf, &size), 0u);
    EXPECT_EQ(wstr(buf), u"APP7");
  }
}

TEST(Product, DefaultSettingAndOverride) {
  {
    ScopedEnv env("MORVADINE_PRODUCT", nullptr);
    EXPECT_EQ(CMS_GetProd(), 0);
  }
  // Decimal and 0x forms are both read. Trailing junk voids the whole setting: 7x gives 0, not 7.
  struct Case { const char* setting; int32_t product; } cases[] = {{"1", 1}, {"0x2", 2}, {"7x", 0}, {"", 0}};
  for (const auto& c : cases) {
    ScopedEnv env("MORVADINE_PRODUCT", c.setting);
    EXPECT_EQ(CMS_GetProd(), c.product) << c.setting;
  }
  quessel::SetProduct(1);
  EXPECT_EQ(CMS_GetProd(), 1);
  // Passing -1 ends the override and brings back 0, so that later tests do not see product 1.
  quessel::SetProduct(-1);
  EXPECT_EQ(CMS_GetProd(), 0);
}

// ---- dates --------------------------------------------------------------------

TEST(Dates, FileTimeAndRecordConvertBothWays) {
  // File times count 100-nanosecond ticks from 1601, so one millisecond is 10000 ticks and .999
  // adds 9990000. The last row is the largest signed 64-bit value rounded down to a whole
  // millisecond, since DateTime holds nothing finer.
  struct Case { DateTime dt; uint64_t file_time; } cases[] = {
      {DateTime(1601, 1, 1, 0, 0, 0), 0},
      {DateTime(1970, 1, 1, 0, 0, 0), 116444736000000000ull},
      {DateTime(2000, 2, 29, 23, 59, 59, 999), 125963423999990000ull},
      {DateTime(30828, 9, 14, 2, 48, 5, 477), 0x7FFFFFFFFFFFFFFFull / 10000 * 10000},
  };
  for (const auto& c : cases) {
    // Starts at 1 because the first case expects 0, which an untouched variable must not pass for.
    uint64_t ft = 1;
    ASSERT_TRUE(DateTimeConvert(c.dt, ft)) << c.dt.year;
    EXPECT_EQ(ft, c.file_time);
    DateTime back;
    ASSERT_TRUE(DateTimeConvert(c.file_time, back));
    EXPECT_EQ(back.year, c.dt.year);
    EXPECT_EQ(back.month, c.dt.month);
    EXPECT_EQ(back.day, c.dt.day);
    EXPECT_EQ(back.second, c.dt.second);
    EXPECT_EQ(back.millisecond, c.dt.millisecond);
  }
  _DATE_TIME rec{};
  DateTime(2013, 7, 4, 12, 34, 56).GetDateTime(&rec);
  // The record is eight 16-bit words, with a presence word of 1 at each end and no place for
  // milliseconds. Comparing raw memory pins the field order as well as the values.
  const uint16_t expect[8] = {1, 2013, 7, 4, 12, 34, 56, 1};
  EXPECT_EQ(std::memcmp(&rec, expect, sizeof rec), 0);
  DateTime dt;
  ASSERT_TRUE(DateTimeConvert(rec, dt));
  EXPECT_EQ(dt.hour, 12);
  EXPECT_EQ(dt.minute, 34);
}

TEST(Dates, RefusesWhatIsNoDate) {
  // Handed to each refused conversion into a DateTime; the last check shows that none of them
  // changed it.
  DateTime kept(2001, 1, 1, 0, 0, 0);
  _DATE_TIME none{};  // presence word 0
  // These fields make a real date, so the refusal can only come from the presence word.
  none.year = 2010, none.month = 1, none.day = 1;
  EXPECT_FALSE(DateTimeConvert(none, kept));
  // Among these are 29 February in a year without one, month 13, day 0, hour 24, and the day
  // before the file time range begins.
  const DateTime bad[] = {DateTime(2001, 2, 29, 0, 0, 0), DateTime(2000, 13, 1, 0, 0, 0), DateTime(2000, 1, 0, 0, 0, 0),
                          DateTime(2000, 1, 1, 24, 0, 0), DateTime(1600, 12, 31, 0, 0, 0), DateTime()};
  for (const auto& b : bad) {
    uint64_t ft = 42;
    EXPECT_FALSE(DateTimeConvert(b, ft));
    EXPECT_EQ(ft, 42u);
    _DATE_TIME rec;
    // With the bytes filled beforehand, the zeros checked below must have been written by
    // GetDateTime.
    std::memset(&rec, 0xAB, sizeof rec);
    b.GetDateTime(&rec);
    EXPECT_EQ(rec.date_valid, 0);
    EXPECT_EQ(rec.year, 0);
    // The same fields marked as present: the conversion from a record has to check the values
    // itself and not rely on the presence words.
    _DATE_TIME as_rec{1, b.year, b.month, b.day, b.hour, b.minute, b.second, 1};
    EXPECT_FALSE(DateTimeConvert(as_rec, kept));
  }
  // One above the largest file time accepted in the test before.
  EXPECT_FALSE(DateTimeConvert(0x8000000000000000ull, kept));
  EXPECT_EQ(kept.year, 2001);
}

// ---- event log ----------------------------------------------------------------

TEST(EventLogFile, OneEscapedLinePerEntry) {
  std::string dir = testsupport::MakeTempDir("eventlog");
  std::string path = dir + "/events.log";
  // Set before Open, so that the entries go to this test's own file.
  ScopedEnv env("MORVADINE_EVENT_LOG", path.c_str());
  EventLog log;
  // Logging before a successful Open is refused with a status.
  EXPECT_EQ(log.LogEvent(EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr), status::win::kInvalidHandle);
  EXPECT_EQ(log.Open(u""), status::win::kInvalidParameter);
  ASSERT_EQ(log.Open(u"Dravenholt"), 0u);
  const unsigned char data[] = {0x00, 0xAB, 0x10};
  // The texts carry a newline, a tab and a backslash, the characters that would break a format of
  // one line with tab-separated fields. The null entry comes out as an empty field.
  const wchar* texts[] = {u"Site http://web1/sites/a", u"line one\nline two\tTAB \\ end", nullptr};
  ASSERT_EQ(log.LogEvent(EVENTLOG_ERROR_TYPE, 0, 4101, data, sizeof data, 3, texts), 0u);
  ASSERT_EQ(log.LogEvent(EVENTLOG_INFORMATION_TYPE, 2, 7, nullptr, 0, 1, texts), 0u);
  // Four bytes of data are announced with a null pointer. The call is refused and writes nothing,
  // so the file below holds two lines.
  EXPECT_EQ(log.LogEvent(EVENTLOG_INFORMATION_TYPE, 0, 7, nullptr, 4, 0, nullptr), status::win::kInvalidParameter);
  log.Close();

  std::string all = ReadAll(path);
  std::vector<std::string> lines;
  std::istringstream in(all);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 2u) << all;
  // Each line starts with a UTC time stamp such as 2024-05-01T12:34:56.789Z.
  for (const auto& l : lines) {
    // The time stamp takes 24 characters, with T at index 10 and Z at 23. A tab follows at 24, so
    // the entry itself starts at 25.
    ASSERT_GT(l.size(), 25u);
    EXPECT_EQ(l[10], 'T');
    EXPECT_EQ(l.substr(23, 2), "Z\t");
  }
  EXPECT_EQ(lines[0].substr(25),
            "Dravenholt\tERROR\t0\t4101\t00ab10\tSite http://web1/sites/a\t"
            "line one\\nline two\\tTAB \\\\ end\t");
  // An entry without data has a dash in the data field.
  EXPECT_EQ(lines[1].substr(25), "Dravenholt\tINFORMATION\t2\t7\t-\tSite http://web1/sites/a");
  std::system(("rm -rf " + dir).c_str());
}

// ---- credentials --------------------------------------------------------------

class Credentials : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir("cred");
    // Only the path is chosen here and no key is written; the round-trip test finds the file there
    // after encrypting.
    key_ = dir_ + "/credential.key";
    env_ = std::make_unique<ScopedEnv>("MORVADINE_KEY_FILE", key_.c_str());
  }
  void TearDown() override {
    // The variable is restored first, so it does not name a file in a directory that is already
    // gone.
    env_.reset();
    std::system(("rm -rf " + dir_).c_str());
  }
  // The text is read back up to its terminator, and the # filling would show up if the call left
  // the buffer as it was. The status is optional, for callers that only want the text.
  std::string Encrypt(const std::string& plain, int32_t* st = nullptr) {
    std::vector<char> out(4096, '#');
    int32_t s = EncryptAndAsciify(4, out.data(), static_cast<uint32_t>(out.size()), plain.data(),
                                  static_cast<uint32_t>(plain.size()));
    if (st) *st = s;
    return out.data();
  }
  std::string Decrypt(const std::string& stored, int32_t* st) {
    std::vector<char> out(4096, '#');
    *st = DeasciifyAndDecrypt(4, out.data(), static_cast<uint32_t>(out.size()), stored.c_str());
    return out.data();
  }
  std::string dir_, key_;
  // Held by pointer because the scope starts in SetUp and has to end in TearDown, not with a
  // block.
  std::unique_ptr<ScopedEnv> env_;
};

TEST_F(Credentials, RoundTripsA1000ByteNonAsciiPassword) {
  std::string plain;
  const std::string pieces[] = {"pä", "ß€", "\xF0\x9F\x94\x91", "x"};
  // One round of the four pieces is 13 bytes. After 76 rounds there are 988, and 3, 5 and 4 more
  // bring the text to 1000.
  for (size_t i = 0; plain.size() < 1000; ++i) plain += pieces[i % 4];
  plain.resize(1000);  // may cut the last character: the pair carries bytes
  int32_t st = -1;
  std::string stored = Encrypt(plain, &st);
  ASSERT_EQ(st, status::kOk);
  EXPECT_EQ(stored.find("pä"), std::string::npos);
  // The stored text has to stay within the base64 alphabet.
  for (char c : stored) ASSERT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=');
  EXPECT_EQ(Decrypt(stored, &st), plain);
  EXPECT_EQ(st, status::kOk);
  // A fresh nonce each time; both texts still open.
  std::string again = Encrypt(plain);
  EXPECT_NE(again, stored);
  EXPECT_EQ(Decrypt(again, &st), plain);
  // The empty password too.
  EXPECT_EQ(Decrypt(Encrypt(""), &st), "");
  EXPECT_EQ(st, status::kOk);

  // Encrypting created the key file: 32 bytes, readable and writable by its owner only.
  struct stat sb {};
  ASSERT_EQ(::stat(key_.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  EXPECT_EQ(sb.st_size, 32);
}

TEST_F(Credentials, TamperedOrForeignTextFailsWithEmptyOutput) {
  std::string stored = Encrypt("s3cret-Pässword");
  ASSERT_FALSE(stored.empty());
  std::vector<std::string> bad;
  std::string flipped = stored;
  // One character is swapped for another that is also valid base64, and the length stays the same.
  // The text still decodes, so the change has to be caught when the bytes are opened.
  flipped[stored.size() / 2] = flipped[stored.size() / 2] == 'A' ? 'B' : 'A';
  bad.push_back(flipped);
  // Four characters are one whole base64 group, so the shortened text keeps a valid length.
  bad.push_back(stored.substr(0, stored.size() - 4));
  bad.push_back(stored + "AAAA");
  bad.push_back("not base64 at all!");
  bad.push_back("");
  bad.push_back("AQ==");  // a version byte and nothing else
  for (const auto& b : bad) {
    int32_t st = 0;
    EXPECT_EQ(Decrypt(b, &st), "") << b;
    EXPECT_EQ(st, status::kCredentialRejected) << b;
  }
  // Another key: the same text no longer opens.
  std::string other = dir_ + "/other.key";
  // This scope covers the fixture's setting and ends before TearDown, so the fixture's key path is
  // back by then.
  ScopedEnv env("MORVADINE_KEY_FILE", other.c_str());
  int32_t st = 0;
  EXPECT_EQ(Decrypt(stored, &st), "");
  EXPECT_EQ(st, status::kCredentialRejected);
}

TEST_F(Credentials, NeverWritesPastTheBuffer) {
  const std::string plain = "correct horse battery staple";
  std::string stored = Encrypt(plain);
  // The text length depends only on the length of the password, so a second encryption needs the
  // same room although its text differs.
  const size_t need = stored.size() + 1;
  // Encrypt into exactly the room needed, then one byte less.
  for (size_t room : {need, need - 1, size_t{1}}) {
    // Eight marker bytes behind the stated room reveal a write past the end.
    std::vector<char> buf(room + 8, '#');
    int32_t st = EncryptAndAsciify(4, buf.data(), static_cast<uint32_t>(room), plain.data(),
                                   static_cast<uint32_t>(plain.size()));
    EXPECT_EQ(st, room == need ? status::kOk : status::kCredentialBufferTooSmall) << room;
    if (room != need) {
      // A buffer that is too small gets an empty string, not a cut-off text. At one byte less than
      // needed, the characters would fit but not the terminator.
      EXPECT_EQ(buf[0], '\0');
    }
    for (size_t i = room; i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << room;
  }
  // The password has 28 characters, so 29 is enough, while 28 lacks room for the terminator.
  for (size_t room : {plain.size() + 1, plain.size(), size_t{1}}) {
    std::vector<char> buf(room + 8, '#');
    int32_t st = DeasciifyAndDecrypt(4, buf.data(), static_cast<uint32_t>(room), stored.c_str());
    EXPECT_EQ(st, room == plain.size() + 1 ? status::kOk : status::kCredentialBufferTooSmall) << room;
    EXPECT_EQ(std::string(buf.data()), room == plain.size() + 1 ? plain : "");
    for (size_t i = room; i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << room;
  }
  char none = '#';
  // With no room at all, not even the terminator may be written.
  EXPECT_EQ(DeasciifyAndDecrypt(4, &none, 0, stored.c_str()), status::kCredentialBufferTooSmall);
  EXPECT_EQ(none, '#');
}

TEST_F(Credentials, RefusesBadCallsAndUnusableKeys) {
  char out[512];
  // Selector 4 is the one the other tests use; 3 and 0 are refused with a status of their own.
  EXPECT_EQ(EncryptAndAsciify(3, out, sizeof out, "pw", 2), status::kCredentialBadSelector);
  EXPECT_EQ(DeasciifyAndDecrypt(0, out, sizeof out, "AAAA"), status::kCredentialBadSelector);
  EXPECT_EQ(DeasciifyAndDecrypt(4, out, sizeof out, nullptr), status::kCredentialBadArgument);
  EXPECT_EQ(EncryptAndAsciify(4, nullptr, 10, "pw", 2), status::kCredentialBadArgument);
  {
    // Without the variable there is no key to fall back on, and the output is still cleared.
    ScopedEnv env("MORVADINE_KEY_FILE", nullptr);
    EXPECT_EQ(EncryptAndAsciify(4, out, sizeof out, "pw", 2), status::kCredentialNoKey);
    EXPECT_STREQ(out, "");
  }
  // The first key is one byte short of 32. The second has the right length, but its mode lets
  // group and others read it.
  struct KeyCase { const char* name; std::string bytes; mode_t mode; } keys[] = {
      {"short.key", std::string(31, 'k'), 0600},
      {"open.key", std::string(32, 'k'), 0644},
  };
  for (const auto& k : keys) {
    std::string path = dir_ + "/" + k.name;
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before it is used as a key.
    std::ofstream(path, std::ios::binary) << k.bytes;
    ::chmod(path.c_str(), k.mode);
    ScopedEnv env("MORVADINE_KEY_FILE", path.c_str());
    EXPECT_EQ(EncryptAndAsciify(4, out, sizeof out, "pw", 2), status::kCredentialNoKey) << k.name;
  }
  // The directory does not exist, so no key file can be read or created there.
  std::string missing_dir = dir_ + "/no/such/dir/key";
  ScopedEnv env("MORVADINE_KEY_FILE", missing_dir.c_str());
  EXPECT_EQ(EncryptAndAsciify(4, out, sizeof out, "pw", 2), status::kCredentialNoKey);
}

// ---- engine log ---------------------------------------------------------------

TEST(EngineLog, CapturedLineIsTheFormattedText) {
  std::vector<nistrel::LogLine> lines;
  // The hook holds a reference to a local vector, so it has to be removed before the test returns.
  nistrel::SetLogHook([&](const nistrel::LogLine& l) { lines.push_back(l); });
  // In this format %S takes UTF-16 text and %s narrow text. The newline at the end of the format
  // is not part of the captured text.
  QD_Zprintf_2("engine/fsys/spsv2/unmanaged/v2attach.cpp", 0,
               "Status 0x%08X calling quessel::QDConvertServerNamePlus for server %S in SPS2_ReFindDrives(\n",
               0x80070035u, u"wfe1.corp");
  QD_Zprintf_2("src/x.cpp", 3, "%s=%d", "narrow", -4);
  nistrel::SetLogHook(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].source, "engine/fsys/spsv2/unmanaged/v2attach.cpp");
  EXPECT_EQ(lines[0].message_class, 0);
  EXPECT_EQ(lines[0].text,
            "Status 0x80070035 calling quessel::QDConvertServerNamePlus for server wfe1.corp in SPS2_ReFindDrives(");
  EXPECT_EQ(lines[1].message_class, 3);
  EXPECT_EQ(lines[1].text, "narrow=-4");
}

TEST(EngineLog, WritesOneLinePerCall) {
  // With a log file configured the line would not reach stderr, and the capture below would stay
  // empty.
  if (std::getenv("MORVADINE_ENGINE_LOG")) GTEST_SKIP() << "the engine log goes to a file here";
  testing::internal::CaptureStderr();
  // The inner newline is written as an escape so that one call stays one line; the line ending at
  // the end is dropped and replaced by a single newline.
  QD_Zprintf_2("src/a.cpp", 1, "first\nsecond\r\n");
  std::string got = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, "[src/a.cpp] (1) first\\nsecond\n");
}

// ---- clock --------------------------------------------------------------------

TEST(Clock, DeadlinesAndTimedWaits) {
  // The infinite value has to map to the largest duration; scaled like a number, it would become
  // an ordinary timeout.
  EXPECT_EQ(platform::Scaled(platform::kInfinite), std::chrono::milliseconds::max());
  platform::Deadline never(platform::kInfinite);
  EXPECT_TRUE(never.Infinite());
  EXPECT_FALSE(never.Expired());
  timespec ts{};
  // A deadline that never comes has no absolute time, so the call reports false.
  EXPECT_FALSE(never.Realtime(&ts));
  platform::Deadline now(0);
  EXPECT_TRUE(now.Expired());
  // The time left stops at zero and does not go negative once the deadline has passed.
  EXPECT_EQ(now.Remaining().count(), 0);
  ASSERT_TRUE(now.Realtime(&ts));
  // System calls with an absolute timeout reject a nanosecond part outside 0 to 999999999.
  EXPECT_GE(ts.tv_nsec, 0);
  EXPECT_LT(ts.tv_nsec, 1'000'000'000);
  // Two minutes leave enough margin that a slow machine does not reach the deadline during the
  // test.
  platform::Deadline later(120'000);
  EXPECT_FALSE(later.Expired());
  EXPECT_LE(later.Remaining(), platform::Scaled(120'000));

  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  // With no time to wait, the answer is simply what the condition says.
  EXPECT_FALSE(platform::WaitFor(cv, lock, 0, [] { return false; }));
  // No other thread will notify, so this returns only because the condition is checked before
  // waiting.
  EXPECT_TRUE(platform::WaitFor(cv, lock, platform::kInfinite, [] { return true; }));
}

}  // namespace
