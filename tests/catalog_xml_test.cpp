// Catalog XML entries: the vocabulary's tables against the lists they are
// defined by, setting and range-checking attributes, the six-bit numbers,
// escaping, the text of an entry, and the entry the browse builds per item.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "browse/catalog_xml.h"
#include "common/status.h"
#include "image/fileops.h"
#include "itemfs/v2b_context.h"

namespace {

using namespace browse;

// Extraction splits on runs of whitespace, so the adjacent literals in the name tables can be
// joined with a space at the seam without giving empty words.
std::vector<std::string> Words(const char* list) {
  std::istringstream in(list);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Stops one row before attributeRows, because the last row is the terminator and building a
// std::string from its null name would be undefined. Writing `i + 1 < rows` keeps an element with
// no rows from wrapping the unsigned count.
std::vector<std::string> NamesOf(const CatXmlElement& e) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i + 1 < e.attributeRows; ++i) out.push_back(e.attributes[i].name);
  return out;
}

// The position is the row's place in the table, which is not always the row's own `index` field
// (element 7 differs). Nothing is range-checked here, so the caller has to stay below
// attributeRows.
const CatXmlAttribute& Attr(uint32_t element, uint32_t position) {
  return CatXmlElementTable[element].attributes[position];
}

// Checks the element table row by row: 25 elements at ids 1 to 25 between two blank rows, 0 and
// 26. An element's id must equal its place in the table, since the tests and the parent column
// both use the number as a subscript.
TEST(CatalogTables, ElementRowsAsDefined) {
  struct Row {
    const char* name;
    uint32_t parent;
    const char* itemTag;
    uint32_t rows;
    uint8_t flag;  // which flag byte is set (1..3), 0 none
  };
  // Row i - 1 describes element id i, and the parent column holds such ids: ET is id 15 and its
  // parent 3 is CatFH. The row counts include the terminator, so CatResults has 3 rows for its two
  // names IC and ID.
  const Row rows[] = {
      {"CatResults", 0, "<CatResults", 3, 1},       {"CatDoc", 1, "<CatDoc", 3, 1},
      {"CatFH", 2, "<ET", 91, 3},                   {"CatFHStringSection", 2, "<ET", 40, 3},
      {"CatSpn", 2, "<ET", 91, 3},                  {"CatRes", 1, "<RE", 8, 3},
      {"CatSearchCriteria", 2, "<SC", 58, 3},       {"CatImgAltIdList", 2, "<AltIdList", 2, 3},
      {"CatImage", 2, "<CatImage", 72, 2},          {"CatFrag", 9, "<CatFrag", 27, 2},
      {"CatFSE", 9, "<CatFSE", 53, 2},              {"CatImageChain", 9, "<CatImageChain", 5, 2},
      {"CatWholeviewExts", 9, "<CatWholeviewExts", 6, 2}, {"CatImageExtraInfo", 9, "<CatImageExtraInfo", 9, 2},
      {"ET", 3, "<ET", 91, 3},                      {"CatQuery", 0, "<CatQuery", 8, 1},
      {"ReturnResultFormat", 16, "<ReturnResultFormat", 8, 0}, {"ResultConstraints", 17, "<ResultConstraints", 8, 0},
      {"ImageAttributes", 17, "<requestReturnAtt", 8, 0}, {"EntryAttributes", 17, "<requestReturnAtt", 8, 0},
      {"QueryConstraints", 16, "<QueryConstraints", 8, 0}, {"ImageContraints", 21, "<ImageContraints", 8, 0},
      {"EntryConstraints", 21, "<EntryConstraints", 8, 0}, {"Image_Constr_AND", 22, "<imageCriteriaColumn", 8, 0},
      {"Entry_Constr_AND", 23, "<entryCriteriaColumn", 8, 0},
  };
  for (uint32_t end : {0u, 26u}) {
    const CatXmlElement& e = CatXmlElementTable[end];
    EXPECT_EQ(e.id, 0u);
    EXPECT_EQ(e.name, nullptr);
    EXPECT_EQ(e.attributes, nullptr);
    EXPECT_EQ(e.attributeRows, 0u);
  }
  for (uint32_t i = 1; i <= 25; ++i) {
    SCOPED_TRACE(i);
    const Row& want = rows[i - 1];
    const CatXmlElement& e = CatXmlElementTable[i];
    EXPECT_EQ(e.id, i);
    EXPECT_EQ(e.parent, want.parent);
    EXPECT_STREQ(e.name, want.name);
    EXPECT_EQ(e.nameLength, std::strlen(want.name));
    // The open tag has no closing bracket because attributes or the tag's end still follow it. The
    // item tag is a separate column and may carry another name: CatFH opens as <CatFH but its item
    // tag is <ET.
    EXPECT_EQ(std::string(e.openTag), std::string("<") + want.name);
    EXPECT_EQ(std::string(e.closeTag), std::string("</") + want.name + ">");
    EXPECT_STREQ(e.itemTag, want.itemTag);
    EXPECT_EQ(e.attributeRows, want.rows);
    // Exactly the wanted flag byte may be set. Flag 3 means flags[2] is nonzero and the others are
    // zero; flag 0 matches no f, so all four bytes must be zero. No row uses 4, so flags[3] is
    // zero throughout.
    for (uint8_t f = 0; f < 4; ++f) EXPECT_EQ(e.flags[f] != 0, want.flag == f + 1) << int(f);
    // The terminator is counted in attributeRows, so it sits at rows - 1. It has to keep its null
    // name and all-ones numbers, because the loops here treat that last row as no attribute.
    const CatXmlAttribute& end = e.attributes[e.attributeRows - 1];
    EXPECT_EQ(end.name, nullptr);
    EXPECT_EQ(end.index, 0xFFFFFFFFu);
    EXPECT_EQ(end.kind, 0xFFFFFFFFu);
  }
  // 91 is the largest row count in the list above, shared by CatFH, CatSpn and ET: 90 names and
  // the terminator.
  EXPECT_EQ(CatXmlMaxAttributeRows(), 91u);
  // Elements that share a table point at the same rows.
  EXPECT_EQ(CatXmlElementTable[3].attributes, CatXmlElementTable[5].attributes);
  EXPECT_EQ(CatXmlElementTable[3].attributes, CatXmlElementTable[15].attributes);
  EXPECT_EQ(CatXmlElementTable[1].attributes, CatXmlElementTable[2].attributes);
  for (uint32_t i = 17; i <= 25; ++i) EXPECT_EQ(CatXmlElementTable[i].attributes, CatXmlElementTable[16].attributes);
}

