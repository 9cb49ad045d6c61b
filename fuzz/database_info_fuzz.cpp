// The database-information record's reader on arbitrary bytes: it must stay
// inside the span, and what it accepted must be written back to a record
// that reads the same.
// fuzz-max-len: 4096
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/status.h"
#include "farm/channel/database_info.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that a read past the span is caught.
  auto* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (!copy) return 0;
  if (size) std::memcpy(copy, data, size);
  DatabaseInfoFields fields;
  const uint32_t rc = DecodeDatabaseInfo(copy, size, &fields);
  std::free(copy);
  Check(rc == status::sps::kOk || rc == status::sps::kMissing);
  if (rc != status::sps::kOk) return 0;

  uint8_t* record = nullptr;
  uint32_t record_size = 0;
  Check(EncodeDatabaseInfo(fields, &record, &record_size) == status::sps::kOk);
  DatabaseInfoFields again;
  Check(DecodeDatabaseInfo(record, record_size, &again) == status::sps::kOk);
  std::free(record);
  Check(again.number1 == fields.number1 && again.number2 == fields.number2 && again.text1 == fields.text1 &&
        again.text2 == fields.text2 && again.hex == fields.hex);
  return 0;
}
