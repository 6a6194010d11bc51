/*
 * Drives thread creation, suspension, waiting and closing through one shared routine, which each
 * test steers with a Work block. The block lives on the test's stack, so a test that lets the
 * routine run has to see it finish, by a wait, a joining close or polling, before it returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/win32/thread.h"

namespace {

// The plain fields are read by the routine without a lock, so a test sets them before it starts or
// resumes the thread. The atomic ones are written by the routine while the test may be looking.
struct Work {
  std::atomic<bool> ran{false};
  std::atomic<bool> finished{false};
  std::atomic<DWORD> threadId{0};
  HANDLE release = nullptr;  // the routine waits for it when set
  HANDLE self = nullptr;     // the routine closes its own handle when set
  DWORD exitCode = 0;
};

DWORD Routine(void* parameter) {
  auto* work = static_cast<Work*>(parameter);
  work->ran = true;
  work->threadId = GetCurrentThreadId();
  if (work->release != nullptr) {
    WaitForSingleObject(work->release, INFINITE);
    // Long enough that only a join can explain seeing `finished` afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Done before `finished` is set, so a test that sees `finished` knows this close has returned.
  if (work->self != nullptr) CloseHandle(work->self);
  // After `finished` the test may free `work`; a self-closed thread is not joined.
  const DWORD code = work->exitCode;
  work->finished = true;
  return code;
}

TEST(Threads, SuspendedThreadRunsOnlyOnceResumed) {
  Work work;
  work.exitCode = 7;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, Routine, &work, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(work.ran.load());
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);

  // The result is the suspend count before the call: 1 here, and 0 further down, when nothing is
  // left to resume.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(work.ran.load());
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(work.threadId.load(), id);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(ResumeThread(thread), 0u);
  EXPECT_TRUE(CloseHandle(thread));
}

TEST(Threads, CloseHandleJoinsAThreadABoundedWaitGaveUpOn) {
  Work work;
  work.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, Routine, &work, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 30), WAIT_TIMEOUT);
  SetEvent(work.release);
  // The routine sets `finished` at least 100 ms after the event, so finding it set right after
  // this call shows that the close waited for the thread.
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_TRUE(work.finished.load());
  CloseHandle(work.release);
}

TEST(Threads, ClosingANeverResumedThreadDoesNotRunIt) {
  Work work;
  HANDLE thread = CreateThread(nullptr, 0, Routine, &work, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_FALSE(work.ran.load());
}

TEST(Threads, ThreadMayCloseItsOwnHandle) {
  Work work;
  // Created suspended so that its handle can be stored in `self` before the routine looks at it.
  HANDLE thread = CreateThread(nullptr, 0, Routine, &work, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  work.self = thread;
  ResumeThread(thread);
  // The handle is gone once the routine closes it, so the test polls instead of waiting on it, for
  // about 5 s (500 times 10 ms) at least before it gives up.
  for (int i = 0; i < 500 && !work.finished.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(work.finished.load());
}

TEST(Threads, InvalidHandlesAreRefused) {
  DWORD code = 0;
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(ResumeThread(nullptr), static_cast<DWORD>(-1));
  EXPECT_FALSE(GetExitCodeThread(nullptr, &code));
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(ResumeThread(event), static_cast<DWORD>(-1));  // not a thread
  CloseHandle(event);
}

}  // namespace
