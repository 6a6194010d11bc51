/*
 * Checks that an installed tick source replaces the real millisecond count and that nullptr brings
 * the real one back, which each test does because the source outlives it.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/win32/time.h"

namespace {

std::atomic<DWORD> fakeTicks{0};
DWORD FakeTicks() { return fakeTicks.load(); }

TEST(TickCount, InstalledSourceDrivesTheCount) {
  SetTickCountSource(FakeTicks);
  fakeTicks = 0xFFFFFFF0u;
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
  fakeTicks = 0x10u;  // past the wrap
  EXPECT_EQ(GetTickCount(), 0x10u);
  SetTickCountSource(nullptr);
  const DWORD real = GetTickCount();
  EXPECT_NE(real, 0x10u);
}

TEST(TickCount, RealCountAdvancesInMillisecondsAcrossASleep) {
  SetTickCountSource(nullptr);
  const DWORD before = GetTickCount();
  EXPECT_EQ(SleepEx(30, FALSE), 0u);
  // Unsigned, so going from 0xFFFFFFF0 to 0x10 would still give 32.
  const DWORD elapsed = GetTickCount() - before;  // wraps like Win32
  EXPECT_GE(elapsed, 30u);
  EXPECT_LT(elapsed, 5000u);
}

}  // namespace
