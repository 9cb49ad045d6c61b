// The descriptions of support/content_image.h: one of every kind of object,
// and generated ones of a given size.
#include <string>

#include "common/wtext.h"
#include "support/content_image.h"

namespace testsupport::content {

namespace {

// GUID kinds of NumberedGuid.
enum : uint16_t { kSiteKind = 1, kWebKind, kListKind, kDocKind, kItemKind, kScopeKind, kFolderKind, kCatKind, kFieldKind };

std::u16string Num(uint64_t n) { return text::FromUtf8(std::to_string(n)); }

// Deterministic bytes of any length.
Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  // Xorshift never leaves a zero state, so the + 1 gives seed 0 a start of 1 instead of an endless
  // run of zeros. Only the low byte of each 32-bit state is kept. The length plays no part in the
  // sequence, so a shorter pattern is the beginning of a longer one with the same seed.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = uint8_t(x);
  }
  return b;
}

// A field XML whose compressed blob is over 20,000 bytes: ids and names that
// do not repeat.
std::u16string LargeFieldsXml() {
  std::u16string xml = u"<Fields>";
  for (uint32_t i = 0; i < 700; ++i) {
    // The seed rises with i, so each field has its own 24 bytes: all of them make the name and the
    // first four also go into the ID. Near-random input leaves a compressor little to shorten,
    // which keeps the blob large.
    const Bytes r = Pattern(24, i + 7);
    std::u16string name;
    // The remainder maps every byte to a letter from a to z, so the name needs no XML escaping:
    // 200 % 26 is 18, which gives "s".
    for (uint8_t c : r) name.push_back(char16_t(u'a' + c % 26));
    // Only the top byte needs the cast: shifted by 24 as an int it could reach the sign bit, while
    // the lower three stay positive.
    xml += u"<Field ID=\"" + guid::ToText(NumberedGuid(r[0] | r[1] << 8 | r[2] << 16 | uint32_t(r[3]) << 24, uint16_t(i))) +
           u"\" Name=\"" + name + u"\" Type=\"Text\"/>";
  }
  return xml + u"</Fields>";
}

// Collects one Description while the caller steers it: site, web and webUrl are stamped on
// whatever the Add methods make, so set them before the first call and change them together. The
// methods only append. AddDoc, AddItem and AddListItem return references into d.documents or
// d.items, so finish with one before adding to the same vector again, since growth moves the
// elements.
struct Builder {
  Description d;
  Guid site, web;
  std::u16string webUrl;
  // Root folders made by AddList do not use up this counter: they take the list's number with
  // kFolderKind.
  uint32_t nextDoc = 1;

  // A path below the web.
  std::u16string Below(const std::u16string& path) const { return webUrl.empty() ? path : webUrl + u"/" + path; }

