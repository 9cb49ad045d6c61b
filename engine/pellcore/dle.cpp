// The drive list: entries linked by their queue elements, special and warning
// objects, temporary entries.
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/pellcore/internal.h"

namespace pellcore::internal {

// Builds, links, searches, walks and frees the entries of a drive list. An entry sits either in
// the head's queue or in its parent's children queue, and its queue element records which one.
// DriveListData, reached through the head's engine field, holds what the queues do not: unlinked
// temporary entries and a record of registered objects. Inserting a temporary entry moves it from
// that side list into a queue, and destroying an entry clears it from both places. This keeps one
// owner per entry, which FreeDriveList relies on.
uint16_t& MachineFsCode() {
  static uint16_t code = 16;
  return code;
}

// NewDriveList stores a DriveListData in the engine field, and the cast recovers it. Callers test
// the result, so a null head or one without data is tolerated.
DriveListData* DataOf(const HEAD_DLE* head) {
  return head ? static_cast<DriveListData*>(head->engine) : nullptr;
}

// The text needs no terminator within max_units. "AB" gives 2 with a limit of 8 and 1 with a limit
// of 1.
size_t BoundedLength(const char16_t* s, size_t max_units) {
  if (!s) return 0;
  size_t n = 0;
  while (n < max_units && s[n]) ++n;
  return n;
}

// Overwrites the element's links without looking at them, so it must not be linked yet;
// DLE_QueueInsert checks that first.
void QueueAppend(Q_HEADER* q, Q_ELEM* e) {
  e->next = nullptr;
  e->prev = q->tail;
  e->queue = q;
  if (q->tail) q->tail->next = e;
  else q->head = e;
  q->tail = e;
  ++q->count;
}

// Uses the element's back pointer instead of searching, so an unlinked element, such as that of a
// temporary entry, is simply left alone. A missing neighbour means the queue's head or tail has to
// move.
void QueueRemove(Q_ELEM* e) {
  Q_HEADER* q = e->queue;
  if (!q) return;
  if (e->prev) e->prev->next = e->next;
  else q->head = e->next;
  if (e->next) e->next->prev = e->prev;
  else q->tail = e->prev;
  if (q->count) --q->count;
  e->next = e->prev = nullptr;
  // A null queue marks the element as unlinked: a second removal does nothing and DLE_QueueInsert
  // accepts the entry again.
  e->queue = nullptr;
}

// Frees the whole subtree, children first. Each recursive call unlinks its entry from this
// children queue, which is what ends the loop.
void DestroyDle(GENERIC_DLE* dle) {
  if (!dle) return;
  while (dle->children.head) DestroyDle(reinterpret_cast<GENERIC_DLE*>(dle->children.head));
  QueueRemove(&dle->q);
  for (SPEC_OBJ* s = dle->spec_objects; s;) {
    // The link must be read before the object is freed. The object's name and pattern lie in the
    // same block, so one free releases all three.
    SPEC_OBJ* next = s->next;
    std::free(s);
    s = next;
  }
  dle->spec_objects = nullptr;
  if (dle->private_owned) {
    std::free(dle->private_record);
    dle->private_record = nullptr;
    dle->private_owned = 0;
  }
  if (DriveListData* data = DataOf(dle->head)) {
    // The entry must leave the temporaries here, because FreeDriveList destroys whatever that list
    // still holds and would free it twice.
    auto& t = data->temporaries;
    for (auto it = t.begin(); it != t.end(); ++it) {
      if (*it == dle) {
        t.erase(it);
        break;
      }
    }
    // Records outlive the entry they mention, so their pointers to it are cleared while name,
    // flags and pattern stay readable.
    for (auto& o : data->objects) {
      if (o.dle == dle) o.dle = nullptr;
      if (o.parent == dle) o.parent = nullptr;
    }
  }
  std::free(dle);
}

}  // namespace pellcore::internal

using namespace pellcore::internal;

