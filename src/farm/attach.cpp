/*
 * Attaches a handle to an entry of a server farm and detaches it again. AttachToDle passes some
 * targets to other function tables; for the rest it hangs a context on the handle and
 * FarmAttach::Run chooses the work by entry type, which can open a farm session and nest a second
 * handle on the SQL instance or information store below. The context carries sessions, nested
 * handles and outcome flags to DetachDle, which closes the nested handles, commits a restore where
 * due and frees the rest. The entry points at the end turn exceptions into status codes.
 */
#include "farm/attach.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "common/engine/nistrel.h"
#include "common/engine/orbisk.h"
#include "common/engine/pellcore.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "farm/channel/helper_process.h"
#include "farm/farm_register.h"
#include "farm/find_by_path.h"
#include "farm/find_drives.h"
#include "farm/resource_dle.h"
#include "farm/sps2_init.h"
#include "farm/sps_client.h"
#include "frame/registration.h"
#include "image/spspdi.h"
#include "platform/registry.h"
#include "sqlclient/connect_password.h"

namespace {

constexpr const char* kSource = "src/farm/attach.cpp";
constexpr int32_t kCredentialSelector = 4;
constexpr uint16_t kSqlInstanceCode = 16;
constexpr uint16_t kInfoStoreCode = 19;
constexpr uint32_t kOpKindPreparedTarget = 14;
constexpr uint32_t kRedirectKindDatabase = 5;
constexpr uint32_t kRedirectKindOther = 2;
// This size and the next must match the fields in QD_CFG: the copying, clearing and bounded
// reading below rely on them, not on the arrays.
constexpr size_t kTextChars = 1024;   // the configuration's wide texts, with the NUL
constexpr size_t kStoredBytes = 1024; // the configuration's stored password, with the NUL

// Handle flags.
constexpr uint32_t kFlagRestore = 0x2;
constexpr uint32_t kFlagCreate = 0x4;
// Two bits tested with &, so either is enough; 0x2 is also kFlagRestore.
constexpr uint32_t kFlagBrowseOrRestore = 0x1002;
constexpr uint32_t kFlagIpcRestoreAlt = 0x4000;
constexpr uint32_t kFlagNoAttach = 0x800;
constexpr uint32_t kFlagNoTopology = 0x20000;
// The two masks below combine to 0x186, and this one adds 0x1, a request that opens with mode 0.
constexpr uint32_t kFlagOpenAny = 0x187;
constexpr uint32_t kFlagOpenRestore = 0x104;
constexpr uint32_t kFlagOpenBackup = 0x82;
constexpr uint32_t kFlagReopen = 0x21;
constexpr uint32_t kFlagCommit = 0x100;

// The session over the plug-in's session client.
class SpsClientSession final : public Sps2Session {
 public:
  SpsClientSession(const wchar* servers, const wchar* owner, const wchar* account, const char* credential)
      : client_(servers, owner, account, credential) {}
  SpsClient* Client() override { return &client_; }
  uint32_t CreateRequest() override { return client_.CreateRequest(); }
  uint32_t Connect(uint32_t refresh) override { return client_.Connect(refresh); }
  uint32_t OpenDatabase(uint32_t flags, uint32_t lock_age) override { return client_.OpenDatabase(flags, lock_age); }
  uint32_t GetDatabaseInfo(uint32_t* size, uint8_t** record) override { return client_.GetDatabaseInfo(size, record); }
  uint32_t CommitRestore() override { return client_.CommitRestore(); }
  uint32_t Stop(uint32_t a, uint32_t b) override { return client_.Stop(a, b); }
  int32_t SerializeTopology(wchar** text) override { return client_.Serialize(text); }
  wstr JobServerName() override { return client_.JobServerName(); }

