// The restore-metadata document: the builder, the tree, the writer and the
// handle's copy of the text.
#include "farm/restore_metadata.h"

#include <new>
#include <sstream>
#include <string>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "common/status.h"
#include "farm/handle_context.h"
#include "farm/resource_dle.h"

namespace pt = boost::property_tree;

namespace {

// The restore type of every farm resource.
constexpr int32_t kFarmRestoreType = 5;
// Restore subtypes.
constexpr uint32_t kSubTypeDatabase = 2;
// Given only to content and team databases; the other database kinds keep 2 even when the IPC
// switch is set.
constexpr uint32_t kSubTypeDatabaseIpc = 3;  // a database restored through the job's IPC record
constexpr uint32_t kSubTypeOther = 4;
// The entry type of a staged SQL Server database.
constexpr uint32_t kDleStagedDatabase = 16;

const char* Bool(bool b) { return b ? "true" : "false"; }

// The path is split at "/", so the value lands below the <xmlattr> child, which write_xml prints
// as an attribute of the element. put_child replaces a value that is already there, so an
// attribute can't appear twice.
void Attr(pt::ptree& element, const char* name, const std::string& value) {
  element.put_child(pt::ptree::path_type(std::string("<xmlattr>/") + name, '/'), pt::ptree(value));
}
// The tree holds narrow strings, so wide texts go in as UTF-8 and are turned back once the whole
// document is written.
void Attr(pt::ptree& element, const char* name, wview value) { Attr(element, name, text::ToUtf8(value)); }

// The resource's attributes; a dependent carries the first four only.
void ResourceAttrs(pt::ptree& element, const RestoreResource& r, bool full) {
  Attr(element, "Name", r.name);
  Attr(element, "AltName", r.altName);
  Attr(element, "DleType", std::to_string(r.dleType));
  Attr(element, "DleSubType", std::to_string(r.dleSubType));
  if (!full) return;
  Attr(element, "IsCriticalComponentForDR", Bool(r.criticalForDr));
  Attr(element, "IsSinglePassRecoverable", Bool(r.singlePassRecoverable));
  Attr(element, "IsP2Vable", Bool(r.p2vable));
  Attr(element, "CouldBeRestoredTogether", Bool(r.couldBeRestoredTogether));
  Attr(element, "MustBeRestoredTogether", Bool(r.mustBeRestoredTogether));
}

// Linear search by exact, case-sensitive name; a new item has only its name set. Items are held by
// shared pointer, so the returned reference stays good when the list grows, and a copied builder
// shares its items with the original.
template <typename List>
auto& FindOrAdd(List& list, wview name) {
  for (auto& item : list)
    if (item && item->name == name) return *item;
  auto item = std::make_shared<typename List::value_type::element_type>();
  item->name = wstr(name);
  list.push_back(item);
  return *list.back();
}

// The DLE's name up to its first backslash (the whole name without one).
wstr SitePart(const GENERIC_DLE* dle) {
  wstr name = text::FromPtr(dle->name);
  size_t cut = name.find(u'\\');
  return cut == wstr::npos ? name : name.substr(0, cut);
}

// Configuration and single sign-on databases are not in this set, so they get the subtype for
// other resources and their siblings are not listed.
bool IsDatabaseType(uint32_t type) {
  return type == kDleContentDb || type == kDleUserProfileDb || type == kDleServicesDb || type == kDleIndexDb ||
         type == kDleTeamDb;
}

// Children of a parent, in queue order.
template <typename Fn>
void ForEachChild(const GENERIC_DLE* parent, Fn fn) {
  // The cast from queue link to entry holds only while the link is the first member of
  // GENERIC_DLE.
  for (const Q_ELEM* e = parent->children.head; e; e = e->next) fn(reinterpret_cast<const GENERIC_DLE*>(e));
}

}  // namespace

RestoreResource& RestoreResource::FindOrAddDependent(wview name) { return FindOrAdd(dependents, name); }

RestoreResource& RestoreMetadataBuilder::FindOrAddResource(wview name) { return FindOrAdd(resources, name); }

