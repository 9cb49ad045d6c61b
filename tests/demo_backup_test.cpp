// fshost backup and restore of the demo farm's content database, run as the
// user runs them: the streams each prints, and the database's bytes written
// back.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/paths.h"

namespace {

// The arguments reach the shell unquoted, so a path in them must hold no blanks. 2>&1 folds the
// error stream into the returned text, where the tests look for messages. *rc receives the raw
// status of pclose, not the exit code: 0 means success, but exit 1 has to be read with
// WEXITSTATUS. When popen fails, *rc keeps the value it had.
std::string Fshost(const std::string& args, int* rc) {
  const std::string command = std::string("MORVADINE_ENGINE_LOG=/dev/null ") + MORVADINE_BIN_DIR + "/fshost " + args +
                              " --demo " + MORVADINE_SOURCE_DIR + "/demo 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), p)) > 0;) out.append(buffer, n);
  *rc = ::pclose(p);
  return out;
}

// A file that cannot be opened reads as an empty string, so two missing files would compare equal;
// the caller checks that one is not empty.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(FshostBackup, TheDemoContentDatabaseGoesToAFileAndBack) {
  const std::string dir = testsupport::MakeTempDir("demobackup");
  const std::string file = dir + "/portal.bak";
  int rc = -1;
  std::string out = Fshost("backup " + file, &rc);
  ASSERT_EQ(rc, 0) << out;
  const std::string original = ReadAll(std::string(MORVADINE_SOURCE_DIR) + "/demo/sql/Portal_SITE.mdf");
  ASSERT_FALSE(original.empty());
  // The path's 26 characters plus one, at two bytes each: (26 + 1) * 2 = 54 bytes expected for
  // SMET and for EMET.
  const std::string meta = std::to_string((std::string("C:\\SQLData\\Portal_SITE.mdf").size() + 1) * 2);
  // The catalog stream first, then the instance's streams unchanged.
  const std::string data = "  stream DATA " + std::to_string(original.size()) + " bytes\n";
  for (const std::string& line : {std::string("  stream SPDT "), "  stream SMET " + meta + " bytes\n", data,
                                  "  stream EMET " + meta + " bytes\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
  EXPECT_LT(out.find("stream SPDT"), out.find("stream SMET")) << out;
  EXPECT_EQ(out.find("no rule"), std::string::npos) << out;  // every statement was answered
  const std::string backup = ReadAll(file);
  EXPECT_NE(backup.find(original), std::string::npos);

  const std::string into = dir + "/restored";
  out = Fshost("restore --into " + into + " " + file, &rc);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find(data), std::string::npos) << out;
  EXPECT_NE(out.find("1 object(s) restored"), std::string::npos) << out;
  EXPECT_EQ(ReadAll(into + "/Portal_SITE.mdf"), original);

  // A damaged backup file is refused with a message; nothing is written.
  const std::string damaged = dir + "/damaged.bak";
  // The temporary stream closes at the end of the statement, so the half file is complete on disk
  // before fshost opens it.
  std::ofstream(damaged, std::ios::binary) << backup.substr(0, backup.size() / 2);
  out = Fshost("restore --into " + dir + "/none " + damaged, &rc);
  EXPECT_NE(rc, 0);
  EXPECT_NE(out.find("the backup file '" + damaged + "' is truncated"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(dir + "/none"));
  std::filesystem::remove_all(dir);
}

// The backup file's layout, to damage it field by field.
struct BackupFile {
  std::string name;
  // In the file a stream is a 4-byte id, an 8-byte size and then its bytes. The size is kept apart
  // from the bytes so that a case can change either.
  struct Stream {
    uint32_t id;
    uint64_t size;
    std::string bytes;
  };
  std::vector<Stream> streams;
  // Reads n bytes as a little-endian number, last byte first: 04 01 gives 1 << 8 | 4 = 260. The
  // cast to uint8_t keeps a byte above 0x7F from being sign-extended over the higher bits. at + n
  // must not pass the end of b.
  static uint64_t Le(const std::string& b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
    return v;
  }
  static void Put(std::string* out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
  }
  explicit BackupFile(const std::string& b) {
    size_t at = 0;
    const size_t n = Le(b, at, 4);
    name = b.substr(4, n);
    at = 4 + n;
    const uint64_t count = Le(b, at, 4);
    at += 4;
    for (uint64_t i = 0; i < count; ++i) {
      Stream s{static_cast<uint32_t>(Le(b, at, 4)), Le(b, at + 4, 8), {}};
      s.bytes = b.substr(at + 12, s.size);
      at += 12 + s.size;
      streams.push_back(s);
    }
  }
  // The name length and the stream count are taken from the members, the stream sizes from their
  // size fields, so a damaged name still gets a matching length.
  std::string Bytes() const {
    std::string out;
    Put(&out, name.size(), 4);
    out += name;
    Put(&out, streams.size(), 4);
    for (const Stream& s : streams) {
      Put(&out, s.id, 4);
      Put(&out, s.size, 8);
      out += s.bytes;
    }
    return out;
  }
};

// The array type admits just four characters and the closing NUL. The first letter lands in the
// low byte, as Le reads it from the file: "DATA" is 0x41544144.
constexpr uint32_t Id(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// Damaged backups are refused with exit 1 before anything is allocated for
// them or written, and a name that would lead out of the instance's folder
// never reaches it.
TEST(FshostBackup, DamagedBackupsAreRefusedAndWriteNothing) {
  const std::string dir = testsupport::MakeTempDir("demodamaged");
  const std::string file = dir + "/portal.bak";
  int rc = -1;
  std::string out = Fshost("backup " + file, &rc);
  ASSERT_EQ(rc, 0) << out;
  const BackupFile clean(ReadAll(file));
  ASSERT_EQ(clean.streams.size(), 4u);
  auto data = [](BackupFile& b) -> BackupFile::Stream& {
    for (auto& s : b.streams)
      if (s.id == Id("DATA")) return s;
    return b.streams.front();
  };
  struct Case {
    const char* what;
    // Takes the file by value, so a case damages its own copy and the next one starts from the
    // intact backup.
    std::function<std::string(BackupFile)> damage;
    const char* message;
  };
  const Case cases[] = {
      {"announced size larger than the file",
       [&](BackupFile b) {
         std::string bytes = b.Bytes();
         // The data stream's size word says 1 GiB; the file stays as small.
         size_t at = 4 + b.name.size() + 4;
         // A stream passed over takes 12 bytes of header plus its content; at ends on the id of
         // DATA, with the size word 4 bytes further on.
         for (const auto& s : b.streams) {
           if (s.id == Id("DATA")) break;
           at += 12 + s.size;
         }
         std::string big;
         BackupFile::Put(&big, uint64_t{1} << 30, 8);
         bytes.replace(at + 4, 8, big);
         return bytes;
       },
       "is truncated"},
      {"no data stream",
       [&](BackupFile b) {
         data(b).id = Id("XDAT");
         return b.Bytes();
       },
       "no data stream"},
      {"an empty data stream",
       [&](BackupFile b) {
         // Size and bytes are cleared together, so the file still parses to its end and only the
         // emptiness is left to refuse.
         data(b).size = 0;
         data(b).bytes.clear();
         return b.Bytes();
       },
       "an empty data stream"},
      {"a name with a NUL",
       [](BackupFile b) {
         b.name[3] = '\0';
         return b.Bytes();
       },
       "is not a backup file"},
      {"a name that is not UTF-8",
       [](BackupFile b) {
         // 0xC3 opens a two-byte sequence and needs a byte from 0x80 to 0xBF after it; a plain
         // letter there makes the name invalid.
         b.name[2] = static_cast<char>(0xC3);
         return b.Bytes();
       },
       "not a readable backup file"},
      {"a name with ..",
       [](BackupFile b) {
         b.name = "../" + b.name;
         return b.Bytes();
       },
       "writing the object failed"},
      {"no object at all", [](BackupFile) { return std::string(); }, "is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string damaged = dir + "/damaged.bak";
    std::ofstream(damaged, std::ios::binary | std::ios::trunc) << c.damage(clean);
    const std::string into = dir + "/into";
    out = Fshost("restore --into " + into + " " + damaged, &rc);
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(out.find("restored"), std::string::npos) << out;
    // Nothing written: no database file in the folder or beside it.
    EXPECT_FALSE(std::filesystem::exists(into + "/Portal_SITE.mdf"));
    // Seen from the into folder, the name with ../ in front would land here.
    EXPECT_FALSE(std::filesystem::exists(dir + "/Portal_SITE.mdf"));
    std::error_code ec;
    std::filesystem::remove_all(into, ec);
  }
#if !defined(__SANITIZE_ADDRESS__)
  // No run took more than 64 MB, the announced gigabyte included.
  struct rusage usage {};
  // RUSAGE_CHILDREN gives the largest resident size among the children waited for so far in this
  // process, so it is read after the last Fshost call. Linux counts in kB: 64 * 1024 = 65536 kB is
  // 64 MB.
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "kB";
#endif
  std::filesystem::remove_all(dir);
}

}  // namespace
