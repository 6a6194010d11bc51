// Threads behind HANDLE: a std::thread that waits at a gate while the
// thread is suspended, runs the routine once, then signals its handle.
#include "platform/win32/thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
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
  ThreadObject() : KernelObject(Kind::Thread) {}

  // Prepares a new or recycled object before its handle is handed out.
  void Start(LPTHREAD_START_ROUTINE start, void* parameter, bool suspended) {
    std::lock_guard guard(lock);
    id = nextThreadId++;
    start_ = start;
    parameter_ = parameter;
    suspendCount_ = suspended ? 1 : 0;
    cancelled_ = started_ = false;
    exitCode_ = 0;
    priority_ = THREAD_PRIORITY_NORMAL;
    tid_ = 0;
    state.store(kManualReset);  // signalled once the routine has returned
    life.store(kOpen | 2, std::memory_order_release);  // the handle and the running routine
  }

  void OnClose() override {
    {
      // A thread that never started is let go without running its routine.
      std::lock_guard guard(lock);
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

  void Recycle() override;

  // The following run with `lock` held.
  DWORD Resume() {
    const DWORD previous = suspendCount_;
    if (suspendCount_ > 0 && --suspendCount_ == 0) gate_.notify_one();
    return previous;
  }

  void SetPriority(int priority) {
    priority_ = priority;
    if (started_) ApplyPriority(tid_, priority);
  }

  // The exit code is written before the signal, which orders it for readers.
  DWORD ExitCode() const {
    return (state.load() & kSignalled) != 0 ? exitCode_ : STILL_ACTIVE;
  }

  void Run() {
    currentThreadId = id;
    bool run = false;
    {
      std::unique_lock guard(lock);
      gate_.wait(guard, [this] { return suspendCount_ == 0 || cancelled_; });
      run = !cancelled_;
      started_ = true;
      tid_ = gettid();
      if (priority_ != THREAD_PRIORITY_NORMAL) ApplyPriority(tid_, priority_);
    }
    exitCode_ = run ? start_(parameter_) : 0;
    Signal(this);
    Release(this);  // may recycle this object after a self-close
  }

  DWORD id = 0;
  std::thread thread;

 private:
  LPTHREAD_START_ROUTINE start_ = nullptr;
  void* parameter_ = nullptr;
  // Guarded by `lock`.
  std::condition_variable gate_;
  DWORD suspendCount_ = 0;
  bool cancelled_ = false;
  bool started_ = false;
  int priority_ = THREAD_PRIORITY_NORMAL;
  pid_t tid_ = 0;
  DWORD exitCode_ = 0;
};

ObjectPool<ThreadObject>& ThreadPool() {
  static auto* pool = new ObjectPool<ThreadObject>;
  return *pool;
}

void ThreadObject::Recycle() { ThreadPool().Put(this); }

ThreadObject* LookUpThread(HANDLE handle) {
  return static_cast<ThreadObject*>(LookUp(handle, KernelObject::Kind::Thread));
}

}  // namespace

HANDLE CreateThread(void* /*security*/, size_t /*stackSize*/, LPTHREAD_START_ROUTINE start,
                    void* parameter, DWORD creationFlags, DWORD* threadId) {
  if (start == nullptr) return nullptr;
  ThreadObject* object = nullptr;
  try {
    object = ThreadPool().Take();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  object->Start(start, parameter, (creationFlags & CREATE_SUSPENDED) != 0);
  try {
    object->thread = std::thread([object] { object->Run(); });
  } catch (const std::system_error&) {
    object->life.store(0);
    object->Recycle();
    return nullptr;
  }
  if (threadId != nullptr) *threadId = object->id;
  return object;
}

DWORD ResumeThread(HANDLE thread) {
  ThreadObject* object = LookUpThread(thread);
  if (object == nullptr) return static_cast<DWORD>(-1);
  std::lock_guard guard(object->lock);
  return object->Resume();
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  ThreadObject* object = LookUpThread(thread);
  if (object == nullptr) return FALSE;
  std::lock_guard guard(object->lock);
  object->SetPriority(priority);
  return TRUE;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  if (exitCode == nullptr) return FALSE;
  ThreadObject* object = LookUpThread(thread);
  if (object == nullptr) return FALSE;
  *exitCode = object->ExitCode();
  return TRUE;
}

DWORD GetCurrentThreadId() {
  if (currentThreadId == 0) currentThreadId = nextThreadId++;
  return currentThreadId;
}