bool SPS2_AddResourceList(const RestoreMetadataBuilder& builder, pt::ptree& root) {
  // With no resources the list element is left out entirely instead of being written empty.
  if (builder.resources.empty()) return true;
  pt::ptree& list = root.add_child("AssociateResourceList", pt::ptree());
  for (const auto& r : builder.resources) {
    if (!r) continue;
    pt::ptree& element = list.add_child("Resource", pt::ptree());
    ResourceAttrs(element, *r, true);
    if (r->dependents.empty()) continue;
    pt::ptree& deps = element.add_child("DependentResourceList", pt::ptree());
    for (const auto& d : r->dependents)
      if (d) ResourceAttrs(deps.add_child("Resource", pt::ptree()), *d, false);
  }
  return true;
}

bool SPS2_AddIncompleteReasons(const RestoreMetadataBuilder& builder, pt::ptree& root) {
  if (builder.incompleteReasons.empty()) return true;
  pt::ptree& list = root.add_child("IncompleteReasonList", pt::ptree());
  for (const auto& reason : builder.incompleteReasons) {
    if (!reason) continue;
    pt::ptree& element = list.add_child("IncompleteReason", pt::ptree());
    Attr(element, "ReasonCode", std::to_string(reason->reasonCode));
    Attr(element, "MessageCode", std::to_string(reason->messageCode));
    // The two codes are written for each reason, but an empty text or UMI gives no attribute at
    // all.
    if (!reason->reasonText.empty()) Attr(element, "ReasonText", reason->reasonText);
    if (!reason->reasonCodeUmi.empty()) Attr(element, "ReasonCodeUMI", reason->reasonCodeUmi);
    if (reason->parameters.empty()) continue;
    pt::ptree& params = element.add_child("ParameterList", pt::ptree());
    for (const wstr& p : reason->parameters) Attr(params.add_child("Parameter", pt::ptree()), "Value", p);
  }
  return true;
}

bool SPS2_BuildRestoreMetadataTree(const RestoreMetadataBuilder& builder, pt::ptree& tree) {
  pt::ptree& root = tree.add_child("RestoreMetadata", pt::ptree());
  Attr(root, "RestoreType", std::to_string(builder.restoreType));
  Attr(root, "RestoreSubType", std::to_string(builder.restoreSubType));
  SPS2_AddResourceList(builder, root);
  SPS2_AddIncompleteReasons(builder, root);
  return true;
}

bool SPS2_WriteRestoreMetadataXml(const RestoreMetadataBuilder& builder, wstr& out) {
  out.clear();
  try {
    pt::ptree tree;
    SPS2_BuildRestoreMetadataTree(builder, tree);
    std::ostringstream os;
    // The encoding name only goes into the XML declaration; the stream itself is UTF-8. FromUtf8
    // then makes the 16-bit text that the declaration speaks of.
    pt::write_xml(os, tree, pt::xml_writer_make_settings<std::string>(' ', 2, "utf-16"));
    if (!os) return false;
    out = text::FromUtf8(os.str());
    return true;
  } catch (...) {
    out.clear();
    return false;
  }
}

