// The token list of a SharePoint object's memento (sps_tokens.h), built at
// compile time from the named tokens and the user-column rules, and checked
// there: every id from 0x30000 to 0x301EB once, in id order.
#include "records/sps_tokens.h"

#include <array>

namespace records {

namespace {

struct TokenInfo {
  const wchar* key = nullptr;
  TokenForm form = TokenForm::None;
  TokenUse use = TokenUse::NotCarried;
};

// ---- the user-column keys, "nvarchar1=" ... "sql_variant8=" ----------------------------
constexpr size_t kUserKeyChars = 24;  // the longest, "uniqueidentifier1=", and its terminator fit
constexpr size_t kUserTokenCount = [] {
  size_t n = 0;
  for (const tok::UserRange& r : tok::kUserRanges) n += size_t(r.count);
  return n;
}();
using UserKey = std::array<wchar, kUserKeyChars>;

constexpr std::array<UserKey, kUserTokenCount> MakeUserKeys() {
  std::array<UserKey, kUserTokenCount> keys{};
  size_t at = 0;
  for (const tok::UserRange& r : tok::kUserRanges) {
    for (int n = 1; n <= r.count; ++n, ++at) {
      UserKey& k = keys[at];
      size_t len = 0;
      for (const wchar* s = r.stem; *s; ++s) k[len++] = *s;
      if (n >= 10) k[len++] = wchar(u'0' + n / 10);
      k[len++] = wchar(u'0' + n % 10);
      k[len++] = u'=';
      k[len] = 0;
    }
  }
  return keys;
}
constexpr std::array<UserKey, kUserTokenCount> kUserKeys = MakeUserKeys();

// ---- the whole list by id ------------------------------------------------------------------
constexpr std::array<TokenInfo, tok::kCount> MakeInfo() {
  std::array<TokenInfo, tok::kCount> info{};
  auto put = [&](int id, const wchar* key, TokenForm form, TokenUse use) {
    info[size_t(id - tok::kBase)] = {key, form, use};
  };
#define MORVADINE_SPS_TOKEN_INFO(name, id, key, form, use) put(id, key, TokenForm::form, TokenUse::use);
  MORVADINE_SPS_TOKENS(MORVADINE_SPS_TOKEN_INFO)
#undef MORVADINE_SPS_TOKEN_INFO
  size_t at = 0;
  for (const tok::UserRange& r : tok::kUserRanges)
    for (int n = 1; n <= r.count; ++n) put(r.Id(n), kUserKeys[at++].data(), r.form, TokenUse::Both);
  return info;
}
constexpr std::array<TokenInfo, tok::kCount> kInfo = MakeInfo();

// Every id has its key: no gap, no id given twice (a second one would leave
// another slot empty).
constexpr bool EveryIdHasAKey() {
  for (const TokenInfo& t : kInfo)
    if (!t.key) return false;
  return true;
}
static_assert(EveryIdHasAKey());
static_assert(kUserTokenCount + 307 == size_t(tok::kCount));

constexpr std::array<MEMENTO_TOKEN, tok::kCount> MakeTokens() {
  std::array<MEMENTO_TOKEN, tok::kCount> t{};
  for (size_t n = 0; n < t.size(); ++n) t[n] = {uint64_t(tok::kBase) + n, kInfo[n].key};
  return t;
}
const TokenInfo* InfoOf(int id) {
  if (id < tok::kFirst || id > tok::kLast) return nullptr;
  return &kInfo[size_t(id - tok::kBase)];
}

}  // namespace

constinit const std::array<MEMENTO_TOKEN, tok::kCount> SpsObjectTokens = MakeTokens();

TokenForm FormOf(int id) {
  const TokenInfo* t = InfoOf(id);
  return t ? t->form : TokenForm::None;
}

TokenUse UseOf(int id) {
  const TokenInfo* t = InfoOf(id);
  return t ? t->use : TokenUse::NotCarried;
}

const wchar* KeyOf(int id) {
  const TokenInfo* t = InfoOf(id);
  return t ? t->key : nullptr;
}

int32_t RegisterSpsObjectTokens(memento& m) {
  return m.AddParseList(uint32_t(tok::kBase), SpsObjectTokens.data(), tok::kRegisteredCount);
}

}  // namespace records
