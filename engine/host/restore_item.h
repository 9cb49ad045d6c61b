#pragma once
// fshost restore-item --demo DIR IMAGE PATH [--answers FILE]: the object at
// PATH of a staged image, read through the browse file system as fshost
// read reads it, streamed part for part into an item-restore handle of the
// scripted demo farm, as an item restore of the engine streams it. The
// target's answers are the scripted driver's: FILE (default DIR/restore.sql)
// before the demo farm's own (DIR/catalog.sql); a statement that neither
// answers is taken as done with one row. Every statement that reaches the
// target is printed in order, with its parameters and the bytes streamed to
// it.
#include <cstdio>
#include <string>
#include <vector>

namespace host {

// 0 when the object was restored with its content streamed whole; 1 when a
// step failed (said on standard error) or the content did not reach the
// target as it was read (said on `out`); a skipped object (the target holds
// that version) prints its status and answers 3.
int DemoRestoreItem(const std::string& demoDir, const std::string& imageDir, const std::string& path,
                    const std::string& answers, FILE* out);

// The command: args are "[--demo DIR] [--answers FILE] IMAGE PATH" (the
// demo folder `defaultDemo` unless given). Answers the exit code (2 for a
// wrong use, with the usage said).
int RunRestoreItem(const std::vector<std::string>& args, const std::string& defaultDemo);

}  // namespace host
