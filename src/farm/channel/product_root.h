#pragma once
// The product root: the registry key under HKEY_LOCAL_MACHINE that holds the
// plug-in's settings and lists on every machine it works on. Chosen by
// CMS_GetProd at every access. Shared by the helper channel (the reply
// proxy's settings and remote writes) and the farm file system.
#include "common/wtext.h"

namespace sps2 {
inline constexpr const wchar* kProductRoot1 = u"Software\\Melquir\\Tollvane\\Varn\\Engine\\SharePoint";
inline constexpr const wchar* kProductRootOther = u"Software\\Quorvel\\Dravenholt For Windows\\Dravenholt\\Engine\\SharePoint";
// The product root for the installed engine (CMS_GetProd 1: the first).
const wchar* ProductRoot();
// A key below the product root: "<root>\<name>".
wstr ProductKey(wview name);
}  // namespace sps2
