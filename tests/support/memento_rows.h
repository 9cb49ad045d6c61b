#pragma once
// Mementos for tests, row by row, and their entries as text.
//
//   BuildMemento(m, {MementoRow::Number(0x300B9, 5),
//                    MementoRow::Text(0x30088, u"{...}").At(uint64_t(1) << 32)});
//   DumpMemento(m)  // "4294967296 0x30088 DocsId= text \"{...}\"\n..."
//
// Rows without a position follow the row before (the first at 0). When every
// row stands where AddEntry would put it, the memento is built with AddEntry;
// otherwise it receives its text and binary forms as an item stream carries
// them, so positions above 32 bits are kept.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/engine/datetime.h"
#include "common/engine/memento.h"
#include "common/wtext.h"

namespace testsupport {

struct MementoRow {
  enum class Form { Number, Text, Binary, Date };
  uint32_t id = 0;
  Form form = Form::Number;
  uint64_t number = 0;
  wstr text;
  std::vector<uint8_t> bytes;
  _DATE_TIME date{};
  std::optional<uint64_t> position;

  static MementoRow Number(uint32_t id, uint64_t v);
  static MementoRow Text(uint32_t id, wstr v);
  static MementoRow Binary(uint32_t id, std::vector<uint8_t> v);
  static MementoRow Date(uint32_t id, _DATE_TIME v);
  MementoRow At(uint64_t pos) const {
    MementoRow r = *this;
    r.position = pos;
    return r;
  }
};

// Adds the rows to an empty memento; 0 or the memento's status.
int32_t BuildMemento(memento& m, const std::vector<MementoRow>& rows);

// One line per entry in position order: position, id in hex, the key the
// memento has registered for the id ("?" when none), the form and the value:
// a number in decimal, a text quoted (cut after 48 characters, "..."
// marking the cut), binary as its byte count and first 16 bytes in hex, a
// date as "yyyy-mm-dd hh:mm:ss".
//   "0 0x300B9 tp_ID= number 5"
std::string DumpMemento(memento& m);

}  // namespace testsupport
