// The object-id cache: the users and site groups of a backup by their source
// principal id, and their ids in the target site found again by login or
// title.
#include <cstring>
#include <memory>
#include <new>

#include "sqlclient/odbcclient.h"

namespace sqlclient {

void ODBCClient::CacheObject(int32_t sourceId, wstr name, int32_t kind, wstr description, int32_t owner,
                             wstr email, wstr title, int16_t domainGroup, int32_t siteAdmin,
                             const uint8_t* systemId) {
  ObjectIdCacheEntry entry;
  entry.name = std::move(name);
  entry.kind = kind;
  entry.sourceId = sourceId;
  if (kind == kCachedUser) {
    entry.email = std::move(email);
    entry.title = std::move(title);
    entry.isDomainGroup = domainGroup;
    entry.siteAdmin = siteAdmin;
    if (systemId) std::memcpy(entry.systemId, systemId, sizeof entry.systemId);
  } else if (kind == kCachedSiteGroup) {
    entry.description = std::move(description);
    entry.owner = owner;
  }
  // The entry cached first stays: a site group with a user's id stays the user.
  objectIdCache.emplace(sourceId, std::move(entry));
}

ObjectIdCacheEntry ODBCClient::GetCachedObject(int32_t sourceId) const {
  auto it = objectIdCache.find(sourceId);
  return it == objectIdCache.end() ? ObjectIdCacheEntry() : it->second;
}

int32_t ODBCClient::GetCachedObjectKind(int32_t sourceId) const {
  auto it = objectIdCache.find(sourceId);
  return it == objectIdCache.end() ? kNotCached : it->second.kind;
}

int32_t ODBCClient::ResolveCachedPrincipalId(wstr siteId, int32_t sourceId) {
  ObjectIdCacheEntry entry = GetCachedObject(sourceId);
  if (entry.kind == kNotCached) return -1;
  // The records are large (their texts are fixed buffers): kept off the stack.
  if (entry.kind == kCachedUser) {
    std::unique_ptr<PrincipalInfo> user(new (std::nothrow) PrincipalInfo());
    if (!user || CheckForUserInfo(std::move(siteId), entry.name, *user) != 0) return -1;
    return static_cast<int32_t>(user->principalId);
  }
  std::unique_ptr<SiteGroupInfo> group(new (std::nothrow) SiteGroupInfo());
  if (!group || GetSiteGroupByTitle(std::move(siteId), entry.name, *group) != 0) return -1;
  return static_cast<int32_t>(group->groupId);
}

}  // namespace sqlclient