  // A list with its root folder document.
  Guid AddList(uint32_t n, const std::u16string& title, const std::u16string& url, int32_t tmpl, int32_t base,
               std::u16string fields = u"<Fields><Field Name=\"Title\" Type=\"Text\"/></Fields>") {
    // Both GUIDs come from n, so n must be new within the Description; in return, other code can
    // rebuild a list's id from its number, as ObjectSampleDescription does for list 1.
    List l;
    l.id = NumberedGuid(n, kListKind);
    l.webId = web;
    l.rootFolder = NumberedGuid(n, kFolderKind);
    l.title = title;
    l.serverTemplate = tmpl;
    l.baseType = base;
    l.fieldsXml = std::move(fields);
    l.scopeId = NumberedGuid(1, kScopeKind);
    d.lists.push_back(l);
    const size_t slash = url.rfind(u'/');
    Document root;
    root.id = l.rootFolder;
    root.siteId = site;
    root.webId = web;
    root.listId = l.id;
    // Splits the URL at its last slash. With the web at sites/team, "Lists/Tasks" gives directory
    // "sites/team/Lists" and leaf "Tasks", while "Pictures" gives directory "sites/team". The case
    // without a slash bypasses Below, which would leave a trailing slash after the web's URL for
    // an empty path.
    root.dirName = slash == std::u16string::npos ? webUrl : Below(url.substr(0, slash));
    root.leafName = slash == std::u16string::npos ? url : url.substr(slash + 1);
    root.folder = true;
    d.documents.push_back(root);
    return l.id;
  }
  // The directory is relative to the web. A non-zero row is the id of the item in the same list
  // that belongs to the document; callers pass 0 for files such as renditions and attachments,
  // which get no item here.
  Document& AddDoc(const Guid& list, const std::u16string& dir, const std::u16string& leaf, Bytes content,
                   int32_t row, bool folder = false) {
    Document doc;
    doc.id = NumberedGuid(nextDoc++, kDocKind);
    doc.siteId = site;
    doc.webId = web;
    doc.listId = list;
    doc.dirName = Below(dir);
    doc.leafName = leaf;
    doc.folder = folder;
    doc.doclibRowId = row;
    doc.content = std::move(content);
    d.documents.push_back(std::move(doc));
    return d.documents.back();
  }
  // The GUID is made from the item id alone, so items with the same id in different lists share
  // it; list and id together tell them apart. No document is added, and docId and parentId keep
  // their defaults until the caller sets them.
  Item& AddItem(const Guid& list, int32_t id, const std::u16string& dir, const std::u16string& leaf) {
    Item it;
    it.listId = list;
    it.siteId = site;
    it.guid = NumberedGuid(uint32_t(id), kItemKind);
    it.id = id;
    it.dirName = Below(dir);
    it.leafName = leaf;
    d.items.push_back(std::move(it));
    return d.items.back();
  }
  // A list item as the newer schemas keep it: with its document row
  // "<id>_.000" in `dir` and tp_DocId and tp_ParentId linking them.
  Item& AddListItem(const Guid& list, int32_t id, const std::u16string& dir) {
    const std::u16string leaf = Num(uint64_t(id)) + u"_.000";
    Guid docId, parent;
    // On 2003 no document is added and docId keeps its default.
    if (d.schema != Schema::k2003) docId = AddDoc(list, dir, leaf, {}, id).id;
    // The parent is the list's root folder whatever the directory says, so an item inside a folder
    // must be linked by hand, as the Projects list does. A list that is not in d leaves the parent
    // at its default.
    for (const List& l : d.lists)
      if (l.id == list) parent = l.rootFolder;
    Item& it = AddItem(list, id, dir, leaf);
    it.docId = docId;
    it.parentId = parent;
    return it;
  }
};

}  // namespace

