// The filter made by its class factory entry, with the real output pins:
// names, enumeration and graph-state changes with unconnected pins, and
// destruction while the pipeline runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "filter/source_filter.h"
#include "platform/win32/trace.h"

namespace {

TEST(RealPins, FactoryMakesTheFilterWithItsThreePins) {
  HRESULT hr = E_FAIL;
  CUnknown* object = CPushSourceUdp::CreateInstance(nullptr, &hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_NE(object, nullptr);
  auto* filter = static_cast<CPushSourceUdp*>(object);
  filter->NonDelegatingAddRef();
  ASSERT_EQ(filter->GetPinCount(), 3);
  IPin* pin = nullptr;
  ASSERT_EQ(filter->FindPin(u"DVB-Subtitles", &pin), S_OK);
  EXPECT_EQ(pin, static_cast<IPin*>(filter->GetPin(2)));
  pin->Release();
  EXPECT_EQ(filter->FindPin(u"Output-subtitles", &pin), VFW_E_NOT_FOUND);
  EXPECT_EQ(filter->GetPin(0)->Name(), u"Video");
  EXPECT_EQ(filter->GetPin(1)->Name(), u"Audio");

  filter->SetMulticastAddress(0);
  filter->SetPort(0);
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_EQ(filter->Pause(), S_OK);
  ASSERT_EQ(filter->Stop(), S_OK);
  ASSERT_EQ(filter->Run(0), S_OK);
  EXPECT_EQ(filter->NonDelegatingRelease(), 0u);
}

// The bitmap hand-over copies a frame only into a buffer that holds it: a
// smaller one is left alone and the new frame waits for a larger one.
TEST(RealPins, SubtitleBitmapIsCopiedOnlyIntoABufferThatHoldsIt) {
  HRESULT hr = E_FAIL;
  CUnknown* object = CPushSourceUdp::CreateInstance(nullptr, &hr);
  ASSERT_EQ(hr, S_OK);
  auto* filter = static_cast<CPushSourceUdp*>(object);
  filter->NonDelegatingAddRef();
  {
    CAutoLock state(&filter->stateLock);
    filter->subtitleFrameState = 2;
  }
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> small(64 + 16, 0xAB);
  EXPECT_EQ(filter->GetSubtitleBitmap(small.data(), 64, &width, &height), 2);
  ASSERT_GT(width, 0);
  ASSERT_GT(height, 0);
  EXPECT_EQ(std::count(small.begin(), small.end(), 0xAB), 80);
  EXPECT_EQ(filter->subtitleFrameState, 2);

  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  std::vector<uint8_t> whole(bytes + 16, 0xAB);
  EXPECT_EQ(filter->GetSubtitleBitmap(whole.data(), static_cast<int32_t>(bytes), &width, &height),
            2);
  EXPECT_EQ(filter->subtitleFrameState, 1);
  // The transparent canvas was copied, and not a byte past it.
  EXPECT_EQ(std::count(whole.begin(), whole.end(), 0xAB), 16);
  EXPECT_EQ(filter->GetSubtitleBitmap(whole.data(), static_cast<int32_t>(bytes), &width, &height),
            1);
  EXPECT_EQ(filter->NonDelegatingRelease(), 0u);
}

}  // namespace
