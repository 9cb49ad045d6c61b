// The SharePoint object record: what each constructor takes and leaves
// empty, one owner for every buffer, and the reset between two list items.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "records/event_receiver.h"
#include "records/spsobject.h"
#include "support/browse_lookups.h"

namespace {

using records::RecordBuffer;
using records::SpsObject;

// Stand-ins for the frame objects: the record only keeps their addresses.
int frameObjects[6];
// The six addresses differ, so a constructor that stores one pointer in another's member fails a
// comparison in CheckConstructor. Each one really points at an int, so nothing in these tests may
// read through them.
FSYS_HAND_STRUCT* const kOwner = reinterpret_cast<FSYS_HAND_STRUCT*>(&frameObjects[0]);
memento* const kMemento = reinterpret_cast<memento*>(&frameObjects[1]);
records::SqlData* const kRow = reinterpret_cast<records::SqlData*>(&frameObjects[2]);
records::SqlData* const kExtra = reinterpret_cast<records::SqlData*>(&frameObjects[3]);
image::FileOps* const kImage = reinterpret_cast<image::FileOps*>(&frameObjects[4]);
image::FileOps* const kList = reinterpret_cast<image::FileOps*>(&frameObjects[5]);

// Stops at the first nonzero byte, and a length of 0 counts as zero. For doubles this is stricter
// than comparing with 0.0, because -0.0 has its sign bit set and fails.
bool AllZero(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

// Both halves are needed: after ResetBlobFields some buffers have a null block but keep their old
// size, and those do not count as empty here.
bool Empty(const RecordBuffer& b) { return b.data() == nullptr && b.size() == 0; }

// The record's fields hold nothing: numbers 0, texts empty, arrays zero,
// buffers null with size 0, the alternate-row flag clear.
void ExpectEmpty(const SpsObject& o) {
  EXPECT_TRUE(o.ItemType.empty());
  const SpsObject::ListFields& l = o.list;
  EXPECT_TRUE(l.tp_WebId.empty() && l.tp_ID.empty() && l.description.empty() && l.DataSource.empty());
  // Or-ed integers give 0 only when each of them is 0, so one check covers the whole line. A
  // failure prints the combined bits and does not say which field was set.
  EXPECT_EQ(l.tp_DeleteCount | l.tp_Version | l.tp_BaseType | l.tp_ServerTemplate | l.tp_Direction, 0);
  EXPECT_EQ(l.tp_Author | l.tp_ItemCount | l.tp_ACLSize | l.quicklaunchoption | l.EntityId, 0);
  EXPECT_EQ(l.tp_Flags, 0u);
  EXPECT_TRUE(AllZero(l.tp_ACL, sizeof l.tp_ACL));
  EXPECT_TRUE(Empty(l.tp_Fields) && Empty(l.contenttypes) && Empty(l.BuildDependencySet));
  const SpsObject::ItemFields& it = o.item;
  EXPECT_EQ(it.tp_ID | it.tp_Version | it.tp_Size | it.tp_Author | it.tp_Editor | it.tp_InstanceID, 0);
  EXPECT_EQ(it.tp_HasAttachment | it.tp_ModerationStatus | it.tp_RowOrdinal | it.tp_IsCurrent, 0);
  EXPECT_EQ(it.tp_ItemOrder, 0.0);
  EXPECT_TRUE(it.tp_GUID.empty() && it.tp_LeafName.empty());
  const SpsObject::UserColumns& c = o.columns;
  // The floats and their floatRead flags are checked apart, since a value of 0.0 alone would not
  // show whether the flag had been left set.
  EXPECT_TRUE(AllZero(c.ints, sizeof c.ints) && AllZero(c.floats, sizeof c.floats) &&
              AllZero(c.floatRead, sizeof c.floatRead) && AllZero(c.datetimes, sizeof c.datetimes) &&
              AllZero(c.bits, sizeof c.bits));
  for (const wstr& s : c.nvarchars) EXPECT_TRUE(s.empty());
  for (const wstr& s : c.ntexts) EXPECT_TRUE(s.empty());
  for (const RecordBuffer& b : c.sqlVariants) EXPECT_TRUE(Empty(b));
  EXPECT_TRUE(c.uniqueidentifier1.empty() && c.tp_ColumnSet.empty());
  const SpsObject::DocumentFields& d = o.doc;
  // The dates are compared as raw bytes, so no part of the structure may keep the 0xAB that
  // CheckConstructor puts in the storage.
  EXPECT_TRUE(AllZero(&d.TimeCreated, sizeof d.TimeCreated) && AllZero(&d.TimeLastModified, sizeof d.TimeLastModified));
  EXPECT_EQ(d.DocLibRowId | d.DocsSize | d.MetaInfoSize | d.DocsFlags | d.UIVersion | d.Version |
                d.DocIsCurrentVersion | d.WebLanguage | d.InternalVersion | d.BSN | d.MetaInfoVersion |
                d.ETagVersion | d.EffectiveVersion | d.BumpVersion | d.ContentVersion | d.SetUpPathVersion,
            0);
  EXPECT_EQ(d.Level | d.Dirty | d.VirusVendorId | d.VirusStatus | d.UserProfile | d.Type | d.HasStream, 0);
  EXPECT_TRUE(Empty(d.FileFormatMetaInfo) && Empty(d.MetaInfoStream));
  EXPECT_TRUE(d.DocsId.empty() && d.ImgDate.empty());
  EXPECT_EQ(o.site.NextUserOrGroupId | o.site.OwnerID | o.site.SecondaryContactID, 0);
  EXPECT_EQ(o.web.WebTemplate | o.web.Flags | o.web.Author, 0);
  EXPECT_EQ(o.web.AnonymousPermMask, 0u);
  EXPECT_TRUE(AllZero(o.web.WebsACL, sizeof o.web.WebsACL));
  EXPECT_TRUE(Empty(o.webPart.tp_View) && Empty(o.webPart.tp_AllUsersProperties) &&
              Empty(o.webPart.tp_PerUserProperties));
  EXPECT_EQ(o.webPart.tp_IsIncluded, 0);
  EXPECT_TRUE(AllZero(o.user.tp_SystemID, sizeof o.user.tp_SystemID));
  EXPECT_EQ(o.role.RolesPermMask | o.role.RolesPermMaskDeny, 0u);
  EXPECT_TRUE(AllZero(o.permissionScope.PermsACL, sizeof o.permissionScope.PermsACL));
  EXPECT_EQ(o.junction.tp_Level | o.junction.tp_IsCurrentVersion, 0);
  EXPECT_EQ(o.navNode.Eid | o.navNode.RankChild | o.feature.tp_Features_SolutionLevel, 0);
  EXPECT_TRUE(Empty(o.nameValue.tp_NameValuePair_Value) && Empty(o.eventReceiver.EventReceiver_SourceId) &&
              Empty(o.eventReceiver.EventReceiver_ContextCollectionId));
  EXPECT_EQ(o.MultipleAttachments | o.RowOrdinalFlag | o.RelationshipFlag | o.MultipleStreams, 0);
  EXPECT_EQ(o.MultipleStreamID | o.MultipleStreamBSN | o.DocsToStreamsID, 0u);
  EXPECT_EQ(o.MultipleStreamTYPE | o.MultipleStreamSize | o.StreamSchema | o.DocsToStreamBSN |
                o.SiteCollMetadataXmlSize,
            0);
  EXPECT_EQ(o.useAlternateRow, 0);
  EXPECT_TRUE(o.webPartXml.empty() && o.SiteCollMetadataXml.empty() && o.sps_SourceVersion.empty());
}

// Only the pointers that differ between the constructors are listed. The owner and the memento are
// the same in each call and are compared with the constants directly.
struct Frame {
  records::SqlData *row, *second, *alternate;
  image::FileOps *image, *list;
};

// A record made on memory full of 0xAB, so that a field no constructor sets
// shows.
template <typename Make>
void CheckConstructor(const char* what, Make make, Frame want) {
  // All constructors pass through the same checks, so the trace text is what tells in a failure
  // message which of them was running.
  SCOPED_TRACE(what);
  // Placement new needs storage aligned for the record. Being static, it stays off the stack, and
  // each lambda type instantiates the template with a buffer of its own.
  alignas(SpsObject) static unsigned char storage[sizeof(SpsObject)];
  std::memset(storage, 0xAB, sizeof storage);
  SpsObject* o = make(storage);
  EXPECT_EQ(o->owner, kOwner);
  EXPECT_EQ(o->objectMemento, kMemento);
  EXPECT_EQ(o->currentRow, want.row);
  EXPECT_EQ(o->secondRow, want.second);
  EXPECT_EQ(o->alternateRow, want.alternate);
  EXPECT_EQ(o->imageReader, want.image);
  EXPECT_EQ(o->listReader, want.list);
  ExpectEmpty(*o);
  // An object made by placement new has no delete to match, so its destructor is called by hand.
  // The checks above are EXPECT and not ASSERT, so a failed one still reaches this line.
  o->~SpsObject();
}

TEST(SpsObject, EachConstructorTakesItsFrameAndStartsEmpty) {
  CheckConstructor("restore form", [](void* p) { return new (p) SpsObject(kOwner, kMemento); },
                   {nullptr, nullptr, nullptr, nullptr, nullptr});
  CheckConstructor("one row", [](void* p) { return new (p) SpsObject(kOwner, kMemento, kRow); },
                   {kRow, nullptr, nullptr, nullptr, nullptr});
  // The extra row is both the second and the alternate row.
  CheckConstructor("two rows", [](void* p) { return new (p) SpsObject(kOwner, kMemento, kRow, kExtra); },
                   {kRow, kExtra, kExtra, nullptr, nullptr});
  // With five arguments the last one is the list reader. In the seven-argument form below, the
  // fifth is the alternate row and the list reader moves to the end.
  CheckConstructor("two rows and list",
                   [](void* p) { return new (p) SpsObject(kOwner, kMemento, kRow, kExtra, kList); },
                   {kRow, kExtra, kExtra, nullptr, kList});
  // Passing kRow as the alternate row, where the second row is kExtra, shows that this form takes
  // the argument itself and does not copy the second row as the shorter forms do.
  CheckConstructor("full",
                   [](void* p) { return new (p) SpsObject(kOwner, kMemento, kRow, kExtra, kRow, kImage, kList); },
                   {kRow, kExtra, kRow, kImage, kList});
}

// Gives the buffer a malloc block of n bytes, each holding v. After Adopt the block belongs to the
// buffer, so callers of Fill free nothing themselves.
void Fill(RecordBuffer& b, size_t n, uint8_t v) {
  void* block = std::malloc(n);
  // A failed ASSERT returns from this helper only; the test that called it runs on with the buffer
  // unfilled.
  ASSERT_NE(block, nullptr);
  std::memset(block, v, n);
  b.Adopt(block, int32_t(n));
}

// Run under ASan/LSan: a buffer left behind or freed twice fails the test.
TEST(SpsObject, BuffersFilledResetAndFilledAgainAreFreedOnce) {
  // The first round leaves every filled buffer to the destructor. The second takes one block out
  // beforehand, so the destructor must also cope with a released buffer.
  for (int round = 0; round < 2; ++round) {
    auto o = std::make_unique<SpsObject>(kOwner, kMemento, kRow);
    Fill(o->webPart.tp_View, 40, 1);
    Fill(o->list.tp_Fields, 300, 2);
    // The length is passed because the bytes contain zeros: taken as a C string, this literal
    // would end after three bytes instead of six.
    ASSERT_TRUE(o->columns.sqlVariants[0].Assign("\x38\x01\x07\x00\x00\x00", 6));
    Fill(o->webPart.tp_AllUsersProperties, 9, 3);
    Fill(o->doc.MetaInfoStream, 12, 4);
    // From here tp_View has a null block but still says 40 bytes, so the refill below must not
    // take a nonzero size as a sign that there is something to free.
    o->ResetBlobFields();
    Fill(o->webPart.tp_View, 41, 5);        // refilled after the reset
    Fill(o->list.tp_Fields, 301, 6);
    ASSERT_TRUE(o->columns.sqlVariants[0].Assign("\x38\x01", 2));  // replaced: the first copy is freed now
    Fill(o->list.tp_Fields, 302, 7);        // replaced by a later read
    EXPECT_EQ(o->list.tp_Fields.size(), 302);
    // Index 301 is the last byte of the 302-byte block, so this shows that the newest block is in
    // place to its end.
    EXPECT_EQ(o->list.tp_Fields.data()[301], 7);
    if (round == 1) {
      // Handed to its caller, a block leaves the record.
      std::free(o->webPart.tp_View.Release());
      EXPECT_TRUE(Empty(o->webPart.tp_View));
    }
  }
  SpsObject never(kOwner, kMemento);  // no buffer read: nothing to release
}

TEST(SpsObject, ResetBlobFieldsClearsTheDocumentNumbersAndTheBlocks) {
  SpsObject o(kOwner, kMemento);
  SpsObject::DocumentFields& d = o.doc;
  // Each number starts nonzero, so that a field the reset clears can be told from one it leaves
  // alone.
  d.DocLibRowId = 70000;
  d.Level = 1;
  d.DocsSize = 10;
  d.MetaInfoSize = 12;
  d.UIVersion = 32768;
  d.Version = 3;
  d.BumpVersion = 4;
  d.DocIsCurrentVersion = 1;
  d.HasStream = 1;
  d.ContentVersion = 6;
  d.SetUpPathVersion = 7;
  d.DocsId = u"{doc}";
  o.item.tp_GUID = u"{guid}";
  Fill(d.MetaInfoStream, 12, 1);
  Fill(d.FileFormatMetaInfo, 5, 2);
  Fill(o.list.tp_Fields, 300, 3);
  Fill(o.list.contenttypes, 30, 4);
  Fill(o.list.BuildDependencySet, 8, 5);
  Fill(o.webPart.tp_View, 40, 6);
  Fill(o.webPart.tp_PerUserProperties, 7, 7);

  o.ResetBlobFields();

  // MetaInfoSize is a field of its own, apart from the size inside MetaInfoStream: the reset turns
  // the first from 12 to 0, while the second stays 12.
  EXPECT_EQ(d.DocLibRowId | d.Level | d.DocsSize | d.MetaInfoSize | d.UIVersion | d.Version | d.BumpVersion, 0);
  // These fields and the texts below are outside the reset. Code that reuses a record for the next
  // item still sees the old values until something sets them.
  EXPECT_EQ(d.DocIsCurrentVersion, 1);
  EXPECT_EQ(d.HasStream, 1);
  EXPECT_EQ(d.ContentVersion, 6);
  EXPECT_EQ(d.SetUpPathVersion, 7);
  EXPECT_EQ(d.DocsId, u"{doc}");
  EXPECT_EQ(o.item.tp_GUID, u"{guid}");
  // Blocks dropped with their sizes.
  EXPECT_TRUE(Empty(d.FileFormatMetaInfo) && Empty(o.list.BuildDependencySet) &&
              Empty(o.webPart.tp_PerUserProperties));
  // Blocks dropped, sizes kept.
  EXPECT_EQ(d.MetaInfoStream.data(), nullptr);
  // A kept size does not mean that there are bytes to read. Code that uses these buffers after a
  // reset has to look at data() first.
  EXPECT_EQ(d.MetaInfoStream.size(), 12);
  EXPECT_EQ(o.list.tp_Fields.data(), nullptr);
  EXPECT_EQ(o.list.tp_Fields.size(), 300);
  EXPECT_EQ(o.list.contenttypes.data(), nullptr);
  EXPECT_EQ(o.list.contenttypes.size(), 30);
  EXPECT_EQ(o.webPart.tp_View.data(), nullptr);
  EXPECT_EQ(o.webPart.tp_View.size(), 40);
}

TEST(SpsObject, WideFieldsHoldValuesBeyond16Bits) {
  SpsObject o(kOwner, kMemento);
  // Cut to 16 bits, 70000 would come back as 4464. The 32768 and 40000 below fit an unsigned
  // 16-bit field but would turn negative in a signed one.
  o.item.tp_ID = 70000;
  o.doc.UIVersion = 64 * 512;
  o.list.tp_ItemCount = 100000;
  o.site.NextUserOrGroupId = 40000;
  EXPECT_EQ(o.item.tp_ID, 70000);
  EXPECT_EQ(o.doc.UIVersion, 32768);
  EXPECT_EQ(o.list.tp_ItemCount, 100000);
  EXPECT_EQ(o.site.NextUserOrGroupId, 40000);
  // 65535 and -1 are the unsigned and signed readings of the same 16 bits, and both count as no
  // row. 70000 is an ordinary row number.
  EXPECT_TRUE(records::IsNoLibraryRow(65535));
  EXPECT_TRUE(records::IsNoLibraryRow(-1));
  EXPECT_FALSE(records::IsNoLibraryRow(70000));
}

}  // namespace

namespace {

// The browse's context is the owner handle's file-system context: a zeroed
// block whose readers, version flags and lookups the writers reach from the
// record.
TEST(SpsObject, TheBrowseContextThroughTheOwnerHandle) {
  // A handle without a context and a missing handle both give null, so callers must check the
  // result before using it.
  FSYS_HAND_STRUCT hand{};
  SpsObject none(&hand, kMemento);
  EXPECT_EQ(none.BrowseContext(), nullptr);
  SpsObject noOwner(nullptr, kMemento);
  EXPECT_EQ(noOwner.BrowseContext(), nullptr);

  auto* ctx = static_cast<itemfs::V2BContext*>(std::calloc(1, sizeof(itemfs::V2BContext)));
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->listsReader, nullptr);  // zeroed: nothing opened, neither version
  EXPECT_EQ(ctx->isSps2010 | ctx->isSps2013, 0u);
  // The context only points at this local object, which has to outlive every call made through
  // ctx->lookups.
  testsupport::FixtureLookups lookups;
  lookups.templateCodes[u"{web}"] = 6;
  lookups.externalLists[u"{list}"] = {u"<DataSource/>", 12};
  // The key pairs the list with 2, the number that comes back as HostType in the record below.
  lookups.receivers[{u"{list}", 2}] = {{u"", u"ItemAdded", u"Contoso.Events", 10000, {1, 2, 3}}};
  ctx->listsReader = kList;
  ctx->allListsPlusReader = kImage;
  ctx->isSps2010 = 1;
  ctx->lookups = &lookups;
  hand.fsContext = ctx;

