// The limits of the analysis: the live time window with a driven tick count
// and the byte budget of a file source.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/win32/time.h"
#include "ts/ts_parser.h"
#include "ts_fixtures.h"

using namespace tsfix;

namespace {

DWORD g_now = 0;
DWORD Now() { return g_now; }

class DrivenClock : public ::testing::Test {
 protected:
  void SetUp() override { SetTickCountSource(Now); }
  void TearDown() override { SetTickCountSource(nullptr); }
};

const Bytes& Nulls() {
  static const Bytes b = NullPackets(40);
  return b;
}

// A buffer whose walk is visible: it carries the PAT.
const Bytes& WithPat() {
  // The PAT fits one packet, so 39 nulls give the same 40 packets as Nulls(). Once this buffer is
  // walked patEntries holds two entries; if a limit stops it first, they stay empty.
  static const Bytes b = [] {
    Bytes out = SectionPackets(0, Pat({{1, 0x100}, {2, 0x110}}));
    Append(out, NullPackets(39));
    return out;
  }();
  return b;
}

bool Analyse(TsParser& parser, const Bytes& b) {
  return parser.AnalyseBuffer(b.data(), static_cast<int32_t>(b.size()));
}

// A program with a video and an audio stream whose formats are known.
void AddKnownProgram(TsParser& parser) {
  // Puts finished records straight into the catalogue, so the early finish can be tested without
  // any tables or payload.
  ProgramRecord program;
  program.programNumber = 7;
  StreamRecord video;
  video.streamType = 0x1B;
  video.supported = video.formatFound = true;
  StreamRecord audio;
  audio.streamType = 0x03;
  audio.supported = audio.formatFound = true;
  program.streams = {video, audio};
  parser.programs.push_back(program);
}

struct LiveCase {
  DWORD start;
  DWORD elapsed;
  bool knownProgram;
  bool walked;
  bool done;
  bool ready;
};

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base beside the one of DrivenClock.
class LiveLimit : public DrivenClock, public ::testing::WithParamInterface<LiveCase> {};

TEST_P(LiveLimit, SecondBufferAt) {
  const LiveCase& c = GetParam();
  auto parser = std::make_unique<TsParser>();
  if (c.knownProgram) AddKnownProgram(*parser);
  g_now = c.start;
  ASSERT_TRUE(Analyse(*parser, Nulls()));
  EXPECT_EQ(parser->startTick, c.start);
  // The sum may wrap: 0xFFFFF000 + 6001 gives 1905. Subtracting the start tick in 32 bits still
  // yields 6001, so the wrapped cases must behave like the others.
  g_now = c.start + c.elapsed;
  EXPECT_TRUE(Analyse(*parser, WithPat()));
  EXPECT_EQ(!parser->patEntries.empty(), c.walked);
  EXPECT_EQ(parser->analysisDone, c.done);
  EXPECT_EQ(parser->audioVideoReady, c.ready);
}

// Both bounds are exclusive. With a known program, 3001 to 5999 ms stop the walk and report it
// ready, while 3000 and 6000 still walk. At 6001 ms the analysis is done with or without a
// program, and ready stays false. Without a known program 4000 ms changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Window, LiveLimit,
    ::testing::Values(LiveCase{1000, 0, true, true, false, false},
                      LiveCase{1000, 3000, true, true, false, false},
                      LiveCase{1000, 3001, true, false, false, true},
                      LiveCase{1000, 5999, true, false, false, true},
                      LiveCase{1000, 4000, false, true, false, false},
                      LiveCase{1000, 6000, true, true, false, false},
                      LiveCase{1000, 6001, true, false, true, false},
                      LiveCase{1000, 6001, false, false, true, false},
                      // The 32-bit tick count wraps between the two buffers.
                      LiveCase{0xFFFFF000u, 6001, false, false, true, false},
                      LiveCase{0xFFFFF000u, 5000, false, true, false, false}),
    [](const ::testing::TestParamInfo<LiveCase>& info) {
      // "after6001ms_program_wrapped": the elapsed time, a known program, a
      // tick count that wraps between the buffers.
      const LiveCase& c = info.param;
      // gtest needs distinct names; the 6001 ms case without a program occurs twice and is told
      // apart by the suffix.
      return "after" + std::to_string(c.elapsed) + "ms" + (c.knownProgram ? "_program" : "") +
             (c.start > 0xF0000000u ? "_wrapped" : "");
    });

