/*
 * Fills the volume block of a farm resource and appends a device-name tree to its variable area.
 * SPS2_GetVolb is the entry and runs GetVolb, which has the generic block filled first, asks
 * DeviceNameTree for the tree bytes and copies them in only if they fit. In one configuration mode
 * WriteFeedback also saves the same bytes to a file, and a failed write there is logged without
 * changing the result. The variable-area offset links the steps: the tree starts at it, and it
 * then moves past the tree.
 */
#include "farm/volume_block.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "common/engine/nistrel.h"
#include "common/engine/pellcore.h"
#include "common/status.h"
#include "farm/resource_dle.h"
#include "frame/tables.h"
#include "platform/file.h"

namespace {

constexpr const char* kSource = "src/farm/volume_block.cpp";
constexpr const char* kLogName = "SPS3_GetVolb";
constexpr const wchar* kResourcesRoot = u"Microsoft SharePoint Resources";

wview View(const wchar* s) { return s ? wview(s, text::Length(s)) : wview(); }

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// A name of n characters takes 2n + 10 bytes, so "SRV" gives 16; an empty name still gives a
// 10-byte node.
void Node(std::vector<uint8_t>& out, wview name, uint16_t cls, uint16_t type, uint32_t start) {
  for (wchar c : name) PutU16(out, c);
  PutU16(out, 0);
  PutU16(out, cls);
  PutU16(out, type);
  PutU16(out, static_cast<uint16_t>(start));
  PutU16(out, static_cast<uint16_t>(start >> 16));
}

wstr TrimBackslashes(wview s) {
  while (!s.empty() && s.back() == u'\\') s.remove_suffix(1);
  return wstr(s);
}

void WriteFeedback(const FSYS_HAND_STRUCT* hand, const std::vector<uint8_t>& tree) {
  const QD_CFG* cfg = hand->cfg;
  const wview job_folder = cfg->jobRecord ? wview(cfg->jobRecord->folder, text::LengthBounded(cfg->jobRecord->folder, 1024))
                                          : wview();
  const wstr path = TrimBackslashes(job_folder) + u"\\" +
                    TrimBackslashes(wview(cfg->folder, text::LengthBounded(cfg->folder, 1024))) + u"\\feedback1.bin";
  const std::string posix = platform::PosixPath(path);
  const std::string shown = text::ToUtf8(path);
  FILE* f = posix.empty() ? nullptr : std::fopen(posix.c_str(), "wb");
  if (!f) {
    // With an empty path fopen was not called, so errno says nothing about this failure and EINVAL
    // is logged instead.
    QD_Zprintf_2(kSource, 0, "%s: failed to create file: \"%s\" - err: %d", kLogName, shown.c_str(),
                 posix.empty() ? EINVAL : errno);
    return;
  }
  const uint32_t length = static_cast<uint32_t>(tree.size());
  const uint8_t le[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                         static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  if (std::fwrite(le, 1, 4, f) != 4) {
    QD_Zprintf_2(kSource, 0, "%s: failed to write length - err: %d", kLogName, errno);
  } else if (!tree.empty() && std::fwrite(tree.data(), 1, tree.size(), f) != tree.size()) {
    QD_Zprintf_2(kSource, 0, "%s: failed to write data - err: %d", kLogName, errno);
  }
  // Closing flushes buffered bytes, so a write error may show up only here.
  if (std::fclose(f) != 0) QD_Zprintf_2(kSource, 0, "%s: failed to close - err: %d", kLogName, errno);
}

int32_t GetVolb(FSYS_HAND_STRUCT* hand, DBLK* dblk) {
  const int32_t st = GEN_GetVolbNoDevTree(hand, dblk);
  if (st != 0) return st;
  const uint16_t var = DblkVarAreaOffset(dblk);
  // An empty tree is recorded first, so a null handle or a tree that does not fit still leaves a
  // valid offset and length.
  SetDblkDevTreeOffset(dblk, var);
  SetDblkDevTreeLength(dblk, 0);
  if (hand && hand->opWord != 0) dblk->flagWord |= kDblkFlagVolumeBusy;
  if (!hand) return 0;
  const std::vector<uint8_t> tree = farm::DeviceNameTree(hand);
  // The upper limit on var is tested before the subtraction, which could otherwise wrap. In the
  // 4,184-byte block a var of 4,000 leaves room for a tree of 184 bytes, while 185 fail.
  if (var < kDblkVarAreaStart || var > kDblkSize || tree.size() > kDblkSize - var) {
    QD_Zprintf_2(kSource, 0, "%s: the device-name tree of %zu bytes does not fit the volume block", kLogName,
                 tree.size());
    return status::kBufferTooSmall;
  }
  if (!tree.empty()) std::memcpy(reinterpret_cast<uint8_t*>(dblk) + var, tree.data(), tree.size());
  SetDblkDevTreeLength(dblk, static_cast<uint16_t>(tree.size()));
  if (hand->cfg && hand->cfg->deviceTreeMode == farm::kDeviceTreeMode) WriteFeedback(hand, tree);
  SetDblkVarAreaOffset(dblk, static_cast<uint16_t>(var + tree.size()));
  return 0;
}

}  // namespace

namespace farm {

std::vector<uint8_t> DeviceNameTree(const FSYS_HAND_STRUCT* hand) {
  std::vector<uint8_t> out;
  const GENERIC_DLE* dle = hand ? hand->dle : nullptr;
  if (!dle) return out;
  const auto* p = static_cast<const FarmDlePrivate*>(dle->private_record);
  const wview server = View(dle->server);
  const wview host = server.substr(0, server.find(u'\\'));
  const wview name = View(dle->name);
  wview site = p ? View(p->site) : wview();
  // Drops the last character whatever it is; an empty view has none to remove, hence the test.
  if (!site.empty()) site.remove_suffix(1);
  const uint16_t site_type = dle->parent ? dle->parent->type
                                         : static_cast<uint16_t>(dle->type == kDleTeamDb ? kDleTeamSiteNode : kDleSiteNode);
  wstr farm;
  if (p) {
    // Text from the first "(" on is replaced: "Farm(x)" with server SQL1 and database Cfg becomes
    // "Farm(SQL1\Cfg)".
    const wview farm_name = View(p->farm_name);
    farm = wstr(farm_name.substr(0, farm_name.find(u'('))) + u"(" + wstr(View(p->config_server)) + u"\\" +
           wstr(View(p->config_database)) + u")";
  }
  // Cuts at the first backslash: "SRV\Db1" gives "Db1", and a name without one stays whole.
  const size_t bs = name.find(u'\\');
  const wview tail = bs == wview::npos ? name : name.substr(bs + 1);
  switch (dle->type) {
    // These types have no site level: the paths are machine, root, resource and then farm,
    // resource, both with the full name.
    case kDleDocLibraryStore:
    case kDleConfigDb:
    case kDleSsoDb:
      Node(out, host, kNodeClassMachine, 2, 1);
      Node(out, kResourcesRoot, kNodeClassResource, 3, 0);
      Node(out, name, kNodeClassResource, dle->type, 0);
      Node(out, farm, kNodeClassResource, 0, 1);
      Node(out, name, kNodeClassResource, dle->type, 0);
      break;
    // Here a site node precedes the resource in both paths, and the resource goes by its tail
    // alone.
    case kDleContentDb:
    case kDleUserProfileDb:
    case kDleServicesDb:
    case kDleIndexDb:
    case kDleTeamDb:
      Node(out, host, kNodeClassMachine, 2, 1);
      Node(out, kResourcesRoot, kNodeClassResource, 3, 0);
      Node(out, site, kNodeClassResource, site_type, 0);
      Node(out, tail, kNodeClassResource, dle->type, 0);
      Node(out, farm, kNodeClassResource, 0, 1);
      Node(out, site, kNodeClassResource, site_type, 0);
      Node(out, tail, kNodeClassResource, dle->type, 0);
      break;
    default: break;
  }
  return out;
}

}  // namespace farm

extern "C" int32_t SPS2_GetVolb(FSYS_HAND_STRUCT* hand, DBLK* dblk) {
  if (!dblk) return status::kBadParameter;
  try {
    return GetVolb(hand, dblk);
  } catch (const std::exception&) {
    // No standard exception may cross the C boundary, so each one is answered as lack of memory.
    return status::kOutOfMemory;
  }
}