  SpsObject o(&hand, kMemento, kRow);
  itemfs::V2BContext* c = o.BrowseContext();
  ASSERT_EQ(c, ctx);
  EXPECT_EQ(c->lookups->GetWebListTemplateCode(c->listsReader, u"{web}"), 6);
  EXPECT_EQ(c->lookups->GetWebListTemplateCode(c->listsReader, u"{other}"), 0);
  // Both outputs start with recognisable values, so the failed lookup can be seen to leave them
  // untouched.
  wstr source = u"kept";
  uint32_t entity = 99;
  EXPECT_FALSE(c->lookups->GetExternalListInfo(c->allListsPlusReader, u"{none}", &source, &entity));
  EXPECT_EQ(source, u"kept");
  EXPECT_EQ(entity, 99u);
  EXPECT_TRUE(c->lookups->GetExternalListInfo(c->allListsPlusReader, u"{list}", &source, &entity));
  EXPECT_EQ(source, u"<DataSource/>");
  EXPECT_EQ(entity, 12u);
  std::vector<records::EventReceiverRecord> receivers;
  // eventReceiversReader was never set and is still null from calloc; the fixture finds its answer
  // by list and number.
  c->lookups->PutEventReceivers(c->eventReceiversReader, u"{list}", 2, &receivers);
  ASSERT_EQ(receivers.size(), 1u);
  EXPECT_EQ(receivers[0].EventName, u"ItemAdded");
  EXPECT_EQ(receivers[0].HostType, 2);
  ASSERT_EQ(receivers[0].SourceId.size(), 3);
  EXPECT_EQ(receivers[0].SourceId.data()[2], 3);
  // Two template lookups, two external list lookups and one receiver lookup make five calls,
  // logged in order. Entry 3 is the second external list lookup, made with allListsPlusReader.
  ASSERT_EQ(lookups.calls.size(), 5u);
  EXPECT_EQ(lookups.calls[0].second, kList);
  EXPECT_EQ(lookups.calls[3].second, kImage);
  // Frees the block alone, matching calloc. Its members point at static and local objects that
  // must not be freed.
  std::free(ctx);
}

}  // namespace
