#pragma once
// Exchanges that the reply proxy and the restore queue make the same way on a
// helper process (farm/channel/helper_process.h).
#include <cstdint>
#include <span>

#include "common/wtext.h"

class SpsHelperProcess;

// One request whose answer is the reply's status, the reply released after
// it was read. `success` is the helper's own word for success besides 0 (it
// answers as 0). No helper: 3040; a failed exchange: its result.
uint32_t ExchangeForStatus(SpsHelperProcess* helper, int32_t code, std::span<const uint8_t> block,
                           uint32_t success = 0);

// The farm topology from a helper: request 1, and while the helper answers
// with parts (3041) one request -2 per part; the parts together are the
// text. 0 with the text; the exchange's failure; the status of the closing
// reply; 3051 for a reply that cannot be read; 3048 for a text of more than
// kTopologyMaxBytes.
uint32_t FetchTopologyText(SpsHelperProcess& helper, wstr* text);
constexpr size_t kTopologyMaxBytes = size_t{64} << 20;
