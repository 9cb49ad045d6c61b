#pragma once
// What the object writers (spsobject_write*.cpp) share: one helper per value
// form of a memento entry, the reading rules of a row's columns, and a table
// reader's position kept around a large value.
//
// Reading rules, by the letter the writers name them with:
//   T  the column as text (GUIDs in braces); a missing column leaves the field
//   I  0, then the first 32 bits of a value that is not NULL
//   S  a missing column leaves the field; else 0, then the first 16 bits
//      (nothing of a NULL bit column)
//   Q  0, then at most 8 bytes of a value that is not NULL
//   B  the field's n bytes zero-filled, then the bytes GetData gives
// Numbers travel sign-extended to 64 bits: -1 is all ones.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/engine/datetime.h"
#include "common/engine/memento.h"
#include "common/status.h"
#include "common/wtext.h"
#include "image/fileops.h"
#include "records/sps_tokens.h"
#include "records/sqldata.h"

namespace records::objwrite {

// The entries of one object, one helper per value form.
class Entries {
 public:
  explicit Entries(memento& m) : m_(m) {}
  // A terminated wide text.
  int32_t Text(int id, const wstr& s) { return m_.AddEntry(id, s.c_str(), -1); }
  // A 16- or 32-bit field, sign-extended.
  int32_t Number(int id, int64_t v) { return m_.AddEntry(id, uint64_t(v)); }
  int32_t Number64(int id, uint64_t v) { return m_.AddEntry(id, v); }
  // Bytes with their count; a block too large for an entry is not added.
  int32_t Bytes(int id, const void* data, size_t n) {
    if (n > size_t(INT32_MAX)) return status::kBufferTooSmall;
    return m_.AddEntry(id, static_cast<const unsigned char*>(data), int(n));
  }
  // A wide text as bytes with its terminator (2 x characters + 2).
  int32_t TerminatedBytes(int id, const wstr& s) { return Bytes(id, s.c_str(), (s.size() + 1) * sizeof(wchar)); }
  int32_t Date(int id, const _DATE_TIME& d) { return m_.AddEntry(id, d); }
  memento& Memento() { return m_; }

 private:
  memento& m_;
};

// The entries of a writer, the token list registered on the memento first
// (its answer is not needed: entries need no registration).
inline Entries Begin(memento& m) {
  RegisterSpsObjectTokens(m);
  return Entries(m);
}

// The columns of one row cursor (may be null: every column is missing).
class Columns {
 public:
  explicit Columns(SqlData* row) : row_(row) {}
  bool Has(wview name) const { return row_ && row_->FindColumn(name); }
  void T(wview name, wstr* field) const {
    if (Has(name)) row_->GetColumnAsString(name, field);
  }
  void I(wview name, int32_t* field) const {
    *field = 0;
    if (row_) row_->GetColumnAsInt(name, field);
  }
  void S(wview name, int16_t* field) const {
    if (row_) row_->GetColumnAsShort(name, field);
  }
  void Q(wview name, uint64_t* field) const {
    int64_t v = 0;
    if (row_) row_->GetColumnAsInt64(name, &v);
    *field = uint64_t(v);
  }
  // The n-byte field zero-filled, then the value's bytes; the count placed.
  uint64_t B(wview name, uint8_t* field, size_t n) const {
    std::memset(field, 0, n);
    return row_ ? row_->GetData(name, field, n) : 0;
  }
  // 0 for a missing column, -1 for a NULL one, else the first 32 bits.
  int32_t IntOrMinusOne(wview name) const {
    if (!Has(name)) return 0;
    if (image::RowValue(*row_->CurrentColumn()).isNull) return -1;
    int32_t v = 0;
    row_->GetColumnAsInt(name, &v);
    return v;
  }
  SqlData* Row() const { return row_; }

 private:
  SqlData* row_;
};

// Where a table reader stands: the file and page its row decoder holds and
// the decoder's slot. Reading a large value through the reader moves it;
// Restore puts it back, so a walk over the table goes on with its next row.
class ReaderPosition {
 public:
  explicit ReaderPosition(image::FileOps* reader) : reader_(reader) {
    image::DbPage* rows = reader ? reader->RowDecoder() : nullptr;
    if (!rows || !rows->HasPage()) return;
    file_ = rows->Header().FileId();
    page_ = rows->Header().PageId();
    slot_ = rows->CurrentSlot();
  }
  bool Held() const { return page_ != 0; }
  void Restore() const {
    if (reader_ && Held()) reader_->SeekRow(file_, page_, slot_);
  }

 private:
  image::FileOps* reader_;
  uint16_t file_ = 0;
  uint32_t page_ = 0;
  int32_t slot_ = 0;
};

}  // namespace records::objwrite