// Entries are set by position, so inserting or reordering a name would silently move values to
// another attribute. The elements left out of the cases (2, 5, 15 and 17 to 25) share the table of
// one that is listed, as the test above checks.
TEST(CatalogTables, AttributeNamesInPositionOrder) {
  struct Case {
    uint32_t element;
    const char* names;
  };
  const Case cases[] = {
      {1, "IC ID"},
      {3, "OP RT RST OT OST MST NM PT FP SZ LB AT CT MT ST AR XA IN MD UN GN SCN LSN DBID FT UT OS RLN BT HID PID "
          "CPD TS TID CID CNT CS SU FR TO CC BCC AC AN AS IF RD SD BN CE ATN VN TN CGY DB OD AD ED RC UID VSID VSN "
          "ASM ASN DN MP ALT UNM IsFS IsExch IIMG INOD PIN TIT PRE CLN CFN CBY MBY COM LOC ANT URL STA ENT PTT EXT "
          "TIS RI10 RI"},
      {4, "OP OST NM SU FR TO CC BCC AC AN AS IF RD SD BN CE ATN VN TN CGY DB OD ALT TIT PRE CLN CFN CBY MBY COM "
          "LOC ANT URL STA ENT PTT EXT RI10 RI"},
      {6, "ID NM VS VSNM DNS UID RI"},
      {7, "PH PT PL SZ IC ML DN EFI IR NC SD ED IS DO SPT RSP RT RST MBX SUB FRM TO CC BCC AN CBN CE AUN VN TPN "
          "CAT CLN CFN CTB MDB TIT PRE COM LOC ANT URL MT AT CT ESD CST CET TST TET EXD AC AZ SXB SXBS PPH REC RUR"},
      {8, "SpnId"},
      {9, "PT VN IN BD BT UTC BTP OS OV ST XST ND NF NB NC NFU PEA SN PBA FDDV VID DEA DCA PS JI JG FG FI OH NI NE "
          "DTS ID CG STT NIS EPI DB JFG JEG JHG JPG SLG LG ET ES SSSR SP NM SD UN RN RL EN MN DNT EKN EKH DVN DPN "
          "DFR FH TS LCU RK AID VaultStoreName ArchivedServerName DeviceName ArchiveName DispResourceName"},
      {10, "MV FN MN ID MS SR RC TPS PV LBA VA MT DG CD CT MSG SZ OS PW FN CL LC RL ST CF CD"},
      {11, "ST IE DF AV IS PF WC WP AT GF DN DL FN FL RVD RYR RMO RDY RHR RMI RSE RDW PVD PYR PMO PDY PHR PMI PSE "
           "PDW AVD AYR AMO ADY AHR AMI ASE ADW BVD BYR BMO BDY BHR BMI BSE BDW AO AF TP TS TFN TFS"},
      {12, "ID CG OC ST"},
      {13, "SR ER II SI EI"},
      {14, "SZ BD BT IN MN TP NM LB"},
      {16, "Requester RequestID maxResultEntries maxResultsPerResultPage name op value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CatXmlElementTable[c.element].name);
    const CatXmlElement& e = CatXmlElementTable[c.element];
    // Comparing whole lists also catches a missing or extra row. Names need not be unique within
    // an element: CatFrag has FN at positions 1 and 19 and CD at 13 and 25, so only the position
    // tells them apart.
    EXPECT_EQ(NamesOf(e), Words(c.names));
    for (uint32_t i = 0; i + 1 < e.attributeRows; ++i) {
      const CatXmlAttribute& a = e.attributes[i];
      EXPECT_EQ(a.nameLength, std::strlen(a.name));
      // The prefix holds the name, the equals sign and the opening quote, such as OT=" for OT.
      // Building the string from prefixLength checks the stored length together with the text.
      EXPECT_EQ(std::string(a.prefix, a.prefixLength), std::string(a.name) + "=\"");
    }
  }
}

TEST(CatalogTables, TellingRows) {
  // Finds the first row with the name. The all-ones result for an unknown name is no valid
  // position and must not be passed on to Attr, which would read outside the table.
  auto position = [](uint32_t element, const char* name) {
    const CatXmlElement& e = CatXmlElementTable[element];
    for (uint32_t i = 0; i + 1 < e.attributeRows; ++i)
      if (std::strcmp(e.attributes[i].name, name) == 0) return i;
    return 0xFFFFFFFFu;
  };
  // File header: OT and OST are decimal codes, the addressees are limited,
  // RI alone is six-bit, the wide numbers.
  EXPECT_EQ(Attr(3, 3).kind, 6u);
  EXPECT_EQ(Attr(3, 4).kind, 6u);
  EXPECT_EQ(Attr(3, 3).encoding, kCatDecimal);
  // Covers the 90 real rows and leaves out the terminator at 90. Position 89 is RI, and 39 to 41
  // are TO, CC and BCC, the only rows here with a length limit.
  for (uint32_t p = 0; p < 90; ++p) {
    const CatXmlAttribute& a = Attr(3, p);
    EXPECT_EQ(a.index, p);
    EXPECT_EQ(a.encoding, p == 89 ? kCatSixBit : kCatDecimal) << a.name;
    EXPECT_EQ(a.maxLength, p >= 39 && p <= 41 ? 16384u : kCatNoLimit) << a.name;
  }
  for (const char* n : {"SZ", "LB", "IN", "SCN", "LSN", "DBID", "FT", "UT", "CPD", "TS", "CS", "AS"})
    EXPECT_EQ(Attr(3, position(3, n)).kind, 8u) << n;
  // The same three names, TO, CC and BCC, sit at 5 to 7 in CatFHStringSection and have no limit
  // there. Limits and encodings belong to an element's row, not to the attribute name.
  for (uint32_t p : {5u, 6u, 7u}) EXPECT_EQ(Attr(4, p).maxLength, kCatNoLimit);
  EXPECT_EQ(Attr(4, 38).encoding, kCatSixBit);
  // RI in CatRes is decimal although RI in the two tables above is six-bit.
  EXPECT_EQ(Attr(6, 6).encoding, kCatDecimal);
  // CatFSE: the flags and the date parts.
  for (uint32_t p = 0; p < 52; ++p)
    EXPECT_EQ(Attr(11, p).kind, p <= 9 ? 2u : (p >= 14 && p <= 45 ? 4u : 0u)) << Attr(11, p).name;
  // These three names pin the borders of the ranges in the loop above. Positions 14 to 45 are 32
  // rows, four groups of eight date parts that start with R, P, A and B.
  EXPECT_EQ(position(11, "GF"), 9u);
  EXPECT_EQ(position(11, "RVD"), 14u);
  EXPECT_EQ(position(11, "BDW"), 45u);
  // Search criteria: five rows whose own index is not their position.
  for (uint32_t p = 0; p < 57; ++p) {
    // SD at position 10 has index 9, ED at 11 has index 10 and NC at 9 has index 11. AT and CT at
    // 42 and 43 are swapped in the same way. Code that takes position for index goes wrong on just
    // these rows.
    uint32_t want = p == 9 ? 11 : p == 10 ? 9 : p == 11 ? 10 : p == 42 ? 43 : p == 43 ? 42 : p;
    EXPECT_EQ(Attr(7, p).index, want) << Attr(7, p).name;
  }
  EXPECT_EQ(position(7, "NC"), 9u);
  EXPECT_EQ(position(7, "AT"), 42u);
  // The escapes.
  const char* entities[] = {"&quot;", "&amp;", "&apos;", "&lt;", "&gt;"};
  const char chars[] = {'"', '&', '\'', '<', '>'};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(CatXmlEscapeTable[i].character, chars[i]);
    EXPECT_STREQ(CatXmlEscapeTable[i].entity, entities[i]);
    EXPECT_EQ(CatXmlEscapeTable[i].entityLength, std::strlen(entities[i]));
  }
  // The zero character after the five escapes marks the end of the table.
  EXPECT_EQ(CatXmlEscapeTable[5].character, 0);
}

