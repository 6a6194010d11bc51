// The filter made by its class factory entry, with the real output pins:
// names, enumeration and graph-state changes with unconnected pins, and
// destruction while the pipeline runs.
#include <gtest/gtest.h>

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

}  // namespace
