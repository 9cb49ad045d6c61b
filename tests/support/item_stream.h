#pragma once
// Building and reading an object's item stream: "SPDO" streams of named
// parts (u32 name length, the UTF-16LE name with its NUL and any extra
// bytes, then the data) and "STAN" content streams.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/host/engine.h"
#include "support/memento_rows.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

Bytes BytesOf(std::string_view text);
// `n` bytes of a pattern that tells positions apart.
Bytes PatternBytes(size_t n, uint8_t seed = 0);

// The text form of a memento of these rows, as a "Memento_Buf" part
// carries it.
Bytes MementoTextForm(const std::vector<MementoRow>& rows);

class ItemStreamBuilder {
 public:
  // A named part; `extra` follows the name's NUL inside the name field
  // (e.g. an attachment's leaf name).
  ItemStreamBuilder& Part(std::u16string_view name, const Bytes& data, std::u16string_view extra = {});
  // A part from its raw pieces: the length written, the name field and the
  // data; `announced` replaces the header's size (default 4 + field + data).
  ItemStreamBuilder& RawPart(uint32_t nameLength, const Bytes& field, const Bytes& data,
                             std::optional<uint64_t> announced = std::nullopt);
  // A "STAN" content stream.
  ItemStreamBuilder& Content(const Bytes& data);

  const std::vector<host::Stream>& streams() const { return streams_; }

 private:
  std::vector<host::Stream> streams_;
};

// The name field of a part: the name, its NUL, then `extra` (all UTF-16LE).
Bytes PartNameField(std::u16string_view name, std::u16string_view extra = {});

// One part as read back.
struct ItemStreamPart {
  bool content = false;  // a "STAN" stream (name and extra empty)
  std::u16string name;
  std::u16string extra;
  Bytes data;
};
// Reads streams back into parts; nullopt when a stream is malformed (an
// unknown identifier, a name field past the stream, a size that differs
// from the data).
std::optional<std::vector<ItemStreamPart>> ReadItemStream(const std::vector<host::Stream>& streams);

}  // namespace testsupport
