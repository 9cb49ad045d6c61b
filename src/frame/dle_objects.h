#pragma once
// The DLE-interface classes: the object that table slot 0 makes for the
// DLE-level operations (those that take a drive list entry, the job
// configuration or nothing).
//   FS_DleGen     the generic form: the engine's GEN_ function or a fixed answer
//   FS_DleLegacy  each operation calls its slot in an operation table
//   Sps2Dle       the farm file system's object
// No operation throws. A null required argument is logged as
// "<class>: Bad Parameter at line number %d" with the operation's fixed
// number and answered without calling anything.
#include <cstddef>
#include <cstdint>

#include "common/engine/fsobject.h"

namespace frame {
// Where the classes' lines come from, and the source path handed to the
// trace library.
inline constexpr const char* kDleGenSource = "engine\\inc\\FS_DleGen";
inline constexpr const char16_t* kDleGenSourceW = u"engine\\inc\\FS_DleGen";
inline constexpr const char* kDleLegacySource = "engine\\inc\\FS_DleLegacy";
}  // namespace frame

class FS_DleGen : public FsDleObject {
 public:
  // Puts this object in *result and lets the trace library put a wrapper
  // there instead (agent_id identifies the object to it).
  FS_DleGen(uint32_t agent_id, FsDleObject** result);
  ~FS_DleGen() override = default;

  int32_t InitFileSys(QD_CFG* cfg) override;                                     // 0
  void DeInitFileSys() override;                                                 // 1: destroys the object
  int32_t FindDrives(HEAD_DLE* head, QD_CFG* cfg) override;                      // 2
  void RemoveDLE(GENERIC_DLE* dle) override;                                     // 3
  int32_t DeviceDispName(GENERIC_DLE* dle, char16_t* buffer, int16_t size, int16_t flags) override;  // 4
  void GetVolName(GENERIC_DLE* dle, char16_t* buffer) override;                  // 5
  int16_t SizeofVolName(GENERIC_DLE* dle) override;                              // 6
  int32_t MakePath(char16_t* out, int16_t size, GENERIC_DLE* dle, const char16_t* path, int16_t path_size,
                   const char16_t* name) override;                               // 7
  uint16_t SizeofDleName(GENERIC_DLE* dle) override;                             // 8
  int32_t FindDLEByPath(QD_CFG* cfg, const char16_t* path, HEAD_DLE* head, uint32_t kind,
                        GENERIC_DLE** out) override;                             // 9
  int32_t SurrogateCalling(GENERIC_DLE* dle, QD_CFG* cfg) override;              // 10
  int32_t GetDleName(GENERIC_DLE* dle, char16_t* buffer, uint32_t* size, uint32_t flags) override;  // 11
  bool Op78(GENERIC_DLE* dle) override;                                          // 12
  int32_t Op84(void* a, void* b) override;                                       // 13
  int32_t Op85(void* a) override;                                                // 14
  int32_t ResolveDeviceName(QD_CFG* cfg, char16_t* device, char16_t* server, int32_t* kind, int32_t* flags,
                            int32_t* owner_kind, int32_t* dle_type, uint32_t server_chars,
                            uint32_t device_chars) override;  // 15
  bool Op105(const char16_t* path, void* a, void* b, void* c, uint32_t d, void* e) override;  // 16
  int32_t Op108(void* a, void* b) override;                                      // 17
  int32_t Op109(void* a) override;                                               // 18
  int32_t Op113(void* a, void* b) override;                                      // 19
  int32_t GetDleProperties(GENERIC_DLE* dle, DlePropertyTree* tree) override;    // 20
};

class FS_DleLegacy : public FS_DleGen {
 public:
  // `table` is not owned; a null table is logged (48) and every operation
  // then answers as for an empty slot.
  FS_DleLegacy(const _FUNC_LIST* table, uint32_t agent_id, FsDleObject** result);
  ~FS_DleLegacy() override = default;

  const _FUNC_LIST* table() const { return table_; }

  int32_t InitFileSys(QD_CFG* cfg) override;
  void DeInitFileSys() override;
  int32_t FindDrives(HEAD_DLE* head, QD_CFG* cfg) override;
  void RemoveDLE(GENERIC_DLE* dle) override;
  int32_t DeviceDispName(GENERIC_DLE* dle, char16_t* buffer, int16_t size, int16_t flags) override;
  void GetVolName(GENERIC_DLE* dle, char16_t* buffer) override;
  int16_t SizeofVolName(GENERIC_DLE* dle) override;
  int32_t MakePath(char16_t* out, int16_t size, GENERIC_DLE* dle, const char16_t* path, int16_t path_size,
                   const char16_t* name) override;
  uint16_t SizeofDleName(GENERIC_DLE* dle) override;
  int32_t FindDLEByPath(QD_CFG* cfg, const char16_t* path, HEAD_DLE* head, uint32_t kind,
                        GENERIC_DLE** out) override;
  int32_t SurrogateCalling(GENERIC_DLE* dle, QD_CFG* cfg) override;
  int32_t GetDleName(GENERIC_DLE* dle, char16_t* buffer, uint32_t* size, uint32_t flags) override;
  bool Op78(GENERIC_DLE* dle) override;
  int32_t Op84(void* a, void* b) override;
  int32_t Op85(void* a) override;
  int32_t ResolveDeviceName(QD_CFG* cfg, char16_t* device, char16_t* server, int32_t* kind, int32_t* flags,
                            int32_t* owner_kind, int32_t* dle_type, uint32_t server_chars,
                            uint32_t device_chars) override;
  bool Op105(const char16_t* path, void* a, void* b, void* c, uint32_t d, void* e) override;
  int32_t Op108(void* a, void* b) override;
  int32_t Op109(void* a) override;
  int32_t Op113(void* a, void* b) override;

 private:
  // The table's slot, or null when the table or the slot is missing.
  template <auto Slot>
  auto SlotOf() const {
    return table_ ? table_->*Slot : nullptr;
  }
  const _FUNC_LIST* table_ = nullptr;
};

// The farm file system's DLE object. Its property operation (20) reports a
// farm resource's SharePoint version and configuration database to the
// engine's tree (farm/database_objects.cpp); a failure of the tree answers a
// status (0xE0008442 no memory, else 0xE00084AF), never an exception.
class Sps2Dle : public FS_DleLegacy {
 public:
  Sps2Dle(const _FUNC_LIST* table, uint32_t agent_id, FsDleObject** result)
      : FS_DleLegacy(table, agent_id, result) {}
  ~Sps2Dle() override = default;

  int32_t GetDleProperties(GENERIC_DLE* dle, DlePropertyTree* tree) override;
};

// The loader of the trace library's DLE wrapper: may replace *result by a
// wrapper around `object`. Answers the library's status, or the last Windows
// error as a status when the library, its version or its export is missing.
int32_t LoadDleTraceAdapter(const char16_t* source_path, uint32_t agent_id, FsDleObject* object,
                            FsDleObject** result);

// Slot 0 of SPS2 and of SPS2GRB: the DLE object over the engine's table of
// file-system code `index` (null when memory runs out).
FsDleObject* SPS2_CreateDleObject(uint32_t index);
FsDleObject* SPSV2GRB_CreateDleObject(uint32_t index);

namespace frame::testing {
// While set, the factories' allocations fail.
void FailDleAllocations(bool fail);
// Whether a factory has fetched the engine's table array yet.
bool Sps2FactoryHasTables();
bool GrbFactoryHasTables();
}  // namespace frame::testing