// Builds the base sample in dependency order: sites and webs first, then lists, whose returned ids
// the documents and items need, and last users and permissions. Everything below the webs goes
// into the team web. The schema decides on the site collection XML, the over-long item and which
// permission model is filled.
Description SampleDescription(Schema s) {
  Builder b;
  b.d.schema = s;
  const bool v2003 = s == Schema::k2003;
  // A root site and a team site with a sub-web.
  Site root{NumberedGuid(1, kSiteKind), u"", NumberedGuid(1, kWebKind), 1, {}, {}};
  Site team{NumberedGuid(2, kSiteKind), u"sites/team", NumberedGuid(2, kWebKind), 1, {}, {}};
  if (s == Schema::k2013) {
    root.collectionXml = u"<SiteCollection Url=\"/\"/>";
    team.collectionXml = u"<SiteCollection Url=\"/sites/team\" Owner=\"DOMAIN\\admin\"/>";
    team.profileXml = u"<Profiles><Profile Login=\"DOMAIN\\kim\"/></Profiles>";
  }
  // The order matters: ObjectSampleDescription finds the team site as sites[1], and its two webs
  // as webs[1] and webs[2].
  b.d.sites = {root, team};
  // The sub-web names the team web as its parent and carries the same scope id, number 1, which is
  // also the scope of every list AddList makes.
  b.d.webs = {{root.rootWebId, root.id, {}, u"", u"Home", 1, NumberedGuid(2, kScopeKind)},
              {team.rootWebId, team.id, {}, u"sites/team", u"Team", 1, NumberedGuid(1, kScopeKind)},
              {NumberedGuid(3, kWebKind), team.id, team.rootWebId, u"sites/team/sub", u"Sub", 2, NumberedGuid(1, kScopeKind)}};
  b.site = team.id;
  b.web = team.rootWebId;
  b.webUrl = u"sites/team";

  // Libraries and lists.
  const Guid docs = b.AddList(1, u"Shared Documents", u"Shared Documents", kDocumentLibrary, 1, LargeFieldsXml());
  const Guid pics = b.AddList(2, u"Pictures", u"Pictures", kPictureLibrary, 1);
  const Guid wiki = b.AddList(3, u"Wiki Pages", u"Wiki Pages", kWikiLibrary, 1);
  const Guid tasks = b.AddList(4, u"Tasks", u"Lists/Tasks", kTasks, 0);
  const Guid custom = b.AddList(5, u"Custom", u"Lists/Custom", kCustomList, 0);
  const Guid survey = b.AddList(6, u"Survey", u"Lists/Survey", kSurvey, 4);
  const Guid talk = b.AddList(7, u"Discussion", u"Lists/Discussion", kDiscussionBoard, 0);
  const Guid taxonomy = b.AddList(8, u"TaxonomyHiddenList", u"Lists/TaxonomyHiddenList", kTaxonomyHiddenList, 0);

  // Documents: a folder with a 3 MB document of three versions, a document
  // over three streams (on 2013), picture renditions, a wiki page.
  b.AddDoc(docs, u"Shared Documents", u"Folder A", {}, 1, true);
  b.AddItem(docs, 1, u"Shared Documents", u"Folder A");
  Document& big = b.AddDoc(docs, u"Shared Documents/Folder A", u"report.docx", Pattern(3 << 20, 1), 2);
  // SharePoint counts 512 for each major version, so 1536 is version 3.0, and the two older ones
  // below, 512 and 1024, are 1.0 and 2.0. The item's olderVersions must name the same two numbers.
  big.uiVersion = 1536;
  big.versions = {{512, Pattern(900, 2), u"first"}, {1024, Pattern(12000, 3), u"second"}};
  big.metaInfo = Pattern(300, 4);
  b.AddItem(docs, 2, u"Shared Documents/Folder A", u"report.docx").olderVersions = {512, 1024};
  b.AddDoc(docs, u"Shared Documents", u"readme.txt", Pattern(30000, 5), 3).streams = 3;
  b.AddItem(docs, 3, u"Shared Documents", u"readme.txt");
  b.AddDoc(pics, u"Pictures", u"photo.jpg", Pattern(5000, 6), 1);
  b.AddItem(pics, 1, u"Pictures", u"photo.jpg");
  // Each rendition folder holds the picture under a changed name: the dot becomes an underscore
  // and .jpg is added, so photo.jpg turns into photo_jpg.jpg. Folders and files have row 0 because
  // only the picture itself is an item.
  for (const char16_t* r : {u"_t", u"_w"}) {
    b.AddDoc(pics, u"Pictures", r, {}, 0, true);
    b.AddDoc(pics, u"Pictures/" + std::u16string(r), u"photo_jpg.jpg", Pattern(700, 7), 0);
  }
  b.AddDoc(wiki, u"Wiki Pages", u"Home.aspx", Pattern(400, 8), 1);
  b.AddItem(wiki, 1, u"Wiki Pages", u"Home.aspx");

  // Items: tasks, a custom item with user columns and an attachment, a
  // survey answer, a discussion with two replies, a taxonomy entry.
  b.AddItem(tasks, 1, u"Lists/Tasks", u"1_.000").columns = {{u"nvarchar1", Text(u"Write the plan")}};
  b.AddItem(tasks, 2, u"Lists/Tasks", u"2_.000").columns = {{u"nvarchar1", Text(u"Review")}, {u"int1", Int32(2)}};
  Item& it = b.AddItem(custom, 1, u"Lists/Custom", u"1_.000");
  it.hasAttachment = true;
  // One value for each of the eight prefixes in kUserColumns, all with number 1, the only number
  // the uniqueidentifier range has.
  it.columns = {{u"nvarchar1", Text(u"Hello")},
                {u"int1", Int32(42)},
                {u"float1", Float64(1.5)},
                {u"datetime1", DateTime(40909, 0)},
                {u"bit1", Bit(true)},
                {u"uniqueidentifier1", GuidValue(NumberedGuid(99))},
                {u"ntext1", Text(u"A longer text of the item.")},
                {u"sql_variant1", Bytes{56, 1, 7, 0, 0, 0}}};  // int 7
  if (s != Schema::k2013) {
    // An item longer than a page: its longest texts move to row-overflow records.
    Item& wide = b.AddItem(custom, 2, u"Lists/Custom", u"2_.000");
    // Nineteen texts of 250 characters, nvarchar2 to nvarchar20, take 9,500 bytes at two bytes a
    // character, more than the 8,192 of a page. Each fits its 255-character column and has its own
    // letter, "c" to "u", so a mixed-up column shows.
    for (int i = 2; i <= 20; ++i) wide.columns[u"nvarchar" + Num(uint64_t(i))] = Text(std::u16string(250, char16_t(u'a' + i)));
  }
  // Attachments are stored as documents: a folder named after the item id, here 1, below the
  // list's Attachments folder, with the file inside.
  b.AddDoc(custom, u"Lists/Custom", u"Attachments", {}, 0, true);
  b.AddDoc(custom, u"Lists/Custom/Attachments", u"1", {}, 0, true);
  b.AddDoc(custom, u"Lists/Custom/Attachments/1", u"note.txt", Pattern(200, 9), 0);
  b.AddItem(survey, 1, u"Lists/Survey", u"1_.000").columns = {{u"nvarchar1", Text(u"Yes")}};
  b.AddDoc(talk, u"Lists/Discussion", u"Topic", {}, 1, true);
  b.AddItem(talk, 1, u"Lists/Discussion", u"Topic").threadIndex = Bytes{1, 2, 3, 4, 5};
  // A reply's thread index is the topic's five bytes plus one of its own, so the topic's index is
  // a prefix of both replies and the last byte, 2 or 3, orders them.
  for (int32_t r = 2; r <= 3; ++r) {
    Item& reply = b.AddItem(talk, r, u"Lists/Discussion/Topic", Num(uint64_t(r)) + u"_.000");
    reply.threadIndex = Bytes{1, 2, 3, 4, 5, uint8_t(r)};
    reply.columns = {{u"ntext1", Text(u"Reply " + Num(uint64_t(r)))}};
  }
  b.AddItem(taxonomy, 1, u"Lists/TaxonomyHiddenList", u"1_.000").columns = {{u"nvarchar1", Text(u"Term")}};

  // Users, groups and permissions.
  b.d.users = {{team.id, 1, u"DOMAIN\\admin", u"Admin", u"admin@example.com", true},
               {team.id, 2, u"DOMAIN\\kim", u"Kim", u"kim@example.com", false}};
  // Users have ids 1 and 2 and groups continue with 3 and 4, so an id names one principal within
  // the site. The member lists hold user ids.
  b.d.groups = {{team.id, 3, u"Team Owners", 1, {1}}, {team.id, 4, u"Team Members", 1, {1, 2}}};
  // 2003 has web groups and categories of its own, while the newer schemas link roles to
  // principals through scopes.
  if (v2003) {
    b.d.webGroups = {{team.id, team.rootWebId, 5, u"Readers", {2}}};
    b.d.categories = {{team.rootWebId, NumberedGuid(1, kCatKind), u"Teams", {7, 8}}};
  } else {
    // A mask of -1 has every bit set. The Read mask uses bit 36, so masks need 64 bits.
    b.d.roles = {{team.id, team.rootWebId, 1073741829, u"Full Control", -1},
                 {team.id, team.rootWebId, 1073741826, u"Read", 0x1000031041}};
    b.d.scopes = {{team.id, NumberedGuid(1, kScopeKind), team.rootWebId, team.rootWebId, u"/sites/team", Bytes{1, 2}}};
    // Role and principal ids must exist above: group 3 gets Full Control and group 4 gets Read,
    // both on the team web's scope.
    b.d.assignments = {{team.id, NumberedGuid(1, kScopeKind), 1073741829, 3},
                       {team.id, NumberedGuid(1, kScopeKind), 1073741826, 4}};
  }
  return b.d;
}