// Reads the handle and its entry without changing them. Without a handle or entry the result has
// restore type 5, subtype 0 and no resources.
RestoreMetadataBuilder SPS2_CollectRestoreMetadata(const FSYS_HAND_STRUCT* hand, const uint32_t* drive_letters) {
  RestoreMetadataBuilder b;
  b.restoreType = kFarmRestoreType;
  b.restoreSubType = 0;
  const GENERIC_DLE* dle = hand ? hand->dle : nullptr;
  if (!dle) return b;

  // Starts as "a snapshot exists"; for databases the sibling check below can only take it away.
  bool p2v = hand->snapshot != nullptr;
  bool together = false;
  wstr alt;
  const uint32_t type = dle->type;
  const bool database = IsDatabaseType(type);
  if (database) {
    alt = SitePart(dle);
    bool ipc = hand->cfg && hand->cfg->ipcRestoreSwitch;
    b.restoreSubType = ipc && (type == kDleContentDb || type == kDleTeamDb) ? kSubTypeDatabaseIpc : kSubTypeDatabase;
    together = true;
    if (dle->parent) {
      const wchar* first = nullptr;
      // Compares the servers of all children, the entry itself included. SQL1, SQL1, SQL2 sets p2v
      // to false; children without a server don't count.
      ForEachChild(dle->parent, [&](const GENERIC_DLE* child) {
        if (!child->server || !child->server[0]) return;
        if (!first)
          first = child->server;
        else if (text::FromPtr(first) != text::FromPtr(child->server))
          p2v = false;
      });
    }
  } else if (type == kDleStagedDatabase || type == kDleDocLibraries) {
    // A name without a backslash, such as "Document Libraries (WEB1)", is its own alternate name.
    alt = SitePart(dle);
    b.restoreSubType = kSubTypeOther;
  } else {
    b.restoreSubType = kSubTypeOther;
  }

  // Added first, so the resource being restored heads the list and its siblings follow.
  RestoreResource& r = b.FindOrAddResource(text::FromPtr(dle->name));
  // The names shift by one level: the entry's kind word becomes DleType and its type word
  // DleSubType, so a content database gives 21 and 6.
  r.dleType = dle->kind;
  r.dleSubType = dle->type;
  r.p2vable = p2v;
  r.couldBeRestoredTogether = together;
  r.mustBeRestoredTogether = false;
  if (!alt.empty()) r.altName = alt;

  if (drive_letters) {
    // The array needs 26 elements; a non-zero one at index 2 adds the dependent "C:".
    for (int i = 0; i < 26; ++i) {
      if (!drive_letters[i]) continue;
      const wchar letter[3] = {static_cast<wchar>(u'A' + i), u':', 0};
      r.FindOrAddDependent(letter);
    }
  }

  if (database && dle->parent) {
    ForEachChild(dle->parent, [&](const GENERIC_DLE* child) {
      if (child == dle) return;
      // All other children are listed, whatever their type. They share the p2v answer found above,
      // and a name that is already listed updates that resource instead of adding another.
      RestoreResource& s = b.FindOrAddResource(text::FromPtr(child->name));
      s.dleType = child->kind;
      s.dleSubType = child->type;
      s.p2vable = p2v;
      s.couldBeRestoredTogether = true;
      s.mustBeRestoredTogether = false;
    });
  }
  return b;
}

int32_t SPS2_StoreRestoreMetadata(FSYS_HAND_STRUCT* hand, const wchar* text) {
  // Nothing to store counts as success and leaves an earlier text in place.
  if (!hand || !text) return status::kOk;
  try {
    // The string is made on first use and reused afterwards, so a later call replaces the text in
    // the same object.
    if (!hand->restoreMetadata) hand->restoreMetadata = new std::u16string();
    hand->restoreMetadata->assign(text);
  } catch (const std::bad_alloc&) {
    // When memory is short the earlier text is dropped too, so the handle doesn't keep a document
    // from a previous call.
    if (hand->restoreMetadata) hand->restoreMetadata->clear();
    return status::kOutOfMemory;
  }
  return status::kOk;
}

int32_t SPS2_BuildRestoreMetadataWith(FSYS_HAND_STRUCT* hand, const uint32_t* drive_letters) {
  if (!hand) return status::kOk;
  try {
    RestoreMetadataBuilder builder = SPS2_CollectRestoreMetadata(hand, drive_letters);
    wstr xml;
    // If writing fails, xml is empty and that empty text replaces the stored one. Only an
    // exception from the collecting step skips the store. The caller gets kOk in either case, so
    // the return value doesn't tell whether a document exists.
    SPS2_WriteRestoreMetadataXml(builder, xml);
    SPS2_StoreRestoreMetadata(hand, xml.c_str());
  } catch (...) {
    // Memory ran short while gathering: the handle keeps what it had.
  }
  return status::kOk;
}

int32_t SPS2_BuildRestoreMetadata(FSYS_HAND_STRUCT* hand) {
  Sps2HandleContext* ctx = Sps2Context(hand);
  // Without a context the document is built with no drive letters as dependents.
  return SPS2_BuildRestoreMetadataWith(hand, ctx ? ctx->driveLetters : nullptr);
}
