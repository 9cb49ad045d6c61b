#pragma once
// GUIDs made from numbers for the tables of staged-image tests, as cells
// and as texts. Their second group holds letters, so that the case of a
// text tells its spellings apart.
#include <cstdint>

#include "common/guid.h"
#include "common/wtext.h"
#include "support/catalog_image.h"

namespace testsupport::guids {

inline Guid G(uint32_t n) {
  Guid g{};
  g.data1 = n;
  g.data2 = 0x4ABC;
  g.data4[0] = 0x80;
  g.data4[7] = uint8_t(n);
  return g;
}
// The GUID as a table cell (its stored bytes).
inline CatalogImage::Value Gv(const Guid& g) {
  auto b = guid::ToBytes(g);
  return Bytes(b.begin(), b.end());
}
// Braced, upper case.
inline wstr T(const Guid& g) { return guid::ToText(g); }
inline wstr Lower(wstr s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return s;
}

}  // namespace testsupport::guids
