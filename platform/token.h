#pragma once
// Access tokens: records of ours of the account a thread or process acts as.
// On this platform the only account a program can start another under is the
// current user, so a token carries that user's ids, the access it was opened
// with, its type and its impersonation level. Tests can make each call fail
// with a chosen Windows error, to reach the callers' failure paths.
#include <sys/types.h>

#include <cstdint>
#include <memory>

namespace platform {

// Access rights of a token.
constexpr uint32_t kTokenAssignPrimary = 0x0001;
constexpr uint32_t kTokenDuplicate = 0x0002;
constexpr uint32_t kTokenQuery = 0x0008;
constexpr uint32_t kMaximumAllowed = 0x02000000;
constexpr uint32_t kTokenAllAccess = 0x000F01FF;

enum class TokenType : uint32_t { kPrimary = 1, kImpersonation = 2 };
enum class ImpersonationLevel : uint32_t {
  kAnonymous = 0,
  kIdentification = 1,
  kImpersonation = 2,  // SecurityImpersonation
  kDelegation = 3,
};

struct Token {
  uid_t uid = 0;
  gid_t gid = 0;
  uint32_t access = 0;
  TokenType type = TokenType::kPrimary;
  ImpersonationLevel level = ImpersonationLevel::kImpersonation;
};
using TokenHandle = std::unique_ptr<Token>;  // closing the handle is resetting it

// OpenThreadToken: the token the calling thread impersonates. False with
// ERROR_NO_TOKEN when the thread impersonates nobody. `open_as_self` is
// accepted for the callers' sake; the check is the same either way here.
bool OpenThreadToken(uint32_t access, bool open_as_self, TokenHandle* out);
// OpenProcessToken: the token of this process (the current user).
bool OpenProcessToken(uint32_t access, TokenHandle* out);
// DuplicateTokenEx: a new token of the same account, of the given type.
// `access` kMaximumAllowed takes the rights of the existing token.
bool DuplicateTokenEx(const Token& existing, uint32_t access, ImpersonationLevel level, TokenType type,
                      TokenHandle* out);
// SetThreadToken: the calling thread impersonates `token` (null: reverts).
bool SetThreadToken(const Token* token);

// Test hooks: the named call fails with `error` until it is cleared with 0.
enum class TokenCall { kOpenThreadToken, kOpenProcessToken, kDuplicateTokenEx };
void InjectTokenFailure(TokenCall call, uint32_t error);

}  // namespace platform