// Extends the base sample in the same team web, mostly with objects described as a whole, such as
// attachments, discussions, wiki pages and pictures, instead of row by row. New lists start at
// number 20 and documents at 1000, clear of the numbers the base has used.
Description ObjectSampleDescription(Schema s) {
  Description base = SampleDescription(s);
  Builder b;
  b.d = std::move(base);
  b.site = b.d.sites[1].id;
  b.web = b.d.sites[1].rootWebId;
  b.webUrl = u"sites/team";
  b.nextDoc = 1000;
  const bool newer = s != Schema::k2003;
  const Guid shared = NumberedGuid(1, kListKind);
  // Returns a reference into d.lists, so do not keep it across an AddList. An unknown id falls
  // back to the first list, which gives every path a result.
  auto list = [&](const Guid& id) -> List& {
    for (List& l : b.d.lists)
      if (l.id == id) return l;
    return b.d.lists.front();
  };

  // An item with two attachments, one without.
  const Guid issues = b.AddList(20, u"Issues", u"Lists/Issues", kCustomList, 0);
  b.AddListItem(issues, 1, u"Lists/Issues").columns = {{u"nvarchar1", Text(u"Broken link")}};
  b.AddListItem(issues, 2, u"Lists/Issues").columns = {{u"nvarchar1", Text(u"No attachments")}};
  b.d.attachments = {{issues, 1, u"a.txt", Pattern(300, 20)}, {issues, 1, u"b.bin", Pattern(5000, 21)}};

  // A discussion whose first reply has two attachments.
  const Guid talk = b.AddList(21, u"Team Discussion", u"Lists/Team Discussion", kDiscussionBoard, 0);
  b.d.discussions = {{talk, 1, u"Plans", {{2, u"First reply"}, {3, u"Second reply"}}}};
  // Appended, because a second assignment would drop the attachments of Issues. Item 2 is the
  // first reply of the discussion above.
  b.d.attachments.push_back({talk, 2, u"r1.txt", Pattern(120, 22)});
  b.d.attachments.push_back({talk, 2, u"r2.txt", Pattern(140, 23)});

  // Wiki pages at the root and in a folder.
  const Guid pages = b.AddList(22, u"Site Pages", u"SitePages", kWikiLibrary, 1);
  b.d.wikiPages = {{pages, 1, u"", u"Home.aspx", Pattern(900, 24), Pattern(200, 25), {{u"ntext2", Text(u"<p>Home</p>")}}},
                   {pages, 2, u"Guides", u"How To.aspx", Pattern(1200, 26), Pattern(250, 27), {}}};

  // Pictures in Lib/Sub: both renditions, only the web one, none.
  const Guid lib = b.AddList(23, u"Lib", u"Lib", kPictureLibrary, 1);
  // The last two values are the optional renditions: nothumb.png has no first one but has bytes
  // for the second.
  b.d.pictures = {{lib, 1, u"Sub", u"photo.png", Pattern(4000, 28), Pattern(300, 29), Pattern(900, 30)},
                  {lib, 2, u"Sub", u"nothumb.png", Pattern(3000, 31), std::nullopt, Pattern(800, 32)},
                  {lib, 3, u"Sub", u"README", Pattern(100, 33), Pattern(10, 34), Pattern(10, 35)}};

  // Further rows: a library whose document's item has two rows.
  const Guid ledger = b.AddList(24, u"Ledger", u"Ledger", kDocumentLibrary, 1);
  const Guid ledgerDoc = b.AddDoc(ledger, u"Ledger", u"ledger.xlsx", Pattern(2500, 36), 1).id;
  Item& wide = b.AddItem(ledger, 1, u"Ledger", u"ledger.xlsx");
  wide.docId = ledgerDoc;
  // This is the id AddList gave the root folder of list 24, rebuilt from its number.
  wide.parentId = NumberedGuid(24, kFolderKind);
  wide.columns = {{u"nvarchar1", Text(u"Ledger")}};
  // The second row has an nvarchar1 of its own, so a column name alone does not identify a value
  // of this item.
  wide.furtherRows = {{{u"nvarchar1", Text(u"second row")}, {u"int1", Int32(7)}}};

  // A document whose item is missing, and the library's document template.
  b.AddDoc(shared, u"Shared Documents", u"orphan.txt", Pattern(600, 37), 40);
  list(shared).templateSetupPath = u"DocumentTemplates\\template.dotx";

  // A list folder holding an item.
  const Guid projects = b.AddList(25, u"Projects", u"Lists/Projects", kCustomList, 0);
  const Guid phase = b.AddDoc(projects, u"Lists/Projects", u"Phase 1", {}, 1, true).id;
  Item& folder = b.AddItem(projects, 1, u"Lists/Projects", u"Phase 1");
  folder.contentType = u"Folder";
  // These two bytes are SharePoint's built-in Folder content type, 0x0120.
  folder.contentTypeId = {0x01, 0x20};
  folder.docId = phase;
  const Guid task = b.AddDoc(projects, u"Lists/Projects/Phase 1", u"2_.000", {}, 2).id;
  Item& inside = b.AddItem(projects, 2, u"Lists/Projects/Phase 1", u"2_.000");
  inside.columns = {{u"nvarchar1", Text(u"Kick-off")}};
  inside.docId = task;
  // The parent is the folder's document, not the list's root folder, which is why AddListItem is
  // not used here.
  inside.parentId = phase;

  // Lookups: Orders looks Targets up; 4,465 is 70,001's low 16 bits.
  if (s >= Schema::k2010) {
    const Guid targets = b.AddList(26, u"Targets", u"Lists/Targets", kCustomList, 0);
    const Guid orders = b.AddList(27, u"Orders", u"Lists/Orders", kCustomList, 0);
    // 70,001 - 65,536 = 4,465. Both ids exist, so reading a lookup value with 16 bits finds the
    // wrong target and not merely none.
    for (int32_t id : {4465, 70001})
      b.AddListItem(targets, id, u"Lists/Targets").columns = {{u"nvarchar1", Text(u"Target " + Num(uint64_t(id)))}};
    b.AddListItem(orders, 5, u"Lists/Orders").columns = {{u"nvarchar1", Text(u"Order 5")}, {u"int1", Int32(70001)}, {u"int2", Int32(4465)}};
    // No target has id 0, so int1 here is a lookup without a match.
    b.AddListItem(orders, 8, u"Lists/Orders").columns = {{u"nvarchar1", Text(u"Order 8")}, {u"int1", Int32(0)}, {u"int2", Int32(70001)}};
    b.d.lookups = {{orders, NumberedGuid(1, kFieldKind), targets, 1}, {orders, NumberedGuid(2, kFieldKind), targets, 0}};
  }

  // Large content.
  b.AddDoc(shared, u"Shared Documents", u"large.bin", Pattern(5000000, 38), 0);
  if (s == Schema::k2010) b.AddDoc(shared, u"Shared Documents", u"linked.txt", Pattern(700, 39), 0).rbsId = Pattern(16, 40);
  if (s == Schema::k2013) {
    b.AddDoc(shared, u"Shared Documents", u"overflow.bin", Pattern(8000, 41), 0).rbsId = Pattern(200, 42);
    // Header and trailer are taken off the content so that the framed stream is exactly 1,000
    // bytes, whatever the two constants are.
    b.AddDoc(shared, u"Shared Documents", u"framed.bin",
             Pattern(1000 - kStreamHeaderBytes - kStreamTrailerBytes, 43), 0).framedStreams = true;
    Document& three = b.AddDoc(shared, u"Shared Documents", u"framed3.bin", Pattern(3000, 44), 0);
    three.framedStreams = true;
    three.streams = 3;
  }
  if (newer) b.AddDoc(shared, u"Shared Documents", u"lost.txt", Pattern(1000, 45), 0).streamRowMissing = true;

  // A list without items.
  b.AddList(28, u"Empty", u"Lists/Empty", kCustomList, 0);

  // The team web's and the sub-web's own rows.
  b.d.containers = {{b.d.webs[1].id, 2}, {b.d.webs[2].id, 4}};
  return b.d;
}