// A failed Serialize is recorded and the text so far is still returned. ASSERT_TRUE cannot stand
// here, because it returns without a value and this function returns a string.
std::string Text(const CatXmlEntry& e) {
  std::string out;
  EXPECT_TRUE(e.Serialize(&out));
  return out;
}

TEST(CatalogEntry, TextOfAnEntry) {
  {
    CatXmlEntry e(3);
    EXPECT_EQ(Text(e), "<ET/>");
  }
  {
    CatXmlEntry e(3);
    // The attributes are set in reverse on purpose. The text follows the table's positions, so OT
    // at 3 is written before OST at 4 whatever the order of the calls.
    e.SetAttributeInt(4, 77, false);
    e.SetAttributeInt(3, 5, false);
    EXPECT_EQ(Text(e), "<ET OT=\"5\" OST=\"77\"/>");
  }
  {
    CatXmlEntry e(3);
    ASSERT_TRUE(e.SetAttributeString(6, "a<b & \"c\" \xC3\xA9\xE2\x82\xAC"));
    // The state of a set slot is the length in bytes of its escaped text, not of the input: here
    // 15 bytes come in and 32 are counted. The two non-ASCII characters pass through unchanged as
    // 2 and 3 bytes.
    EXPECT_EQ(e.SlotState(6), int32_t(std::strlen("a&lt;b &amp; &quot;c&quot; \xC3\xA9\xE2\x82\xAC")));
    EXPECT_EQ(Text(e), "<ET NM=\"a&lt;b &amp; &quot;c&quot; \xC3\xA9\xE2\x82\xAC\"/>");
  }
  {
    // Element 0, and the empty end row, write nothing.
    std::string out = "x";
    // The string starts as "x" so the check at the end can show that a failed call neither clears
    // nor extends it.
    EXPECT_FALSE(CatXmlEntry(0).Serialize(&out));
    EXPECT_FALSE(CatXmlEntry(26).Serialize(&out));
    EXPECT_FALSE(CatXmlEntry(1000).Serialize(&out));
    EXPECT_EQ(out, "x");
  }
  {
    // The constructor's attribute 1; the query vocabulary's names.
    CatXmlEntry e(16, 7);
    e.SetAttributeString(4, "x'y");
    EXPECT_EQ(Text(e), "<CatQuery RequestID=\"7\" name=\"x&apos;y\"/>");
  }
}

