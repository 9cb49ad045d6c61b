// The demo's browse-and-restore steps as scripts/demo.sh runs them, through
// fshost: the farm's content database backed up, the backup staged as a
// staging job hands it, the image listed, a document read and restored into
// the scripted farm, and the same restore against a target that holds that
// version. What each step prints is checked against what the builder's
// description of the demo database says (names, sizes, content bytes).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/wtext.h"
#include "support/content_image.h"
#include "support/demo_content.h"
#include "support/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport::content;
using testsupport::Bytes;

const std::string kDemo = std::string(MORVADINE_SOURCE_DIR) + "/demo";

struct Outcome {
  int code = -1;
  std::string out;
};

std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// fshost with `args`, its standard output and exit code.
Outcome Fshost(const std::vector<std::string>& args) {
  std::string command = Quoted(std::string(MORVADINE_BIN_DIR) + "/fshost");
  for (const std::string& a : args) command += " " + Quoted(a);
  command += " 2>&1";
  Outcome r;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

bool HasLine(const std::string& text, const std::string& line) {
  const auto lines = Lines(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string Utf8(const std::u16string& s) { return text::ToUtf8(s); }

std::u16string FromUtf16Le(const Bytes& b) {
  std::u16string s;
  for (size_t i = 0; i + 1 < b.size(); i += 2) s.push_back(char16_t(b[i] | b[i + 1] << 8));
  return s;
}

// The listing the description implies: the web's folder, one directory per
// list (its root folder's path, and each folder above it), one file per document (with ":major.minor"
// of its version in a list that keeps versions) with its size, one file per
// list item of a list that is no library, named by its title, of size 0
// (its own row "<id>_.000" is not listed).
// Each line up to the catalog entry.
std::set<std::string> ExpectedListing(const Description& d) {
  const std::string root = Utf8(d.databaseName) + "/%";
  std::set<std::string> lines = {"d\t" + Utf8(d.databaseName), "d\t" + root};
  auto folderOf = [&](const List& l) -> std::u16string {
    for (const Document& doc : d.documents) {
      if (doc.folder && doc.id == l.rootFolder) return doc.dirName.empty() ? doc.leafName : doc.dirName + u"/" + doc.leafName;
    }
    return {};
  };
  for (const List& l : d.lists) {
    // The list's folder, and the folders above it ("Lists" above "Lists/News").
    const std::string folder = Utf8(folderOf(l));
    for (size_t at = folder.find('/'); at != std::string::npos; at = folder.find('/', at + 1))
      lines.insert("d\t" + root + "/" + folder.substr(0, at));
    lines.insert("d\t" + root + "/" + folder);
    const bool keeps = (l.flags & 0x80) != 0;
    for (const Document& doc : d.documents) {
      // A list that is no library lists its items, not their own rows.
      if (doc.listId != l.id || doc.id == l.rootFolder || l.baseType != 1) continue;
      const std::string path = root + "/" + Utf8(doc.dirName) + "/" + Utf8(doc.leafName);
      if (doc.folder) {
        lines.insert("d\t" + path);
        continue;
      }
      std::string suffix;
      if (keeps) suffix = ":" + std::to_string(doc.uiVersion >> 9) + "." + std::to_string(doc.uiVersion & 0x1FF);
      lines.insert("f\t" + path + suffix + "\t" + std::to_string(doc.content.size()));
    }
    if (l.baseType == 1) continue;
    for (const Item& it : d.items) {
      if (it.listId != l.id) continue;
      const auto title = it.columns.find(u"nvarchar1");
      if (title == it.columns.end() || !title->second) continue;
      lines.insert("f\t" + root + "/" + Utf8(folderOf(l)) + "/" + Utf8(FromUtf16Le(*title->second)) + "\t0");
    }
  }
  return lines;
}

// The listing's lines without the directory kinds and catalog entries.
std::set<std::string> Listed(const std::string& out) {
  std::set<std::string> lines;
  for (const std::string& l : Lines(out)) {
    std::vector<std::string> f;
    std::istringstream s(l);
    for (std::string x; std::getline(s, x, '\t');) f.push_back(x);
    if (f.size() >= 2 && f[0] == "d") lines.insert("d\t" + f[1]);
    else if (f.size() >= 3 && f[0] == "f") lines.insert("f\t" + f[1] + "\t" + f[2]);
    else lines.insert("? " + l);
  }
  return lines;
}

class DemoEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = testsupport::MakeTempDir("demo-end-to-end");
    backup_ = Fshost({"backup", "--demo", kDemo, dir_ + "/portal.bak"});
    stage_ = Fshost({"stage", "--backup", dir_ + "/portal.bak", dir_ + "/img"});
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  const Description d_ = DemoDescription();
  const Document& doc_ = DemoRestoreDocument(d_);
  const std::string path_ = Utf8(d_.databaseName) + "/%/" + Utf8(doc_.dirName) + "/" + Utf8(doc_.leafName);
  static std::string dir_;
  static Outcome backup_, stage_;
};
std::string DemoEndToEnd::dir_;
Outcome DemoEndToEnd::backup_;
Outcome DemoEndToEnd::stage_;

TEST_F(DemoEndToEnd, TheBackupsStreamsAreStagedAndTheImageListsTheDatabasesSiteListsAndDocuments) {
  ContentImage img(d_);
  const std::string pages = std::to_string(img.Build().size());
  ASSERT_EQ(backup_.code, 0) << backup_.out;
  EXPECT_TRUE(HasLine(backup_.out, "  stream DATA " + pages + " bytes")) << backup_.out;
  ASSERT_EQ(stage_.code, 0) << stage_.out;
  const std::string name = Utf8(d_.databaseName);
  EXPECT_TRUE(HasLine(stage_.out, "staging " + name + " into " + dir_ + "/img")) << stage_.out;
  EXPECT_TRUE(HasLine(stage_.out, "  stream GMPD " + pages + " bytes")) << "the database's pages as the page stream\n"
                                                                         << stage_.out;
  const Outcome browse = Fshost({"browse", dir_ + "/img"});
  ASSERT_EQ(browse.code, 0) << browse.out;
  EXPECT_EQ(Listed(browse.out), ExpectedListing(d_)) << browse.out;
}

// Every document of the description, read as the listing names it, is its
// current content.
TEST_F(DemoEndToEnd, EveryDocumentReadFromTheStagedBackupIsTheBuildersContent) {
  int read = 0;
  for (const List& l : d_.lists) {
    if (l.baseType != 1) continue;  // its items' own rows have no content
    for (const Document& doc : d_.documents) {
      if (doc.folder || doc.listId != l.id) continue;
      std::string path = Utf8(d_.databaseName) + "/%/" + Utf8(doc.dirName) + "/" + Utf8(doc.leafName);
      if (l.flags & 0x80) path += ":" + std::to_string(doc.uiVersion >> 9) + "." + std::to_string(doc.uiVersion & 0x1FF);
      SCOPED_TRACE(path);
      const std::string file = dir_ + "/content-" + std::to_string(++read) + ".bin";
      const Outcome r = Fshost({"read", dir_ + "/img", path, "--content", file});
      ASSERT_EQ(r.code, 0) << r.out;
      EXPECT_TRUE(HasLine(r.out, "1\tContent\t" + std::to_string(doc.content.size()))) << r.out;
      std::ifstream in(file, std::ios::binary);
      const Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(got, doc.content);
    }
  }
  EXPECT_EQ(read, 3);
}

TEST_F(DemoEndToEnd, TheRestoreAddsTheDocumentAndItsListItem) {
  const Outcome r = Fshost({"restore-item", "--demo", kDemo, dir_ + "/img", path_});
  EXPECT_TRUE(HasLine(r.out, "read " + path_ + " from " + dir_ + "/img")) << r.out;
  EXPECT_NE(r.out.find("EXEC proc_AddListItem"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("proc_AddDocument"), std::string::npos) << r.out;
}

// The content of the restored document reaches the target's content
// statement whole, and that statement runs.
TEST_F(DemoEndToEnd, TheRestoreStreamsTheContentWhole) {
  const Outcome r = Fshost({"restore-item", "--demo", kDemo, dir_ + "/img", path_});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(HasLine(r.out, "restored: the content (" + std::to_string(doc_.content.size()) + " bytes) streamed whole"))
      << r.out;
}

// Every document and list item that the description puts into the listing
// goes into the scripted farm: a document with its content whole, an item
// as a list item; no statement is left to be cancelled.
TEST_F(DemoEndToEnd, EveryListedDocumentAndItemIsRestored) {
  int documents = 0, items = 0;
  for (const std::string& line : ExpectedListing(d_)) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string x; std::getline(in, x, '\t');) f.push_back(x);
    if (f.size() < 3 || f[0] != "f") continue;
    SCOPED_TRACE(f[1]);
    const Outcome r = Fshost({"restore-item", "--demo", kDemo, dir_ + "/img", f[1]});
    EXPECT_EQ(r.code, 0) << r.out;
    if (f[2] != "0") {
      ++documents;
      EXPECT_TRUE(HasLine(r.out, "restored: the content (" + f[2] + " bytes) streamed whole")) << r.out;
    } else {
      ++items;
      EXPECT_TRUE(HasLine(r.out, "restored: a list item, without content of its own")) << r.out;
      EXPECT_NE(r.out.find("EXEC proc_AddListItem"), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find("cancelled before the statement ran"), std::string::npos) << r.out;
  }
  EXPECT_EQ(documents, 3);
  EXPECT_EQ(items, 2);
}

TEST_F(DemoEndToEnd, ATargetHoldingThatVersionSkipsTheRestore) {
  const Outcome r = Fshost({"restore-item", "--demo", kDemo, "--answers", kDemo + "/restore_held.sql", dir_ + "/img", path_});
  EXPECT_EQ(r.code, 3) << r.out;
  EXPECT_TRUE(HasLine(r.out, "skipped: the target holds that version (0xE000034F)")) << r.out;
  EXPECT_EQ(r.out.find("proc_AddDocument"), std::string::npos) << r.out;
}

// What cannot be staged is refused before anything is written, and a
// target folder that was not there is not left behind.
TEST_F(DemoEndToEnd, StagingABackupRefusesWhatItCannotStage) {
  const std::string notBackup = dir_ + "/not-a-backup.bin", full = dir_ + "/full";
  std::ofstream(notBackup, std::ios::binary) << "not a backup file";
  fs::create_directories(full);
  std::ofstream(full + "/other.txt") << "x";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string message, target;
  } cases[] = {
      {"no such file", {"stage", "--backup", dir_ + "/none.bak", dir_ + "/t1"}, "cannot read the backup file", dir_ + "/t1"},
      {"not a backup file", {"stage", "--backup", notBackup, dir_ + "/t2"}, "is not a backup file of fshost backup", dir_ + "/t2"},
      {"a folder with other files", {"stage", "--backup", dir_ + "/portal.bak", full}, "is not empty", ""},
      {"no target", {"stage", "--backup", dir_ + "/portal.bak"}, "usage: fshost stage --backup FILE DIR", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = Fshost(c.args);
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    if (!c.target.empty()) {
      EXPECT_FALSE(fs::exists(c.target));
    }
  }
  EXPECT_EQ(fs::directory_iterator(full)->path().filename(), "other.txt") << "the folder is left as it was";
}

TEST_F(DemoEndToEnd, TheTargetsAnswersInDemoAreCurrent) {
  for (const bool held : {false, true}) {
    std::ifstream in(kDemo + (held ? "/restore_held.sql" : "/restore.sql"), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str(), answers = DemoRestoreAnswers(d_, held);
    EXPECT_TRUE(text.size() >= answers.size() && text.compare(text.size() - answers.size(), answers.size(), answers) == 0)
        << (held ? "restore_held.sql" : "restore.sql") << " differs: run build/bin/make_demo_content demo";
  }
}

}  // namespace
