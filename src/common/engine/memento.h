#pragma once
// The engine's keyed record (libpellcore): entries named by 32-bit ids, kept
// in the order they were written (an id may occur many times), plus data
// streams of bytes. A memento lives in memory; made on a directory it can also
// be read from and written to a named file there. Its serialised forms and
// the file format are described in docs/ARCHITECTURE.md ("Memento") and
// engine/pellcore/memento_format.h.
//
// Positions. Every entry has a 64-bit position; positions grow in written
// order (0, 1, 2, ... for entries added here; a record received in its text
// and binary forms keeps the positions it was written with). `FindNext` finds
// the first entry of an id at or after a start position and answers its
// position: start = position finds it again, position + 1 begins after it.
//
// Sizes and positions are 64-bit here. The plug-in exports 32-bit forms of
// some methods for callers outside it (src/frame/memento32.cpp); the
// plug-in's own code calls the 64-bit methods. Because both exist, a call
// must name its types: pass a uint64_t* position (or a typed null, e.g.
// `static_cast<uint64_t*>(nullptr)`) and a uint64_t start.
//
// No method throws. A memento is used by one thread at a time.
#include <cstddef>
#include <cstdint>

#include "common/engine/datetime.h"
#include "common/export.h"
#include "common/wtext.h"

class wcstring;  // common/engine/quessel.h

// One token of a parse list: an entry id (32 bits, widened with zeros) and
// the entry's wide key, such as u"tp_ID=".
struct MEMENTO_TOKEN {
  uint64_t id;
  const wchar* key;
};
static_assert(sizeof(MEMENTO_TOKEN) == 16);

class memento {
 public:
  // A stream cursor handed out by GetStrmHandleForRead/ForWrite; valid until
  // CloseStrmHandle, the next OpenRead/OpenWrite or the memento's end.
  using StrmHandle = void*;

  // A memento on a directory (files are opened there by name), or in memory
  // only when `directory` is null or empty.
  ENGINE_API explicit memento(const wchar* directory);
  // The same with no directory (exported by the plug-in).
  MV_EXPORT memento();
  // Completes a file opened with OpenWrite, then releases everything.
  ENGINE_API ~memento();
  memento(const memento&) = delete;
  memento& operator=(const memento&) = delete;

  // The writer's group depth: raised by one after a group's opening entry,
  // lowered after the group. Each entry records the depth it was added at.
  uint32_t groupDepth = 0;

  // ---- parse lists ---------------------------------------------------------
  // Registers `count` tokens (their ids and keys). Registering a list again is
  // harmless; an id already registered keeps its first key. Entries need no
  // registration: every id is stored and found.
  ENGINE_API int32_t AddParseList(uint32_t base, const MEMENTO_TOKEN* tokens, int count);
  // The registered key of an id, or null.
  ENGINE_API const wchar* KeyOf(int id) const;

  // ---- opening -------------------------------------------------------------
  // Empties the memento for writing. With a name (on a memento made on a
  // directory: a file name in it; otherwise a path) the file is created or
  // replaced and written when the memento ends; while it is open for writing
  // no other writer can open it, and readers refuse it as incomplete.
  // `flags` is reserved; `text` must be null.
  ENGINE_API int32_t OpenWrite(const wchar* name, uint32_t flags, const wchar* text);
  // Replaces the memento's content by the record stored in the named file.
  // A missing file answers the HRESULT form of ERROR_FILE_NOT_FOUND; a
  // truncated, corrupt or incomplete file is refused and changes nothing.
  ENGINE_API int32_t OpenRead(const wchar* name, uint32_t flags);
  // Removes the named file; when this memento is writing it, the writing
  // stops (the content stays in memory).
  ENGINE_API int32_t Delete(const wchar* name);

  // ---- entries -------------------------------------------------------------
  // Each appends one entry at the next position.
  ENGINE_API int32_t AddEntry(int id, uint64_t value);
  // `length` in characters; -1 for a NUL-terminated text.
  ENGINE_API int32_t AddEntry(int id, const wchar* text, int length);
  // `size` bytes of `data` (binary).
  ENGINE_API int32_t AddEntry(int id, const unsigned char* data, int size);
  ENGINE_API int32_t AddEntry(int id, const _DATE_TIME& date);

  // Finds the first entry of `id` at or after `start`, searching no further
  // than the first entry of `last` at or after `start` (that entry included;
  // 0: no limit). Found: answers 0, sets the value and *position (when not
  // null). Otherwise nothing is written: kMementoNotFound when absent,
  // kMementoWrongKind when the entry holds another kind of value. The 32-bit
  // number form also reads a text entry (its decimal number, 0 when it holds
  // none) and gives a 64-bit number's low 32 bits.
  ENGINE_API int32_t FindNext(int id, uint32_t* value, uint64_t start, uint64_t* position, int last);
  ENGINE_API int32_t FindNext(int id, uint64_t* value, uint64_t start, uint64_t* position, int last);
  ENGINE_API int32_t FindNext(int id, wcstring* value, uint64_t start, uint64_t* position, int last);
  ENGINE_API int32_t FindNext(int id, wstr* value, uint64_t start, uint64_t* position, int last);
  ENGINE_API int32_t FindNext(int id, _DATE_TIME* value, uint64_t start, uint64_t* position, int last);
  // Binary: *buffer receives a copy that the memento allocated (release it with
  // FreeMemory), *size its byte count.
  ENGINE_API int32_t FindNext(int id, unsigned char** buffer, int* size, uint64_t start,
                              uint64_t* position, int last);