namespace {

// Valid only while the queue element is the first member of GENERIC_DLE, so that both share one
// address.
GENERIC_DLE* AsDle(Q_ELEM* e) { return reinterpret_cast<GENERIC_DLE*>(e); }

bool NameEquals(const GENERIC_DLE* d, const char16_t* name, size_t len) {
  // An entry without a name matches only an empty search name.
  if (!d->name) return len == 0;
  size_t n = text::Length(d->name);
  return text::EqualsI(wview(d->name, n), wview(name, len));
}

// Depth-first search below (and excluding) `under`, or the whole list.
GENERIC_DLE* Find(Q_ELEM* first, const char16_t* name, size_t len, uint16_t kind) {
  for (Q_ELEM* e = first; e; e = e->next) {
    GENERIC_DLE* d = AsDle(e);
    // Only the bits under the kind mask are compared. An entry is tested before its children, so
    // among duplicates the first in depth-first order wins.
    if ((d->kind & kDleKindMask) == (kind & kDleKindMask) && NameEquals(d, name, len)) return d;
    if (GENERIC_DLE* c = Find(d->children.head, name, len, kind)) return c;
  }
  return nullptr;
}

// The depth-first successor of `d`: its first child, else the next sibling of
// it or of its nearest ancestor that has one.
GENERIC_DLE* DeepNext(GENERIC_DLE* d) {
  if (d->children.head) return AsDle(d->children.head);
  // The climb starts at the entry itself. With A holding A1 and A2, followed by B, A1 leads to A2,
  // A2 climbs to A and yields B, and B yields null.
  for (GENERIC_DLE* p = d; p; p = p->parent) {
    if (p->q.next) return AsDle(p->q.next);
  }
  return nullptr;
}

// The depth-first predecessor: the previous sibling's last descendant, else
// the parent.
GENERIC_DLE* DeepPrev(GENERIC_DLE* d) {
  // Mirrors DeepNext: from B it steps to A and then down to A's last child A2.
  if (d->q.prev) {
    GENERIC_DLE* p = AsDle(d->q.prev);
    while (p->children.tail) p = AsDle(p->children.tail);
    return p;
  }
  return d->parent;
}

int32_t Answer(GENERIC_DLE** entry, GENERIC_DLE* value) {
  *entry = value;
  return value ? status::kOk : status::kNoMoreObjects;
}

// `at` is a byte offset that moves past the text and its terminator, so "C:" advances it by 6. The
// caller must have sized the block for that.
char16_t* CopyInto(char* block, size_t& at, const char16_t* s, size_t len) {
  char16_t* dst = reinterpret_cast<char16_t*>(block + at);
  if (len) std::memcpy(dst, s, len * sizeof(char16_t));
  dst[len] = 0;
  at += (len + 1) * sizeof(char16_t);
  return dst;
}

// Records each accepted request, but chains an object only for a non-warning whose entry is found.
// A missing entry is no error: the answer is kOk with a null result.
int32_t Register(bool warning, HEAD_DLE* head, GENERIC_DLE* parent, const char16_t* name, uint16_t kind,
                 GENERIC_DLE** result, uint32_t flags, uint16_t pattern_size, const char16_t* pattern) {
  if (result) *result = nullptr;
  if (!head || !name) return status::kBadParameter;
  size_t name_len = text::Length(name);
  // The pattern is kept as given, but never read past its own terminator.
  size_t pat_len = BoundedLength(pattern, pattern_size / 2);
  GENERIC_DLE* dle = nullptr;
  DLE_FindByName(head, name, kind, &dle, parent);

  pellcore::RecordedObject rec;
  rec.warning = warning;
  rec.parent = parent;
  rec.name.assign(name, name_len);
  rec.kind = kind;
  rec.flags = flags;
  rec.pattern_size = pattern_size;
  if (pattern) rec.pattern.assign(pattern, pat_len);

  if (!warning && dle) {
    // Structure, name and pattern share one block. Name "C:" and pattern "*.tmp" add (2 + 1 + 5 +
    // 1) * 2 = 18 bytes.
    size_t bytes = sizeof(SPEC_OBJ) + (name_len + 1 + pat_len + 1) * sizeof(char16_t);
    char* block = static_cast<char*>(std::calloc(1, bytes));
    // Returning here leaves no record of the request, since it is stored only at the end.
    if (!block) return status::kOutOfMemory;
    auto* obj = reinterpret_cast<SPEC_OBJ*>(block);
    size_t at = sizeof(SPEC_OBJ);
    obj->kind = kind;
    obj->flags = flags;
    // The size stays as given even when the copied text is shorter: 20 with pattern "AB" stores 20
    // but copies two characters.
    obj->pattern_size = pattern_size;
    obj->name = CopyInto(block, at, name, name_len);
    obj->pattern = CopyInto(block, at, pattern ? pattern : u"", pattern ? pat_len : 0);
    // Appended at the end of the chain, so the chain keeps the call order.
    SPEC_OBJ** tail = &dle->spec_objects;
    while (*tail) tail = &(*tail)->next;
    *tail = obj;
    dle->flags1 |= kDleHasSpecObjects;
    rec.dle = dle;
  }
  if (DriveListData* data = DataOf(head)) data->objects.push_back(std::move(rec));
  if (result) *result = warning ? nullptr : dle;
  return status::kOk;
}

}  // namespace

