// A document's content streamed into its row the way the write operation
// feeds it: BeginBlobWrite, then TransferBlobData in 64 KiB pieces, then
// EndBlobStream, through unixODBC and the scripted driver (which logs each
// piece as its length and hash), beside memcpy of the same bytes in the same
// pieces in the same run; for 50 MB and 200 MB, each in a child process of
// its own whose peak resident size is reported. The content is never held
// whole: the peak stays the same at both sizes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "itemfs/restore_context.h"
#include "sqlclient/odbcclient.h"
#include "support/sqlscript.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kPiece = 64 * 1024;

struct Figures {
  double streamSeconds = 0;
  double copySeconds = 0;
  long peakKiB = 0;
  int ok = 0;
};

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

Figures Measure(uint64_t bytes) {
  Figures f;
  testsupport::ScriptedOdbc odbc;
  testsupport::SqlScript script;
  script.HashChunks();
  script.Statement().Match("update AllDocStreams set content").RowCount(1);
  odbc.Use(script);
  sqlclient::ODBCClient client;
  if (!SQL_SUCCEEDED(odbc.Connect(client))) return f;
  client.isSps2003 = 0;  // SharePoint 2007: the content goes into AllDocStreams

  void* block = std::calloc(1, itemfs::kObjectBlockBytes);
  if (!block) return f;
  auto* file = static_cast<_FILE_HAND_STRUCT*>(block);
  file->objContext = itemfs::ContextOfBlock(block);
  itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(file);
  itemfs::SetText(ctx->docId, u"{12345678-1234-1234-1234-123456789ABC}");
  ctx->streamSize = uint32_t(bytes);

  std::vector<uint8_t> piece(kPiece), target(kPiece);
  for (uint32_t i = 0; i < kPiece; ++i) piece[i] = uint8_t(i * 131 + 7);

  auto start = Clock::now();
  bool streamed = client.BeginBlobWrite(file, 0) == 0 && client.NextParamData() == 0;
  for (uint64_t sent = 0; streamed && sent < bytes; sent += kPiece) {
    uint32_t n = uint32_t(std::min<uint64_t>(kPiece, bytes - sent));
    streamed = client.TransferBlobData(piece.data(), &n) == 0;
  }
  streamed = streamed && client.EndBlobStream() == 0;
  f.streamSeconds = Since(start);

  start = Clock::now();
  for (uint64_t copied = 0; copied < bytes; copied += kPiece) {
    const size_t n = size_t(std::min<uint64_t>(kPiece, bytes - copied));
    std::memcpy(target.data(), piece.data(), n);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  f.copySeconds = Since(start);

  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  f.peakKiB = use.ru_maxrss;
  f.ok = streamed ? 1 : 0;
  std::free(block);
  return f;
}

// One measurement in a child process, so that each size's peak is its own.
Figures InChild(uint64_t bytes) {
  int fds[2];
  Figures f;
  if (pipe(fds) != 0) return f;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const Figures got = Measure(bytes);
    ssize_t w = write(fds[1], &got, sizeof got);
    _exit(w == ssize_t(sizeof got) ? 0 : 1);
  }
  close(fds[1]);
  if (pid > 0) {
    if (read(fds[0], &f, sizeof f) != ssize_t(sizeof f)) f = Figures{};
    int st = 0;
    waitpid(pid, &st, 0);
  }
  close(fds[0]);
  return f;
}

}  // namespace

int main() {
  std::printf("%-8s %12s %12s %12s %12s %12s\n", "MB", "stream s", "stream MB/s", "memcpy s", "memcpy MB/s",
              "peak KiB");
  for (uint64_t mb : {uint64_t{50}, uint64_t{200}}) {
    const uint64_t bytes = mb * 1000 * 1000;
    const Figures f = InChild(bytes);
    std::printf("%-8llu %12.3f %12.0f %12.4f %12.0f %12ld%s\n", static_cast<unsigned long long>(mb), f.streamSeconds,
                f.streamSeconds > 0 ? double(bytes) / 1e6 / f.streamSeconds : 0, f.copySeconds,
                f.copySeconds > 0 ? double(bytes) / 1e6 / f.copySeconds : 0, f.peakKiB, f.ok ? "" : "  (failed)");
  }
  return 0;
}
