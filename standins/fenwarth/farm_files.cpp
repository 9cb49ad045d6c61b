/*
 * Turns a folder of fixture files and a list of switches into the plain structs that the helper
 * answers from. LoadFarm reads each file whole, cuts it into lines and fields and converts those
 * with the strict parsers above it; ParseScenario uses the same splitter and parsers on its list.
 * Both reset their result first and stop at the first bad entry with a message, leaving what was
 * read up to then in the result.
 */
#include "farm_files.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fenwarth {

namespace {

// A file that cannot be opened answers true with *present false and *out untouched. LoadFarm
// reuses one string for its files, so it must test `present` before using the text, or it would
// parse the previous file again.
bool ReadFile(const std::string& path, std::string* out, bool* present) {
  std::ifstream in(path, std::ios::binary);
  *present = static_cast<bool>(in);
  if (!in) return true;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return !in.bad();
}

// Drops blank lines and a trailing CR, so "a\r\n\r\nb" gives "a" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Keeps empty parts: n separators give n + 1 parts, and "a" followed by a TAB gives "a" and "". A
// line with an empty last field thus keeps its field count and fails on the value instead.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// Base 0 takes 16, 0x10 and 020 alike. Empty text, trailing characters and values above 32 bits
// fail without touching *out.
bool ParseU32(const std::string& s, uint32_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (*end != 0 || v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Request codes are decimal only and may be negative, as -1 is. "0x5" fails because base 10 stops
// at the x; a number too long for strtoll saturates and fails the range test.
bool ParseCode(const std::string& s, int32_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (*end != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes digit pairs without separators: "1fA0" gives 0x1F and 0xA0. Empty text is valid and gives
// no bytes. The even length checked first keeps s[k + 1] in range.
bool ParseHex(const std::string& s, std::vector<uint8_t>* out) {
  out->clear();
  if (s.size() % 2) return false;
  for (size_t k = 0; k < s.size(); k += 2) {
    int hi = HexDigit(s[k]), lo = HexDigit(s[k + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

}  // namespace

bool LoadFarm(const std::string& folder, Farm* farm, std::string* error) {
  *farm = Farm();
  // No folder set means an empty farm, not an error.
  if (folder.empty()) return true;
  const std::string dir = folder.back() == '/' ? folder : folder + "/";
  std::string content;
  bool present = false;

  if (!ReadFile(dir + "topology.txt", &content, &present)) return *error = "topology.txt unreadable", false;
  // Converted as one text, not through Lines, so line ends in the file stay part of the topology.
  if (present) farm->topology = text::FromUtf8(content);

  if (!ReadFile(dir + "database.txt", &content, &present)) return *error = "database.txt unreadable", false;
  if (present) {
    for (const std::string& line : Lines(content)) {
      // Only the first '=' separates, so a value may contain more of them. A repeated key
      // overwrites the earlier value.
      size_t eq = line.find('=');
      if (eq == std::string::npos) return *error = "database.txt: no '=' in " + line, false;
      std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      bool ok = true;
      if (key == "number1") ok = ParseU32(value, &farm->number1);
      else if (key == "number2") ok = ParseU32(value, &farm->number2);
      else if (key == "text1") farm->text1 = text::FromUtf8(value);
      else if (key == "text2") farm->text2 = text::FromUtf8(value);
      else if (key == "bytes") ok = ParseHex(value, &farm->bytes);
      else ok = false;
      if (!ok) return *error = "database.txt: bad line " + line, false;
    }
  }

  if (!ReadFile(dir + "items.txt", &content, &present)) return *error = "items.txt unreadable", false;
  if (present) {
    // Lines drops blank lines, which matters because an empty string ends the item list in the
    // helper's reply.
    for (const std::string& line : Lines(content)) farm->items.push_back(text::FromUtf8(line));
  }

  if (!ReadFile(dir + "itemdata.txt", &content, &present)) return *error = "itemdata.txt unreadable", false;
  if (present) {
    for (const std::string& line : Lines(content)) {
      std::vector<std::string> f = Split(line, '\t');
      // The data file must lie below the folder: no absolute path and no ".." anywhere in the
      // name.
      if (f.size() != 2 || f[1].empty() || f[1][0] == '/' || f[1].find("..") != std::string::npos)
        return *error = "itemdata.txt: bad line " + line, false;
      std::string data;
      bool data_present = false;
      // Unlike the fixture files themselves, a file named here must exist.
      if (!ReadFile(dir + f[1], &data, &data_present) || !data_present)
        return *error = "itemdata.txt: no file " + f[1], false;
      // A site listed twice keeps the data of its last line.
      farm->item_data[text::FromUtf8(f[0])] = std::vector<uint8_t>(data.begin(), data.end());
    }
  }

  if (!ReadFile(dir + "counts.txt", &content, &present)) return *error = "counts.txt unreadable", false;
  if (present) {
    for (const std::string& line : Lines(content)) {
      std::vector<std::string> f = Split(line, '\t');
      uint32_t c1 = 0, c2 = 0;
      if (f.size() != 3 || !ParseU32(f[1], &c1) || !ParseU32(f[2], &c2))
        return *error = "counts.txt: bad line " + line, false;
      farm->counts[text::FromUtf8(f[0])] = {c1, c2};
    }
  }
  return true;
}

// Switches without a number ignore what follows the '=', so "quiet=0" still turns quiet on. Empty
// items are skipped and an unknown key fails.
bool ParseScenario(const std::string& list, Scenario* sc, std::string* error) {
  *sc = Scenario();
  if (list.empty()) return true;
  for (const std::string& item : Split(list, ',')) {
    if (item.empty()) continue;
    size_t eq = item.find('=');
    std::string key = item.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    bool ok = true;
    if (key == "noready") {
      sc->no_ready = true;
    } else if (key == "ignorequit") {
      sc->ignore_quit = true;
    } else if (key == "unterminated") {
      sc->unterminated = true;
    } else if (key == "measure") {
      sc->measure = true;
    } else if (key == "quiet") {
      sc->quiet = true;
    } else if (key == "pingpong") {
      sc->ping_pong = true;
    } else if (key == "parts") {
      // Zero is refused because parts = 0 means that the helper chooses the number itself.
      ok = ParseU32(value, &sc->parts) && sc->parts > 0;
    } else if (key == "crash") {
      ok = ParseCode(value, &sc->crash_code);
      // A separate flag, since crash_code is 0 both by default and for "crash=0".
      sc->has_crash = true;
    } else if (key == "badlength") {
      ok = ParseCode(value, &sc->bad_length_code);
    } else if (key == "late") {
      std::vector<std::string> f = Split(value, ':');
      uint32_t ms = 0;
      int32_t code = 0;
      // "1:500" delays the reply to request 1 by 500; the code must be decimal, the delay may be
      // hexadecimal.
      ok = f.size() == 2 && ParseCode(f[0], &code) && ParseU32(f[1], &ms);
      sc->late_ms[code] = ms;
    } else if (key == "status") {
      std::vector<std::string> f = Split(value, ':');
      uint32_t status = 0;
      int32_t code = 0;
      ok = f.size() == 2 && ParseCode(f[0], &code) && ParseU32(f[1], &status);
      sc->status[code] = status;
    } else {
      ok = false;
    }
    if (!ok) return *error = "bad scenario switch " + item, false;
  }
  return true;
}

}  // namespace fenwarth
