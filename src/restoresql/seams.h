#pragma once
// The two values of a restore statement that do not come from its inputs:
// the current UTC time (the date prologue's @Now) and new GUIDs (the ids of
// added documents and rows). Every restore statement takes them from here,
// so that tests can fix them: a frozen clock, and GUIDs from a counting
// sequence ({00000000-0000-0000-0000-000000000001}, ...2, ...). In production
// neither seam is set: the system clock and random version-4 GUIDs.
#include <cstdint>
#include <optional>

#include "common/guid.h"
#include "common/wtext.h"
#include "sqlclient/sqldate.h"

namespace restoresql {

// The current time in UTC (day of week and milliseconds included).
SYSTEMTIME UtcNow();
// A new GUID, and its braced upper-case text.
Guid NewGuid();
wstr NewGuidText();

// For tests: the clock answers `frozen` while set (nullopt: the system
// clock again); GUIDs count up from `first` while a sequence is set
// (nullopt: random GUIDs again). The seams are process-wide.
void SetUtcClockForTests(std::optional<SYSTEMTIME> frozen);
void SetGuidSequenceForTests(std::optional<uint64_t> first);

// The GUID of number n of a test sequence: its last twelve hexadecimal
// digits are n.
Guid SequenceGuid(uint64_t n);

}  // namespace restoresql