// Builds one root site with a library and a list, scaled by the four counts. Documents have no
// content and no items; only the list has items, and those have no documents. Zero is valid for
// each count.
Description GeneratedDescription(Schema s, uint32_t documents, uint32_t folders, uint32_t items, uint32_t versions) {
  Builder b;
  b.d.schema = s;
  Site site{NumberedGuid(1, kSiteKind), u"", NumberedGuid(1, kWebKind), 1, {}, {}};
  b.d.sites = {site};
  b.d.webs = {{site.rootWebId, site.id, {}, u"", u"Home", 1, NumberedGuid(1, kScopeKind)}};
  b.site = site.id;
  b.web = site.rootWebId;
  b.webUrl = u"";
  const Guid library = b.AddList(1, u"Documents", u"Documents", kDocumentLibrary, 1);
  const Guid list = b.AddList(2, u"Items", u"Lists/Items", kCustomList, 0);
  // The extra 2 are the root folder documents of the two AddList calls above.
  b.d.documents.reserve(documents + folders + 2);
  for (uint32_t f = 0; f < folders; ++f) b.AddDoc(library, u"Documents", u"Folder " + Num(f), {}, 0, true);
  for (uint32_t n = 0; n < documents; ++n) {
    // Documents go round the folders in turn: with two folders, doc0 and doc2 land in Folder 0 and
    // doc1 in Folder 1. The test also keeps the remainder from dividing by zero when there are no
    // folders.
    Document& doc = b.AddDoc(library, folders ? u"Documents/Folder " + Num(n % folders) : u"Documents",
                             u"doc" + Num(n) + u".txt", {}, 0);
    // Older versions are whole major versions and the current one follows them: for two, 512 and
    // 1024, with the document itself at 1536. With none, the document is at 512.
    for (uint32_t v = 0; v < versions; ++v) doc.versions.push_back({int32_t(512 * (v + 1)), {}, {}});
    doc.uiVersion = int32_t(512 * (versions + 1));
  }
  b.d.items.reserve(items);
  // Counts from 1 because n is the item id and also forms the leaf name, "1_.000" for the first.
  for (uint32_t n = 1; n <= items; ++n) {
    b.AddItem(list, int32_t(n), u"Lists/Items", Num(n) + u"_.000").columns = {{u"nvarchar1", Text(u"Item " + Num(n))}};
  }
  return b.d;
}

}  // namespace testsupport::content
