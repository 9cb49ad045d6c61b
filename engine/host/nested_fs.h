#pragma once
// Two of the engine's own file systems, as the host plays them, for the farm
// file system to attach nested handles to:
//   code 16  SQL Server instances. An instance entry ("HOST\INSTANCE") serves
//            a folder: its root holds one database object per regular file
//            (named by the file's name without extension), and an object
//            reads as three streams: "SMET" (the database's file paths, each
//            a NUL-terminated UTF-16 text), "DATA" (the file's bytes) and
//            "EMET" (the paths again). Opened for writing (a restore), an
//            object takes any streams and writes its "DATA" bytes to
//            "NAME.mdf" of the folder at close. Attaching a machine entry
//            ("\\HOST") adds the host's instances to the drive list.
//   code 19  the information store: attach and detach only.
// Both record every call they receive (never a password, only whether one
// was given). One object at a time registers them; its destructor removes
// them.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/engine/pellcore.h"

namespace host {

inline constexpr uint16_t kSqlInstanceFsCode = 16;
inline constexpr uint16_t kInfoStoreFsCode = 19;

struct NestedCall {
  uint16_t code = 0;            // 16 or 19
  std::string op;               // "attach", "detach", "findfirst", "open", ...
  std::u16string dle;           // the entry's name
  uint32_t flags = 0;           // attach: the handle's flags
  uint16_t access_mode = 0;     // attach: the access mode
  bool account_given = false;   // attach: an account was passed
  bool password_given = false;  // attach: a password was passed
  bool attach_context = false;  // attach: the attach context was passed on
  bool snapshot = false;        // attach: the snapshot volume was passed on
};

class NestedFileSystems {
 public:
  NestedFileSystems();
  ~NestedFileSystems();
  NestedFileSystems(const NestedFileSystems&) = delete;
  NestedFileSystems& operator=(const NestedFileSystems&) = delete;

  // An instance whose databases are the files of `folder`; `data_root` is
  // the folder their paths name in the metadata streams ("C:\SQLData").
  void AddSqlInstance(const std::u16string& instance, const std::string& folder,
                      const std::u16string& data_root = u"C:\\SQLData");
  // The next attaches of `code` answer these statuses, in order.
  void FailAttach(uint16_t code, std::vector<int32_t> statuses);

  std::vector<NestedCall> Calls() const { return calls_; }
  std::vector<NestedCall> Calls(const std::string& op) const;
  void ClearCalls() { calls_.clear(); }
  // Handles attached and not yet detached.
  int Attached() const { return attached_; }

  // For the tables' functions.
  static NestedFileSystems* Current();
  struct Instance {
    std::string folder;
    std::u16string data_root;
  };
  const Instance* FindInstance(const std::u16string& name) const;
  const std::map<std::u16string, Instance>& instances() const { return instances_; }
  void Record(NestedCall call) { calls_.push_back(std::move(call)); }
  bool NextFailure(uint16_t code, int32_t* status);
  void AttachedDelta(int d) { attached_ += d; }

 private:
  std::map<std::u16string, Instance> instances_;  // by upper-cased name
  std::map<uint16_t, std::vector<int32_t>> failures_;
  std::vector<NestedCall> calls_;
  int attached_ = 0;
};

}  // namespace host
