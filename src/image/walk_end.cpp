/*
 * Turns the reasons a page walk stopped into two simpler forms: a decoder fault becomes a page
 * problem, and a finished walk becomes a fixed English text.
 */
#include "image/walk_end.h"

namespace image {

PageProblem ProblemOf(DbPage::Fault f) {
  switch (f) {
    // A size fault, like a value not listed here, leaves the switch and counts as unreadable.
    case DbPage::Fault::kNone: return PageProblem::kNone;
    case DbPage::Fault::kTorn: return PageProblem::kTorn;
    case DbPage::Fault::kChecksum: return PageProblem::kChecksum;
    case DbPage::Fault::kSize: break;
  }
  return PageProblem::kUnreadable;
}

const char* WalkEndText(const WalkEnd& end) {
  switch (end.stop) {
    case WalkStop::kNone: return "not stopped";
    case WalkStop::kEndOfChain: return "end of the page chain";
    case WalkStop::kLoop: return "the page chain loops";
    // Only a bad page goes on to the second switch, which names its problem.
    case WalkStop::kBadPage: break;
  }
  switch (end.problem) {
    case PageProblem::kTorn: return "damaged page (torn: its sectors were not all written)";
    case PageProblem::kChecksum: return "damaged page (checksum mismatch)";
    case PageProblem::kWrongPage: return "damaged page (the place holds another page)";
    case PageProblem::kNotData: return "not a data page";
    case PageProblem::kUnreadable:
    case PageProblem::kNone: break;
  }
  return "page cannot be read";
}

}  // namespace image
