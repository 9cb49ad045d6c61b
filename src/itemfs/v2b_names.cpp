/*
 * Answers the engine's question for an object's name and, in a redirected restore, turns the name
 * the engine gives into the object's URL in the target. The result and the match flags are left in
 * the handle's context. SPSV2B_ModName clears the flags at each call, so SPSV2B_CreateObj must
 * come after the naming of the same object: it refuses an object whose last naming found it
 * outside the selected source. The redirect settings are the context's and serve all its objects,
 * so a change made to them here lasts.
 */
#include "itemfs/v2b_names.h"

#include <cstring>
#include <new>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "itemfs/v2b_blocks.h"
#include "itemfs/v2b_context.h"

namespace itemfs {
namespace {

constexpr const char* kSource = "src/itemfs/v2b_names.cpp";

wview TextOf(const wstr* s) { return s ? wview(*s) : wview(); }

wview WithoutTrailingBlanks(wview s) {
  while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
  return s;
}

// Appends `part` and a '/' when the part is not empty.
void AppendPart(wstr& url, wview part) {
  // Skipping an empty part keeps a double '/' out of the URL when no web or list is set.
  if (part.empty()) return;
  url += part;
  url += u'/';
}

bool SetText(wstr*& field, wstr value) {
  if (field) {
    *field = std::move(value);
    return true;
  }
  field = new (std::nothrow) wstr(std::move(value));
  return field != nullptr;
}

// Whether `given` is a leading part of `osName` that ends at a component
// boundary, compared without regard to case.
bool LeadsTo(wview osName, wview given) {
  // "a/Docs" leads to "a/Docs/x" and to itself, but not to "a/Docs2/x". The length test comes
  // first because the comparison and the index below rely on it.
  if (given.size() > osName.size()) return false;
  if (text::CompareNI(osName, given, given.size()) != 0) return false;
  return osName.size() == given.size() || osName[given.size()] == u'/';
}

}  // namespace

void NameRedirectedObject(V2BContext* ctx, wview osName, wview given, bool listTextEmpty) {
  const size_t slash = given.rfind(u'/');
  // A name without a '/' changes nothing: no flag is set and the URL of an earlier object stays.
  if (slash == wview::npos) return;
  const wview leaf = given.substr(slash + 1);
  if (!LeadsTo(osName, given)) {
    ctx->redirectNoMatch = 1;
    return;
  }
  wview rest;
  if (given.size() == osName.size()) {
    rest = leaf;
    // The object is the selected one itself and the job names no list, so an earlier list must not
    // enter the URL. This has to happen before the list is read below.
    if (listTextEmpty && ctx->targetList) ctx->targetList->clear();
  } else {
    // The part below the selected one: "a/Docs/x/f.doc" named as "a/Docs/x" leaves "f.doc".
    rest = osName.substr(given.size() + 1);
  }

  wstr url(TextOf(ctx->redirectBaseUrl));
  const bool isLeaf = rest == leaf;
  const wview site = TextOf(ctx->targetSiteCollection);
  const wview list = TextOf(ctx->targetList);
  // With site "s", web "w" and list "l" the URL is the base followed by "/s/w/l/". The selected
  // object stops there and its leaf is handed over separately; an object below it adds the work
  // text and its remaining path.
  if (!ctx->redirectContainerMode) {
    url += u'/';
    url += site;
    url += u'/';
    AppendPart(url, TextOf(ctx->targetSite));
    AppendPart(url, list);
    if (isLeaf) {
      ctx->redirectMatched = 1;
      if (ctx->redirectLeafOut) ctx->redirectLeafOut->assign(leaf);
    } else {
      AppendPart(url, TextOf(ctx->listWorkText));
      url += rest;
    }
    // In container mode, which the branches below serve, only the selected object sets a URL.
    // Objects below it keep the one set before.
    SetText(ctx->redirectedUrl, url);
  } else if (isLeaf && ctx->redirectToSite) {
    url += u'/';
    url += site;
    url += u'/';
    SetText(ctx->redirectedUrl, url);
  } else if (isLeaf && (ctx->redirectToWeb || ctx->redirectToList)) {
    // The site's trailing blanks are left out of the URL; the web's are
    // removed from the setting itself, for later objects too.
    if (ctx->targetSite) ctx->targetSite->resize(WithoutTrailingBlanks(*ctx->targetSite).size());
    url += u'/';
    url += WithoutTrailingBlanks(site);
    url += u'/';
    AppendPart(url, TextOf(ctx->targetSite));
    if (!ctx->redirectToWeb) AppendPart(url, list);
    SetText(ctx->redirectedUrl, url);
  }
  QD_Zprintf_2(kSource, 0, "Redirected Url is %s", text::ToUtf8(url).c_str());
}

}  // namespace itemfs

