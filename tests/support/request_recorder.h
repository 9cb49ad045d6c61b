#pragma once
// A request object that records the item restore's security requests
// (Request31 and Request33) with their words, texts and blocks, and answers
// each from a table by operation code (0 when the code has no answer); it
// also records Request27 to Request30 and Request32 (answered from the table
// by their number, 32 here for Request32), and, answering 0, the web-part
// and user-profile applications (slots 38 and 40: the page or device URL as
// text 1, the XML as text 2). Every other slot answers 0 and records nothing.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/wtext.h"
#include "support/answering_request.h"

namespace testsupport {

class RequestRecorder final : public AnsweringRequest {
 public:
  struct Call {
    uint32_t slot = 0;  // 31, 32, 33, 38 or 40
    uint32_t flag = 0;
    wstr target, account;
    std::string credential;
    uint32_t code = 0;               // Request31's operation code
    std::vector<uint32_t> words;     // Request31: the nine words; Request33: inherit word, entry count
    std::vector<wstr> texts;
    std::vector<uint8_t> block;
  };
  std::vector<Call> calls;
  std::map<uint32_t, uint32_t> answers;  // Request31 by operation code; 33 for Request33

  std::vector<uint32_t> Codes() const {
    std::vector<uint32_t> out;
    for (const Call& c : calls) out.push_back(c.slot == 33 ? 33 : c.code);
    return out;
  }
  std::vector<Call> OfCode(uint32_t code) const {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.slot == 31 && c.code == code) out.push_back(c);
    return out;
  }

  uint32_t Request31(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                     uint32_t number1, uint32_t n2, uint32_t n3, uint32_t n4, uint32_t n5, uint32_t n6, uint32_t n7,
                     uint32_t n8, uint32_t n9, uint32_t n10, const wchar* t1, const wchar* t2, const wchar* t3,
                     uint32_t length, const uint8_t* data) override {
    Call c = Base(31, flag, target, account, credential, length, data);
    c.code = number1;
    c.words = {n2, n3, n4, n5, n6, n7, n8, n9, n10};
    c.texts = {Text(t1), Text(t2), Text(t3)};
    calls.push_back(c);
    auto it = answers.find(number1);
    return it == answers.end() ? 0 : it->second;
  }
  uint32_t Request33(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                     const wchar* t1, const wchar* t2, uint32_t inherit, uint32_t length, uint32_t count,
                     const uint8_t* data) override {
    Call c = Base(33, flag, target, account, credential, length, data);
    c.words = {inherit, count};
    c.texts = {Text(t1), Text(t2)};
    calls.push_back(c);
    auto it = answers.find(33);
    return it == answers.end() ? 0 : it->second;
  }

  uint32_t Request32(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                     const wchar* t1, const wchar* t2, const wchar* t3, const wchar* t4, const wchar* t5,
                     const wchar* t6, uint32_t length, const uint8_t* data) override {
    Call c = Base(32, flag, target, account, credential, data ? length : 0, data);
    c.texts = {Text(t1), Text(t2), Text(t3), Text(t4), Text(t5), Text(t6)};
    calls.push_back(c);
    return AnswerOf(32);
  }
  // The web and site-collection creations (slots 29 and 30): their numbers
  // as words, their texts and (30) the data block; each answers answers[29]
  // or answers[30] (0 when none).
  uint32_t Request29(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                     uint32_t n1, uint32_t n2, uint32_t n3, uint32_t n4, uint32_t n5, const wchar* t1,
                     const wchar* t2, const wchar* t3, const wchar* t4) override {
    Call c = Base(29, flag, target, account, credential, 0, nullptr);
    c.words = {n1, n2, n3, n4, n5};
    c.texts = {Text(t1), Text(t2), Text(t3), Text(t4)};
    calls.push_back(c);
    return AnswerOf(29);
  }
  uint32_t Request30(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                     uint32_t n1, uint32_t n2, uint32_t n3, uint32_t n4, uint32_t n5, uint32_t n6,
                     const wchar* t1, const wchar* t2, const wchar* t3, const wchar* t4, const wchar* t5,
                     const wchar* t6, const wchar* t7, const wchar* t8, const wchar* t9, const wchar* t10,
                     uint32_t length, const uint8_t* data) override {
    Call c = Base(30, flag, target, account, credential, length, data);
    c.words = {n1, n2, n3, n4, n5, n6};
    c.texts = {Text(t1), Text(t2), Text(t3), Text(t4), Text(t5), Text(t6), Text(t7), Text(t8), Text(t9), Text(t10)};
    calls.push_back(c);
    return AnswerOf(30);
  }
  uint32_t ApplyPageWebParts(const wchar* page, const wchar* target, const wchar* account, const char* credential,
                             const wchar* xml) override {
    Call c = Base(38, 0, target, account, credential, 0, nullptr);
    c.texts = {Text(page), Text(xml)};
    calls.push_back(c);
    return 0;
  }
  uint32_t ApplyUserProfile(const wchar* profileAccount, const wchar* target, const wchar* account,
                            const char* credential, const wchar* xml) override {
    Call c = Base(40, 0, target, account, credential, 0, nullptr);
    c.texts = {Text(profileAccount), Text(xml)};
    calls.push_back(c);
    return 0;
  }
  // The list and view creations (slots 27 and 28): their numbers as words
  // and their texts; each answers answers[27] or answers[28] (0 when none).
  uint32_t Request27(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                     uint32_t n1, uint32_t n2, uint32_t n3, const wchar* t1, const wchar* t2, const wchar* t3,
                     const wchar* t4, const wchar* t5, const wchar* t6, const wchar* t7, const wchar* t8,
                     const wchar* t9) override {
    Call c = Base(27, flag, target, account, credential, 0, nullptr);
    c.words = {n1, n2, n3};
    c.texts = {Text(t1), Text(t2), Text(t3), Text(t4), Text(t5), Text(t6), Text(t7), Text(t8), Text(t9)};
    calls.push_back(c);
    auto it = answers.find(27);
    return it == answers.end() ? 0 : it->second;
  }
  uint32_t Request28(uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                     uint32_t n1, uint32_t n2, uint32_t n3, uint32_t n4, uint32_t n5, const wchar* t1,
                     const wchar* t2, const wchar* t3, const wchar* t4, const wchar* t5) override {
    Call c = Base(28, flag, target, account, credential, 0, nullptr);
    c.words = {n1, n2, n3, n4, n5};
    c.texts = {Text(t1), Text(t2), Text(t3), Text(t4), Text(t5)};
    calls.push_back(c);
    auto it = answers.find(28);
    return it == answers.end() ? 0 : it->second;
  }
  std::vector<Call> OfSlot(uint32_t slot) const {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.slot == slot) out.push_back(c);
    return out;
  }

 private:
  uint32_t AnswerOf(uint32_t slot) const {
    auto it = answers.find(slot);
    return it == answers.end() ? 0 : it->second;
  }
  static wstr Text(const wchar* t) { return t ? wstr(t) : wstr(); }
  static Call Base(uint32_t slot, uint32_t flag, const wchar* target, const wchar* account, const char* credential,
                   uint32_t length, const uint8_t* data) {
    Call c;
    c.slot = slot;
    c.flag = flag;
    c.target = Text(target);
    c.account = Text(account);
    c.credential = credential ? credential : "";
    if (data) c.block.assign(data, data + length);
    return c;
  }
};

}  // namespace testsupport