// An element written open, as one with children would be.
class OpenEntry : public CatXmlEntry {
 public:
  // Sets the child flag directly, without adding a child. An entry marked this way ends its tag
  // with > instead of />, and Serialize writes no closing tag for it.
  explicit OpenEntry(uint32_t element) : CatXmlEntry(element) { childFlag2_ = 1; }
};

TEST(CatalogEntry, TagsOfAnElementWithChildren) {
  OpenEntry e(3);
  // An open entry with no attributes uses the element's own open tag. Once an attribute is set it
  // changes to the item tag, while an entry without children uses the item tag even when it is
  // empty.
  EXPECT_STREQ(e.GetTag(), "<CatFH");
  EXPECT_STREQ(e.GetTagEnd(), ">");
  EXPECT_EQ(Text(e), "<CatFH>");
  e.SetAttributeInt(3, 5, false);
  EXPECT_STREQ(e.GetTag(), "<ET");
  EXPECT_EQ(Text(e), "<ET OT=\"5\">");
  CatXmlEntry plain(3);
  EXPECT_STREQ(plain.GetTag(), "<ET");
  EXPECT_STREQ(plain.GetTagEnd(), "/>");
}

TEST(CatalogEntry, SettingAndClearing) {
  CatXmlEntry e(3);
  // The slot count equals attributeRows, so it includes the terminator. Slot 90 is therefore
  // counted but cannot be set, as the refusal further down shows.
  EXPECT_EQ(e.SlotCount(), 91u);
  // A null text clears the slot and succeeds even if nothing was set. The count must stay at 0
  // here and not drop below it.
  EXPECT_TRUE(e.SetAttributeString(7, nullptr));  // never set
  EXPECT_EQ(e.SetCount(), 0);
  EXPECT_TRUE(e.SetAttributeString(7, "a"));
  EXPECT_TRUE(e.SetAttributeString(7, "bb"));  // replaced, counted once
  EXPECT_EQ(e.SetCount(), 1);
  EXPECT_EQ(e.SlotValue(7), "bb");
  EXPECT_TRUE(e.SetAttributeString(7, nullptr));
  EXPECT_EQ(e.SetCount(), 0);
  // -1 marks a slot as unset; a set slot holds its escaped length instead.
  EXPECT_EQ(e.SlotState(7), -1);
  // Not attributes of the element: the terminating row, past it, a small table.
  EXPECT_FALSE(e.SetAttributeString(90, "x"));
  EXPECT_FALSE(e.SetAttributeString(500, "x"));
  CatXmlEntry alt(8);
  // Element 8 has two rows, SpnId and the terminator, so position 1 is already outside its
  // attributes.
  EXPECT_FALSE(alt.SetAttributeString(1, "x"));
  EXPECT_FALSE(alt.SetAttributeInt(1, 1, false));
  EXPECT_EQ(alt.SetCount(), 0);
  EXPECT_FALSE(CatXmlEntry(0).SetAttributeString(0, "x"));

  // A long TO text is cut on CatFH, kept whole on CatFHStringSection.
  std::string to(20000, 't');
  EXPECT_TRUE(e.SetAttributeString(39, to.c_str()));
  // 16384 is the maxLength of position 39. Cutting to it still counts as success, so a caller
  // learns of the loss only from the stored value.
  EXPECT_EQ(e.SlotValue(39).size(), 16384u);
  CatXmlEntry strings(4);
  EXPECT_TRUE(strings.SetAttributeString(5, to.c_str()));
  EXPECT_EQ(strings.SlotValue(5).size(), 20000u);
  // The cut never splits a UTF-8 sequence: a two-byte character straddling
  // the limit is left out whole.
  std::string straddle(16383, 'a');
  // The two-byte character takes bytes 16383 and 16384, while the limit ends after byte 16383.
  // Keeping its first half would fill the limit but leave broken UTF-8, so the value stops at
  // 16383 bytes.
  straddle += "\xC3\xA9zz";
  EXPECT_TRUE(e.SetAttributeString(39, straddle.c_str()));
  EXPECT_EQ(e.SlotValue(39), std::string(16383, 'a'));
  std::string fits(16382, 'a');
  fits += "\xC3\xA9zz";
  EXPECT_TRUE(e.SetAttributeString(39, fits.c_str()));
  // Here the character takes bytes 16382 and 16383 and just fits, so only the trailing zz is
  // dropped.
  EXPECT_EQ(e.SlotValue(39), fits.substr(0, 16384));
}