using namespace itemfs;

int32_t SPSV2B_ModName(FSYS_HAND_STRUCT* hand, int32_t set, DBLK* b, char16_t* buffer, int16_t* size) {
  V2BContext* ctx = V2BContextOf(hand);
  if (ctx) {
    ctx->redirectNoMatch = 0;
    ctx->redirectMatched = 0;
    ctx->appendWeb = 0;
    ctx->appendList = 0;
    ctx->folderAppended = 0;
  }
  if (!b || !buffer) return status::kBadParameter;
  const bool itemBlock = b->blkType == kBlkDirectory || b->blkType == kBlkFile;
  if (!set) {
    if (!itemBlock) return status::kOk;
    const wview name = OsNameOf(b);
    const size_t bytes = (name.size() + 1) * sizeof(char16_t);
    // The size counts bytes with the terminator: a name of 5 characters needs 12. A negative size
    // counts as too small, and a missing one skips the test, so the caller must then provide
    // enough room.
    if (size && (*size < 0 || static_cast<size_t>(*size) < bytes)) {
      *size = static_cast<int16_t>(bytes);
      return status::kBufferTooSmall;
    }
    if (!name.empty()) std::memcpy(buffer, name.data(), name.size() * sizeof(char16_t));
    buffer[name.size()] = 0;
    // The conversion works in the caller's buffer and so follows the copy.
    if (b->blkType == kBlkDirectory) ToEnginePath(buffer, name.size());
    return status::kOk;
  }
  if (!ctx || !RestoresToLocation(hand)) return status::kOk;
  if (!size) return status::kBadParameter;
  try {
    wstr given;
    // On a set the size is the length of the given name in bytes.
    if (*size < 0 || !StoredPathFrom(buffer, static_cast<size_t>(*size), /*keepFirstSlash=*/false, &given))
      return status::kBadParameter;
    // Only directories use the converted path. Other objects take the buffer's characters as they
    // are, half the byte count.
    if (b->blkType != kBlkDirectory) given.assign(buffer, static_cast<size_t>(*size) / 2);
    // The byte count may include a terminator, which would spoil the comparison with the stored
    // name, so the text ends at its first zero.
    given.resize(text::LengthBounded(given.c_str(), given.size()));
    const SPS_REDIRECT_INFO* target = RestoreTarget(hand);
    const bool listTextEmpty = target->targetListUrl[0] == 0;
    NameRedirectedObject(ctx, OsNameOf(b), given, listTextEmpty);
  } catch (const std::exception&) {
    return status::kOutOfMemory;
  }
  return status::kOk;
}

int32_t SPSV2B_CreateObj(FSYS_HAND_STRUCT* hand, DBLK* b, void* /*data*/, uint32_t /*flags*/) {
  if (!b) return status::kBadParameter;
  if (b->blkType == kBlkVolume || b->blkType == kBlkDirectory || b->blkType == kBlkFile) {
    const V2BContext* ctx = V2BContextOf(hand);
    return ctx && RestoresToLocation(hand) && ctx->redirectNoMatch ? status::kNotOpenedHere : status::kOk;
  }
  QD_Zprintf_2(kSource, 0, "Status: unknown object type:%d subtype:%d", static_cast<int>(b->blkType),
               static_cast<int>(b->blkSubType));
  return status::kNoMoreObjects;
}
