/*
 * Checks how the sender reads its options and how its pacer spaces sends, without starting the
 * program. Option tests pass strings to the parsers; ParseArguments returns a value when it
 * refuses a command line, while ParseRate returns one when it succeeds. Pacer tests run on a fake
 * clock that jumps to the deadline instead of sleeping, so send times can be compared to the
 * nanosecond and the number of sleeps counted.
 */
#include "sender/sender.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sender/pacer.h"

namespace {

TEST(SenderOptions, Rates) {
  struct Case {
    const char* text;
    double bits;
  };
  const Case good[] = {{"100M", 100e6}, {"1.5G", 1.5e9}, {"64k", 64e3}, {"800000000", 8e8}, {"50m", 50e6}};
  for (const auto& c : good) {
    const auto r = sender::ParseRate(c.text);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_DOUBLE_EQ(*r, c.bits) << c.text;
  }
  // Besides missing, negative, zero and wrongly suffixed numbers, the list has "nan" and "inf",
  // which the C library's number parsers accept and ParseRate must not.
  for (const char* bad : {"", "M", "-5M", "0", "10X", "fast", "nan", "inf"}) {
    EXPECT_FALSE(sender::ParseRate(bad).has_value()) << bad;
  }
}

TEST(SenderOptions, OnlyMulticastAndLoopbackDestinations) {
  for (const char* ok : {"224.0.0.1", "239.255.0.1", "239.1.2.3", "239.255.255.255", "127.0.0.1", "127.1.2.3"}) {
    EXPECT_TRUE(sender::IsAllowedDestination(ok)) << ok;
  }
  for (const char* refused : {"0.0.0.0", "10.0.0.1", "192.168.1.1", "240.0.0.1", "255.255.255.255", "8.8.8.8",
                              "223.255.255.255", "128.0.0.1", "localhost", "239.255.0", ""})
    EXPECT_FALSE(sender::IsAllowedDestination(refused)) << refused;
  EXPECT_TRUE(sender::IsAllowedInterface("127.0.0.1"));
  EXPECT_FALSE(sender::IsAllowedInterface("192.168.1.10"));
  EXPECT_FALSE(sender::IsAllowedInterface("0.0.0.0"));
}

// Puts a program name in the place of argv[0]. The pointers are taken after that insert, which may
// move the strings, and point into the local copy, so they hold for the duration of the call.
std::optional<std::string> Parse(std::vector<std::string> args, sender::Options& o) {
  args.insert(args.begin(), "pelloway-sender");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  bool help = false;
  return sender::ParseArguments(static_cast<int>(argv.size()), argv.data(), o, help);
}

TEST(SenderOptions, DefaultsStayOnLoopback) {
  sender::Options o;
  ASSERT_EQ(Parse({"--pattern"}, o), std::nullopt);
  EXPECT_EQ(o.destination, "239.255.0.1");
  EXPECT_EQ(o.port, 5004);
  EXPECT_EQ(o.interfaceAddress, "127.0.0.1");
  EXPECT_EQ(o.size, 1316u);
}

TEST(SenderOptions, RefusedCommandLines) {
  // Apart from outside addresses, these combine options that exclude each other (--fast with
  // --rate, --pattern with --file) or leave out something needed: the port, the pause length after
  // the colon, or any source at all.
  const std::vector<std::vector<std::string>> refused = {
      {"--pattern", "--dest", "10.1.2.3:5004"},
      {"--pattern", "--dest", "192.168.0.255:5004"},
      {"--pattern", "--interface", "10.0.0.5"},
      {"--pattern", "--dest", "239.255.0.1"},
      {"--pattern", "--dest", "239.255.0.1:0"},
      {"--pattern", "--size", "100"},
      {"--pattern", "--fast", "--rate", "10M"},
      {"--pattern", "--file", "x.ts"},
      {},
      {"--pattern", "--pause", "10"},
      {"--pattern", "--burst", "0"},
      {"--pattern", "--bogus"},
  };
  for (const auto& args : refused) {
    sender::Options o;
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_TRUE(Parse(args, o).has_value()) << joined;
  }
  sender::Options o;
  ASSERT_EQ(Parse({"--file", "a.ts", "--dest", "127.0.0.1:1234", "--rtp", "--ssrc", "0x1234", "--ssrc-switch",
                   "100:0x99", "--pause", "5:250", "--rate", "200M", "--count", "7", "--burst", "50000"},
                  o),
            std::nullopt);
  EXPECT_EQ(o.port, 1234);
  EXPECT_EQ(o.ssrc, 0x1234u);
  ASSERT_EQ(o.ssrcSwitches.size(), 1u);
  // The part before the colon is a datagram count in decimal, the part after it the new SSRC in
  // hexadecimal.
  EXPECT_EQ(o.ssrcSwitches[0], (std::pair<uint64_t, uint32_t>{100, 0x99}));
  ASSERT_EQ(o.pauses.size(), 1u);
  EXPECT_EQ(o.pauses[0].second, 250);
  EXPECT_DOUBLE_EQ(o.rate, 200e6);
  EXPECT_EQ(o.count, 7u);
  EXPECT_EQ(o.burst, 50000u);
}

// A pacer on a clock the test moves: sleeping jumps the clock to the deadline.
struct FakeTime {
  int64_t now = 1000000000;
  int sleeps = 0;
  sender::Pacer Make(double rate, size_t burst) {
    // Both functions hold a pointer to this object, so it must stay where it is and outlive the
    // pacer.
    return sender::Pacer(
        rate, burst, [this] { return now; },
        [this](int64_t until) {
          ++sleeps;
          // A deadline already past leaves the clock alone, so time never runs backwards, but the
          // call still counts as a sleep.
          if (until > now) now = until;
        });
  }
};

TEST(SenderPacer, SpacesSendsAtTheRate) {
  FakeTime t;
  auto pacer = t.Make(100e6, 1316);
  std::vector<int64_t> sends;
  for (int i = 0; i < 20; ++i) {
    pacer.Wait(1316);
    sends.push_back(t.now);
  }
  // 1,316 bytes at 100 Mbit/s: 105,280 ns apart, exactly.
  for (size_t i = 1; i < sends.size(); ++i) {
    EXPECT_EQ(sends[i] - sends[i - 1], 105280) << i;
  }
}

TEST(SenderPacer, CatchUpIsLimitedToTheBurst) {
  FakeTime t;
  const size_t burst = 4 * 1316;
  auto pacer = t.Make(100e6, burst);
  pacer.Wait(1316);
  t.now += 50000000;  // the sender was away for 50 ms
  const int before = t.sleeps;
  int immediate = 0;
  for (int i = 0; i < 20; ++i) {
    const int64_t at = t.now;
    pacer.Wait(1316);
    // The fake clock moves only when the pacer sleeps, so an unchanged time means the send went at
    // once.
    if (t.now == at) ++immediate;
  }
  // Credit of one burst: the sends inside it go at once, then the rate holds again.
  EXPECT_EQ(immediate, 5);
  // 50 ms are worth about 474 datagrams at 105,280 ns each, but the credit is capped at four, or
  // 421,120 ns. Those four and the one due at this very moment go at once, and the other 15 of the
  // 20 sleep.
  EXPECT_EQ(t.sleeps - before, 15);
}

TEST(SenderPacer, RestartForgetsTheSchedule) {
  FakeTime t;
  auto pacer = t.Make(8e6, 1000);  // 1 byte per µs
  pacer.Wait(1000);
  pacer.Wait(1000);  // waits 1 ms
  const int64_t afterSecond = t.now;
  // Half a second away would normally earn credit up to the burst. After Restart only the first
  // send is free, and the second waits the full 1 ms for its 1,000 bytes.
  t.now += 500000000;
  pacer.Restart();
  const int64_t resume = t.now;
  pacer.Wait(1000);
  EXPECT_EQ(t.now, resume) << "no wait right after a restart";
  pacer.Wait(1000);
  EXPECT_EQ(t.now, resume + 1000000);
  EXPECT_GT(afterSecond, 0);
}

TEST(SenderPacer, UnpacedNeverSleeps) {
  FakeTime t;
  // A rate of 0 turns pacing off, so even sends far above the burst size must not call the sleep
  // function.
  auto pacer = t.Make(0, 1316);
  for (int i = 0; i < 100; ++i) pacer.Wait(65000);
  EXPECT_EQ(t.sleeps, 0);
}

}  // namespace
