// Site lookups of a live target content database: the target's ids of a
// backed-up object's site and web, whether a site or web exists, a site's
// host name, and the site collections waiting for deletion (which the
// lookups delete on SharePoint 2010 and 2013). One statement (or batch)
// each; every outside value is a bound parameter.
#include <algorithm>
#include <vector>

#include "common/status.h"
#include "sqlclient/odbcclient.h"
#include "sqlclient/sql_templates.h"

namespace sqlclient {

namespace {

constexpr size_t kUrlChars = 16384;  // 32,768-byte column buffers

constexpr wchar kSiteIdByHostHeader[] = u"select Id from Sites where HostHeader = ?";
constexpr wchar kSiteUrlById[] = u"select FullUrl from Sites where ID = ?";
constexpr wchar kSiteHostHeaderById[] = u"select HostHeader from Sites where Id = ?";
constexpr wchar kSitePendingDeletion[] = u"select siteid from SiteDeletion where SiteId = ?";
constexpr wchar kSiteIdOfWeb[] = u"select SiteId from Webs where FullUrl = ?";
// The root web is the one without a parent and with an empty FullUrl. The table name goes in
// through text::Format, so this text must not be run as it stands.
constexpr wchar kSiteIdOfRootWeb[] = u"SELECT SiteId From %s where FullUrl = '' and ParentWebId is null";
constexpr wchar kSiteIdsByHostHeader[] = u"select id from sites where hostheader = ?";
constexpr wchar kSiteIdsOfWeb[] = u"select siteid from Webs where FullUrl = ?";
constexpr wchar kDeleteSite[] = u"exec proc_DeleteSite ?";
constexpr wchar kDeleteSite2013[] = u"exec proc_DeleteSite ?, 0, 0";
// The batch first looks up the web of the list, because the procedure needs a web id and
// DeleteItemVersion is not given one. When the list is not found, @WebId stays null. The markers
// are, in text order, list, site, list.
constexpr wchar kDeleteItemVersion[] =
    u"declare @WebId uniqueidentifier "
    u"select @WebId = tp_WebId from AllLists where tp_ID = ? "
    u"exec proc_DeleteItemVersion ?, @WebId, ?, %i, %i, 0, 4";

// Matches whole path segments: prefix "sites/a" accepts "Sites/A" and "sites/a/b" but not
// "sites/ab". The length test comes first so that neither the comparison nor text[prefix.size()]
// reads past the end. Both callers keep an empty prefix away, which would match just an empty text
// or one starting with '/'.
bool StartsWithSegmentI(wview text, wview prefix) {
  return text.size() >= prefix.size() && text::CompareNI(text, prefix, prefix.size()) == 0 &&
         (text.size() == prefix.size() || text[prefix.size()] == u'/');
}

// The host of a URL: the text between its first "//" and the next '/'.
wstr HostOf(const wstr& url) {
  size_t from = url.find(u"//");
  from = from == wstr::npos ? 0 : from + 2;
  size_t to = url.find(u'/', from);
  return url.substr(from, to == wstr::npos ? wstr::npos : to - from);
}

}  // namespace

// siteId takes part in the web lookup alone, because the same FullUrl is searched within one site
// there. When no row matches, the status is still kOk and id is emptied, so callers test id to
// learn whether something was found.
int32_t ODBCClient::GetSiteOrWebIdByUrl(const wstr& url, wstr& id, uint8_t isSite, const wstr& siteId) {
  Statement st(*this);
  const wchar* query = SqlTemplates::Text(isSite ? SqlTemplates::kSiteIdByUrl : SqlTemplates::kWebIdByUrl);
  int32_t s = isSite ? st.Run(query, {&url}) : st.Run(query, {&url, &siteId});
  if (s != status::kOk) return s;
  FetchResult r = st.Fetch();
  if (r == FetchResult::kRow) id = st.GetString(1, kUrlChars);
  if (r == FetchResult::kEnd) id.clear();
  return status::kOk;
}

int32_t ODBCClient::GetSiteIdByHostHeader(const wstr& hostHeader, wstr& id) {
  Statement st(*this);
  int32_t s = st.Run(kSiteIdByHostHeader, {&hostHeader});
  if (s != status::kOk) return s;
  FetchResult r = st.Fetch();
  if (r == FetchResult::kRow) id = st.GetString(1, kUrlChars);
  if (r == FetchResult::kEnd) id.clear();
  return status::kOk;
}

int32_t ODBCClient::FindRootWebForUrl(const wstr& url, wstr& siteId, wstr& rootWebUrl) {
  Statement st(*this);
  int32_t s = st.Run(SqlTemplates::Text(SqlTemplates::kRootWebs));
  if (s != status::kOk) return s;
  wstr fallbackSite;
  bool answered = false;
  // The query returns the longest FullUrl first, so the first match is the deepest root web: for
  // "sites/a/b", a row "sites/a" answers before the row with the empty path. Changing that order
  // would change the result.
  while (!answered && st.Fetch() == FetchResult::kRow) {
    wstr fullUrl = st.GetString(1, kUrlChars);
    wstr site = st.GetString(2, kUrlChars);
    // The empty path would fit every URL, so it is kept as a fallback and ends the search at once
    // just for an empty url.
    if (fullUrl.empty()) {
      fallbackSite = site;
      answered = url.empty();
    } else {
      answered = StartsWithSegmentI(url, fullUrl);
    }
    if (answered) {
      siteId = site;
      rootWebUrl = fullUrl;
    }
  }
  if (!answered) {
    siteId = fallbackSite;
    rootWebUrl.clear();
  }
  return status::kOk;
}

// targetUrl is input and output: it arrives as the base address of the target, which the first
// branch replaces and the other two build on. Each branch fills siteId before the last line, since
// the web lookup there is limited to that site. The returned status is that of the web lookup.
int32_t ODBCClient::ResolveUrl(const wstr& siteUrl, const wstr& webUrl, wstr& targetUrl, wstr& webPath,
                               wstr& siteId, wstr& webId, uint32_t hostHeaderMode, const wstr& hostHeader) {
  if (hostHeaderMode && !hostHeader.empty()) {
    targetUrl = u"http://" + hostHeader;
    GetSiteIdByHostHeader(hostHeader, siteId);
    webPath = webUrl;
  } else if (hostHeaderMode) {
    wstr rootWebUrl;
    FindRootWebForUrl(webUrl, siteId, rootWebUrl);
    targetUrl += rootWebUrl;
    // substr throws when its start lies past the end, hence the min. For webUrl "sites/a/b" and
    // root web "sites/a" this leaves "/b", and the next line makes it "b".
    webPath = webUrl.substr(std::min(rootWebUrl.size(), webUrl.size()));
    if (!webPath.empty() && webPath[0] == u'/') webPath.erase(0, 1);
  } else {
    GetSiteOrWebIdByUrl(siteUrl, siteId, 1, wstr());
    const wstr base = targetUrl;
    targetUrl = siteUrl;
    wstr sitePath;
    bool hasSitePath = false;
    if (!hostedMode && !siteUrl.empty()) {
      size_t scheme = siteUrl.find(u"//");
      size_t slash = siteUrl.find(u'/', scheme == wstr::npos ? 1 : scheme + 2);
      if (slash == wstr::npos) {
        targetUrl = base;
      } else {
        sitePath = siteUrl.substr(slash + 1);
        hasSitePath = true;
        targetUrl = base + sitePath;
      }
    }
    if (targetUrl.empty()) targetUrl = siteUrl;
    webPath = webUrl;
    // The site's path is cut off the front of the web's path only, and only
    // as whole segments: a site "a" leaves "a/banana" as "banana".
    if (hasSitePath && !sitePath.empty() && StartsWithSegmentI(webPath, sitePath)) webPath.erase(0, sitePath.size());
    if (!webPath.empty() && webPath[0] == u'/') webPath.erase(0, 1);
  }
  return GetSiteOrWebIdByUrl(webUrl, webId, 0, siteId);
}

// The meaning of true depends on the version. On 2003 it says that the lookup ran, with hostName
// empty when there was no row; otherwise it also requires a host header that is not empty.
bool ODBCClient::GetSiteUrlAndHostHeader(const wstr& siteId, wstr& hostName) {
  Statement st(*this);
  if (isSps2003) {
    if (st.Run(kSiteUrlById, {&siteId}) != status::kOk) {
      hostName.clear();
      return false;
    }
    FetchResult r = st.Fetch();
    hostName = r == FetchResult::kRow ? HostOf(st.GetString(1, kUrlChars)) : wstr();
    return r != FetchResult::kError;
  }
  if (st.Run(kSiteHostHeaderById, {&siteId}) != status::kOk) return false;
  FetchResult r = st.Fetch();
  if (r == FetchResult::kError) return false;
  hostName = r == FetchResult::kRow ? st.GetString(1, kUrlChars) : wstr();
  return !hostName.empty();
}

namespace {

// Whether the site waits for deletion: 0 with *pending set, or the status of
// the lookup that could not run.
int32_t SitePendingDeletion(ODBCClient& client, const wstr& siteId, bool* pending) {
  *pending = false;
  Statement st(client);
  if (const int32_t s = st.Run(kSitePendingDeletion, {&siteId}); s != status::kOk) return s;
  // A row means pending, provided its id can be read; the end of the rows means not pending. Just
  // the fetch error leaves the switch and returns the statement's status.
  switch (st.Fetch()) {
    case FetchResult::kRow: {
      wchar id[kIdChars];
      *pending = SQL_SUCCEEDED(st.GetText(1, id, kIdChars));
      return status::kOk;
    }
    case FetchResult::kEnd:
      return status::kOk;
    case FetchResult::kError:
      break;
  }
  return st.status();
}

}  // namespace

// A failed lookup counts as not pending. The callers delete the site on true, so an error must not
// look like a pending deletion.
bool ODBCClient::IsSitePendingDeletion(const wstr& siteId) {
  bool pending = false;
  return SitePendingDeletion(*this, siteId, &pending) == status::kOk && pending;
}

bool ODBCClient::GetSiteIdByWebUrl(const wstr& webUrl) {
  wstr siteId;
  {
    // The inner block ends this statement before the pending check and the delete run on the same
    // connection.
    Statement st(*this);
    int32_t s;
    if (!webUrl.empty()) {
      s = st.Run(kSiteIdOfWeb, {&webUrl});
    } else {
      wchar query[kStatementChars];
      text::Format(query, kStatementChars, kSiteIdOfRootWeb, u"Webs");
      s = st.Run(query);
    }
    if (s != status::kOk || st.Fetch() != FetchResult::kRow) return false;
    siteId = st.GetString(1, kUrlChars);
  }
  if (siteId.empty()) return false;
  if ((isSps2010 || isSps2013) && IsSitePendingDeletion(siteId)) {
    DeleteSite(siteId);
    return false;
  }
  return true;
}

// A host header, when given, replaces the URL as the search key. On 2010 and 2013 the matches are
// tried in row order: with A pending and B live, A is deleted, B is returned and later rows are
// left alone. If all are pending, siteId ends up empty; with no match at all it keeps the caller's
// value.
int32_t ODBCClient::FindSiteIdForUrl(const wstr& url, wstr& siteId, const wstr& hostHeader) {
  std::vector<wstr> ids;
  {
    Statement st(*this);
    int32_t s = hostHeader.empty() ? st.Run(kSiteIdsOfWeb, {&url}) : st.Run(kSiteIdsByHostHeader, {&hostHeader});
    if (s != status::kOk) return s;
    const bool all = isSps2010 || isSps2013;
    while (st.Fetch() == FetchResult::kRow) {
      ids.push_back(st.GetString(1, kUrlChars));
      if (!all) break;
    }
  }
  if (!(isSps2010 || isSps2013)) {
    if (!ids.empty()) siteId = ids[0];
    return status::kOk;
  }
  // The statement is gone before the next ones run on the connection.
  for (const wstr& id : ids) {
    if (!IsSitePendingDeletion(id)) {
      siteId = id;
      break;
    }
    DeleteSite(id);
    siteId.clear();
  }
  return status::kOk;
}

int32_t ODBCClient::SiteUrlExists(const wstr& url, uint8_t isSite, const wstr& hostHeader, bool* exists) {
  bool found = false;
  if (exists) *exists = false;
  wstr siteId;
  if (const int32_t s = FindSiteIdForUrl(url, siteId, hostHeader); s != status::kOk) return s;
  // The pending check is repeated because FindSiteIdForUrl takes a failed check for "not pending";
  // here the failure is returned to the caller instead.
  if ((isSps2010 || isSps2013) && !siteId.empty()) {
    bool pending = false;
    if (const int32_t s = SitePendingDeletion(*this, siteId, &pending); s != status::kOk) return s;
    if (pending) return status::kOk;
  }
  // From 2007 on, a site (isSite 1) exists when its id was found above. Webs, and everything on
  // 2003, are counted by URL.
  if (isSps2003 || isSite != 1) {
    Statement st(*this);
    const wchar* query = SqlTemplates::Text(isSite ? SqlTemplates::kSiteCountByUrl : SqlTemplates::kWebCountByUrl);
    if (const int32_t s = st.Run(query, {&url}); s != status::kOk) return s;
    switch (st.Fetch()) {
      case FetchResult::kRow: {
        int32_t count = -1;
        if (!SQL_SUCCEEDED(st.GetInt32(1, &count)))
          return st.status() != status::kOk ? st.status() : status::kSqlFailure;
        found = count >= 1;
        break;
      }
      case FetchResult::kEnd:
        break;
      case FetchResult::kError:
        return st.status();
    }
  } else {
    found = !siteId.empty();
  }
  if (exists) *exists = found;
  return status::kOk;
}

bool ODBCClient::SiteUrlExists(const wstr& url, uint8_t isSite, const wstr& hostHeader) {
  bool exists = false;
  return SiteUrlExists(url, isSite, hostHeader, &exists) == status::kOk && exists;
}

int32_t ODBCClient::DeleteSite(const wstr& siteId) {
  Statement st(*this);
  return st.Run(isSps2013 ? kDeleteSite2013 : kDeleteSite, {&siteId});
}

int32_t ODBCClient::DeleteItemVersion(const wstr& siteId, const wstr& listId, int32_t itemId, int32_t uiVersion,
                                      int32_t /*unused*/) {
  Statement st(*this);
  wchar query[kStatementChars];
  text::Format(query, kStatementChars, kDeleteItemVersion, itemId, uiVersion);
  return st.Run(query, {&listId, &siteId, &listId});
}

}  // namespace sqlclient
