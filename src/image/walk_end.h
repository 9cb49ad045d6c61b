#pragma once
// Why a walk over a chain of pages stopped, and where: the end of the chain,
// a page it could not take (damaged, unreadable or of the wrong kind) and a
// loop in the chain are told apart. The table walk (FileOps) and the scans
// of the system catalogue answer it.
#include <cstdint>

#include "image/dbpage.h"

namespace image {

enum class WalkStop : uint8_t {
  kNone,        // the walk has not stopped
  kEndOfChain,  // the last page of the chain was passed (or the table has none)
  kBadPage,     // a page of the chain could not be taken as a data page
  kLoop,        // a link leads back to a page the walk passed
};
enum class PageProblem : uint8_t {
  kNone,
  kUnreadable,  // not in the image, or beyond what its file holds
  kWrongPage,   // the place holds another page (an unwritten or zeroed region)
  kTorn,        // torn-page detection: the sector bits disagree
  kChecksum,    // the page checksum does not match
  kNotData,     // a page of another kind where a data page belongs
};
struct WalkEnd {
  WalkStop stop = WalkStop::kNone;
  PageProblem problem = PageProblem::kNone;
  uint16_t file = 0;  // the page the walk stopped at (0:0 at the chain's end)
  uint32_t page = 0;
};
// "end of the page chain", "damaged page (checksum mismatch)", ...
const char* WalkEndText(const WalkEnd& end);

// The problem of a page the decoder refused.
PageProblem ProblemOf(DbPage::Fault f);

}  // namespace image
