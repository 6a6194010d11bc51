// Choosing a subtitling stream with the decoding option starts the DVB
// decoding thread once; the filter's stop ends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "filter_fixture.h"
#include "platform/win32/trace.h"
#include "ts/ts_parser.h"

namespace {

TEST(SubtitleDecoding, OptionStartsTheDecodingThreadOnce) {
  TraceCapture trace;
  HRESULT hr = E_FAIL;
  auto filter = std::make_unique<RecordingFilter>(&hr);
  ASSERT_EQ(hr, S_OK);
  StreamRecord subtitles;
  subtitles.streamType = 6;
  subtitles.pid = 0x105;
  subtitles.subtitles.push_back(SubtitleEntry{});
  StreamRecord other = subtitles;
  other.pid = 0x106;
  ProgramRecord program;
  program.streams = {subtitles, other};
  filter->parser->programs.push_back(program);
  filter->SetOptions(0x01);
  ASSERT_EQ(filter->SetSubtitlePid(0x105), S_OK);
  ASSERT_NE(filter->subtitleThread, nullptr);
  const HANDLE thread = filter->subtitleThread;
  EXPECT_EQ(filter->subtitleDecodingActive, 1);
  ASSERT_EQ(filter->SetSubtitlePid(0x106), S_OK);
  EXPECT_EQ(filter->subtitleThread, thread);
  EXPECT_EQ(filter->lastSubtitlePid, 0x105);  // the previous PID, for the restart
  const auto lines = trace.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), u"DVB decoding thread started.\n"), 1);
  filter.reset();  // the stop event ends the thread; destruction joins it
}

}  // namespace
