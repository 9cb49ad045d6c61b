#pragma once
// Status codes as a user reads them: the number in hex with its name.
#include <cstdint>
#include <string>

namespace host {

// "0xE00003D2 ImagePageFailure"; a code without a name gives its number alone.
std::string StatusName(int32_t status);

}  // namespace host
