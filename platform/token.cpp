/*
 * Models access tokens as plain records: the process token is built from the effective ids, and
 * the thread token is a per-thread copy set by SetThreadToken. The three calls that hand out a
 * token first clear the caller's handle, then apply an injected failure, and only then do their
 * work.
 */
#include "platform/token.h"

#include <unistd.h>

#include <atomic>
#include <optional>

#include "common/status.h"
#include "platform/lasterror.h"

namespace platform {

namespace {

// One slot for each TokenCall, indexed by its value; 0 means no failure is injected. A new
// TokenCall needs a larger array.
std::atomic<uint32_t> g_fail[3];

// A copy, so the caller may release its token after SetThreadToken.
thread_local std::optional<Token> t_impersonated;

bool Injected(TokenCall call) {
  uint32_t e = g_fail[static_cast<int>(call)].load();
  if (e == 0) return false;
  SetLastError(e);
  return true;
}

bool CheckOut(TokenHandle* out) {
  if (!out) {
    SetLastError(status::win::kInvalidParameter);
    return false;
  }
  // Cleared before anything can fail, so a failed call leaves no earlier token in the handle.
  out->reset();
  return true;
}

}  // namespace

void InjectTokenFailure(TokenCall call, uint32_t error) { g_fail[static_cast<int>(call)].store(error); }

bool OpenThreadToken(uint32_t access, bool /*open_as_self*/, TokenHandle* out) {
  if (!CheckOut(out) || Injected(TokenCall::kOpenThreadToken)) return false;
  if (!t_impersonated) {
    SetLastError(status::win::kNoToken);
    return false;
  }
  auto t = std::make_unique<Token>(*t_impersonated);
  t->access = access == kMaximumAllowed ? kTokenAllAccess : access;
  *out = std::move(t);
  return true;
}

bool OpenProcessToken(uint32_t access, TokenHandle* out) {
  if (!CheckOut(out) || Injected(TokenCall::kOpenProcessToken)) return false;
  auto t = std::make_unique<Token>();
  t->uid = geteuid();
  t->gid = getegid();
  t->access = access == kMaximumAllowed ? kTokenAllAccess : access;
  t->type = TokenType::kPrimary;
  *out = std::move(t);
  return true;
}

bool DuplicateTokenEx(const Token& existing, uint32_t access, ImpersonationLevel level, TokenType type,
                      TokenHandle* out) {
  if (!CheckOut(out) || Injected(TokenCall::kDuplicateTokenEx)) return false;
  // A token opened with kTokenQuery (0x0008) alone lacks bit 0x0002 and is refused here.
  if ((existing.access & kTokenDuplicate) == 0) {
    SetLastError(status::win::kAccessDenied);
    return false;
  }
  auto t = std::make_unique<Token>(existing);
  t->access = access == kMaximumAllowed ? existing.access : access;
  t->type = type;
  t->level = level;
  *out = std::move(t);
  return true;
}

bool SetThreadToken(const Token* token) {
  if (token) {
    t_impersonated = *token;
    t_impersonated->type = TokenType::kImpersonation;
  } else {
    t_impersonated.reset();
  }
  return true;
}

}  // namespace platform