// Kind 2 takes 0 to 255 and kind 4 takes 0 to 65535, while kind 6 is written as given, negative
// numbers included. The cases sit on both sides of each border and run through both setters.
TEST(CatalogEntry, RangeChecksByKind) {
  struct Case {
    uint32_t element;
    uint16_t position;
    int32_t value;
    bool isShort;
    bool ok;
    const char* text;  // the stored text when ok
  };
  const Case cases[] = {
      {11, 0, -1, false, false, nullptr},        // kind 2
      {11, 0, 255, false, true, "255"},
      {11, 0, 256, false, false, nullptr},
      {11, 14, 65536, false, false, nullptr},    // kind 4
      {11, 14, 65535, false, true, "65535"},
      {11, 14, -1, false, false, nullptr},
      {11, 0, 256, true, false, nullptr},        // the short setter: kind 2 above 255
      {11, 0, 255, true, true, "255"},
      {11, 14, 65535, true, true, "65535"},       // kind 4 unchecked there
      {3, 3, -5, false, true, "-5"},             // kind 6: no check
      {3, 3, 70000, true, true, "4464"},         // a short value is 16 bits (70000 mod 65536)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.element << "/" << c.position << " " << c.value);
    CatXmlEntry e(c.element);
    // The cast happens before the setter sees the value, so 70000 arrives as 70000 - 65536 = 4464.
    // This is also why kind 4 needs no check in the short setter: 16 bits cannot exceed 65535.
    bool ok = c.isShort ? e.SetAttributeShort(c.position, uint16_t(c.value), false)
                        : e.SetAttributeInt(c.position, c.value, false);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(e.ErrorCode(), 0u);
      EXPECT_EQ(e.SlotValue(c.position), c.text);
    } else {
      // A refusal shows in three places: the false result, the range error code and a slot that
      // stays unset and uncounted.
      EXPECT_EQ(e.ErrorCode(), kCatErrorRange);
      EXPECT_EQ(e.SlotState(c.position), -1);
      EXPECT_EQ(e.SetCount(), 0);
    }
  }
  // A refused value leaves a set slot as it was.
  CatXmlEntry e(11);
  EXPECT_TRUE(e.SetAttributeInt(2, 4, false));
  EXPECT_FALSE(e.SetAttributeInt(2, 300, false));
  EXPECT_EQ(e.SlotValue(2), "4");
}

