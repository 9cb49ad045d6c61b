#pragma once
// fshost stage --backup FILE DIR: the streams of a backup file of fshost
// backup handed to the staging file system as a staging job hands a
// content database's backup: the catalog stream first, then the database's
// pages as the page stream, then the instance's other streams as stored.
#include <cstdio>
#include <string>
#include <vector>

namespace host {

// Stages the one object of `file` into the image directory `dir` (new or
// empty), printing each stream handed (id and size) to `out`. 0 or the
// failing status; `error` says what failed. Nothing is left behind in `dir`
// when staging fails.
int32_t StageBackupFile(const std::string& file, const std::string& dir, FILE* out, std::string* error);

// The command: args are "--backup FILE DIR". Answers the exit code (2 for
// a wrong use, with the usage said).
int RunStageBackup(const std::vector<std::string>& args);

}  // namespace host
