#pragma once
// The farm fenwarth answers from: a folder of fixture files, all optional.
//   topology.txt   the farm's topology text (UTF-8; TAB-ended key=value fields)
//   database.txt   database information: lines number1=, number2=, text1=,
//                  text2=, bytes= (hexadecimal)
//   items.txt      the item list, one item per line
//   itemdata.txt   item data: lines "site URL<TAB>file", the file relative
//                  to the folder
//   counts.txt     item counts: lines "site URL<TAB>count 1<TAB>count 2"
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/wtext.h"

namespace fenwarth {

struct Farm {
  wstr topology;
  uint32_t number1 = 0;
  uint32_t number2 = 0;
  wstr text1;
  wstr text2;
  std::vector<uint8_t> bytes;
  std::vector<wstr> items;
  std::map<wstr, std::vector<uint8_t>> item_data;
  std::map<wstr, std::pair<uint32_t, uint32_t>> counts;
};

// Reads the folder; a missing file leaves its part empty. False, with a
// message, for a file that cannot be read as described.
bool LoadFarm(const std::string& folder, Farm* farm, std::string* error);

// Switches that make the helper misbehave, from a comma-separated list:
//   noready        never release ProcessReady
//   late=C:MS      reply to request C only after MS protocol milliseconds
//   status=C:S     answer request C with the status S and nothing else
//   parts=N        send the topology in N parts
//   crash=C        die on receiving request C
//   ignorequit     stay on after request -1
//   badlength=C    claim a length past the view in the reply to C (1, 5, 12)
//   unterminated   fill the text fields of reply 5 without a NUL
//   measure        mark the view between exchanges, and log how many bytes
//                  each request occupied
//   quiet          log no requests
//   pingpong       answer a request whose code is kPingCode by releasing
//                  ReplyReady at once, touching nothing else (a bare
//                  semaphore round trip, for the benchmark's baseline)
constexpr int32_t kPingCode = 0x474E4950;  // "PING"
struct Scenario {
  bool no_ready = false;
  std::map<int32_t, uint32_t> late_ms;
  std::map<int32_t, uint32_t> status;
  uint32_t parts = 0;
  int32_t crash_code = 0;
  bool has_crash = false;
  bool ignore_quit = false;
  int32_t bad_length_code = 0;
  bool unterminated = false;
  bool measure = false;
  bool quiet = false;
  bool ping_pong = false;
};
bool ParseScenario(const std::string& list, Scenario* scenario, std::string* error);

}  // namespace fenwarth
