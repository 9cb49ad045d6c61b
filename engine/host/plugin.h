#pragma once
// The engine host's view of the plug-in library: loaded with dlopen, reached
// only through its exports, as the engine reaches it.
#include <cstdint>
#include <string>

namespace host {

constexpr int kSlotCount = 115;
constexpr int kTableBytes = kSlotCount * 8;

class PluginLibrary {
 public:
  PluginLibrary() = default;
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // The plug-in path beside the host's own libraries (lib/libmorvadine.so),
  // empty when the host's own path is unknown.
  static std::string DefaultPath();

  // Loads the library at an absolute path; any other path is refused.
  bool Load(const std::string& path);
  void Unload();
  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

  void* Symbol(const char* name) const;
  // A 32-bit data export, or false when absent.
  bool DataValue(const char* name, uint32_t* value) const;

  // Calls GetTable; false when the export is missing. `result` is its answer.
  bool GetTable(int32_t selector, uint32_t flags, void* table, uint32_t* code, int32_t* result) const;

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace host
