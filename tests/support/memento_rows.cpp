/*
 * Builds mementos from test rows and prints their entries as text. BuildMemento turns the rows
 * into positioned entries and then picks one of two paths: plain AddEntry calls when the positions
 * run 0, 1, 2 and so on, or the encoded binary and text forms when they do not. DumpMemento goes
 * the other way and decodes the entry values, so its byte layouts must stay in step with those
 * EntryOf writes.
 */
#include "support/memento_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/status.h"
#include "engine/pellcore/engine_side.h"

namespace testsupport {

namespace {

MementoRow Of(uint32_t id, MementoRow::Form form) {
  MementoRow r;
  r.id = id;
  r.form = form;
  return r;
}

}  // namespace

MementoRow MementoRow::Number(uint32_t id, uint64_t v) {
  MementoRow r = Of(id, Form::Number);
  r.number = v;
  return r;
}
MementoRow MementoRow::Text(uint32_t id, wstr v) {
  MementoRow r = Of(id, Form::Text);
  r.text = std::move(v);
  return r;
}
MementoRow MementoRow::Binary(uint32_t id, std::vector<uint8_t> v) {
  MementoRow r = Of(id, Form::Binary);
  r.bytes = std::move(v);
  return r;
}
MementoRow MementoRow::Date(uint32_t id, _DATE_TIME v) {
  MementoRow r = Of(id, Form::Date);
  r.date = v;
  return r;
}

namespace {

pellcore::MementoEntry EntryOf(const MementoRow& row, uint64_t position) {
  pellcore::MementoEntry e;
  e.position = position;
  e.id = row.id;
  switch (row.form) {
    case MementoRow::Form::Number:
      e.kind = pellcore::kMementoNumber;
      // Lowest byte first: 0x0102 becomes 02 01 followed by six zero bytes.
      for (int i = 0; i < 8; ++i) e.value.push_back(uint8_t(row.number >> (8 * i)));
      break;
    case MementoRow::Form::Text:
      e.kind = pellcore::kMementoText;
      for (wchar c : row.text) {
        e.value.push_back(uint8_t(c));
        e.value.push_back(uint8_t(c >> 8));
      }
      break;
    case MementoRow::Form::Binary:
      e.kind = pellcore::kMementoBinary;
      e.value = row.bytes;
      break;
    case MementoRow::Form::Date:
      e.kind = pellcore::kMementoDate;
      e.value.resize(sizeof row.date);
      // The date is stored as the raw bytes of the struct, and DumpMemento copies them back the
      // same way.
      std::memcpy(e.value.data(), &row.date, sizeof row.date);
      break;
  }
  return e;
}

int32_t Add(memento& m, const MementoRow& row) {
  switch (row.form) {
    case MementoRow::Form::Number: return m.AddEntry(int(row.id), row.number);
    case MementoRow::Form::Text: return m.AddEntry(int(row.id), row.text.c_str(), int(row.text.size()));
    case MementoRow::Form::Binary: return m.AddEntry(int(row.id), row.bytes.data(), int(row.bytes.size()));
    case MementoRow::Form::Date: return m.AddEntry(int(row.id), row.date);
  }
  return status::kBadParameter;
}

int32_t Receive(memento& m, int32_t (memento::*write)(int, const unsigned char*, uint64_t*),
                const std::vector<uint8_t>& form) {
  // An empty form is not written at all. Any other goes over in one call, with its length in a
  // local variable because the memento takes a pointer to it.
  if (form.empty()) return status::kOk;
  uint64_t length = form.size();
  return (m.*write)(1, form.data(), &length);
}

}  // namespace

int32_t BuildMemento(memento& m, const std::vector<MementoRow>& rows) {
  std::vector<pellcore::MementoEntry> entries;
  bool inOrder = true;
  uint64_t next = 0;
  for (const MementoRow& row : rows) {
    const uint64_t pos = row.position.value_or(next);
    // Checked before the entry is pushed, so entries.size() is the row's index. Three rows with no
    // position, At(5) and no position stand at 0, 5 and 6; the second fails 5 == 1, and one such
    // miss sends all the rows down the encoded path.
    inOrder &= pos == entries.size();
    entries.push_back(EntryOf(row, pos));
    next = pos + 1;
  }
  if (inOrder) {
    for (const MementoRow& row : rows) {
      // A failure returns at once and leaves the rows added so far in the memento.
      const int32_t st = Add(m, row);
      if (st != status::kOk) return st;
    }
    return status::kOk;
  }
  std::vector<uint8_t> text, binary;
  // Each step runs only if the one before succeeded, so the status returned is that of the first
  // failure.
  int32_t st = pellcore::EncodeMementoForms(entries, &text, &binary);
  if (st == status::kOk) st = Receive(m, &memento::WriteBinAsStrm, binary);
  if (st == status::kOk) st = Receive(m, &memento::WriteAsStrm, text);
  return st;
}

std::string DumpMemento(memento& m) {
  std::vector<pellcore::MementoEntry> entries;
  const int32_t st = pellcore::MementoEntries(m, &entries);
  if (st != status::kOk) {
    char line[48];
    std::snprintf(line, sizeof line, "unreadable 0x%08X\n", uint32_t(st));
    return line;
  }
  constexpr size_t kTextShown = 48;
  constexpr size_t kBytesShown = 16;
  std::string out;
  char buf[96];
  for (const pellcore::MementoEntry& e : entries) {
    const wchar* key = m.KeyOf(int(e.id));
    std::snprintf(buf, sizeof buf, "%llu 0x%05X ", static_cast<unsigned long long>(e.position), e.id);
    out += buf;
    // The key is appended as a string, since buf has a fixed size and the key's length is not
    // known here.
    out += key ? text::ToUtf8(key) : std::string("?");
    switch (e.kind) {
      case pellcore::kMementoNumber: {
        uint64_t v = 0;
        for (size_t i = 0; i < 8 && i < e.value.size(); ++i) v |= uint64_t(e.value[i]) << (8 * i);
        std::snprintf(buf, sizeof buf, " number %llu", static_cast<unsigned long long>(v));
        out += buf;
        break;
      }
      case pellcore::kMementoText: {
        wstr t;
        // Reads at most one UTF-16 unit past the limit: 49 units mean that the text is longer and
        // gets cut, while a text of exactly 48 is shown whole.
        for (size_t i = 0; i + 1 < e.value.size() && t.size() <= kTextShown; i += 2)
          t.push_back(wchar(e.value[i] | (e.value[i + 1] << 8)));
        const bool cut = t.size() > kTextShown;
        if (cut) t.resize(kTextShown);
        out += " text \"" + text::ToUtf8(t) + (cut ? "...\"" : "\"");
        break;
      }
      case pellcore::kMementoBinary: {
        std::snprintf(buf, sizeof buf, " binary %zu bytes", e.value.size());
        out += buf;
        for (size_t i = 0; i < e.value.size() && i < kBytesShown; ++i) {
          std::snprintf(buf, sizeof buf, " %02x", e.value[i]);
          out += buf;
        }
        if (e.value.size() > kBytesShown) out += " ...";
        break;
      }
      case pellcore::kMementoDate: {
        _DATE_TIME d{};
        // A value shorter than the struct leaves the rest of the date zero, and a longer one is
        // copied only up to the struct's size.
        std::memcpy(&d, e.value.data(), std::min(sizeof d, e.value.size()));
        std::snprintf(buf, sizeof buf, " date %04u-%02u-%02u %02u:%02u:%02u", d.year, d.month, d.day, d.hour,
                      d.minute, d.second);
        out += buf;
        break;
      }
      default: out += " ?"; break;
    }
    out += '\n';
  }
  return out;
}

}  // namespace testsupport
