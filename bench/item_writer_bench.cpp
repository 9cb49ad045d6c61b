// A 200 MB document written through the write operation (SPSV2B_WriteObj:
// the "STAN" header, then the content in 64 KiB buffers as the engine hands
// them over) beside the same pieces handed straight to TransferBlobData, in
// one run, both through unixODBC and the scripted driver (which logs each
// piece as its length and hash). The difference is what the writer's part
// states cost per buffer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "common/engine/records.h"
#include "itemfs/item_stream.h"
#include "itemfs/item_writer.h"
#include "itemfs/restore_context.h"
#include "sqlclient/odbcclient.h"
#include "support/sqlscript.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kPiece = 64 * 1024;
constexpr uint64_t kBytes = 200ull * 1000 * 1000;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Run {
  double seconds = 0;
  bool ok = false;
};

// The content statement opened as the document path leaves it.
bool OpenContent(sqlclient::ODBCClient& client, _FILE_HAND_STRUCT* file) {
  return client.BeginBlobWrite(file, 0) == 0 && client.NextParamData() == 0;
}

Run ThroughWriter(sqlclient::ODBCClient& client, _FILE_HAND_STRUCT* file, std::vector<uint8_t>& piece) {
  Run r;
  itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(file);
  if (!OpenContent(client, file)) return r;
  ctx->contentPending = 1;
  const auto start = Clock::now();
  STREAM_INFO header{};
  header.id = itemfs::kStreamStandardData;
  header.size = kBytes;
  uint8_t none = 0;
  uint32_t size = 0, want = 0;
  bool ok = SPSV2B_WriteObj(file, &none, &size, &want, &header) == 0;
  for (uint64_t sent = 0; ok && sent < kBytes; sent += kPiece) {
    size = uint32_t(std::min<uint64_t>(kPiece, kBytes - sent));
    STREAM_INFO data{};
    ok = SPSV2B_WriteObj(file, piece.data(), &size, &want, &data) == 0;
  }
  ok = ok && ctx->partIndex == itemfs::kPartMetaData && client.EndBlobStream() == 0;
  r.seconds = Since(start);
  r.ok = ok;
  return r;
}

Run Straight(sqlclient::ODBCClient& client, _FILE_HAND_STRUCT* file, std::vector<uint8_t>& piece) {
  Run r;
  if (!OpenContent(client, file)) return r;
  const auto start = Clock::now();
  bool ok = true;
  for (uint64_t sent = 0; ok && sent < kBytes; sent += kPiece) {
    uint32_t n = uint32_t(std::min<uint64_t>(kPiece, kBytes - sent));
    ok = client.TransferBlobData(piece.data(), &n) == 0;
  }
  ok = ok && client.EndBlobStream() == 0;
  r.seconds = Since(start);
  r.ok = ok;
  return r;
}

}  // namespace

int main() {
  testsupport::ScriptedOdbc odbc;
  testsupport::SqlScript script;
  script.HashChunks();
  script.Statement().Match("update AllDocStreams set content").RowCount(1);
  odbc.Use(script);
  sqlclient::ODBCClient client;
  if (!SQL_SUCCEEDED(odbc.Connect(client))) return 1;
  client.isSps2003 = 0;  // SharePoint 2007: the content goes into AllDocStreams

  void* block = std::calloc(1, itemfs::kObjectBlockBytes);
  if (!block) return 1;
  FSYS_HAND_STRUCT fs{};
  DBLK dblk{};
  dblk.blkType = kBlkFile;
  auto* file = static_cast<_FILE_HAND_STRUCT*>(block);
  file->hand = &fs;
  file->dblk = &dblk;
  file->objContext = itemfs::ContextOfBlock(block);
  itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(file);
  itemfs::SetText(ctx->docId, u"{12345678-1234-1234-1234-123456789ABC}");
  ctx->client = &client;
  ctx->streamSize = uint32_t(kBytes);

  std::vector<uint8_t> piece(kPiece);
  for (uint32_t i = 0; i < kPiece; ++i) piece[i] = uint8_t(i * 131 + 7);

  const Run straight = Straight(client, file, piece);
  const Run written = ThroughWriter(client, file, piece);
  std::printf("%-28s %10s %12s\n", "200 MB in 64 KiB buffers", "seconds", "MB/s");
  for (const auto& [name, r] : {std::pair{"TransferBlobData (baseline)", straight}, std::pair{"SPSV2B_WriteObj", written}})
    std::printf("%-28s %10.3f %12.0f%s\n", name, r.seconds, r.seconds > 0 ? double(kBytes) / 1e6 / r.seconds : 0,
                r.ok ? "" : "  (failed)");
  if (straight.seconds > 0 && written.seconds > 0)
    std::printf("writer / baseline: %.3f\n", written.seconds / straight.seconds);
  ctx->client = nullptr;
  std::free(block);
  return straight.ok && written.ok ? 0 : 1;
}