 private:
  SpsClient client_;
};

std::unique_ptr<Sps2Session> MakeSpsClientSession(const wchar* servers, const wchar* owner, const wchar* account,
                                                  const char* credential) {
  return std::make_unique<SpsClientSession>(servers, owner, account, credential);
}

// A null passed to SetSps2SessionFactory puts this default back. A change affects sessions made
// afterwards, not those a handle already holds.
Sps2SessionFactory g_session_factory = MakeSpsClientSession;

// Does nothing and reports success, so a document library restore commits unless another factory
// is set.
class DefaultNotifier final : public DocLibRestoreNotifier {
 public:
  int32_t OnRestoreComplete() override { return 0; }
};
int32_t DefaultNotifierFactory(std::unique_ptr<DocLibRestoreNotifier>* out) {
  *out = std::make_unique<DefaultNotifier>();
  return 0;
}
DocLibNotifierFactory g_notifier_factory = DefaultNotifierFactory;

// Overrides for the hand-off tables: 0 staging, 1 item restore target, 2 IPC kind 2, 3 index
// database. A null slot means the built-in table.
const _FUNC_LIST* g_hand_off[4] = {};

// The index is not checked; callers here pass constants from 0 to 3.
const _FUNC_LIST* HandOffTable(int which) {
  if (g_hand_off[which]) return g_hand_off[which];
  switch (which) {
    case 0: return frame::GetSpsPdiTable();
    case 1: return frame::GetSpsV2bTable();
    case 2: return frame::GetSps2GrbTable();
    default: return frame::GetSps2SrchTable();
  }
}

// Hands the handle to another table and runs that table's attach.
int32_t HandOver(FSYS_HAND_STRUCT* hand, int which, GENERIC_DLE* dle, const wchar* account, const wchar* password) {
  const _FUNC_LIST* table = HandOffTable(which);
  // Set before the attach runs, so the handle keeps the new table even when that attach is missing
  // or fails.
  hand->table = table;
  if (!table || !table->AttachToDLE) return status::kNotImplemented;
  return table->AttachToDLE(hand, dle, account, password);
}

wview View(const wchar* s) { return s ? wview(s, text::Length(s)) : wview(); }

std::string U8(const wchar* s) { return text::ToUtf8(View(s)); }

// Copies a text into a configuration text field (always terminated).
void CopyText(wchar* field, size_t chars, wview value) {
  // The field must hold at least one character, or chars - 1 would wrap. A field of 1024 keeps at
  // most 1023 characters of the value.
  const size_t n = std::min(value.size(), chars - 1);
  std::copy_n(value.data(), n, field);
  field[n] = 0;
}

bool IsPlaceholder(const GENERIC_DLE* dle) { return (dle->kind & kDleKindPlaceholder) != 0; }

FarmDlePrivate* Private(GENERIC_DLE* dle) { return static_cast<FarmDlePrivate*>(dle->private_record); }

// A null at any link of the chain gives null, so callers need a single test.
SPS_REDIRECT_INFO* Redirect(QD_CFG* cfg) { return cfg && cfg->spsRecord ? cfg->spsRecord->redirect : nullptr; }

uint32_t RedirectKind(QD_CFG* cfg) {
  SPS_REDIRECT_INFO* r = Redirect(cfg);
  return r ? r->kind : 0;
}

bool CommitSwitch(QD_CFG* cfg) { return cfg && cfg->spsRecord && cfg->spsRecord->commitSwitch; }

bool HasTargetFarmServer(QD_CFG* cfg) {
  SPS_REDIRECT_INFO* r = Redirect(cfg);
  return r && r->targetFarmServer[0];
}

// A 4-byte value under the product root; 0 when absent or unreadable.
uint32_t ReadSetting(const wchar* name) {
  HKEY key = nullptr;
  // A stored 0 looks the same as an absent value, and both callers take 0 to mean their default.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, sps2::ProductRoot(), 0, KEY_QUERY_VALUE, &key) != 0) return 0;
  uint32_t value = 0, type = 0, size = sizeof value;
  const LSTATUS e = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<uint8_t*>(&value), &size);
  RegCloseKey(key);
  // The type is not looked at: any value of exactly 4 bytes counts.
  return e == 0 && size == sizeof value ? value : 0;
}

// The plain bytes of a secret, wiped when they go.
class SecretBytes {
 public:
  SecretBytes() = default;
  ~SecretBytes() { Wipe(); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  std::string& str() { return s_; }
  void Wipe() {
    // explicit_bzero because a compiler may drop a plain memset on memory that is not read again.
    if (!s_.empty()) explicit_bzero(s_.data(), s_.size());
    s_.clear();
  }

 private:
  std::string s_;
};

// Enciphers a wide password into the stored text (selector 4). The room of
// the output is that of the configuration's stored password.
int32_t EncipherPassword(const wchar* password, std::string* stored) {
  SecretBytes plain;
  if (!text::ToUtf8Strict(View(password), plain.str())) return status::kCredentialRejected;
  // As large as the configuration's password field, so the cipher call is held to the room the
  // result may later be copied into.
  std::string out(kStoredBytes, '\0');
  const int32_t st = EncryptAndAsciify(kCredentialSelector, out.data(), static_cast<uint32_t>(out.size()),
                                       plain.str().data(), static_cast<uint32_t>(plain.str().size()));
  if (st != 0) return st;
  // Cuts the zero padding behind the text. The caller's string is assigned only after this, so a
  // failure leaves it unchanged.
  out.resize(std::strlen(out.c_str()));
  *stored = std::move(out);
  return 0;
}

// The server list text of an entry: the farm-list entry's servers, comma
// separated; empty when the entry lists none.
wstr ServerListText(GENERIC_DLE* dle, QD_CFG* cfg) {
  FarmDlePrivate* p = Private(dle);
  if (!p || !p->server_list || !p->server_list[0]) return {};
  const wchar* chosen = SPS2_FindServerEntry(p->server_list, cfg);
  return chosen ? wstr(chosen) : wstr();
}

// The attach's credential for session clients: the given account and the
// enciphered given password, else the job's account and stored password.
struct SessionCredential {
  wstr account;
  std::string stored;
  ~SessionCredential() {
    if (!stored.empty()) explicit_bzero(stored.data(), stored.size());
  }
};

// A session comes back only when its request was created as well. A missing factory, an exception
// and a refused request all give null, which callers report alike. cfg must not be null.
std::unique_ptr<Sps2Session> MakeSession(const wstr& servers, QD_CFG* cfg, const SessionCredential& cred) {
  if (!g_session_factory) return nullptr;
  std::unique_ptr<Sps2Session> s;
  try {
    s = g_session_factory(servers.c_str(), cfg->sessionOwner, cred.account.c_str(), cred.stored.c_str());
  } catch (const std::exception&) {
    return nullptr;
  }
  if (s && s->CreateRequest() != 0) s.reset();
  return s;
}

// Flag 0x4 or 0x100 gives 4, 0x2 or 0x80 adds 2: flags 0x102 give 6 and flags 0x1 give 0.
uint32_t OpenMode(uint32_t flags) {
  uint32_t mode = 0;
  if (flags & kFlagOpenRestore) mode = 4;
  if (flags & kFlagOpenBackup) mode |= 2;
  return mode;
}

// Covers one attach on a handle that already has its context. It keeps the caller's account and
// password pointers, so those texts must outlive it, and it leaves the sessions and the main
// nested handle in the context, where DetachDle finds them.
class FarmAttach {
 public:
  FarmAttach(FSYS_HAND_STRUCT* hand, const wchar* account, const wchar* password)
      : h_(hand), ctx_(Sps2Context(hand)), dle_(hand->dle), cfg_(hand->cfg), account_(account),
        password_(password) {}
  // The machine handle that made the instances known lives until the attach
  // ends: the instance found stays the engine's while the nested attach uses it.
  ~FarmAttach() {
    if (machine_hand_) FS_DetachDLE(machine_hand_, nullptr, nullptr);
  }
  FarmAttach(const FarmAttach&) = delete;
  FarmAttach& operator=(const FarmAttach&) = delete;