// 4000 ms lies in the early window, but video and audio are in different programs, so the second
// buffer is still walked.
TEST_F(DrivenClock, EarlyFinishNeedsVideoAndAudioInOneProgram) {
  auto parser = std::make_unique<TsParser>();
  ProgramRecord videoOnly;
  StreamRecord video;
  video.streamType = 0x02;
  video.formatFound = true;
  videoOnly.streams = {video};
  ProgramRecord audioOnly;
  StreamRecord audio;
  audio.streamType = 0x81;
  audio.formatFound = true;
  audioOnly.streams = {audio};
  // Format known but outside the stream types counted.
  StreamRecord odd;
  // 0x11B has the low byte of H.264: a comparison cut to 8 bits would take it for video and
  // complete the audio program.
  odd.streamType = 0x1B + 0x100;
  odd.formatFound = true;
  audioOnly.streams.push_back(odd);
  parser->programs = {videoOnly, audioOnly};
  g_now = 50;
  ASSERT_TRUE(Analyse(*parser, Nulls()));
  g_now = 50 + 4000;
  ASSERT_TRUE(Analyse(*parser, WithPat()));
  EXPECT_FALSE(parser->audioVideoReady);
  EXPECT_FALSE(parser->patEntries.empty());
}

TEST_F(DrivenClock, NoLimitWhenDisabled) {
  auto parser = std::make_unique<TsParser>();
  parser->limitEnabled = false;
  g_now = 10;
  ASSERT_TRUE(Analyse(*parser, Nulls()));
  g_now = 10 + 60000;
  ASSERT_TRUE(Analyse(*parser, WithPat()));
  EXPECT_FALSE(parser->analysisDone);
  EXPECT_EQ(parser->patEntries.size(), 2u);
}

struct FileCase {
  int64_t byteLimit;
  int walked;  // buffers walked before the one that ends the analysis
};

class FileBudget : public ::testing::TestWithParam<FileCase> {};

// The counts fit a charge of 1024 * 188 = 192512 bytes for each buffer, though Nulls() has 7520.
// So 1000000 covers five buffers, 962560 bytes, and the sixth goes over. The 4000000000 case ends
// after 114, about 21.9 million bytes, so a large limit does not set the end alone.
TEST_P(FileBudget, EndsAtTheBufferOverBudget) {
  const FileCase& c = GetParam();
  auto parser = std::make_unique<TsParser>();
  parser->sourceKind = 2;
  parser->byteLimit = c.byteLimit;
  // The PAT arrives in the buffer that the budget refuses, so it is not read.
  for (int i = 0; i < c.walked; ++i) {
    ASSERT_TRUE(Analyse(*parser, Nulls()));
    ASSERT_FALSE(parser->analysisDone) << "buffer " << i + 1;
  }
  ASSERT_TRUE(Analyse(*parser, WithPat()));
  EXPECT_TRUE(parser->analysisDone);
  EXPECT_TRUE(parser->patEntries.empty());
  // The refused buffer is counted too.
  EXPECT_EQ(parser->bufferCount, static_cast<uint64_t>(c.walked + 1));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FileBudget,
                         ::testing::Values(FileCase{100000, 1}, FileCase{192511, 1},
                                           FileCase{192512, 1}, FileCase{1000000, 5},
                                           FileCase{4000000000LL, 114}),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                           return "limit" + std::to_string(info.param.byteLimit);
                         });

TEST(FileBudgetWalk, LastBufferWithinBudgetIsWalked) {
  auto parser = std::make_unique<TsParser>();
  parser->sourceKind = 2;
  parser->byteLimit = 1000000;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Analyse(*parser, Nulls()));
  ASSERT_TRUE(Analyse(*parser, WithPat()));
  EXPECT_FALSE(parser->analysisDone);
  EXPECT_EQ(parser->patEntries.size(), 2u);
}

// 50000 is less than the charge for one buffer, yet the first buffer is let through.
TEST(FileBudgetWalk, AFileShorterThanOneBufferIsStillWalked) {
  auto parser = std::make_unique<TsParser>();
  parser->sourceKind = 2;
  parser->byteLimit = 50000;
  ASSERT_TRUE(Analyse(*parser, WithPat()));
  EXPECT_FALSE(parser->analysisDone);
  EXPECT_EQ(parser->patEntries.size(), 2u);
}

// 200 buffers are more than the 115 that end the largest file case. The count stays 0, so it is
// not kept for this source kind.
TEST(FileBudgetWalk, OtherSourceKindHasNoLimit) {
  auto parser = std::make_unique<TsParser>();
  parser->sourceKind = 3;
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(Analyse(*parser, Nulls()));
  EXPECT_FALSE(parser->analysisDone);
  EXPECT_EQ(parser->bufferCount, 0u);
}

}  // namespace