extern "C" {

int32_t DLE_FindByName(HEAD_DLE* head, const char16_t* name, uint16_t kind, GENERIC_DLE** out,
                       GENERIC_DLE* parent) {
  if (out) *out = nullptr;
  if (!out || !name || (!head && !parent)) return status::kBadParameter;
  size_t len = text::Length(name);
  // A parent takes precedence over the head, and the search starts at its children, so the parent
  // itself cannot match.
  GENERIC_DLE* found = Find(parent ? parent->children.head : head->q.head, name, len, kind);
  *out = found;
  return found ? status::kOk : kFsNotFound;
}

int32_t DLE_GetFirst(HEAD_DLE* head, bool /*deep*/, GENERIC_DLE** entry) {
  if (!entry) return status::kBadParameter;
  return Answer(entry, head && head->q.head ? AsDle(head->q.head) : nullptr);
}

int32_t DLE_GetFirstChild(GENERIC_DLE* parent, bool /*deep*/, GENERIC_DLE** entry) {
  if (!entry) return status::kBadParameter;
  return Answer(entry, parent && parent->children.head ? AsDle(parent->children.head) : nullptr);
}

// The entry pointer is the cursor and becomes null at the end, so a further call answers
// kNoMoreObjects. Advance before removing the current entry, as its links are read here.
int32_t DLE_GetNext(GENERIC_DLE** entry, bool deep) {
  if (!entry) return status::kBadParameter;
  GENERIC_DLE* d = *entry;
  if (!d) return status::kNoMoreObjects;
  return Answer(entry, deep ? DeepNext(d) : (d->q.next ? AsDle(d->q.next) : nullptr));
}

int32_t DLE_GetPrev(GENERIC_DLE** entry, bool deep) {
  if (!entry) return status::kBadParameter;
  GENERIC_DLE* d = *entry;
  if (!d) return status::kNoMoreObjects;
  return Answer(entry, deep ? DeepPrev(d) : (d->q.prev ? AsDle(d->q.prev) : nullptr));
}

int32_t DLE_QueueInsert(HEAD_DLE* head, GENERIC_DLE* entry) {
  if (!entry || (!head && !entry->head)) return status::kBadParameter;
  if (entry->q.queue) return status::kBadParameter;  // already linked somewhere
  // An entry that already has a head keeps it, even when another one is passed.
  if (!entry->head) entry->head = head;
  if (DriveListData* data = DataOf(entry->head)) {
    // A temporary entry that is inserted becomes an ordinary one.
    auto& t = data->temporaries;
    for (auto it = t.begin(); it != t.end(); ++it) {
      if (*it == entry) {
        t.erase(it);
        break;
      }
    }
  }
  // The parent set when the entry was made decides the queue; without one it becomes top-level.
  QueueAppend(entry->parent ? &entry->parent->children : &entry->head->q, &entry->q);
  return status::kOk;
}

int32_t DLE_AddSpecObj(HEAD_DLE* head, GENERIC_DLE* parent, const char16_t* name, uint16_t kind,
                       GENERIC_DLE** result, uint32_t flags, uint16_t pattern_size, const char16_t* pattern) {
  return Register(false, head, parent, name, kind, result, flags, pattern_size, pattern);
}

int32_t DLE_AddAgentWarningObj(HEAD_DLE* head, GENERIC_DLE* parent, const char16_t* name, uint16_t kind,
                               GENERIC_DLE** result, uint32_t mode, uint16_t pattern_size,
                               const char16_t* pattern) {
  return Register(true, head, parent, name, kind, result, mode, pattern_size, pattern);
}

GENERIC_DLE* FS_CreateTempDLE(QD_CFG* /*cfg*/, const char16_t* name, HEAD_DLE* head, int32_t fs_code) {
  if (!name || !head) return nullptr;
  // Any negative code selects the machine code, while 0 is taken as a real code.
  uint16_t code = fs_code < 0 ? MachineFsCode() : static_cast<uint16_t>(fs_code);
  GENERIC_DLE* d = pellcore::NewDle(head, nullptr, code, 0, wview(name, text::Length(name)), false);
  if (!d) return nullptr;
  // The entry is in no queue, so this list is how FreeDriveList finds it.
  if (DriveListData* data = DataOf(head)) data->temporaries.push_back(d);
  return d;
}

void GEN_RemoveDLE(GENERIC_DLE* dle) {
  NoteGen("GEN_RemoveDLE");
  DestroyDle(dle);
}

}  // extern "C"

