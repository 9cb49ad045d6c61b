// The engine's worker queue of staged images: a recording stand-in whose
// presence and answer the host sets.
#include <atomic>
#include <mutex>

#include "common/status.h"
#include "common/wtext.h"
#include "engine/pellcore/internal.h"

namespace {

// Records each call made on the queue manager and returns answers set beforehand, doing no queue
// work itself. The instance methods hand their arguments to Note, which appends them to one
// process-wide list. The pellcore functions set the answers and read or clear that list. One mutex
// guards all this state and is taken afresh for each access.
struct QueueState {
  std::mutex mu;
  bool present = true;
  int32_t queue_answer = 0;
  std::vector<pellcore::QueueCall> calls;
};
QueueState& Q() {
  static QueueState q;
  return q;
}

void Note(const char* op, const char16_t* dir, const char16_t* job, uint32_t flags) {
  QueueState& q = Q();
  std::lock_guard<std::mutex> lock(q.mu);
  q.calls.push_back({op, text::FromPtr(dir), text::FromPtr(job), flags});
}

}  // namespace

FsWorkerQueueManager* FsWorkerQueueManager::GetInstance() {
  static FsWorkerQueueManager instance;
  // The instance exists whatever the flag says, so a pointer handed out earlier still works after
  // presence is switched off.
  QueueState& q = Q();
  std::lock_guard<std::mutex> lock(q.mu);
  return q.present ? &instance : nullptr;
}

int32_t FsWorkerQueueManager::Start() {
  Note("Start", nullptr, nullptr, 0);
  return status::kOk;
}

int32_t FsWorkerQueueManager::QueueImage(const char16_t* image_dir, const char16_t* job_name, uint32_t flags) {
  // Recorded before the null check, so refused calls are listed too. Note has released the
  // non-recursive mutex before it is locked again below.
  Note("QueueImage", image_dir, job_name, flags);
  if (!image_dir) return status::kBadParameter;
  QueueState& q = Q();
  std::lock_guard<std::mutex> lock(q.mu);
  return q.queue_answer;
}

int32_t FsWorkerQueueManager::CancelImage(const char16_t* image_dir) {
  Note("CancelImage", image_dir, nullptr, 0);
  return image_dir ? status::kOk : status::kBadParameter;
}

int32_t FsWorkerQueueManager::WakeImage(const char16_t* image_dir) {
  Note("WakeImage", image_dir, nullptr, 0);
  return image_dir ? status::kOk : status::kBadParameter;
}

FsWorkerQueueManager::~FsWorkerQueueManager() = default;

namespace pellcore {

void SetWorkerQueuePresent(bool present) {
  QueueState& q = Q();
  std::lock_guard<std::mutex> lock(q.mu);
  q.present = present;
}

void SetQueueImageAnswer(int32_t st) {
  QueueState& q = Q();
  std::lock_guard<std::mutex> lock(q.mu);
  q.queue_answer = st;
}

std::vector<QueueCall> WorkerQueueCalls() {
  QueueState& q = Q();
  std::lock_guard<std::mutex> lock(q.mu);
  return q.calls;
}

void ClearWorkerQueueCalls() {
  QueueState& q = Q();
  std::lock_guard<std::mutex> lock(q.mu);
  // Presence and the set answer survive a clear.
  q.calls.clear();
}

}  // namespace pellcore