// The digits run from . for 0 and / for 1 through 0-9, A-Z and a-z for 63, lowest digit first. So
// 64 is ./ and 65535 = 63 + 63*64 + 15*4096 is zzD. For 0x80000000 the sixth digit is y (62) and
// not 0 (2), because the sign fills the bits above the 32nd. Padding puts spaces in front, up to 6
// characters for 32 bits and 3 for 16.
TEST(CatalogEntry, SixBitNumbers) {
  struct Case {
    uint32_t value;
    bool pad;
    const char* text32;
    const char* text16;  // of the value's low 16 bits
  };
  const Case cases[] = {
      {0, false, ".", "."},        {63, false, "z", "z"},        {64, false, "./", "./"},
      {5, false, "3", "3"},        {5, true, "     3", "  3"},   {11, false, "9", "9"},
      {12, false, "A", "A"},       {37, false, "Z", "Z"},        {38, false, "a", "a"},
      {65535, false, "zzD", "zzD"}, {0xFFFFFFFFu, false, "zzzzzz", "zzD"},  // negative: six digits
      {0x80000000u, false, ".....y", "."},  {0xFFFFFFFFu, true, "zzzzzz", "zzD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    char buffer[16];
    // Both encoders write to the same buffer, so the first result has to be compared before the
    // second call overwrites it.
    EXPECT_STREQ(CatEncodeUInt32(c.value, buffer, c.pad), c.text32);
    EXPECT_STREQ(CatEncodeUInt16(uint16_t(c.value), buffer, c.pad), c.text16);
  }
  EXPECT_EQ(CatEncodeUInt32(5, nullptr, false), nullptr);
  EXPECT_EQ(CatEncodeUInt16(5, nullptr, true), nullptr);
  // Through the six-bit rows: file header RI, padded and not.
  CatXmlEntry e(3);
  EXPECT_TRUE(e.SetAttributeInt(89, 64, false));
  EXPECT_EQ(e.SlotValue(89), "./");
  // The setter chooses the width, not the attribute: the short setter pads to 3 characters and the
  // int setter below pads the same 5 to 6.
  EXPECT_TRUE(e.SetAttributeShort(89, 5, true));
  EXPECT_EQ(e.SlotValue(89), "  3");
  EXPECT_TRUE(e.SetAttributeInt(89, 5, true));
  EXPECT_EQ(e.SlotValue(89), "     3");
}

// Escaping moves by whole UTF-8 sequences, whose length comes from the lead byte alone. 0xC3
// announces two bytes, so the < after it is copied as the second one and not replaced.
TEST(CatalogEntry, EscapingWalksSequences) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"<&>\"'", "&lt;&amp;&gt;&quot;&apos;"},
      {"\xE2\x82\xAC<", "\xE2\x82\xAC&lt;"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      // A lead byte whose sequence the text's end cuts: copied as far as it goes.
      {"a\xE2\x82", "a\xE2\x82"},
      {"\xF0", "\xF0"},
      // A lead byte swallows what follows it, an entity's character included.
      {"\xC3<", "\xC3<"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped);
    // The length leaves out the terminating zero, so a buffer for the result needs one byte more.
    EXPECT_EQ(CatXmlEscapedLength(c.text), c.escaped.size());
    // With no buffer given, the function allocates one that the caller must release with delete[],
    // hence the array form of unique_ptr. The budget of 1000 is far above the length of these
    // texts.
    std::unique_ptr<char[]> out(CatXmlEscape(c.text, nullptr, 1000));
    EXPECT_EQ(std::string(out.get()), c.escaped);
    std::string appended = "x";
    // A budget of -1 means no limit. The text is added after what the string already holds.
    CatXmlAppendEscaped(&appended, c.text, -1);
    EXPECT_EQ(appended, "x" + c.escaped);
  }
  // The budget counts input sequences.
  char buffer[64];
  // The two-byte character uses up one unit and the < the other, so bc is dropped. The output is 6
  // bytes long, which shows that the budget bounds neither the input bytes nor the output bytes.
  EXPECT_STREQ(CatXmlEscape("\xC3\xA9<bc", buffer, 2), "\xC3\xA9&lt;");
  // A budget of 0 still writes the terminating zero.
  EXPECT_STREQ(CatXmlEscape("abc", buffer, 0), "");
}

