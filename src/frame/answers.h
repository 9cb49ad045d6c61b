#pragma once
// Shared small table entries that give one fixed answer and do nothing else.
// Each is a value that converts to a plain function of whatever slot it is
// put in, so one name serves every slot that answers the same value:
//
//   .ProcessDDB = ReturnOne,        // answers 1
//   .GetVolName = ReturnNothing,    // returns at once, touches nothing
#include <cstdint>

#include "common/status.h"

namespace frame {

template <auto Value>
struct ReturnValue {
  template <class R, class... A>
  using Fn = R (*)(A...);
  template <class R, class... A>
  constexpr operator Fn<R, A...>() const {
    return [](A...) -> R { return static_cast<R>(Value); };
  }
};

// "nothing": converts only to functions without a result.
struct ReturnNothingT {
  template <class... A>
  using Fn = void (*)(A...);
  template <class... A>
  constexpr operator Fn<A...>() const {
    return [](A...) {};
  }
};

inline constexpr ReturnValue<0> ReturnZero{};
inline constexpr ReturnValue<1> ReturnOne{};
inline constexpr ReturnValue<status::kNoMoreObjects> ReturnNoMoreObjects{};
inline constexpr ReturnValue<status::kNoMoreData> ReturnNoMoreData{};
inline constexpr ReturnValue<status::kNotImplemented> ReturnNotImplemented{};
inline constexpr ReturnValue<status::kGeneralFailure> ReturnGeneralFailure{};
inline constexpr ReturnValue<false> ReturnFalse{};
inline constexpr ReturnValue<nullptr> ReturnNull{};
inline constexpr ReturnNothingT ReturnNothing{};

}  // namespace frame
