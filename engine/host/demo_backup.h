#pragma once
// fshost backup / restore: the demo farm's content database through the farm
// file system, as the engine backs it up and restores it. The database's
// instance is the host's nested SQL Server file system over DIR/sql, its SQL
// answers come from the scripted driver (DIR/catalog.sql).
//
// Backup file: per object, its name (uint32 length, UTF-8 bytes) and stream
// count (uint32), then per stream its id (uint32), size (uint64) and bytes;
// little-endian (docs/ARCHITECTURE.md).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/host/engine.h"

namespace host {

// Checked before a job starts: that the backup file can be created (made
// and removed again when it was not there), and that a file to restore is a
// backup file of ours, whole. False with the reason a user reads.
bool CheckBackupTarget(const std::string& file, std::string* why);
bool CheckBackupFile(const std::string& file, std::string* why);

// One object of a backup file.
struct BackupObject {
  std::string name;  // UTF-8, no NUL
  std::vector<Stream> streams;
};

// Decodes a whole backup file held in memory. Every length is checked
// against the bytes that are left before anything is allocated; a name that
// is empty, longer than 1,024 bytes, holds a NUL or is not UTF-8 is refused,
// and so is an object of more than 64 streams or bytes behind the last
// object. False with `error` saying what is wrong; `objects` is then empty.
bool DecodeBackupFile(const uint8_t* data, size_t size, std::vector<BackupObject>* objects, std::string* error);

// Both print every stream (id and size) as it passes and answer the
// process's exit code. `list` holds the farm's drives as found.
int DemoBackup(Job& job, DriveList& list, const std::string& demo_dir, const std::string& file);
// Writes the database back into an instance serving `into` (made when absent).
int DemoRestore(Job& job, DriveList& list, const std::string& demo_dir, const std::string& file,
                const std::string& into);

}  // namespace host
