/*
 * Turns a stored or UTF-8 password into wide text. Deciphering yields zero-terminated plain bytes
 * that go through the same UTF-8 conversion, and both functions wipe the caller's output before
 * anything can fail.
 */
#include "sqlclient/connect_password.h"

#include <string.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/engine/quessel.h"
#include "common/status.h"

namespace sqlclient {

namespace {
constexpr int32_t kCredentialSelector = 4;
}

void WipeSecret(wstr& secret) {
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size() * sizeof(wchar));
  secret.clear();
}

int32_t PasswordFromUtf8(std::string_view utf8, wstr* password) {
  if (!password) return status::kCredentialBadArgument;
  WipeSecret(*password);
  wstr out;
  if (!text::FromUtf8Strict(utf8, out)) return status::kCredentialRejected;
  *password = std::move(out);
  return status::kOk;
}

int32_t DecipherStoredPassword(const char* stored, wstr* password) {
  if (!password) return status::kCredentialBadArgument;
  WipeSecret(*password);
  if (!stored) return status::kCredentialBadArgument;
  const size_t storedLength = std::strlen(stored);
  // The buffer is one longer than this and its size must fit a uint32_t: 4294967294 gives
  // 4294967295, while one more would wrap to 0.
  if (storedLength >= UINT32_MAX) return status::kCredentialBadArgument;
  // The stored text is longer than the plain bytes it encodes, so a buffer
  // of its size holds any password it can carry.
  std::vector<char> plain(storedLength + 1, 0);
  int32_t s = DeasciifyAndDecrypt(kCredentialSelector, plain.data(), static_cast<uint32_t>(plain.size()), stored);
  if (s == status::kOk) s = PasswordFromUtf8(std::string_view(plain.data(), std::strlen(plain.data())), password);
  // Reached on success and failure alike, so a partly deciphered password is wiped too.
  explicit_bzero(plain.data(), plain.size());
  return s;
}

}  // namespace sqlclient
