/*
 * Runs a program from a Windows-style command line as a child process and follows it to its end.
 * CreateAsUser splits the line, resolves the program and spawns it; the resulting Process tracks
 * the child by pid and, where the system offers one, by a pidfd. Wait, Terminate, ExitCode and the
 * destructor learn of the child's end through Reap, which collects it once and keeps the exit code
 * for later calls.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include "common/status.h"
#include "platform/clock.h"
#include "platform/errno_map.h"
#include "platform/lasterror.h"
#include "platform/shared_object.h"

extern char** environ;

namespace platform {

namespace win = status::win;

namespace {

bool IsBlank(wchar c) { return c == u' ' || c == u'\t'; }

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  // Directories can pass the X_OK test too, hence the check for a regular file.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program a command line's first argument names, on this platform.
bool ResolveProgram(const wstr& arg0, std::string* out) {
  std::string path;
  if (!text::ToUtf8Strict(arg0, path) || path.empty()) return false;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (IsExecutableFile(path)) {
    *out = path;
    return true;
  }
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // When the path as given is no executable, ".exe" is dropped and the file name lowered:
  // "bin\Tool.EXE" is tried as "bin/Tool.EXE", then as "bin/tool". The folder keeps its case, and
  // PATH is not searched.
  if (name.size() > 4 && text::ToUpperAscii(name.substr(name.size() - 4)) == ".EXE") {
    name.resize(name.size() - 4);
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (IsExecutableFile(dir + name)) {
      *out = dir + name;
      return true;
    }
  }
  return false;
}

// A pidfd keeps referring to this one process even if its pid is reused, and it can be polled. On
// -1 the callers fall back to the pid.
int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  return -1;
}

}  // namespace

std::vector<wstr> SplitCommandLine(wview cmd) {
  std::vector<wstr> args;
  size_t i = 0, n = cmd.size();
  // The program: up to the closing quote when quoted, else up to a blank.
  wstr first;
  if (i < n && cmd[i] == u'"') {
    ++i;
    while (i < n && cmd[i] != u'"') first += cmd[i++];
    if (i < n) ++i;
  } else {
    while (i < n && !IsBlank(cmd[i])) first += cmd[i++];
  }
  // Pushed even when empty, so the result has at least one element. Backslashes in the program are
  // taken literally, unlike in the arguments below.
  args.push_back(first);
  for (;;) {
    while (i < n && IsBlank(cmd[i])) ++i;
    if (i >= n) break;
    wstr arg;
    bool quoted = false;
    while (i < n && (quoted || !IsBlank(cmd[i]))) {
      if (cmd[i] == u'\\') {
        size_t slashes = 0;
        while (i < n && cmd[i] == u'\\') {
          ++slashes;
          ++i;
        }
        if (i < n && cmd[i] == u'"') {
          // Backslashes are special only before a quote, where each pair gives one. Three and a
          // quote give \" as text; two and a quote give one backslash, and the quote is left for
          // the next turn to open or close quoting.
          arg.append(slashes / 2, u'\\');
          if (slashes % 2) {
            arg += u'"';
            ++i;
          }
        } else {
          arg.append(slashes, u'\\');
        }
      } else if (cmd[i] == u'"') {
        // Inside quotes a doubled quote is one literal quote and quoting goes on: "a""b" gives
        // a"b.
        if (quoted && i + 1 < n && cmd[i + 1] == u'"') {
          arg += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += cmd[i++];
      }
    }
    // An argument written as "" arrives here empty and is kept.
    args.push_back(arg);
  }
  return args;
}

std::string HostProgramPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::string();
  // readlink adds no NUL, so the length comes from its result.
  return std::string(buf, static_cast<size_t>(n));
}

std::unique_ptr<Process> Process::CreateAsUser(const Token& token, wview command_line, uint32_t /*flags*/,
                                               const std::string& current_directory) {
  // The spawn below does not switch users, so a token for another user is refused.
  if (token.type != TokenType::kPrimary || (token.access & kTokenAssignPrimary) == 0 ||
      token.uid != geteuid()) {
    SetLastError(win::kPrivilegeNotHeld);
    return nullptr;
  }
  std::vector<wstr> wargs = SplitCommandLine(command_line);
  std::string program;
  if (wargs.empty() || !ResolveProgram(wargs[0], &program)) {
    SetLastError(win::kFileNotFound);
    return nullptr;
  }
  std::vector<std::string> args;
  args.push_back(program);
  for (size_t k = 1; k < wargs.size(); ++k) args.push_back(text::ToUtf8(wargs[k]));
  std::vector<char*> argv;
  // argv points into the strings of args, which must stay unchanged until the spawn is done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The actions run in the order they are added. Input comes from /dev/null, output and error are
  // inherited, and descriptors from 3 up are closed even when they lack close-on-exec.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!current_directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, current_directory.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals would otherwise be inherited through exec, so the child gets an
  // empty mask and default handling.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    // posix_spawn returns the error number itself rather than setting errno.
    SetLastError(WinErrorFromErrno(rc));
    return nullptr;
  }
  return std::unique_ptr<Process>(new Process(pid, OpenPidfd(pid)));
}