// OT is 5 in every case and OST depends on the list. Template 105 gives 79 and template 433 gives
// no OST although both have base type 1, while template 100 gives 61 with base type 1 and none
// with 3. A list without a known code still gets an entry.
TEST(CatalogEntry, BuiltForAnItemByItsList) {
  struct Case {
    uint16_t serverTemplate;
    uint32_t baseType;
    const char* text;
  };
  const Case cases[] = {
      {103, 0, "<ET OT=\"5\" OST=\"83\"/>"}, {104, 0, "<ET OT=\"5\" OST=\"77\"/>"},
      {105, 1, "<ET OT=\"5\" OST=\"79\"/>"}, {106, 0, "<ET OT=\"5\" OST=\"69\"/>"},
      {107, 0, "<ET OT=\"5\" OST=\"71\"/>"}, {108, 0, "<ET OT=\"5\" OST=\"81\"/>"},
      {109, 0, "<ET OT=\"5\" OST=\"67\"/>"}, {1100, 0, "<ET OT=\"5\" OST=\"85\"/>"},
      {433, 1, "<ET OT=\"5\"/>"},            {100, 1, "<ET OT=\"5\" OST=\"61\"/>"},
      {101, 0, "<ET OT=\"5\" OST=\"63\"/>"}, {100, 3, "<ET OT=\"5\"/>"},
  };
  itemfs::V2BContext ctx{};
  // The string starts filled and is used again for each case, so a builder that appended instead
  // of replacing would fail at the first comparison.
  std::string text = "the previous entry";
  ctx.catalogText = &text;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serverTemplate);
    ctx.findListTemplate = c.serverTemplate;
    ctx.findListBaseType = c.baseType;
    EXPECT_EQ(image::FileOps::BuildCatalogEntry(&ctx), status::kOk);
    EXPECT_EQ(text, c.text);
  }
  // Without a string to write to, the builder has to report failure and not dereference the
  // pointer; a null context gets the same status.
  ctx.catalogText = nullptr;
  EXPECT_EQ(image::FileOps::BuildCatalogEntry(&ctx), status::kImagePageFailure);
  EXPECT_EQ(image::FileOps::BuildCatalogEntry(nullptr), status::kImagePageFailure);
}

}  // namespace