  int32_t Run();

 private:
  int32_t FarmNode();
  int32_t SingleSignOn();
  int32_t Database(int32_t status_so_far);
  int32_t DocLibraryStore();
  int32_t IndexDatabase();
  int32_t LogonRecord();
  int32_t FindSqlInstance(const wstr& instance, int32_t status_so_far, GENERIC_DLE** found);
  uint16_t NestedMode(GENERIC_DLE* sql);

  FSYS_HAND_STRUCT* h_;
  Sps2HandleContext* ctx_;
  GENERIC_DLE* dle_;
  QD_CFG* cfg_;
  const wchar* account_;
  const wchar* password_;
  SessionCredential cred_;
  wstr servers_;
  FSYS_HAND_STRUCT* machine_hand_ = nullptr;
};

int32_t FarmAttach::Run() {
  // Leaves with success before any session or nested handle is made.
  if (h_->flags & kFlagNoAttach) return 0;
  if (h_->flags & kFlagNoTopology) ctx_->topologyLess = 1;

  servers_ = ServerListText(dle_, cfg_);
  // The test is for null, so an empty password still counts as given. Without one, the job's
  // account and stored password are used together and the account argument is ignored here.
  if (password_) {
    cred_.account = text::FromPtr(account_);
    const int32_t st = EncipherPassword(password_, &cred_.stored);
    if (st != 0) {
      QD_Zprintf_2(kSource, 0, "the given password cannot be enciphered: %08x", static_cast<uint32_t>(st));
      return st;
    }
  } else if (cfg_) {
    cred_.account = text::FromPtr(cfg_->logonAccount);
    // The field need not end in a NUL, so the length is bounded by its size.
    cred_.stored.assign(cfg_->storedPassword, strnlen(cfg_->storedPassword, kStoredBytes));
  }
  // An entry that lists no servers gets no session. The methods below then skip the farm's part
  // and still do the nested attach where there is one.
  if (!ctx_->session && !servers_.empty() && cfg_) {
    ctx_->session = MakeSession(servers_, cfg_, cred_);
    if (!ctx_->session) {
      QD_Zprintf_2(kSource, 0, "can't initialize spsClient");
      return status::kOutOfMemory;
    }
  }

  switch (dle_->type) {
    case kDleFarm: return FarmNode();
    case kDleSharePointRoot:
      SPS2_ReFindDrives(dle_->head, dle_->parent, cfg_);
      return 0;
    case kDleDocLibraryStore: return DocLibraryStore();
    case kDleConfigDb:
    case kDleContentDb:
    case kDleUserProfileDb:
    case kDleServicesDb:
    case kDleTeamDb: return Database(0);
    case kDleIndexDb: return IndexDatabase();
    case kDleSsoDb: return SingleSignOn();
    case kDleServerNode: return status::kGeneralFailure;
    case kDleUnknownPath: return LogonRecord();
    default: return 0;
  }
}

// Asks the farm for its topology and builds the entries below this one from it. Without a
// topology, the rest of the method works out which error fits: no lock holder means this is no
// farm server, a computer missing from the server list is a general failure, and a listed one is
// judged by whether the product is installed on it.
int32_t FarmAttach::FarmNode() {
  if (!ctx_->session) return 0;
  const uint32_t connected = ctx_->session->Connect(1);
  wchar* topology = nullptr;
  if (connected == 0 && ctx_->session->SerializeTopology(&topology) == 0 && topology) {
    GENERIC_DLE* local_root = nullptr;
    const int32_t st = SPS2_BuildFarmDleTree(dle_->head, nullptr, dle_, &local_root, dle_, dle_->name, topology,
                                             cfg_);
    SPS2_RegisterFarm(topology);
    std::free(topology);
    return st;
  }
  // The call may have failed and still left a text; freeing null does nothing.
  std::free(topology);
  wchar computer[260] = {};
  uint32_t size = 260;
  // A failed call leaves an empty name, which the loop below matches with no server.
  if (QDGetComputerName(computer, &size) != 0) computer[0] = 0;
  if (connected == status::sps::kNoLockHolder) {
    const wstr first = servers_.substr(0, servers_.find(u','));
    QD_Zprintf_2(kSource, 0, "This server is NOT an SPS webserver, according to %s", text::ToUtf8(first).c_str());
    return status::kNotAFarmServer;
  }
  bool listed = false;
  wview rest(servers_);
  while (!rest.empty()) {
    const size_t comma = rest.find(u',');
    wview name = rest.substr(0, comma);
    // A name ends at its closing parenthesis: "WEB1,WEB2)" is compared as "WEB1" and then "WEB2".
    if (const size_t close = name.find(u')'); close != wview::npos) name = name.substr(0, close);
    if (computer[0] && text::EqualsI(name, View(computer))) listed = true;
    if (comma == wview::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (!listed) return status::kGeneralFailure;
  if (IsSharePointInstalled(computer, true)) {
    QD_Zprintf_2(kSource, 0, "This is an SPS server, but we failed to get the topology");
    return status::kFarmUnreachable;
  }
  QD_Zprintf_2(kSource, 0, "This server is NOT an SPS webserver");
  return status::kNotAFarmServer;
}

// Needs a second session, on the job server that the first session names. Without a session, or
// when no server answers, the database is attached alone. A failure found here is handed to
// Database instead of being returned at once.
int32_t FarmAttach::SingleSignOn() {
  if (!ctx_->session) return Database(0);
  if (ctx_->session->Connect(0) == status::sps::kNoServer) return Database(0);
  int32_t st = 0;
  const wstr job_server = ctx_->session->JobServerName();
  if (job_server.empty()) {
    QD_Zprintf_2(kSource, 0, "Failed to get SSO info -- there was NO job server in the topology");
    st = status::kFarmUnreachable;
  } else {
    ctx_->ssoSession = MakeSession(job_server, cfg_, cred_);
    if (!ctx_->ssoSession) {
      QD_Zprintf_2(kSource, 0, "can't initialize spsClient");
      return status::kOutOfMemory;
    }
    // Mode 0x10 with 4 added for a restore, the same 4 that OpenMode uses.
    const uint32_t mode = (h_->flags & kFlagOpenRestore) ? 0x14 : 0x10;
    if (ctx_->ssoSession->OpenDatabase(mode, ctx_->lockAge) == 0 && !(h_->flags & 0x124)) {
      uint32_t size = 0;
      uint8_t* record = nullptr;
      // The query only tests that the information can be had, so the record is freed unread. It is
      // skipped when flag 0x4, 0x20 or 0x100 is set.
      const uint32_t r = ctx_->ssoSession->GetDatabaseInfo(&size, &record);
      std::free(record);
      if (r != 0) {
        QD_Zprintf_2(kSource, 0, "Failed to get SSO info");
        st = status::kFarmUnreachable;
      }
    }
  }
  return Database(st);
}

// Looks the instance up in the known entries and, if it is missing, attaches the host's machine
// entry and looks once more. *found is null whenever the instance was not found.
int32_t FarmAttach::FindSqlInstance(const wstr& instance, int32_t status_so_far, GENERIC_DLE** found) {
  *found = nullptr;
  if (DLE_FindByName(dle_->head, instance.c_str(), kSqlInstanceCode, found, nullptr) == 0 && *found) {
    // A negative status from the caller ends the attach here even though the instance was found.
    return status_so_far < 0 ? status_so_far : 0;
  }
  // Not known yet: attaching the host's machine entry makes its instances known.
  FarmDlePrivate* p = Private(dle_);
  const wview sql = p ? View(p->sql_server) : wview();
  // Keeps the host part alone: "SQL1\INST" becomes "\\SQL1", and a name without a backslash is
  // used whole.
  const wstr machine = u"\\\\" + wstr(sql.substr(0, sql.find(u'\\')));
  GENERIC_DLE* temp = FS_CreateTempDLE(cfg_, machine.c_str(), dle_->head, -1);
  if (!temp) return status::kGeneralFailure;
  const int32_t st = FS_AttachToDLE(&machine_hand_, temp, cfg_, account_, password_, 0x20, 0, nullptr, nullptr, 0,
                                    nullptr);
  if (st >= 0 && DLE_FindByName(dle_->head, instance.c_str(), kSqlInstanceCode, found, nullptr) == 0 && *found) {
    return 0;
  }
  *found = nullptr;
  return status::kGeneralFailure;
}

// Translates the handle's access mode for the nested SQL attach. With a snapshot ready, mode 130
// gives 9 while 4 and 129 give 8; without one, all three fall back to 3.
uint16_t FarmAttach::NestedMode(GENERIC_DLE* sql) {
  // Both are needed: a snapshot on the handle and bit 0x1000 on the instance's entry.
  const bool snapshot_ready = h_->snapshot && (sql->flags2 & 0x1000);
  switch (h_->accessMode) {
    case 1: return 0;
    case 2: return 5;
    case 3: return 3;
    case 4:
    case 129:
    case 130:
      if (snapshot_ready) return h_->accessMode == 130 ? 9 : 8;
      // Database writes this field itself only when flags 0x100 and 0x80 are both clear, so this
      // line is what records the fallback for the other requests.
      if (cfg_) cfg_->nestedAccessMode = 3;
      return 3;
    default: return 0;
  }
}

// Works out the instance name, attaches a nested handle to it and then, for requests that open the
// database, opens it in the farm session too. The nested handle goes into the context, so
// DetachDle closes it even if a later step fails.
int32_t FarmAttach::Database(int32_t status_so_far) {
  FarmDlePrivate* p = Private(dle_);
  SPS_REDIRECT_INFO* redirect = Redirect(cfg_);
  const bool redirected_db = redirect && redirect->kind == kRedirectKindDatabase;
  wstr instance;
  if (redirected_db) {
    // A redirected restore takes its names from the job: host "SQL2" with instance "INST" gives
    // "SQL2\INST".
    instance = text::FromPtr(redirect->targetSqlHost);
    if (redirect->targetInstance[0]) instance += u"\\" + text::FromPtr(redirect->targetInstance);
  } else if (p) {
    instance = text::FromPtr(p->sql_server);
    const wview db = View(p->database_name);
    // The instance is the part of the database name from its first backslash: server "SQL1" and
    // name "DB\INST" give "SQL1\INST".
    if (const size_t bs = db.find(u'\\'); bs != wview::npos) instance += wstr(db.substr(bs));
  }
  if (instance.empty()) {
    QD_Zprintf_2(kSource, 0, "dbname invalid -> %s",
                 p && p->database_name ? U8(p->database_name).c_str() : "NULL");
    return status::kGeneralFailure;
  }
  // A default instance has no name of its own in the settings, so "SQL1" is looked up as
  // "SQL1\MSSQLSERVER".
  if (instance.find(u'\\') == wstr::npos) instance += u"\\MSSQLSERVER";

  GENERIC_DLE* sql = nullptr;
  if (const int32_t st = FindSqlInstance(instance, status_so_far, &sql); st != 0) return st;

  const uint16_t mode = NestedMode(sql);
  if (cfg_ && !(h_->flags & (0x100 | 0x80))) cfg_->nestedAccessMode = std::min<uint32_t>(mode, 9);
  if (cfg_) {
    SPS_JOB_INFO* sps = cfg_->spsRecord;
    // Values above 3 are stored as 3, and a job without a farm record gives 0.
    cfg_->w8380 = sps ? std::min<uint32_t>(sps->switch4, 3) : 0;
    cfg_->w8384 = sps && sps->switch8 ? 1 : 0;
    cfg_->w8388 = sps ? std::min<uint32_t>(sps->switch12, 3) : 0;
    if (HasTargetFarmServer(cfg_)) {
      cfg_->w19144 = 1;
      cfg_->w103056 = 1;
      // Cleared for now; the end of this method sets it to 1 once the session has opened the
      // database.
      cfg_->w31736 = 0;
    }
  }
  int32_t st = FS_AttachToDLE(&ctx_->mainNested, sql, cfg_, nullptr, nullptr, h_->flags, mode, h_->attachContext,
                              h_->snapshot, 0, nullptr);
  // Requests with none of these flags need the nested handle alone and end here.
  if (st != 0 || !(h_->flags & kFlagOpenAny)) return st;

  const uint32_t open = OpenMode(h_->flags);
  if ((h_->flags & kFlagOpenRestore) && cfg_ && cfg_->spsRecord && cfg_->spsRecord->switch36) cfg_->w8392 = 2;
  if (h_->flags & kFlagOpenBackup) SPS2_ReadDatabaseList(sql->name, p ? p->database_name : nullptr);
  if (!ctx_->session) return st;
  // An exact comparison, not a mask: with just these two flags, a refused open fails the attach,
  // while other requests merely set lockFailed.
  if (h_->flags == kFlagReopen) {
    return ctx_->session->OpenDatabase(open, ctx_->lockAge) == 0 ? 0 : status::kDatabaseOpenFailed;
  }
  const bool config_placeholder = IsPlaceholder(dle_) && dle_->type == kDleConfigDb;
  // In these three cases the farm is not asked to open the database, and the nested attach alone
  // counts as success.
  if (config_placeholder || ctx_->topologyLess || redirected_db) return st;
  const uint32_t r = ctx_->session->OpenDatabase(open, ctx_->lockAge);
  if (r == status::sps::kNoServer) {
    // DetachDle reads this mark and then skips the commit, since no farm server answered.
    ctx_->topologyLess = 1;
    QD_Zprintf_2(kSource, 0, "SPS cannont get farm topology so lets just restore the db");
    return status::kNotAFarmServer;
  }
  if (r != 0) {
    // Not fatal: the attach succeeds and the context records that the farm did not open the
    // database.
    ctx_->lockFailed = 1;
  } else if (HasTargetFarmServer(cfg_) && cfg_) {
    cfg_->w31736 = 1;
  }
  return 0;
}

// Finds the server's information store by its fixed entry name and nests a handle on it. The
// session then opens the database only for flags 0x2 and 0x4, and a refusal sets lockFailed
// without failing the attach.
int32_t FarmAttach::DocLibraryStore() {
  const wstr name = u"\\\\" + text::FromPtr(dle_->server) + u"\\Microsoft Information Store\\SharePoint Portal Server Group";
  GENERIC_DLE* store = nullptr;
  static _FUNC_LIST* tables = nullptr;
  // Fetched once and kept for later calls; while it is still null, the next call tries again.
  if (!tables) get_func_tabs(&tables);
  if (DLE_FindByName(dle_->head, name.c_str(), kInfoStoreCode, &store, nullptr) != 0 || !store || !tables ||
      !tables[kInfoStoreCode].AttachToDLE) {
    return status::kGeneralFailure;
  }
  const bool commit = CommitSwitch(cfg_);
  if (cfg_) {
    cfg_->text19380[0] = 0;
    cfg_->w39968 = 1;
    cfg_->w29632 = commit ? 1 : 0;
    cfg_->w29636 = commit ? 1 : 0;
    cfg_->w19064 = 0;
  }
  const uint16_t mode = h_->accessMode == 1 ? 1 : 3;
  int32_t st = FS_AttachToDLE(&ctx_->mainNested, store, cfg_, account_, password_, h_->flags, mode,
                              h_->attachContext, h_->snapshot, 0, nullptr);
  // This one status gets a second attempt with access mode 1, and the context notes that it took
  // place. Other failures are returned as they are.
  if (st == status::kNestedRetryMode1) {
    ctx_->retriedAttach = 1;
    st = FS_AttachToDLE(&ctx_->mainNested, store, cfg_, account_, password_, h_->flags, 1, h_->attachContext,
                        h_->snapshot, 0, nullptr);
  }
  if (st != 0) return st;
  if (ctx_->session && (h_->flags & (kFlagRestore | kFlagCreate))) {
    if (ctx_->session->OpenDatabase(OpenMode(h_->flags), ctx_->lockAge) != 0) ctx_->lockFailed = 1;
  }
  return 0;
}

// Makes no nested handle. The handle moves to the search table without running that table's
// attach, since the preparation is done here.
int32_t FarmAttach::IndexDatabase() {
  h_->table = HandOffTable(3);
  const uint32_t seconds = ReadSetting(kSearchTimeoutValue);
  // The setting is in seconds: 30 becomes 30000 ms, and 0 or an absent value takes the default.
  ctx_->indexTimeoutMs = seconds ? seconds * 1000u : kDefaultIndexTimeoutMs;
  h_->accessMode = 1;
  if (cfg_ && cfg_->spsRecord) cfg_->spsRecord->searchMarker = 1;
  // Starts at 8. A restore replaces it by 12 when the job commits, else by 4, and a backup adds 2,
  // so a plain backup opens with 10.
  uint32_t mode = 8;
  if (h_->flags & kFlagOpenRestore) mode = CommitSwitch(cfg_) ? 12 : 4;
  if (h_->flags & kFlagOpenBackup) mode |= 2;
  if (ctx_->session && ctx_->session->OpenDatabase(mode, ctx_->lockAge) != 0) {
    QD_Zprintf_2(kSource, 0, "Search lock failed in spsv2");
    ctx_->lockFailed = 1;
  }
  return 0;
}

// Attaches nothing: it stores the given account and enciphered password in the job's
// configuration, from where Run reads them when no password is passed. A restore is refused.
int32_t FarmAttach::LogonRecord() {
  if (h_->flags & kFlagRestore) return status::kGeneralFailure;
  if (!password_ || !cfg_) return 0;
  std::string stored;
  if (const int32_t st = EncipherPassword(password_, &stored); st != 0) return st;
  // Equal length is refused too, because the field needs one byte for the NUL.
  if (stored.size() >= kStoredBytes) {
    explicit_bzero(stored.data(), stored.size());
    return status::kCredentialBufferTooSmall;
  }
  CopyText(cfg_->logonAccount, kTextChars, View(account_));
  // Cleared first, so no tail of a longer earlier password remains and the new text ends in a NUL.
  std::memset(cfg_->storedPassword, 0, kStoredBytes);
  std::memcpy(cfg_->storedPassword, stored.data(), stored.size());
  explicit_bzero(stored.data(), stored.size());
  return 0;
}

// The spare object block: one zero-filled block whose object context is its
// second half.
void* NewSpareBlock() {
  // The context lies inside the block, so one free releases both; it must not be freed by itself.
  auto* block = static_cast<uint8_t*>(std::calloc(1, kObjectBlockSize));
  if (block) reinterpret_cast<_FILE_HAND_STRUCT*>(block)->objContext = block + kObjectBlockSize / 2;
  return block;
}

// Declared ahead because AttachToDle undoes a partly made attach through it.
int32_t DetachDle(FSYS_HAND_STRUCT* hand, void* arg, void** out);

// Tries the hand-overs in a fixed order: staging, prepared target, IPC kind 2, then item restore.
// What remains gets the configuration's fields, a spare block and a context before
// SPS2_AttachFarmResource runs. Up to that point no context has been allocated, so the early
// returns have none to release.
int32_t AttachToDle(FSYS_HAND_STRUCT* hand, GENERIC_DLE* dle, const wchar* account, const wchar* password) {
  if (!dle || !hand) return status::kNoHandle;
  QD_CFG* cfg = hand->cfg;
  if (cfg) {
    cfg->w115628 = 0;
    if (account && account[0]) CopyText(cfg->logonAccount, kTextChars, View(account));
  }
  // Staging.
  if (hand->dle && hand->dle->staging_location) return HandOver(hand, 0, dle, account, password);

  uint32_t operation_mode = 0, ipc_operation = 0;
  const bool prepared_target = cfg && cfg->jobRecord && cfg->jobRecord->opKind == kOpKindPreparedTarget;
  if (prepared_target) {
    // A placeholder goes on instead, so that the configuration's fields below are set before its
    // own re-attach.
    if (!IsPlaceholder(dle)) return SPS_PDI_ReattachDLE(hand);
  } else if (hand->flags & kFlagBrowseOrRestore) {
    if (hand->ipc && hand->ipc->kind == 2) return HandOver(hand, 2, dle, account, password);
    if (IsPlaceholder(dle)) return status::kGeneralFailure;
    if (cfg && cfg->ipcRestoreSwitch && (dle->type == kDleContentDb || dle->type == kDleTeamDb) && hand->ipc &&
        hand->ipc->kind == 1) {
      // A restore over IPC kind 1 is prepared here by setting the operation words; the two local
      // values wait for the context, which does not exist yet.
      FS_SetOperationIPC(hand->ipc, 1, 0);
      hand->opWord = 2;
      hand->opWord2 = 2;
      hand->opWord3 |= 0x1E;
      if (hand->flags & kFlagIpcRestoreAlt) {
        hand->opWord2 = 1;
        hand->opWord3 |= 1;
      }
      operation_mode = 2;
      ipc_operation = 1;
    }
  }

  // Its work is done above. Cleared now, because the flags are passed on to the nested attaches.
  hand->flags &= ~kFlagIpcRestoreAlt;
  if (dle->type == kDleItemRestoreTarget) {
    const wchar* use_account = account && account[0] ? account : (cfg ? cfg->logonAccount : nullptr);
    if (password) return HandOver(hand, 1, dle, use_account, password);
    wstr deciphered;
    if (cfg && cfg->storedPassword[0]) {
      const int32_t st = sqlclient::DecipherStoredPassword(cfg->storedPassword, &deciphered);
      // Logged but not fatal: the attach goes on with whatever the text then holds.
      if (st != 0) QD_Zprintf_2(kSource, 0, "the stored password cannot be deciphered: %08x", static_cast<uint32_t>(st));
    }
    const int32_t st = HandOver(hand, 1, dle, use_account, deciphered.c_str());
    // Wiped after the attach has returned, since the other table was given a pointer into this
    // text.
    sqlclient::WipeSecret(deciphered);
    return st;
  }

  // The farm attach.
  int32_t st = FS_SavePath(hand, u"", 2, 0);
  if (cfg) {
    cfg->w37864 = 1;
    cfg->w19144 = 1;
    cfg->w19108 = 0;
    cfg->w32088 = 0;
    if (CommitSwitch(cfg)) cfg->w115636 = 1;
    if (cfg->spsRecord && cfg->spsRecord->switch36) {
      cfg->w19108 = 1;
      cfg->w29628 = 2;
    }
    const uint32_t kind = RedirectKind(cfg);
    if (kind == kRedirectKindDatabase || kind == kRedirectKindOther) {
      cfg->w103056 = 1;
      cfg->w31736 = 1;
    } else {
      cfg->w31736 = 0;
    }
  }
  if (st != 0) return st;
  hand->spareBlock = NewSpareBlock();
  hand->spareInUse = 0;
  Sps2HandleContext* ctx = hand->spareBlock ? new (std::nothrow) Sps2HandleContext() : nullptr;
  // The block and the context stand or fall together. Clearing the pointer keeps a later detach
  // from freeing the block again.
  if (!ctx) {
    std::free(hand->spareBlock);
    hand->spareBlock = nullptr;
    return status::kOutOfMemory;
  }
  hand->fsContext = ctx;
  ctx->operationMode = operation_mode;
  ctx->ipcOperation = ipc_operation;
  // Later lines win: the default, then a registry value other than 0, then 1 when the job turns
  // locking off.
  ctx->lockAge = kDefaultLockAge;
  if (const uint32_t age = ReadSetting(kLockAgeValue); age != 0) ctx->lockAge = age;
  if (cfg && cfg->spsRecord && cfg->spsRecord->noLockSwitch) ctx->lockAge = 1;

  if (prepared_target) {
    // The re-attach hands the handle to the staging writer's receiver, which
    // hangs its own context on it: the farm's context goes first, so it is
    // neither leaked nor taken for the receiver's.
    DetachDle(hand, nullptr, nullptr);
    return SPS_PDI_ReattachDLE(hand);
  }
  st = SPS2_AttachFarmResource(hand, account, password);
  // A failed attach is undone here, so the caller gets the handle back without a context, session
  // or nested handle.
  if (st != 0) DetachDle(hand, nullptr, nullptr);
  return st;
}

int32_t NotifyDocLibrary() {
  std::unique_ptr<DocLibRestoreNotifier> notifier;
  // A factory that succeeds but delivers no notifier counts as not implemented, and so as a failed
  // commit.
  int32_t r = g_notifier_factory ? g_notifier_factory(&notifier) : status::kNotImplemented;
  if (r == 0 && notifier) r = notifier->OnRestoreComplete();
  else if (r == 0) r = status::kNotImplemented;
  if (r != 0) QD_Zprintf_2(kSource, 0, "sps-doclib OnRestoreComplete returned %x", static_cast<uint32_t>(r));
  return r;
}

int32_t DetachDle(FSYS_HAND_STRUCT* hand, void* arg, void** out) {
  Sps2HandleContext* ctx = Sps2Context(hand);
  // The last step below clears the context, so a second detach ends here with success.
  if (!ctx) return 0;
  int32_t answer = 0;
  if (ctx->secondNested) FS_DetachDLE(ctx->secondNested, arg, out);
  ctx->secondNested = nullptr;
  // A commit can follow only when the main nested handle existed, so an attach that failed before
  // that point commits nothing. The handle is closed before the commit is sent.
  if (ctx->mainNested) {
    FS_DetachDLE(ctx->mainNested, arg, out);
    ctx->mainNested = nullptr;
    QD_CFG* cfg = hand->cfg;
    const bool commit = CommitSwitch(cfg);
    // Needs flag 0x100, the job's commit switch, a farm that answered during the attach, and a
    // restore not redirected to another database.
    const bool restore_commit = (hand->flags & kFlagCommit) && commit && !ctx->topologyLess &&
                                RedirectKind(cfg) != kRedirectKindDatabase;
    const uint16_t type = hand->dle ? hand->dle->type : 0xFFFF;
    switch (type) {
      case kDleDocLibraryStore:
        // The document library goes by flag 0x4 and a notifier, not by 0x100 and the session's
        // commit.
        if ((hand->flags & kFlagCreate) && ctx->session && commit && NotifyDocLibrary() != 0) {
          // A failed commit is remembered and returned at the end; the clean-up below still runs
          // in full.
          answer = status::kCommitFailed;
        }
        break;
      case kDleConfigDb:
      case kDleContentDb:
      case kDleUserProfileDb:
      case kDleServicesDb:
      case kDleTeamDb:
        // The session client answers 0 or a channel code; any other answer is a failed commit.
        if (restore_commit && ctx->session && ctx->session->CommitRestore() != 0) answer = status::kCommitFailed;
        break;
      case kDleSsoDb:
        // Commits through the job server's session, the one in which SingleSignOn opened the
        // database.
        if (restore_commit && ctx->ssoSession && ctx->ssoSession->CommitRestore() != 0) {
          answer = status::kCommitFailed;
        }
        break;
      default: break;
    }
  }
  // Stopped after the commit, which still needs them, and whatever its result was.
  for (auto* s : {&ctx->session, &ctx->ssoSession}) {
    if (*s) (*s)->Stop(0, 0);
    s->reset();
  }
  std::free(hand->spareBlock);
  hand->spareBlock = nullptr;
  hand->spareInUse = 0;
  // These two texts come from the C allocator, so they take free, while the context itself takes
  // delete.
  std::free(ctx->restoredTopology);
  std::free(ctx->restoredVolumeName);
  delete ctx;
  hand->fsContext = nullptr;
  return answer;
}

}  // namespace

void SetSps2SessionFactory(Sps2SessionFactory factory) {
  g_session_factory = factory ? factory : MakeSpsClientSession;
}
void SetDocLibNotifierFactory(DocLibNotifierFactory factory) {
  g_notifier_factory = factory ? factory : DefaultNotifierFactory;
}

namespace farm::testing {
// A null table puts the built-in one back, and an index outside 0 to 3 is ignored.
void SetHandOffTable(int which, const _FUNC_LIST* table) {
  if (which >= 0 && which < 4) g_hand_off[which] = table;
}
}  // namespace farm::testing

int32_t SPS2_AttachToDLE(FSYS_HAND_STRUCT* hand, GENERIC_DLE* dle, const wchar* account, const wchar* password) {
  try {
    return AttachToDle(hand, dle, account, password);
  } catch (const std::exception&) {
    // Without this, an exception halfway would leave the handle with a partly built context and
    // its sessions.
    if (Sps2Context(hand)) DetachDle(hand, nullptr, nullptr);
    return status::kOutOfMemory;
  }
}

int32_t SPS2_AttachFarmResource(FSYS_HAND_STRUCT* hand, const wchar* account, const wchar* password) {
  // The context has to exist already: FarmAttach uses it without further tests.
  if (!hand || !hand->dle || !Sps2Context(hand)) return status::kNoHandle;
  try {
    return FarmAttach(hand, account, password).Run();
  } catch (const std::exception&) {
    // The context is left in place for the caller to detach, as AttachToDle does on any status
    // other than 0. The machine handle is already closed by then, by FarmAttach's destructor.
    return status::kOutOfMemory;
  }
}

int32_t SPS2_DetachDLE(FSYS_HAND_STRUCT* hand, void* arg, void** out) {
  try {
    return DetachDle(hand, arg, out);
  } catch (const std::exception&) {
    return status::kCommitFailed;
  }
}
