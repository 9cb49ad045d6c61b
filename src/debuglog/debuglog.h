#pragma once
// The debug log: at load it reads its settings under the debug key, opens the
// log file of the engine's server process, writes its start lines, registers
// the event source and, when size limiting is on, sets up the size-limit mode
// manager (limits.h). Its state is process-wide; every entry point may come
// from any thread. Locks are always taken in the order file, level, event
// source.
//
// Settings under HKLM "Software\Quorvel\Dravenholt For Windows\Dravenholt\Debug":
//   "TYKSDKLevel" (DWORD)  the level word; bit 0x10 gives any program a log
//   "TYKSDKLog"   (DWORD)  non-zero: keep a log
//   "Path"        (string, at most 260 bytes) the folder of the log
//   "MaxDebugFile ..."     the size limits (limits.h)
// The log is "<Path>/log_<program>.txt", <program> being the running
// program's file name without its extension.
#include <cstdint>
#include <cstdio>

#include "common/wtext.h"

namespace debuglog {

inline constexpr const wchar* kDebugKey = u"Software\\Quorvel\\Dravenholt For Windows\\Dravenholt\\Debug";
inline constexpr const wchar* kEventSource = u"Dravenholt";
// The engine's server program, the one process that gets a log without the
// level bit 0x10.
inline constexpr const wchar* kServerProgram = u"gantrel.exe";
inline constexpr uint32_t kAnyProgramBit = 0x10;

// Once per process; a second call answers 0 and does nothing. The answer is
// 0 or the Windows error of what failed (the key, the file, the event source).
uint32_t StartDebugLog();
// Rereads the settings and (re)opens the file: 0 or a Windows error.
uint32_t OpenDebugLog();
// Closes the file, the mode manager and the event source; nothing when not started.
void CloseDebugLog();
// Stores `value` in a level word under the file and level locks.
void SetLevel(uint32_t* level_word, uint32_t value);

void LockAll();
void UnlockAll();

// A size-limit mode's bracket around its file work: the close answers true
// with the file lock held and the file closed; the reopen opens the log path
// again, releases the lock and answers whether a file was opened.
bool CloseForMode();
bool ReopenAfterMode();

// Runs the size-limit manager on the open log under the file lock: the entry
// point for the code that writes log lines. The manager's HRESULT, or
// 0x80070057 when size limiting is off.
int32_t EnforceSizeLimit();

// What the state is now, for the code that writes log lines and for tests.
bool IsStarted();
wstr LogPath();
uint32_t Level();
FILE* LogFile();  // only under the file lock
bool HasModeManager();
uint32_t ActiveLimitMode();  // 0 when none
bool ConsoleOutput();

// The process-wide level word.
uint32_t* LevelWord();

// The log path for a "Path" value and the running program's path: a '/'
// unless "Path" ends in '/' or '\', "log_", the program's file name cut at its
// last '.', ".txt". The cut is made only within the file name.
wstr LogPathFor(wview path_value, wview program_path);

}  // namespace debuglog