Process::~Process() {
  Reap(false);  // collect an ended program; a running one goes on
  if (pidfd_ >= 0) close(pidfd_);
}

bool Process::Reap(bool block) {
  // waitpid can collect a child only once, so later calls answer from the stored result.
  if (ended_) return true;
  int st = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &st, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  // Zero comes only from WNOHANG and means the program is still running.
  if (r == 0) return false;
  ended_ = true;
  if (r < 0) {
    // Collected elsewhere (the host ignores SIGCHLD): the code is lost.
    exit_code_ = terminated_ ? terminate_code_ : 0;
  } else if (WIFEXITED(st)) {
    // A program that exited by itself before the kill reached it keeps its own code.
    exit_code_ = static_cast<uint32_t>(WEXITSTATUS(st));
  } else {
    // Death by a signal is reported as 128 plus its number, such as 139 for SIGSEGV (11), unless
    // Terminate supplied a code.
    exit_code_ = terminated_ ? terminate_code_ : 128u + static_cast<uint32_t>(WTERMSIG(st));
  }
  return true;
}

WaitResult Process::Wait(uint32_t ms) {
  if (Reap(false)) return WaitResult::kSignaled;
  const Deadline deadline(ms);
  for (;;) {
    int wait_ms = -1;
    if (!deadline.Infinite()) {
      // The program may have ended since the last look, so it is checked once more before a
      // timeout is reported.
      if (deadline.Expired()) return Reap(false) ? WaitResult::kSignaled : WaitResult::kTimeout;
      auto left = deadline.Remaining().count();
      // poll takes an int; a longer wait is cut here and continued by the next turn of the loop.
      wait_ms = static_cast<int>(left > INT_MAX ? INT_MAX : left);
    }
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      int r = poll(&p, 1, wait_ms);
      if (r < 0 && errno != EINTR) {
        SetLastError(WinErrorFromErrno(errno));
        return WaitResult::kFailed;
      }
      if (r > 0) {
        // The pidfd turns readable when the process ends, so this blocking call has an ended child
        // to collect.
        Reap(true);
        return WaitResult::kSignaled;
      }
    } else {
      // Without a pidfd the child is checked at least about every 2 ms, with shorter sleeps near
      // the deadline.
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms < 0 || wait_ms > 2 ? 2 : wait_ms));
    }
    if (Reap(false)) return WaitResult::kSignaled;
  }
}

bool Process::Terminate(uint32_t exit_code) {
  if (Reap(false)) {
    SetLastError(win::kAccessDenied);  // as for a process that has ended
    return false;
  }
  // Stored before the signal so that Reap finds them: Terminate(7) yields 7 instead of 128 + 9 =
  // 137.
  terminated_ = true;
  terminate_code_ = exit_code;
  int r = -1;
#ifdef SYS_pidfd_send_signal
  if (pidfd_ >= 0) r = static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0));
#endif
  // Used when there is no pidfd or the call on it failed. ESRCH below counts as success because
  // the process is already gone.
  if (r != 0) r = kill(pid_, SIGKILL);
  if (r != 0 && errno != ESRCH) {
    SetLastError(WinErrorFromErrno(errno));
    return false;
  }
  // The kill is not waited for, so ExitCode may still answer kStillActive until Reap collects the
  // child.
  return true;
}

uint32_t Process::ExitCode() {
  Reap(false);
  return ended_ ? exit_code_ : win::kStillActive;
}

}  // namespace platform
