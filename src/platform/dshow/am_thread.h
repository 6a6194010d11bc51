// CAMThread: a worker thread driven by commands. A caller hands the worker
// one request at a time with CallWorker and waits for its Reply; the worker
// takes requests with GetRequest (waiting) or CheckRequest (polling, the
// request stays pending until replied to).
#pragma once
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/win32/types.h"

class CAMThread {
 public:
  CAMThread() = default;
  // Joins a thread that is still running: call Close (after making the
  // worker leave its loop) before the derived object goes away.
  virtual ~CAMThread();
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;

  // Starts the worker running ThreadProc; false when one already runs.
  bool Create();
  // Sends a request and waits for the worker's reply; E_FAIL (as a DWORD)
  // when no worker exists. Callers are served one at a time.
  DWORD CallWorker(DWORD request);
  // Waits for the worker to end.
  void Close();
  bool ThreadExists() const;

  // Worker side.
  DWORD GetRequest();
  bool CheckRequest(DWORD* request);
  void Reply(DWORD result);

 protected:
  virtual DWORD ThreadProc() = 0;

 private:
  std::mutex callLock_;  // one caller at a time
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  bool running_ = false;
  bool requestPending_ = false;
  bool replyReady_ = false;
  DWORD request_ = 0;
  DWORD reply_ = 0;
};
