// The catalog memento reader on arbitrary entries: the input is turned into a
// memento entry by entry (ids of the catalog and a few beside them, numbers,
// texts, binary values, stream data), then loaded into a fresh client for one
// table and its collections part read, and the loaded catalog walked.
//
// Input: byte 0 chooses the table (low two bits: none, "Docs", "Lists", "")
// and the SharePoint 2003 mark (bit 2). Then entries: an id byte (0x30000 +
// byte % 48), a kind byte (low two bits: 0 number, 1 text, 2 binary, 3 stream
// data; the rest a length), and the payload: for a number one byte, or four
// when the length is odd; otherwise `length` bytes (texts one character per
// byte).
// fuzz-max-len: 16384
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/engine/memento.h"
#include "common/status.h"
#include "sqlclient/catalog_memento.h"
#include "sqlclient/odbcclient.h"

namespace {

const wchar* TableOf(uint8_t b) {
  switch (b & 3) {
    case 1: return u"Docs";
    case 2: return u"Lists";
    case 3: return u"";
    default: return nullptr;
  }
}

void Build(memento& m, const uint8_t* p, size_t n) {
  size_t at = 0;
  while (at + 2 <= n) {
    const int id = int(sqlclient::kCatalogBase + p[at] % 48);
    const uint8_t kind = p[at + 1] & 3;
    size_t length = p[at + 1] >> 2;
    at += 2;
    if (kind == 0) {
      uint64_t v = 0;
      if (length & 1) {
        if (at + 4 > n) return;
        v = uint64_t(int64_t(int32_t(uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 |
                                     uint32_t(p[at + 3]) << 24)));
        at += 4;
      } else {
        if (at + 1 > n) return;
        v = p[at++];
      }
      m.AddEntry(id, v);
      continue;
    }
    if (length > n - at) length = n - at;
    if (kind == 1) {
      wstr t(p + at, p + at + length);
      m.AddEntry(id, t.c_str(), int(t.size()));
    } else if (kind == 2) {
      m.AddEntry(id, p + at, int(length));
    } else {
      uint64_t offset = 0;
      uint32_t written = 0;
      m.PutStrmData(p + at, &offset, uint32_t(length), &written);
    }
    at += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  memento m(nullptr);
  Build(m, data + 1, size - 1);

  sqlclient::ODBCClient client;
  client.isSps2003 = (data[0] & 4) ? 1 : 0;
  client.isSps2010 = 0;
  uint8_t idGap = 0;
  client.LoadCatalogFromMemento(&m, TableOf(data[0]), &idGap);

  // Walk what was loaded.
  size_t n = 0;
  for (const sqlclient::ColumnLayout* c = client.columns; c; c = c->next) n += c->columnName[0];
  for (const sqlclient::IndexLayout* x = client.indexes; x; x = x->next) n += x->rootPage;
  for (const sqlclient::KeyColumn* k = client.keyColumns; k; k = k->next) n += k->length;
  wstr key, url;
  for (bool more = client.GetNextSite(key, url, 1); more; more = client.GetNextSite(key, url, 0)) {
    n += key.size();
    wstr found;
    client.FindSiteForUrl((url + u"/x").c_str(), found);
    client.FindSiteById(key.c_str());
  }
  client.AnySiteIsHostHeader();
  client.ReorderKeyColumnsFirst(1);
  client.ClearColumnValues();

  const wchar* names[] = {u"", u"a", u"A"};
  for (const wchar* name : names) {
    uint64_t position = 0;
    wstr xml;
    sqlclient::ReadSiteCollectionXml(&m, &position, name, xml);
    sqlclient::ReadUserProfileXml(&m, &position, name, xml);
    sqlclient::ReadUserProfileXml(&m, nullptr, name, xml);
    n += xml.size();
  }
  static volatile size_t sink;
  sink = n;
  return 0;
}
