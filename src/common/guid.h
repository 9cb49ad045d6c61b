#pragma once
// GUIDs: the 16-byte record, random version-4 generation and the braced
// upper-case text form "{8-4-4-4-12}" that every GUID text of the system uses.
#include <array>
#include <cstdint>
#include <optional>

#include "common/wtext.h"

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  bool operator==(const Guid&) const = default;
  bool IsNull() const { return *this == Guid{}; }
};
static_assert(sizeof(Guid) == 16);

namespace guid {

// A new random (version 4, variant 1) GUID.
Guid New();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", 38 characters.
wstr ToText(const Guid& g);
// The same without braces, 36 characters.
wstr ToBareText(const Guid& g);
// Parses a GUID text with or without braces, any case. nullopt when malformed.
std::optional<Guid> Parse(wview s);
// The 16 bytes in the on-disk order (data1..3 little-endian, then data4).
std::array<uint8_t, 16> ToBytes(const Guid& g);
Guid FromBytes(const uint8_t* b);

}  // namespace guid
