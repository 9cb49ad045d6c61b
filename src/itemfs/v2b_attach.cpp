// Attaching and detaching an item-restore handle.
#include "itemfs/v2b_attach.h"

#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "common/engine/memento.h"
#include "common/engine/nistrel.h"
#include "common/engine/pellcore.h"
#include "common/engine/quessel.h"
#include "farm/channel/sps_request.h"
#include "farm/sps_client.h"
#include "itemfs/restore_context.h"
#include "itemfs/site_collection_records.h"
#include "itemfs/site_restore.h"
#include "itemfs/site_web_parts.h"
#include "platform/dynload.h"
#include "sqlclient/connect_password.h"
#include "sqlclient/odbcclient.h"

namespace itemfs {

using sqlclient::ODBCClient;

namespace {

// Sets up and tears down the state that an item restore keeps on its handle. An attach enciphers
// the password into the job configuration, hangs a context on the handle, connects a first client
// and then runs the target step, which loads the request library, reconnects both clients, checks
// a redirected location and records the database for the job. A failure after the context is hung
// goes through Detach, which therefore has to cope with a half-built context. Detach also runs the
// fix-ups still pending, and these need the clients and their records, so everything is freed
// after them.
constexpr const char* kSource = "src/itemfs/v2b_attach.cpp";
constexpr int32_t kCredentialSelector = 4;
constexpr size_t kStoredPasswordBytes = sizeof(QD_CFG::storedPassword);
constexpr size_t kLastErrorChars = 16384;  // the buffer a recorded target error is formatted into
constexpr size_t kListErrorChars = 1024;   // the list error's message is cut to this
constexpr uint32_t kExtendedAction = 2;
constexpr uint8_t kRequestTypeFarm = 21;
constexpr uint8_t kRequestTypeOther = 36;
constexpr wchar kRootPath[] = u"/";
constexpr uint16_t kRootPathBytes = 4;  // "/" and its terminator

std::string U8(wview s) { return text::ToUtf8(s); }

// A wide password that is wiped when it goes.
struct WipedPassword {
  wstr text;
  // Working from the destructor covers the early return for a wrong target and exceptions as well
  // as the normal end of the step.
  ~WipedPassword() { sqlclient::WipeSecret(text); }
};

// Enciphers the plain password into the job configuration's field. 0, or the
// credential pair's status (the field is then left as it was).
int32_t StorePassword(QD_CFG* cfg, const wchar* password) {
  std::string plain;
  // The strict conversion makes a password that is not valid text fail here, before anything is
  // enciphered.
  if (!text::ToUtf8Strict(wview(password, text::Length(password)), plain)) return status::kCredentialRejected;
  std::string out(kStoredPasswordBytes, '\0');
  const int32_t st = EncryptAndAsciify(kCredentialSelector, out.data(), uint32_t(out.size()), plain.data(),
                                       uint32_t(plain.size()));
  // Wiped before the status is looked at, so a failed encipherment does not leave the plain text
  // behind either. explicit_bzero is used because the compiler may drop a plain memset on memory
  // about to be freed.
  if (!plain.empty()) explicit_bzero(plain.data(), plain.size());
  if (st != status::kOk) return st;
  if (cfg) {
    cfg->storedPassword[0] = 0;
    // The length is capped one short of the field, which keeps room for the terminator even if the
    // enciphered text fills the buffer.
    const size_t n = strnlen(out.c_str(), kStoredPasswordBytes - 1);
    std::memcpy(cfg->storedPassword, out.data(), n);
    cfg->storedPassword[n] = 0;
    cfg->storedPassword[kStoredPasswordBytes - 1] = 0;
  }
  explicit_bzero(out.data(), out.size());
  return status::kOk;
}

// Runs after each connect that replaces a client of the context; the flags describe whichever
// client was connected last.
void CopyVersionFlags(V2BContext* v, const ODBCClient* c) {
  v->targetIs2010 = c->isSps2010;
  v->targetIs2013 = c->isSps2013;
}

// A fresh client connected to the entry's database.
ODBCClient* NewConnectedClient(const GENERIC_DLE* dle, const wstr& server, const wstr& database, const wstr& account,
                               const wchar* password) {
  auto* c = new ODBCClient();
  c->ConnectWithRetry(DleOsVersion(dle), server.c_str(), database.c_str(), account.c_str(), password);
  return c;
}

// Blanks go first, then a single trailing slash: " sites/a/ " becomes "sites/a", while "sites/a//"
// keeps one slash.
wstr Trimmed(wview s) {
  while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
  if (!s.empty() && s.back() == u'/') s.remove_suffix(1);
  return wstr(s);
}

// The bounded length allows for a fixed-size field that is filled to its end without a terminator.
wstr FieldText(const wchar* field, size_t chars) { return wstr(field, text::LengthBounded(field, chars)); }

// An empty side adds no slash, so a web directly under the root site collection gives "web" and
// not "/web".
wstr Joined(const wstr& a, const wstr& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + u"/" + b;
}

// Traces a target error and records it on the handle; answers what the job
// log answers.
int32_t WrongTarget(FSYS_HAND_STRUCT* h, int32_t status, uint32_t message, const char* format, const wstr& value,
                    size_t chars) {
  char line[kLastErrorChars];
  std::snprintf(line, sizeof line, format, U8(value).c_str());
  wstr text = text::FromUtf8(line);
  if (text.size() > chars - 1) text.resize(chars - 1);
  QD_Zprintf_2(kSource, 0, "%s", line);
  return FS_SetLastError(h, status, kExtendedAction, message, text.c_str());
}

// The checks of a restore into a named location (a restore-target record of
// kind 6). 0 when they pass, else the recorded error.
int32_t CheckRedirectedTarget(FSYS_HAND_STRUCT* h, V2BContext* v, const wstr& database) {
  const SPS_REDIRECT_INFO* t = RestoreTarget(h);
  v->siteCollectionMissing = v->siteMissing = v->listMissing = 0;
  v->listRestoreFlag = 0;
  // Each text is replaced by a fresh empty one, so a repeated target step starts without the names
  // of the previous check.
  for (wstr** s : {&v->targetSiteCollection, &v->targetSite, &v->targetList, &v->listWorkText, &v->listWorkText2}) {
    delete *s;
    *s = new wstr();
  }
  const wstr siteCollectionUrl = Trimmed(FieldText(t->targetSiteUrl, std::size(t->targetSiteUrl)));
  const wstr siteUrl = Trimmed(FieldText(t->targetWebUrl, std::size(t->targetWebUrl)));
  const wstr listUrl = Trimmed(FieldText(t->targetListUrl, std::size(t->targetListUrl)));

  const size_t scheme = siteCollectionUrl.find(u"//");
  if (scheme == wstr::npos) {
    return WrongTarget(h, kWrongTargetSite, kWrongTargetSiteMessage,
                       "SHAREPOINT:: Wrong Target :: Site Collection Url is not formatted correctly %s",
                       siteCollectionUrl, kLastErrorChars);
  }
  wstr path;
  // The search starts behind the two slashes of the scheme, so the first slash found ends the
  // server name: "//srv/sites/a" gives "sites/a", and "//srv" alone leaves the path empty, which
  // stands for the root.
  if (const size_t slash = siteCollectionUrl.find(u'/', scheme + 2); slash != wstr::npos) {
    path = siteCollectionUrl.substr(slash + 1);
    while (!path.empty() && path.back() == u' ') path.pop_back();
  }
  *v->targetSiteCollection = path;
  ODBCClient* c = v->client;
  const bool siteCollectionFound = c->GetSiteIdByWebUrl(path);
  v->siteCollectionMissing = v->redirectMode = siteCollectionFound ? 0 : 1;

  if (v->siteCollectionMissing) {
    if (!siteUrl.empty()) {
      return WrongTarget(h, kWrongTargetSite, kWrongTargetSiteMessage,
                         "SHAREPOINT:: Wrong Target :: Site Collection does not exist , so target should be "
                         "sitecollection , but we have subsite %s filled in",
                         siteUrl, kLastErrorChars);
    }
    v->siteMissing = v->listMissing = 1;
  } else {
    const wstr sitePath = Joined(path, siteUrl);
    const bool siteFound = c->GetSiteIdByWebUrl(sitePath);
    v->siteMissing = v->redirectMode = siteFound ? 0 : 1;
    if (v->siteMissing) v->listMissing = 1;
    *v->targetSite = siteUrl;
    // A target without a list name is valid. The list is flagged as missing, but redirectMode
    // keeps the answer of the web lookup.
    if (listUrl.empty()) {
      v->listMissing = 1;
    } else if (v->siteMissing) {
      return WrongTarget(h, kWrongTargetList, kWrongTargetListMessage,
                         "SHAREPOINT:: Wrong Target :: SubSite  does not exist , so target should be subsite , but "
                         "we have list %s filled in",
                         listUrl, kListErrorChars);
    } else {
      const bool listFound = c->CountDocumentsInFolder(Joined(sitePath, listUrl));
      v->listMissing = v->redirectMode = listFound ? 0 : 1;
      *v->targetList = listUrl;
    }
  }
  *v->targetDatabaseName = database;
  *v->targetDatabaseNameCopy = database;
  return status::kOk;
}

// The table layouts of the entry's database in the IPC record's memento.
int32_t RecordTableLayouts(FSYS_HAND_STRUCT* h, const wstr& server, const wstr& account, const wchar* password,
                           int32_t registered) {
  const GENERIC_DLE* dle = h->dle;
  const DleDevice dev = DeviceOf(dle);
  const wstr database = ContentDatabaseOf(dle);
  V2BContext* v = V2BContextOf(h);
  memento* m = h->ipc ? h->ipc->record : nullptr;
  bool ok;
  // A 2003 database needs only the layout of Docs, read with the context's client. After a failed
  // registration the layout is still loaded but not saved, and then a missing memento does no
  // harm.
  if (DleOsId(dle) == kOsId2003) {
    ok = v->client->LoadTableLayout(server.c_str(), database.c_str(), u"Docs", account.c_str(), password) ==
             status::kOk &&
         (registered != status::kOk || (m && v->client->SaveCatalogToMemento(m) == status::kOk));
  } else {
    // Two tables are needed here, and each client holds the layout of one. They are temporary, so
    // the context's client keeps its own state.
    std::unique_ptr<ODBCClient> first(NewConnectedClient(dle, server, database, account, password));
    std::unique_ptr<ODBCClient> second(NewConnectedClient(dle, server, database, account, password));
    ok = first->LoadTableLayout(server.c_str(), database.c_str(), u"AllDocStreams", account.c_str(), password) ==
             status::kOk &&
         second->LoadTableLayout(server.c_str(), database.c_str(), u"AllDocs", account.c_str(), password) ==
             status::kOk &&
         first->OpenConfigDatabase(wstr(dev.configServer).c_str(), wstr(dev.configDatabase).c_str(),
                                   database.c_str(), account.c_str(), password) == status::kOk &&
         m != nullptr;
    // The memento is opened for writing only after every load has succeeded; a failed load leaves
    // it untouched. AllDocStreams is saved before AllDocs.
    if (ok) {
      m->groupDepth = 0;
      ok = m->OpenWrite(nullptr, 0, nullptr) == status::kOk && first->SaveCatalogToMemento(m) == status::kOk &&
           second->SaveCatalogToMemento(m) == status::kOk;
    }
    FreeListRecords(first.get());
    FreeListRecords(second.get());
  }
  if (ok) return registered;
  QD_Zprintf_2(kSource, 0, "Failed to Add TableInformation to IPC");
  return kIpcNotRecorded;
}

int32_t AttachTarget(FSYS_HAND_STRUCT* h) {
  V2BContext* v = V2BContextOf(h);
  const GENERIC_DLE* dle = h->dle;
  const DleDevice dev = DeviceOf(dle);
  const wstr database = ContentDatabaseOf(dle);
  // An incomplete entry is refused before targetStepDone is set and before any client is touched.
  if (database.empty() || dev.configServer.empty() || dev.configDatabase.empty()) return kAttachNoDatabase;
  v->targetStepDone = 1;
  const wstr server(dev.databaseServer);
  const wstr configServer(dev.configServer), configDatabase(dev.configDatabase);
  const wstr account(LogonAccount(h));
  int32_t st = status::kOk;

  // The request library, when the entry calls for it.
  const bool bothFlags = (DleFlags(dle) & (kDleFlag20 | kDleFlag40)) == (kDleFlag20 | kDleFlag40);
  const uint8_t type = DleTypeByte(dle);
  // An object from an earlier run of this step is kept. The library is skipped only when both
  // flags are set; one of them alone does not prevent the load.
  if (!v->request && !bothFlags && (type == kRequestTypeFarm || type == kRequestTypeOther) &&
      !dev.requestTarget.empty()) {
    void* module = nullptr;
    GetSpsReqFn get = nullptr;
    DeleteSpsReqFn del = nullptr;
    const bool loaded = LoadSpsRequestLibrary(&module, &get, &del);
    // The context holds a single library reference. If it already has one, the reference from this
    // load is given back at once, and the module stays loaded through the first.
    if (module && !v->requestLibrary) v->requestLibrary = module;
    else if (module) platform::FreeLibrary(module);
    if (loaded) {
      v->getSpsReq = get;
      v->deleteSpsReq = del;
      v->request = get(wstr(RequestServerText(h)).c_str());
    } else {
      QD_Zprintf_2(kSource, 0, "Could not load lorquin.dll");
      // The failure is only remembered; the connects below still run, and a later error may take
      // its place.
      st = kAttachNoMemory;
    }
  }

  // The password, deciphered only for the connects; wiped when the step ends.
  WipedPassword password;
  if (h->cfg && sqlclient::DecipherStoredPassword(h->cfg->storedPassword, &password.text) != status::kOk) {
    // Drops whatever a failed decipherment left in the text; the connects then run with an empty
    // password.
    password.text.clear();
  }
  const wchar* pw = password.text.c_str();

  FreeListRecords(v->client);
  delete v->client;
  // Cleared before the new client is made: if that throws, the detach that follows would otherwise
  // delete the old client a second time.
  v->client = nullptr;
  v->client = NewConnectedClient(dle, server, database, account, pw);
  CopyVersionFlags(v, v->client);

  if (const int32_t r = v->client->OpenConfigDatabase(configServer.c_str(), configDatabase.c_str(), database.c_str(),
                                                      account.c_str(), pw);
      r != status::kOk) {
    QD_Zprintf_2(kSource, 0, "Failed to get site infromation for server(%s) with database(%s); using %s",
                 U8(configServer).c_str(), U8(configDatabase).c_str(), U8(account).c_str());
    // Not final yet: the second client is still connected and the redirected target still checked
    // before this status is returned.
    st = r;
  } else {
    const sqlclient::SiteMapEntry* first = v->client->siteTree;
    // The first entry of the site tree supplies the id for the user lookup, the application id on
    // 2003 and the site id otherwise. An empty tree gives an empty id.
    const wstr site = first ? wstr(DleOsId(dle) == kOsId2003 ? first->applicationId : first->siteId) : wstr();
    if (v->client->GetUserInformation(server.c_str(), database.c_str(), account.c_str(), site.c_str(),
                                      account.c_str(), pw) != status::kOk) {
      QD_Zprintf_2(kSource, 0, "Failed to getting user information form server(%s) with database(%s); using %s",
                   U8(server).c_str(), U8(database).c_str(), U8(account).c_str());
      // Only noted here. It becomes the step's status further down, and only when CMS_GetProd is
      // not 0.
      v->userInformationMissing = 1;
    }
  }

  FreeListRecords(v->secondClient);
  delete v->secondClient;
  v->secondClient = nullptr;
  v->secondClient = NewConnectedClient(dle, server, database, account, pw);
  CopyVersionFlags(v, v->secondClient);

  if (RestoresToLocation(h)) {
    // A wrong target returns at once, so its database is not registered for the job.
    if (const int32_t r = CheckRedirectedTarget(h, v, database); r != status::kOk) return r;
  }
  v->versionCompared = 0;
  v->listFixupsPending = 0;

  // With 0 the step ends here and nothing is written to the IPC record.
  if (CMS_GetProd() == 0) return st;
  if (!h->ipc || v->userInformationMissing) return v->userInformationMissing ? kUserInformationMissing : st;
  const int32_t registered = RegisterDatabaseWithIpc(h);
  if (registered != status::kOk) {
    QD_Zprintf_2(kSource, 0, "Failed to Add Database to IPC");
    st = kIpcNotRecorded;
  }
  const int32_t layouts = RecordTableLayouts(h, server, account, pw, registered);
  // Covers both failures: with the registration refused and the layouts recorded, `layouts`
  // carries the registration's status and the answer is still kIpcNotRecorded.
  return layouts != status::kOk ? kIpcNotRecorded : st;
}

// Slot 16's work; the context's fix-ups run in their order.
void Detach(FSYS_HAND_STRUCT* h) {
  const bool staged = DleOsId(h->dle) == kOsIdStaged;
  const wstr requestTarget(DeviceOf(h->dle).requestTarget);
  FS_FreeOSPathOrNameQueueInHand(h);
  if (h->spareBlock) {
    // The object context lies inside the block, so what it holds has to be released before the
    // block itself is freed.
    ReleaseObjectContext(ContextOfBlock(h->spareBlock));
    std::free(h->spareBlock);
    h->spareBlock = nullptr;
    h->spareInUse = 0;
  }
  V2BContext* v = V2BContextOf(h);
  // The context pointer is cleared at the end of a detach, so a second call stops here.
  if (!v) return;
  const wstr account(LogonAccount(h));
  const std::string stored(StoredPassword(h));
  // An exception in here gives up the remaining fix-ups only; the release of the client and the
  // context below still runs.
  try {
    // The stop request needs the request object, so it is sent while the context still owns it.
    if (v->request && EndsHelperAtDetach(h)) {
      const wstr key = SpsHelperStopKey();
      v->request->Request32(staged ? 1 : 0, requestTarget.c_str(), account.c_str(), stored.c_str(), u"",
                            key.c_str(), u"", u"", u"", u"", 0, nullptr);
    }
    FreeSiteCollectionRecords(v->siteCollectionRecords);
    ODBCClient* c = v->client;
    // Evaluated anew at each use, because FreeListRecords clears the list pointer in between.
    auto hasListRecords = [c] { return c && c->restoredLists && !c->restoredLists->empty(); };
    if (hasListRecords()) {
      // The navigation has to be rebuilt before the caches are cleared, since clearing empties the
      // nodes and web keys filed during the restore.
      if (staged) c->RestoreNavigation();
      ClearClientCaches(c);
    }
    // Before 2013 the list view fix-ups run whenever records exist; on 2013 they also need a page
    // that was written without its web parts.
    if ((!v->targetIs2013 || siterestore::PageWithoutWebParts(v)) && hasListRecords()) {
      c->RestoreListViewWebParts(h);
      c->FixUpAllViewFields();
      FreeListRecords(c);
      siterestore::ClearPageWithoutWebParts(v);
    }
    if (!v->targetIs2013) {
      if (hasListRecords()) FreeListRecords(c);
    } else {
      siterestore::SendPendingPageWebParts(h, v, /*atDetach=*/true);
      delete v->webThemes;
      v->webThemes = nullptr;
      siterestore::SendPendingUserProfiles(h, v);
    }
  } catch (const std::exception&) {
    QD_Zprintf_2(kSource, 0, "SPSV2B_DetachDLE: a fix-up ran out of memory");
  }
  // The client goes before the request library's object and the library.
  FreeListRecords(v->client);
  delete v->client;
  v->client = nullptr;
  ReleaseV2BContext(v);
  h->fsContext = nullptr;
}

int32_t Attach(FSYS_HAND_STRUCT* h, GENERIC_DLE* dle, const wchar* account, const wchar* password) {
  const DleDevice dev = DeviceOf(dle);
  if (!h || !dle || !dle->private_record || !dev.hasMachine) return kAttachRefused;
  // The password is kept enciphered only; a password that cannot be
  // enciphered fails the attach rather than leaving a cut or empty text.
  if (password && StorePassword(h->cfg, password) != status::kOk) {
    QD_Zprintf_2(kSource, 0, "SPSV2B_AttachToDLE: the password cannot be enciphered");
    return kAttachRefused;
  }
  V2BContext* v = NewV2BContext();
  if (!v) return kAttachNoMemory;
  // Hung on the handle at once, because Detach finds everything allocated from here on through
  // this pointer.
  h->fsContext = v;

  // A failure here is held in `saved` and acted on only after the context's texts exist.
  int32_t saved = FS_SavePath(h, kRootPath, kRootPathBytes, 0);
  if (saved == status::kOk) {
    void* block = std::calloc(1, kObjectBlockBytes);
    if (block) {
      // The block is zeroed by calloc and starts with the file handle; its object context is
      // placed in the same allocation, so one free covers both.
      reinterpret_cast<_FILE_HAND_STRUCT*>(block)->objContext = ContextOfBlock(block);
      h->spareBlock = block;
      h->spareInUse = 0;
    } else {
      saved = kAttachNoMemory;
    }
  }

  try {
    v->targetDatabaseName = new wstr();
    v->targetDatabaseNameCopy = new wstr();
    v->listWorkText3 = new wstr();
    v->attachFlag = 0;
    v->redirectMode = 0;
    for (wstr*& t : v->workText) t = new wstr();
    for (wstr*& t : v->workTextMore) t = new wstr();
    v->siteCollectionIdText = new wstr();
  } catch (const std::bad_alloc&) {
    Detach(h);
    return kAttachNoMemory;
  }
  if (saved != status::kOk) {
    Detach(h);
    return kAttachRefused;
  }

  const wstr server(dev.databaseServer);
  const wstr database = ContentDatabaseOf(dle);
  // Connects with the password as passed in. The target step replaces this client with one that
  // uses the password deciphered from the configuration.
  v->client = NewConnectedClient(dle, server, database, text::FromPtr(account), password);
  CopyVersionFlags(v, v->client);
  QD_Zprintf_2(kSource, 0, "SPSV2B_AttachToDLE: %s", U8(database).c_str());

  if (SPSV2B_AttachTarget(h) == status::kOk) return status::kOk;
  Detach(h);
  // Whatever status the target step gave, the caller sees a refusal, and the handle is left
  // without a context.
  return kAttachRefused;
}

}  // namespace

// Strips a leading server or instance part: "SRV/DB1" becomes "SRV\DB1" and then "DB1". Only the
// first slash is converted, so "A/B/C" gives "B/C". A 2003 name is returned whole.
wstr ContentDatabaseOf(const GENERIC_DLE* dle) {
  wstr name(DeviceOf(dle).contentDatabase);
  if (DleOsId(dle) == kOsId2003) return name;
  if (const size_t slash = name.find(u'/'); slash != wstr::npos) name[slash] = u'\\';
  if (const size_t cut = name.rfind(u'\\'); cut != wstr::npos) name.erase(0, cut + 1);
  return name;
}

int32_t RegisterDatabaseWithIpc(FSYS_HAND_STRUCT* handle) {
  _IPC_HAND* ipc = handle ? handle->ipc : nullptr;
  if (!ipc || !handle->dle) return kIpcNotRecorded;
  const GENERIC_DLE* dle = handle->dle;
  wstr db, text1, text2;
  std::vector<wstr> paths;
  if (FS_GetNextDbFromIPC(ipc, 1, dle->name, &db, &text1, &text2, &paths) == status::kOk) return kIpcNotRecorded;
  // The name is registered as the entry has it, not shortened by ContentDatabaseOf.
  const wstr database(DeviceOf(dle).contentDatabase);
  // An add that the record refuses is no registration.
  if (FS_AddDbToIPC(ipc, dle->name, database.c_str(), u"", u"", {}) != status::kOk) return kIpcNotRecorded;
  return status::kOk;
}

void ClearClientCaches(ODBCClient* client) {
  if (!client) return;
  client->restoredNavNodes.clear();
  client->restoredWebKeys.clear();
}

// Clears the pointers it deletes, so it can be called again on the same client, as Detach does.
// The client itself stays usable.
void FreeListRecords(ODBCClient* client) {
  if (!client) return;
  if (client->restoredLists) {
    for (sqlclient::ListRecord& r : *client->restoredLists) {
      r.view.reset();
      r.allUsersProperties.reset();
      r.perUserProperties.reset();
    }
    delete client->restoredLists;
    client->restoredLists = nullptr;
  }
  delete client->listFieldTexts;
  client->listFieldTexts = nullptr;
}

namespace {
template <class T>
void FreeAll(std::vector<T*>*& v) {
  if (!v) return;
  std::vector<T*>* doomed = v;
  // The owner's pointer is cleared before the elements go, so it does not refer to a half-freed
  // list, and a second call returns at once.
  v = nullptr;
  for (T*& e : *doomed) {
    delete e;
    e = nullptr;
  }
  doomed->clear();
  delete doomed;
}
}  // namespace

void FreeSiteCollectionRecords(std::vector<SiteCollectionRecord*>*& records) { FreeAll(records); }
void FreePendingPageRecords(std::vector<PendingPageRecord*>*& records) { FreeAll(records); }
void FreeListIdCache(std::vector<ListIdPair*>*& cache) { FreeAll(cache); }

int32_t SPSV2B_AttachToDLE(FSYS_HAND_STRUCT* handle, GENERIC_DLE* dle, const wchar* account, const wchar* password) {
  try {
    return Attach(handle, dle, account, password);
  } catch (const std::exception&) {
    // The exception may come before or after the context was hung; only in the second case is
    // there something to take down.
    if (V2BContextOf(handle)) Detach(handle);
    return kAttachNoMemory;
  }
}

int32_t SPSV2B_AttachTarget(FSYS_HAND_STRUCT* handle) {
  if (!V2BContextOf(handle) || !handle->dle) return status::kBadParameter;
  try {
    return AttachTarget(handle);
  } catch (const std::exception&) {
    // The context stays on the handle, possibly without a client; taking it down is left to the
    // caller, as Attach does.
    return kAttachNoMemory;
  }
}

// Answers kOk in every case, including a null handle and an exception, so a caller cannot learn
// from the status whether all fix-ups ran.
int32_t SPSV2B_DetachDLE(FSYS_HAND_STRUCT* handle, void* /*arg*/, void** /*out*/) {
  if (!handle) return status::kOk;
  try {
    Detach(handle);
  } catch (const std::exception&) {
  }
  return status::kOk;
}

}  // namespace itemfs
