// The debug log's start at load and its close at unload. These are the last
// static initialisers of the plug-in: the objects of src/debuglog are the last
// of the library (src/CMakeLists.txt), and a library's initialisers run in the
// order of its objects, so the file-system registrations are done before the
// debug log starts.
#include <cstdint>
#include <new>

#include "debuglog/debuglog.h"

namespace debuglog {
namespace {

// The level filter of the engine's logging: a level and four flags.
struct LevelFilter {
  uint32_t level = 0xFFFFFFFFu;
  uint8_t flags[4] = {1, 1, 1, 1};
};
static_assert(sizeof(LevelFilter) == 8);

class DebugLogHolder {
 public:
  DebugLogHolder() {
    StartDebugLog();
    filter_ = new (std::nothrow) LevelFilter;
    if (filter_) SetLevel(&filter_->level, 99);
  }
  ~DebugLogHolder() {
    delete filter_;
    CloseDebugLog();
  }
  DebugLogHolder(const DebugLogHolder&) = delete;
  DebugLogHolder& operator=(const DebugLogHolder&) = delete;

 private:
  LevelFilter* filter_ = nullptr;
};

// First the empty log path (the state), then the holder that starts the log.
const bool g_state_built = (IsStarted(), true);
DebugLogHolder g_holder;

}  // namespace
}  // namespace debuglog
