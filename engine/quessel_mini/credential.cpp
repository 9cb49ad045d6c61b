// The credential pair: stored credential texts are authenticated encryption
// (XSalsa20-Poly1305 secretbox) under a 32-byte key kept in a file of the
// engine's account, encoded as base64. There is no built-in key: the key file
// is named by MORVADINE_KEY_FILE and created with fresh random bytes, mode
// 0600, when it does not exist yet.
//
// Stored text = base64 (original alphabet, padded) of
//   0 version (1) | 1 nonce (24 bytes) | 25 MAC (16) | 41 ciphertext (as long as the plain text)
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/engine/quessel.h"
#include "common/status.h"

namespace {

constexpr const char* kSource = "engine/quessel_mini/credential.cpp";
constexpr int32_t kSelector = 4;
constexpr uint8_t kVersion = 1;
constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;
constexpr size_t kNonceOffset = 1;
constexpr size_t kMacOffset = kNonceOffset + crypto_secretbox_NONCEBYTES;
constexpr size_t kCipherOffset = kMacOffset + crypto_secretbox_MACBYTES;
static_assert(kKeySize == 32);
static_assert(kCipherOffset == 41);
constexpr int kBase64 = sodium_base64_VARIANT_ORIGINAL;
// A stored text is kept within the engine's 1,023-byte password field by its
// writers; refuse anything far beyond before decoding it.
constexpr size_t kMaxStoredText = 64 * 1024;

// The key, wiped when it goes out of scope.
struct Key {
  unsigned char bytes[kKeySize];
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

void Log(const char* fmt, const char* path, int err) {
  QD_Zprintf_2(kSource, 0, fmt, path, std::strerror(err));
}

enum class KeyFile { kRead, kAbsent, kUnusable };

KeyFile ReadKeyFile(const char* path, Key& key) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return KeyFile::kAbsent;
    Log("cannot read the credential key file %s: %s", path, errno);
    return KeyFile::kUnusable;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeySize))) {
    QD_Zprintf_2(kSource, 0, "credential key file %s is not a %u-byte file", path, static_cast<unsigned>(kKeySize));
    ok = false;
  } else if (ok && (st.st_mode & 077) != 0) {
    QD_Zprintf_2(kSource, 0, "credential key file %s is open to other users (mode %03o); refused", path,
                 static_cast<unsigned>(st.st_mode & 0777));
    ok = false;
  }
  size_t got = 0;
  while (ok && got < kKeySize) {
    ssize_t n = ::read(fd, key.bytes + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) { ok = false; break; }
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return ok ? KeyFile::kRead : KeyFile::kUnusable;
}

// Creates the key file with a fresh key unless another process made it
// first: the key is written to a private temporary file that is then linked
// into place, so no reader ever sees a half-written key.
bool CreateKeyFile(const char* path) {
  std::string tmp = std::string(path) + ".tmp." + std::to_string(::getpid()) + "." +
                    std::to_string(randombytes_random());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    Log("cannot create the credential key file %s: %s", path, errno);
    return false;
  }
  Key key;
  randombytes_buf(key.bytes, kKeySize);
  size_t put = 0;
  bool ok = true;
  while (put < kKeySize) {
    ssize_t n = ::write(fd, key.bytes + put, kKeySize - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) { ok = false; break; }
    put += static_cast<size_t>(n);
  }
  if (ok) ok = ::fsync(fd) == 0;
  ::close(fd);
  if (ok && ::link(tmp.c_str(), path) != 0 && errno != EEXIST) {
    Log("cannot create the credential key file %s: %s", path, errno);
    ok = false;
  }
  ::unlink(tmp.c_str());
  return ok;
}

int32_t LoadKey(Key& key) {
  if (sodium_init() < 0) return status::kCredentialNoKey;
  const char* path = std::getenv("MORVADINE_KEY_FILE");
  if (!path || !*path) {
    QD_Zprintf_2(kSource, 0, "no credential key: MORVADINE_KEY_FILE is not set");
    return status::kCredentialNoKey;
  }
  KeyFile got = ReadKeyFile(path, key);
  if (got == KeyFile::kAbsent && CreateKeyFile(path)) got = ReadKeyFile(path, key);
  return got == KeyFile::kRead ? status::kOk : status::kCredentialNoKey;
}

// An empty output text, where there is room for one.
void Clear(char* out, uint32_t out_size) {
  if (out && out_size > 0) out[0] = '\0';
}

}  // namespace

extern "C" int32_t EncryptAndAsciify(int32_t selector, char* out, uint32_t out_size, const char* plain,
                                     uint32_t length) {
  Clear(out, out_size);
  if (selector != kSelector) return status::kCredentialBadSelector;
  if (!out || (!plain && length > 0)) return status::kCredentialBadArgument;
  size_t box_size = kCipherOffset + length;
  size_t text_size = sodium_base64_encoded_len(box_size, kBase64);  // with the NUL
  if (text_size > out_size) return status::kCredentialBufferTooSmall;
  Key key;
  if (int32_t st = LoadKey(key); st != status::kOk) return st;
  std::vector<unsigned char> box(box_size);
  box[0] = kVersion;
  randombytes_buf(box.data() + kNonceOffset, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_detached(box.data() + kCipherOffset, box.data() + kMacOffset,
                            reinterpret_cast<const unsigned char*>(plain ? plain : ""), length,
                            box.data() + kNonceOffset, key.bytes);
  sodium_bin2base64(out, out_size, box.data(), box.size(), kBase64);
  return status::kOk;
}

extern "C" int32_t DeasciifyAndDecrypt(int32_t selector, char* out, uint32_t out_size, const char* stored) {
  Clear(out, out_size);
  if (selector != kSelector) return status::kCredentialBadSelector;
  if (!out || !stored) return status::kCredentialBadArgument;
  size_t text_len = strnlen(stored, kMaxStoredText + 1);
  if (text_len > kMaxStoredText) return status::kCredentialRejected;
  std::vector<unsigned char> box(text_len / 4 * 3 + 3);
  size_t box_size = 0;
  const char* end = nullptr;
  if (sodium_base642bin(box.data(), box.size(), stored, text_len, nullptr, &box_size, &end, kBase64) != 0 ||
      end != stored + text_len || box_size < kCipherOffset || box[0] != kVersion) {
    return status::kCredentialRejected;
  }
  size_t plain_len = box_size - kCipherOffset;
  if (plain_len + 1 > out_size) return status::kCredentialBufferTooSmall;
  Key key;
  if (int32_t st = LoadKey(key); st != status::kOk) return st;
  std::vector<unsigned char> plain(plain_len + 1);
  if (crypto_secretbox_open_detached(plain.data(), box.data() + kCipherOffset, box.data() + kMacOffset, plain_len,
                                     box.data() + kNonceOffset, key.bytes) != 0) {
    sodium_memzero(plain.data(), plain.size());
    return status::kCredentialRejected;
  }
  std::memcpy(out, plain.data(), plain_len);
  out[plain_len] = '\0';
  sodium_memzero(plain.data(), plain.size());
  return status::kOk;
}
