// Threads behind HANDLE: a std::thread that waits at a gate while the
// thread is suspended, runs the routine once, then signals its handle.
#include "platform/win32/thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <system_error>
#include <thread>

#include "platform/win32/kernel_object.h"

namespace {

using namespace pelloway::win32;

std::atomic<DWORD> nextThreadId{1};
thread_local DWORD currentThreadId = 0;

// Win32 priorities as nice values; raising priority usually needs privileges,
// so the result is ignored.
int NiceValue(int priority) {
  if (priority >= THREAD_PRIORITY_TIME_CRITICAL) return -15;
  if (priority >= THREAD_PRIORITY_HIGHEST) return -10;
  if (priority >= THREAD_PRIORITY_ABOVE_NORMAL) return -5;
  if (priority <= THREAD_PRIORITY_IDLE) return 19;
  if (priority <= THREAD_PRIORITY_LOWEST) return 10;
  if (priority <= THREAD_PRIORITY_BELOW_NORMAL) return 5;
  return 0;
}

void ApplyPriority(pid_t tid, int priority) {
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceValue(priority));
}

class ThreadObject final : public KernelObject {
 public:
  ThreadObject(LPTHREAD_START_ROUTINE start, void* parameter, bool suspended)
      : id(nextThreadId++), start_(start), parameter_(parameter), suspendCount_(suspended ? 1 : 0) {
    references = 2;  // the handle and the running routine
  }

  bool IsSignalled() const override { return finished_; }

  void OnClose() override {
    {
      // A thread that never started is let go without running its routine.
      std::lock_guard lock(KernelLock());
      if (!started_) {
        cancelled_ = true;
        gate_.notify_one();
      }
    }
    if (GetCurrentThreadId() == id) {
      thread.detach();
    } else if (thread.joinable()) {
      thread.join();
    }
  }

  DWORD Resume() {
    const DWORD previous = suspendCount_;
    if (suspendCount_ > 0 && --suspendCount_ == 0) gate_.notify_one();
    return previous;
  }

  void SetPriority(int priority) {
    priority_ = priority;
    if (started_) ApplyPriority(tid_, priority);
  }

  DWORD ExitCode() const { return finished_ ? exitCode_ : STILL_ACTIVE; }

  void Run() {
    currentThreadId = id;
    bool run = false;
    {
      std::unique_lock lock(KernelLock());
      gate_.wait(lock, [this] { return suspendCount_ == 0 || cancelled_; });
      run = !cancelled_;
      started_ = true;
      tid_ = gettid();
      if (priority_ != THREAD_PRIORITY_NORMAL) ApplyPriority(tid_, priority_);
    }
    const DWORD code = run ? start_(parameter_) : 0;
    std::lock_guard lock(KernelLock());
    exitCode_ = code;
    finished_ = true;
    WakeWaiters();
    ReleaseLocked(this);  // may delete this object after a self-close
  }

  const DWORD id;
  std::thread thread;

 private:
  LPTHREAD_START_ROUTINE start_;
  void* parameter_;
  // Guarded by KernelLock.
  std::condition_variable gate_;
  DWORD suspendCount_;
  bool cancelled_ = false;
  bool started_ = false;
  bool finished_ = false;
  DWORD exitCode_ = 0;
  int priority_ = THREAD_PRIORITY_NORMAL;
  pid_t tid_ = 0;
};

ThreadObject* LookUpThreadLocked(HANDLE handle) {
  return dynamic_cast<ThreadObject*>(LookUpLocked(handle));
}

}  // namespace

HANDLE CreateThread(void* /*security*/, size_t /*stackSize*/, LPTHREAD_START_ROUTINE start,
                    void* parameter, DWORD creationFlags, DWORD* threadId) {
  if (start == nullptr) return nullptr;
  auto* object = new (std::nothrow)
      ThreadObject(start, parameter, (creationFlags & CREATE_SUSPENDED) != 0);
  if (object == nullptr) return nullptr;
  // Registered before the thread starts, so its final release finds it.
  HANDLE handle = RegisterHandle(object);
  try {
    object->thread = std::thread([object] { object->Run(); });
  } catch (const std::system_error&) {
    std::lock_guard lock(KernelLock());
    object->closed = true;
    ReleaseLocked(object);
    ReleaseLocked(object);
    return nullptr;
  }
  if (threadId != nullptr) *threadId = object->id;
  return handle;
}

DWORD ResumeThread(HANDLE thread) {
  std::lock_guard lock(KernelLock());
  ThreadObject* object = LookUpThreadLocked(thread);
  if (object == nullptr) return static_cast<DWORD>(-1);
  return object->Resume();
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  std::lock_guard lock(KernelLock());
  ThreadObject* object = LookUpThreadLocked(thread);
  if (object == nullptr) return FALSE;
  object->SetPriority(priority);
  return TRUE;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  if (exitCode == nullptr) return FALSE;
  std::lock_guard lock(KernelLock());
  ThreadObject* object = LookUpThreadLocked(thread);
  if (object == nullptr) return FALSE;
  *exitCode = object->ExitCode();
  return TRUE;
}

DWORD GetCurrentThreadId() {
  if (currentThreadId == 0) currentThreadId = nextThreadId++;
  return currentThreadId;
}
