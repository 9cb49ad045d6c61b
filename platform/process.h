#pragma once
// Processes, with the semantics of the Windows calls the plug-in makes:
// start a program from a command line under a token, wait for it with a
// time-out, terminate it, read its exit code.
//
// The command line is a Windows command line (the first token is the program,
// quoted when it holds blanks; the rest are split by the usual rules). Its
// program path is taken as this platform's: a backslash is a folder separator,
// and a program "Name.exe" that does not exist as such is looked up as
// "name" (lower case, without the extension), the way a library
// "name.dll" is looked up as "libname.so".
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/wtext.h"
#include "platform/token.h"
#include "platform/wait.h"

namespace platform {

// Creation flags the callers pass; they change nothing here (there is no
// console to hide and one scheduling class).
constexpr uint32_t kCreateNoWindow = 0x08000000;
constexpr uint32_t kNormalPriorityClass = 0x00000020;

class Process {
 public:
  // CreateProcessAsUserW(token, no application name, command line, no
  // inherited handles, flags, the caller's environment, current directory,
  // default start-up information). The program gets /dev/null as input and
  // this process's output and error streams; nothing else is inherited. Null,
  // with the last error, when the token is not a primary token of the current
  // user (ERROR_PRIVILEGE_NOT_HELD) or the program cannot be started.
  static std::unique_ptr<Process> CreateAsUser(const Token& token, wview command_line, uint32_t flags,
                                               const std::string& current_directory);
  // Closing the handle leaves a running program running.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // WaitForSingleObject on the process: kSignaled once it has ended.
  WaitResult Wait(uint32_t ms);
  // TerminateProcess: ends it at once; its exit code becomes `exit_code`.
  bool Terminate(uint32_t exit_code);
  // GetExitCodeProcess: STILL_ACTIVE (259) while it runs.
  uint32_t ExitCode();
  pid_t Id() const { return pid_; }

 private:
  Process(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  bool Reap(bool block);

  pid_t pid_;
  int pidfd_;
  bool ended_ = false;
  bool terminated_ = false;
  uint32_t terminate_code_ = 0;
  uint32_t exit_code_ = 259;
};

// The arguments of a Windows command line (CommandLineToArgvW rules).
std::vector<wstr> SplitCommandLine(wview command_line);

// GetModuleFileNameW(NULL): the path of the host program.
std::string HostProgramPath();

}  // namespace platform