  // Releases a buffer handed out by FindNext or GetAsBuffer (of any memento).
  // Anything else is refused and left alone.
  ENGINE_API static int32_t FreeMemory(void* buffer);

  // ---- data streams ----------------------------------------------------------
  // Appends `size` bytes to the data stream (stream 0). *offset receives where
  // they begin, *written their count.
  ENGINE_API int32_t PutStrmData(const unsigned char* data, uint64_t* offset, uint32_t size,
                                 uint32_t* written);
  // Copies `size` bytes from `offset` of the data stream; the whole range
  // must lie in the stream (else kMementoOutOfRange and nothing is copied).
  ENGINE_API int32_t GetStrmData(void* buffer, uint64_t offset, uint32_t size, uint32_t* got);

  // Stream cursors. The forms without an id use stream 0; the others the
  // stream of that id. A read cursor starts at `offset` (at most the stream's
  // length); a write cursor appends, and *offset receives the stream's length,
  // where its first byte will go.
  ENGINE_API int32_t GetStrmHandleForRead(uint64_t offset, StrmHandle* handle);
  ENGINE_API int32_t GetStrmHandleForRead(int id, uint64_t offset, StrmHandle* handle);
  ENGINE_API int32_t GetStrmHandleForWrite(StrmHandle* handle, uint64_t* offset);
  ENGINE_API int32_t GetStrmHandleForWrite(int id, uint64_t* offset, StrmHandle* handle);
  // Reads up to *length bytes at the cursor; *length receives the count.
  // Answers 0, or kEndOfData when the cursor has reached the stream's end.
  ENGINE_API int32_t ReadStrm(StrmHandle handle, void* buffer, uint64_t* length);
  // Appends *length bytes through a write cursor.
  ENGINE_API int32_t WriteStrm(StrmHandle handle, const void* buffer, uint64_t* length);
  ENGINE_API int32_t CloseStrmHandle(StrmHandle handle);

  // ---- serialised forms ------------------------------------------------------
  // The text form holds the number, text and date entries; the binary form the
  // binary entries and the data streams (0 bytes when there are none). Both
  // together give the whole record back, positions included.
  ENGINE_API uint64_t GetCurSize();
  ENGINE_API uint64_t GetCurBinSize();
  // The next bytes of a form: `first` non-zero starts again at its beginning
  // (the form is taken as the memento stands then). *length: the buffer's size
  // in, the bytes given out. Answers 0, or kEndOfData once the form's last
  // byte has been given (also on the call that gives it).
  ENGINE_API int32_t ReadAsStrm(int first, unsigned char* buffer, uint64_t* length);
  ENGINE_API int32_t ReadBinAsStrm(int first, unsigned char* buffer, uint64_t* length);
  // Takes the next bytes of a form being received, in chunks of any size;
  // `restart` non-zero begins a new one. When the form is complete it
  // replaces the memento's entries of that form (the binary form also its
  // streams); the other form's entries stay. A malformed form is refused with
  // a status (the memento is unchanged) until the next restart. Zero bytes
  // after a complete form are taken as padding.
  ENGINE_API int32_t WriteAsStrm(int restart, const unsigned char* buffer, uint64_t* length);
  ENGINE_API int32_t WriteBinAsStrm(int restart, const unsigned char* buffer, uint64_t* length);
  // The whole record (the file format) in a buffer that the memento allocated;
  // release it with FreeMemory.
  ENGINE_API int32_t GetAsBuffer(unsigned char** buffer, uint64_t* size);

  // ---- 32-bit forms, exported by the plug-in ---------------------------------
  // A 32-bit start of 0xFFFFFFFF means all ones; an answered position or size
  // that does not fit 32 bits gives kSizeNarrowing (its low 32 bits are
  // stored all the same).
  MV_EXPORT int32_t GetStrmHandleForRead(uint32_t size, StrmHandle* handle);
  MV_EXPORT int32_t GetStrmHandleForRead(int id, uint32_t size, StrmHandle* handle);
  MV_EXPORT int32_t GetStrmHandleForWrite(StrmHandle* handle, uint32_t* size);
  MV_EXPORT int32_t GetStrmHandleForWrite(int id, uint32_t* size, StrmHandle* handle);
  MV_EXPORT int32_t FindNext(int id, uint32_t* value, uint32_t start, uint32_t* position, int last);
  MV_EXPORT int32_t FindNext(int id, uint64_t* value, uint32_t start, uint32_t* position, int last);
  MV_EXPORT int32_t FindNext(int id, wcstring* value, uint32_t start, uint32_t* position, int last);
  MV_EXPORT int32_t FindNext(int id, _DATE_TIME* value, uint32_t start, uint32_t* position, int last);
  MV_EXPORT int32_t FindNext(int id, unsigned char** buffer, int* size, uint32_t start,
                             uint32_t* position, int last);
  MV_EXPORT int32_t FindNext(int id, uint32_t* value, uint64_t start);
  MV_EXPORT int32_t FindNext(int id, uint64_t* value, uint64_t start);
  MV_EXPORT int32_t FindNext(int id, wcstring* value, uint64_t start);
  MV_EXPORT int32_t FindNext(int id, _DATE_TIME* value, uint64_t start);
  MV_EXPORT int32_t FindNext(int id, unsigned char** buffer, int* size, uint64_t start);
  MV_EXPORT int32_t PutStrmData(const unsigned char* data, uint32_t* length, uint32_t count,
                                uint32_t* done);

 private:
  struct Impl;
  Impl* impl_;
};
