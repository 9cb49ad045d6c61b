// The engine's own view of a memento's entries (engine_side.h): what the host's
// tests list and build mementos with, through the record's stored form.
#include <new>

#include "common/status.h"
#include "engine/pellcore/engine_side.h"
#include "memento_format.h"

namespace pellcore {

namespace fmt = mementofmt;

// Converts between a memento's stored record and a plain list of entries, using Parse and
// Serialize from the format code. Listing takes the whole-record buffer from the memento, decodes
// it and copies every value out, so the result does not depend on that buffer, which is freed once
// parsing has ended, well or badly. Encoding goes the other way and splits one ordered list into a
// text record and a binary record.
int32_t MementoEntries(memento& m, std::vector<MementoEntry>* out) {
  if (!out) return status::kBadParameter;
  out->clear();
  unsigned char* whole = nullptr;
  uint64_t size = 0;
  int32_t st = m.GetAsBuffer(&whole, &size);
  if (st != status::kOk) return st;
  fmt::Record rec;
  try {
    st = fmt::Parse(whole, size_t(size), fmt::Form::Whole, &rec);
    if (st == status::kOk) {
      out->reserve(rec.entries.size());
      for (const fmt::Entry& e : rec.entries)
        out->push_back({e.position, e.id, uint8_t(e.kind), {rec.Value(e), rec.Value(e) + e.bytes}});
    }
  } catch (const std::bad_alloc&) {
    st = status::kOutOfMemory;
  }
  memento::FreeMemory(whole);
  return st;
}

int32_t EncodeMementoForms(const std::vector<MementoEntry>& entries, std::vector<uint8_t>* textForm,
                           std::vector<uint8_t>* binaryForm) {
  if (!textForm || !binaryForm) return status::kBadParameter;
  textForm->clear();
  binaryForm->clear();
  try {
    fmt::Record text, binary;
    bool anyBinary = false;
    for (size_t i = 0; i < entries.size(); ++i) {
      const MementoEntry& e = entries[i];
      // The range check must come before the cast to Kind below, which checks nothing itself.
      if (e.kind < kMementoNumber || e.kind > kMementoDate) return status::kBadParameter;
      // Equal positions are refused too, since Parse demands a strict increase.
      if (i > 0 && e.position <= entries[i - 1].position) return status::kBadParameter;
      const fmt::Kind kind = fmt::Kind(e.kind);
      fmt::Record& r = fmt::InBinaryForm(kind) ? binary : text;
      anyBinary |= fmt::InBinaryForm(kind);
      // The offset is the arena's size before the value is appended, so this order matters.
      fmt::Entry entry{e.position, e.id, kind, 0, uint32_t(e.value.size()), r.values.size()};
      r.values.insert(r.values.end(), e.value.begin(), e.value.end());
      r.entries.push_back(entry);
    }
    fmt::Serialize(text, fmt::Form::Text, textForm);
    // Without a binary entry binaryForm stays empty, not even a header, while textForm gets its
    // header even for an empty list.
    if (anyBinary) fmt::Serialize(binary, fmt::Form::Binary, binaryForm);
  } catch (const std::bad_alloc&) {
    return status::kOutOfMemory;
  }
  return status::kOk;
}

}  // namespace pellcore
