/*
 * Runs a worker thread and passes it one request at a time through flags guarded by mutex_, with a
 * single condition variable for both directions. CallWorker posts a request and sleeps until Reply
 * answers it or the worker ends.
 */
#include "platform/dshow/am_thread.h"

#include "platform/com/hresult.h"

CAMThread::~CAMThread() { Close(); }

bool CAMThread::Create() {
  std::lock_guard lock(mutex_);
  if (running_) return false;
  // A worker that has ended is joined here (it left its last locked step).
  if (thread_.joinable()) thread_.join();
  running_ = true;
  requestPending_ = replyReady_ = false;
  thread_ = std::thread([this] {
    ThreadProc();
    // Announcing the end under the lock wakes a caller whose request was never answered.
    std::lock_guard done(mutex_);
    running_ = false;
    changed_.notify_all();
  });
  return true;
}

DWORD CAMThread::CallWorker(DWORD request) {
  // Taken before mutex_ and held for the whole exchange, because the wait below gives up mutex_
  // and another caller could otherwise replace the request.
  std::lock_guard call(callLock_);
  std::unique_lock lock(mutex_);
  if (!running_) return static_cast<DWORD>(E_FAIL);
  request_ = request;
  requestPending_ = true;
  replyReady_ = false;
  changed_.notify_all();
  changed_.wait(lock, [this] { return replyReady_ || !running_; });
  if (!replyReady_) return static_cast<DWORD>(E_FAIL);  // the worker ended unanswered
  replyReady_ = false;
  return reply_;
}

void CAMThread::Close() {
  std::thread worker;
  {
    std::lock_guard lock(mutex_);
    // The join happens outside mutex_, since the worker needs that lock to finish.
    worker.swap(thread_);
  }
  if (worker.joinable()) worker.join();
}

bool CAMThread::ThreadExists() const {
  std::lock_guard lock(mutex_);
  return running_;
}

DWORD CAMThread::GetRequest() {
  std::unique_lock lock(mutex_);
  // The request stays pending, so repeated calls return it again until Reply clears it.
  changed_.wait(lock, [this] { return requestPending_; });
  return request_;
}

bool CAMThread::CheckRequest(DWORD* request) {
  std::lock_guard lock(mutex_);
  if (!requestPending_) return false;
  if (request != nullptr) *request = request_;
  return true;
}

void CAMThread::Reply(DWORD result) {
  std::lock_guard lock(mutex_);
  requestPending_ = false;
  reply_ = result;
  replyReady_ = true;
  changed_.notify_all();
}
