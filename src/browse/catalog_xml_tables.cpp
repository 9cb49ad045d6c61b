// The catalog vocabulary as constant data: the element rows, the eleven
// attribute tables in position order with their kinds, encodings and
// limits, and the XML escapes.
#include <array>
#include <cstddef>

#include "browse/catalog_xml.h"

namespace browse {
namespace {

// One attribute row as written below; its own index is its position unless
// given.
struct Def {
  // The members after the name default to a text row without range check, decimal and without a
  // limit, so a plain attribute needs only its name. The helpers below fill the members by
  // position; a member added in the middle would shift their arguments.
  const char* name;
  uint32_t kind = 0;
  uint32_t encoding = kCatDecimal;
  uint32_t maxLength = kCatNoLimit;
  uint32_t index = kCatEndRow;  // kCatEndRow: the position
};
constexpr Def D(const char* name) { return Def{name}; }
constexpr Def K(const char* name, uint32_t kind) { return Def{name, kind}; }
constexpr Def Limit(const char* name, uint32_t maxLength) { return Def{name, 0, kCatDecimal, maxLength}; }
constexpr Def SixBit(const char* name) { return Def{name, 0, kCatSixBit}; }
// For a row whose own index differs from its position. Such a row still has its name and place in
// the table, but the entry class counts a row's kind and encoding only when index and position
// agree.
constexpr Def At(const char* name, uint32_t index) { return Def{name, 0, kCatDecimal, kCatNoLimit, index}; }

// Counts the bytes before the NUL in a form the compiler can evaluate, so that the tables below
// are complete at build time. The pointer must not be null.
constexpr uint32_t Length(const char* s) {
  uint32_t n = 0;
  while (s[n]) ++n;
  return n;
}

// N is deduced from the braced list, so no table states its own size. The result has one row more
// for the terminator: the two definitions of kResults become three rows.
template <size_t N>
constexpr std::array<CatXmlAttribute, N + 1> Table(const Def (&defs)[N]) {
  // The zeroed start does real work: it leaves the NUL after each prefix and gives the last row
  // its null name and zero lengths.
  std::array<CatXmlAttribute, N + 1> t{};
  for (size_t i = 0; i < N; ++i) {
    CatXmlAttribute& a = t[i];
    a.name = defs[i].name;
    a.nameLength = Length(a.name);
    // The 3 stands for '=', '"' and the NUL, so with 32 prefix bytes a name may have at most 29.
    // The longest here, maxResultsPerResultPage, has 23 and gives a prefix of 25 bytes.
    if (a.nameLength + 3 > kCatPrefixBytes) throw "attribute name too long";  // not constant: a build error
    for (uint32_t k = 0; k < a.nameLength; ++k) a.prefix[k] = a.name[k];
    a.prefix[a.nameLength] = '=';
    a.prefix[a.nameLength + 1] = '"';
    a.prefixLength = a.nameLength + 2;
    // kCatEndRow serves as "not given" here, since no real row can have that index.
    a.index = defs[i].index == kCatEndRow ? uint32_t(i) : defs[i].index;
    a.kind = defs[i].kind;
    a.encoding = defs[i].encoding;
    a.maxLength = defs[i].maxLength;
  }
  // The end is marked three ways: the null name left by the zeroing, and this index and kind. A
  // scan may stop at whichever it looks at.
  t[N].index = kCatEndRow;
  t[N].kind = kCatEndRow;
  return t;
}

// In bytes, and used only by TO, CC and BCC of the file-header table. A longer text is cut to its
// first 16384 bytes or slightly fewer, so that no UTF-8 sequence is split.
constexpr uint32_t kAddresseeLimit = 16384;
constexpr uint32_t W = kCatKindWide;

constexpr auto kResults = Table({D("IC"), D("ID")});

// The order is the address: kCatAttrObjectType (3) and kCatAttrObjectSubType (4) count from OP at
// 0. A row inserted before them would silently move every later attribute, so new rows belong at
// the end, with the asserts and the slot count raised to match.
constexpr auto kFileHeader = Table({
    D("OP"), D("RT"), D("RST"), K("OT", kCatKindCode), K("OST", kCatKindCode), D("MST"), D("NM"), D("PT"),
    D("FP"), K("SZ", W), K("LB", W), D("AT"), D("CT"), D("MT"), D("ST"), D("AR"), D("XA"), K("IN", W),
    D("MD"), D("UN"), D("GN"), K("SCN", W), K("LSN", W), K("DBID", W), K("FT", W), K("UT", W), D("OS"),
    D("RLN"), D("BT"), D("HID"), D("PID"), K("CPD", W), K("TS", W), D("TID"), D("CID"), D("CNT"),
    K("CS", W), D("SU"), D("FR"), Limit("TO", kAddresseeLimit), Limit("CC", kAddresseeLimit),
    Limit("BCC", kAddresseeLimit), D("AC"), D("AN"), K("AS", W), D("IF"), D("RD"), D("SD"), D("BN"),
    D("CE"), D("ATN"), D("VN"), D("TN"), D("CGY"), D("DB"), D("OD"), D("AD"), D("ED"), D("RC"), D("UID"),
    D("VSID"), D("VSN"), D("ASM"), D("ASN"), D("DN"), D("MP"), D("ALT"), D("UNM"), D("IsFS"), D("IsExch"),
    D("IIMG"), D("INOD"), D("PIN"), D("TIT"), D("PRE"), D("CLN"), D("CFN"), D("CBY"), D("MBY"), D("COM"),
    D("LOC"), D("ANT"), D("URL"), D("STA"), D("ENT"), D("PTT"), D("EXT"), D("TIS"), D("RI10"), SixBit("RI"),
});

// Not a prefix of kFileHeader: OST is at position 1 here and at 4 there, and TO has no limit.
// Positions of one table must not be used with an element that names the other.
constexpr auto kFileHeaderStrings = Table({
    D("OP"), D("OST"), D("NM"), D("SU"), D("FR"), D("TO"), D("CC"), D("BCC"), D("AC"), D("AN"),
    D("AS"), D("IF"), D("RD"), D("SD"), D("BN"), D("CE"), D("ATN"), D("VN"), D("TN"), D("CGY"),
    D("DB"), D("OD"), D("ALT"), D("TIT"), D("PRE"), D("CLN"), D("CFN"), D("CBY"), D("MBY"), D("COM"),
    D("LOC"), D("ANT"), D("URL"), D("STA"), D("ENT"), D("PTT"), D("EXT"), D("RI10"), SixBit("RI"),
});

constexpr auto kResource = Table({D("ID"), D("NM"), D("VS"), D("VSNM"), D("DNS"), D("UID"), D("RI")});

// Five rows carry an index other than their position: NC, SD and ED at 9, 10 and 11 hold 11, 9 and
// 10, and AT and CT at 42 and 43 hold each other's. Written order follows the position, not this
// index.
constexpr auto kSearchCriteria = Table({
    D("PH"), D("PT"), D("PL"), D("SZ"), D("IC"), D("ML"), D("DN"), D("EFI"), D("IR"), At("NC", 11),
    At("SD", 9), At("ED", 10), D("IS"), D("DO"), D("SPT"), D("RSP"), D("RT"), D("RST"), D("MBX"), D("SUB"),
    D("FRM"), D("TO"), D("CC"), D("BCC"), D("AN"), D("CBN"), D("CE"), D("AUN"), D("VN"), D("TPN"),
    D("CAT"), D("CLN"), D("CFN"), D("CTB"), D("MDB"), D("TIT"), D("PRE"), D("COM"), D("LOC"), D("ANT"),
    D("URL"), D("MT"), At("AT", 43), At("CT", 42), D("ESD"), D("CST"), D("CET"), D("TST"), D("TET"), D("EXD"),
    D("AC"), D("AZ"), D("SXB"), D("SXBS"), D("PPH"), D("REC"), D("RUR"),
});

constexpr auto kAltIds = Table({D("SpnId")});

constexpr auto kImage = Table({
    D("PT"), D("VN"), D("IN"), D("BD"), D("BT"), D("UTC"), D("BTP"), D("OS"), D("OV"), D("ST"),
    D("XST"), D("ND"), D("NF"), D("NB"), D("NC"), D("NFU"), D("PEA"), D("SN"), D("PBA"), D("FDDV"),
    D("VID"), D("DEA"), D("DCA"), D("PS"), D("JI"), D("JG"), D("FG"), D("FI"), D("OH"), D("NI"),
    D("NE"), D("DTS"), D("ID"), D("CG"), D("STT"), D("NIS"), D("EPI"), D("DB"), D("JFG"), D("JEG"),
    D("JHG"), D("JPG"), D("SLG"), D("LG"), D("ET"), D("ES"), D("SSSR"), D("SP"), D("NM"), D("SD"),
    D("UN"), D("RN"), D("RL"), D("EN"), D("MN"), D("DNT"), D("EKN"), D("EKH"), D("DVN"), D("DPN"),
    D("DFR"), D("FH"), D("TS"), D("LCU"), D("RK"), D("AID"), D("VaultStoreName"), D("ArchivedServerName"),
    D("DeviceName"), D("ArchiveName"), D("DispResourceName"),
});

constexpr auto kFragment = Table({
    D("MV"), D("FN"), D("MN"), D("ID"), D("MS"), D("SR"), D("RC"), D("TPS"), D("PV"), D("LBA"),
    D("VA"), D("MT"), D("DG"), D("CD"), D("CT"), D("MSG"), D("SZ"), D("OS"), D("PW"), D("FN"),
    D("CL"), D("LC"), D("RL"), D("ST"), D("CF"), D("CD"),
});

constexpr uint32_t F = kCatKindUInt8;    // the entry's flags
constexpr uint32_t P = kCatKindUInt16;   // the parts of its dates
// Ten flags, four texts, then four date groups of eight parts each, starting at 14, 22, 30 and 38.
// A part is at 14 + 8 * group + part: AMO, part 2 of group 2, is at 32.
constexpr auto kFileSystemEntry = Table({
    K("ST", F), K("IE", F), K("DF", F), K("AV", F), K("IS", F), K("PF", F), K("WC", F), K("WP", F),
    K("AT", F), K("GF", F), D("DN"), D("DL"), D("FN"), D("FL"),
    K("RVD", P), K("RYR", P), K("RMO", P), K("RDY", P), K("RHR", P), K("RMI", P), K("RSE", P), K("RDW", P),
    K("PVD", P), K("PYR", P), K("PMO", P), K("PDY", P), K("PHR", P), K("PMI", P), K("PSE", P), K("PDW", P),
    K("AVD", P), K("AYR", P), K("AMO", P), K("ADY", P), K("AHR", P), K("AMI", P), K("ASE", P), K("ADW", P),
    K("BVD", P), K("BYR", P), K("BMO", P), K("BDY", P), K("BHR", P), K("BMI", P), K("BSE", P), K("BDW", P),
    D("AO"), D("AF"), D("TP"), D("TS"), D("TFN"), D("TFS"),
});

constexpr auto kImageChain = Table({D("ID"), D("CG"), D("OC"), D("ST")});
constexpr auto kImageExtensions = Table({D("SR"), D("ER"), D("II"), D("SI"), D("EI")});
constexpr auto kImageExtraInfo = Table({D("SZ"), D("BD"), D("BT"), D("IN"), D("MN"), D("TP"), D("NM"), D("LB")});
// Shared by all query elements, ids 16 to 25, so a position means the same attribute in each of
// them.
constexpr auto kQuery = Table({D("Requester"), D("RequestID"), D("maxResultEntries"), D("maxResultsPerResultPage"),
                               D("name"), D("op"), D("value")});

// These sizes include the terminating row. The 91 of the file header is the largest and must agree
// with CatXmlEntry::kSlots, which sizes the arrays of every entry.
static_assert(kFileHeader.size() == 91 && kFileHeaderStrings.size() == 40 && kResource.size() == 8);
static_assert(kSearchCriteria.size() == 58 && kAltIds.size() == 2 && kImage.size() == 72);
static_assert(kFragment.size() == 27 && kFileSystemEntry.size() == 53 && kImageChain.size() == 5);
static_assert(kImageExtensions.size() == 6 && kImageExtraInfo.size() == 9 && kQuery.size() == 8);
// Checks two positions as well as the sizes: TO must be at 39 and RI at 89, the last row before
// the terminator. A row added and another dropped between them would pass the size check alone.
static_assert(kFileHeader[39].maxLength == kAddresseeLimit && kFileHeader[89].encoding == kCatSixBit);

}  // namespace

// Flag bytes: the top-level containers, the image family, the file-header family.
#define CAT_ELEMENT(id, name, parent, item, table, f0, f1, f2) \
  {id, parent, #name, sizeof(#name) - 1, "<" #name, "</" #name ">", item, table.data(), uint32_t(table.size()), {f0, f1, f2, 0}}

// A row's place must equal its id, because elements are looked up by index. The parent is an id
// too: CatFSE (11) leads to 9, 2, 1 and then 0, the top. The item tag need not match the name: ids
// 3, 4, 5 and 15 are all written "<ET". The empty first and last rows have null pointers and no
// attributes.
const CatXmlElement CatXmlElementTable[kCatElementRows] = {
    {},
    CAT_ELEMENT(1, CatResults, 0, "<CatResults", kResults, 1, 0, 0),
    CAT_ELEMENT(2, CatDoc, 1, "<CatDoc", kResults, 1, 0, 0),
    CAT_ELEMENT(3, CatFH, 2, "<ET", kFileHeader, 0, 0, 1),
    CAT_ELEMENT(4, CatFHStringSection, 2, "<ET", kFileHeaderStrings, 0, 0, 1),
    CAT_ELEMENT(5, CatSpn, 2, "<ET", kFileHeader, 0, 0, 1),
    CAT_ELEMENT(6, CatRes, 1, "<RE", kResource, 0, 0, 1),
    CAT_ELEMENT(7, CatSearchCriteria, 2, "<SC", kSearchCriteria, 0, 0, 1),
    CAT_ELEMENT(8, CatImgAltIdList, 2, "<AltIdList", kAltIds, 0, 0, 1),
    CAT_ELEMENT(9, CatImage, 2, "<CatImage", kImage, 0, 1, 0),
    CAT_ELEMENT(10, CatFrag, 9, "<CatFrag", kFragment, 0, 1, 0),
    CAT_ELEMENT(11, CatFSE, 9, "<CatFSE", kFileSystemEntry, 0, 1, 0),
    CAT_ELEMENT(12, CatImageChain, 9, "<CatImageChain", kImageChain, 0, 1, 0),
    CAT_ELEMENT(13, CatWholeviewExts, 9, "<CatWholeviewExts", kImageExtensions, 0, 1, 0),
    CAT_ELEMENT(14, CatImageExtraInfo, 9, "<CatImageExtraInfo", kImageExtraInfo, 0, 1, 0),
    CAT_ELEMENT(15, ET, 3, "<ET", kFileHeader, 0, 0, 1),
    CAT_ELEMENT(16, CatQuery, 0, "<CatQuery", kQuery, 1, 0, 0),
    CAT_ELEMENT(17, ReturnResultFormat, 16, "<ReturnResultFormat", kQuery, 0, 0, 0),
    CAT_ELEMENT(18, ResultConstraints, 17, "<ResultConstraints", kQuery, 0, 0, 0),
    CAT_ELEMENT(19, ImageAttributes, 17, "<requestReturnAtt", kQuery, 0, 0, 0),
    CAT_ELEMENT(20, EntryAttributes, 17, "<requestReturnAtt", kQuery, 0, 0, 0),
    CAT_ELEMENT(21, QueryConstraints, 16, "<QueryConstraints", kQuery, 0, 0, 0),
    CAT_ELEMENT(22, ImageContraints, 21, "<ImageContraints", kQuery, 0, 0, 0),
    CAT_ELEMENT(23, EntryConstraints, 21, "<EntryConstraints", kQuery, 0, 0, 0),
    CAT_ELEMENT(24, Image_Constr_AND, 22, "<imageCriteriaColumn", kQuery, 0, 0, 0),
    CAT_ELEMENT(25, Entry_Constr_AND, 23, "<entryCriteriaColumn", kQuery, 0, 0, 0),
    {},
};
#undef CAT_ELEMENT

// Each length counts the entity's bytes without the NUL and has to be changed together with its
// text. With these rows "a<b" grows from 3 bytes to 6. A scan ends at character 0.
const CatXmlEscapeRow CatXmlEscapeTable[6] = {
    {'"', "&quot;", 6}, {'&', "&amp;", 5}, {'\'', "&apos;", 6}, {'<', "&lt;", 4}, {'>', "&gt;", 4}, {0, nullptr, 0},
};

}  // namespace browse