namespace pellcore {

void SetMachineFsCode(uint16_t code) { MachineFsCode() = code; }

HEAD_DLE* NewDriveList(QD_CFG* cfg) {
  auto* head = static_cast<HEAD_DLE*>(std::calloc(1, sizeof(HEAD_DLE)));
  if (!head) return nullptr;
  head->cfg = cfg;
  head->engine = new (std::nothrow) DriveListData();
  if (!head->engine) {
    std::free(head);
    return nullptr;
  }
  return head;
}

// Entries go before the data and the head, because DestroyDle reaches both through the entry.
void FreeDriveList(HEAD_DLE* head) {
  if (!head) return;
  while (head->q.head) DestroyDle(reinterpret_cast<GENERIC_DLE*>(head->q.head));
  if (DriveListData* data = DataOf(head)) {
    while (!data->temporaries.empty()) DestroyDle(data->temporaries.back());
    delete data;
  }
  std::free(head);
}

GENERIC_DLE* NewDle(HEAD_DLE* head, GENERIC_DLE* parent, uint16_t kind, uint16_t type, std::u16string_view name,
                    bool insert) {
  size_t bytes = sizeof(GENERIC_DLE) + (name.size() + 1) * sizeof(char16_t);
  char* block = static_cast<char*>(std::calloc(1, bytes));
  if (!block) return nullptr;
  auto* d = reinterpret_cast<GENERIC_DLE*>(block);
  InitQElem(&d->q);
  size_t at = sizeof(GENERIC_DLE);
  d->name = CopyInto(block, at, name.data(), name.size());
  // The size counts bytes with the terminator, so "C:" gives 6.
  d->name_size = static_cast<uint16_t>((name.size() + 1) * sizeof(char16_t));
  d->head = head;
  d->parent = parent;
  d->kind = kind;
  d->type = type;
  d->path_separator = u'\\';
  d->state16a = d->state16b = 1;
  d->state32 = 1;
  std::memcpy(d->info_code, "00", 3);
  // A failed insert has linked nothing, so the block can be freed directly.
  if (insert && DLE_QueueInsert(head, d) != status::kOk) {
    std::free(block);
    return nullptr;
  }
  return d;
}

// Returns a copy, so later registrations do not change it, though its entry pointers are not
// cleared when entries are destroyed.
std::vector<RecordedObject> RecordedObjects(const HEAD_DLE* head) {
  const DriveListData* data = DataOf(head);
  return data ? data->objects : std::vector<RecordedObject>{};
}

}  // namespace pellcore
