#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "filter/guids.h"
#include "filter/source_filter.h"
#include "filter_fixture.h"
#include "platform/win32/trace.h"

namespace {

class FilterObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = E_FAIL;
    filter = std::make_unique<RecordingFilter>(&hr);
    ASSERT_EQ(hr, S_OK);
    // The test owns the object; this reference keeps interface releases
    // from deleting it.
    filter->NonDelegatingAddRef();
  }
  std::unique_ptr<RecordingFilter> filter;
};

TEST_F(FilterObjectTest, DefaultsOfTheMemberTable) {
  EXPECT_EQ(filter->operatingMode, kModePlayback);
  EXPECT_EQ(filter->inputKind, kInputNetwork);
  EXPECT_EQ(filter->subtitleFrameState, 3);
  EXPECT_EQ(filter->interfaceIndex, -1);
  EXPECT_EQ(filter->timestampMode, 1);
  EXPECT_EQ(filter->firstVideoPts, -1);
  EXPECT_EQ(filter->playbackRate, 1.0);
  // A zero wait tells a set event from a clear one. The first three begin set, so a wait on them
  // passes at once; the other three begin clear and hold a waiter until they are signalled.
  EXPECT_EQ(WaitForSingleObject(filter->parseIdleEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(filter->demuxRunEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(filter->flowGateEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(filter->demuxStartEvent, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(filter->videoTypeReadyEvent, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(filter->restartDoneEvent, 0), WAIT_TIMEOUT);
  EXPECT_EQ(filter->parseThread, nullptr);
  EXPECT_EQ(filter->demuxThread, nullptr);
}

TEST_F(FilterObjectTest, QueryInterfaceAnswersTheFilterInterfaces) {
  for (const IID* iid : {&IID_IUdpMulticast, &IID_IFileSourceFilter, &IID_ISpecifyPropertyPages,
                         &IID_IBaseFilter, &IID_IUnknown}) {
    void* object = nullptr;
    ASSERT_EQ(filter->NonDelegatingQueryInterface(*iid, &object), S_OK);
    ASSERT_NE(object, nullptr);
    // Each successful query hands out a reference that must be given back. COM interfaces begin
    // with the methods of IUnknown, so this cast reaches Release whichever interface was asked
    // for.
    static_cast<IUnknown*>(object)->Release();
  }
  void* object = nullptr;
  EXPECT_EQ(filter->NonDelegatingQueryInterface(IID_IMediaSeeking, &object), E_NOINTERFACE);
  void* multicast = nullptr;
  ASSERT_EQ(filter->NonDelegatingQueryInterface(IID_IUdpMulticast, &multicast), S_OK);
  // The answer must be the address of the IUdpMulticast base within the object. With several bases
  // that can differ from the address of the object itself.
  EXPECT_EQ(multicast, static_cast<IUdpMulticast*>(filter.get()));
  static_cast<IUnknown*>(multicast)->Release();
}

TEST_F(FilterObjectTest, PropertyPagesNameThePage) {
  EXPECT_EQ(filter->GetPages(nullptr), E_POINTER);
  CAUUID pages{};
  ASSERT_EQ(filter->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 1u);
  EXPECT_EQ(pages.pElems[0], CLSID_UdpPropertyPage);
  // The caller owns the array of page ids and frees it with the COM allocator.
  CoTaskMemFree(pages.pElems);
  EXPECT_EQ(filter->QueryVendorInfo(nullptr), E_NOTIMPL);
  CLSID clsid{};
  ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_PushSourceUdp);
}

TEST_F(FilterObjectTest, GetPinByIndex) {
  EXPECT_EQ(filter->GetPinCount(), 3);
  EXPECT_EQ(filter->GetPin(0)->Name(), u"Video");
  EXPECT_EQ(filter->GetPin(1)->Name(), u"Audio");
  EXPECT_EQ(filter->GetPin(2)->Name(), u"DVB-Subtitles");
  // An index past the last pin or below zero gives null.
  EXPECT_EQ(filter->GetPin(3), nullptr);
  EXPECT_EQ(filter->GetPin(-1), nullptr);
}

TEST_F(FilterObjectTest, FindPinIsExactAndCaseSensitive) {
  // The failing ids are near misses: another case, a prefix, a trailing space and the empty
  // string.
  const struct {
    const char16_t* id;
    int index;  // -1: not found
  } cases[] = {{u"Video", 0},          {u"Audio", 1},         {u"DVB-Subtitles", 2},
               {u"audio", -1},         {u"Output-audio", -1}, {u"Audio ", -1},
               {u"Output-video", -1},  {u"", -1}};
  for (const auto& c : cases) {
    // The trace shows the length of the id, not its text: "Audio " appears as 6, while
    // "Output-audio" and "Output-video" both appear as 12.
    SCOPED_TRACE(std::u16string(c.id).size());
    // Starts as a non-null dummy, so the null check below proves that a failed search clears the
    // output.
    IPin* pin = reinterpret_cast<IPin*>(0x1);
    const HRESULT hr = filter->FindPin(c.id, &pin);
    if (c.index < 0) {
      EXPECT_EQ(hr, VFW_E_NOT_FOUND);
      EXPECT_EQ(pin, nullptr);
    } else {
      ASSERT_EQ(hr, S_OK);
      EXPECT_EQ(pin, static_cast<IPin*>(filter->GetPin(c.index)));
      // FindPin adds a reference to the pin it returns and GetPin does not, so there is one
      // release for the two calls.
      pin->Release();
    }
  }
  EXPECT_EQ(filter->FindPin(u"Audio", nullptr), E_POINTER);
}

TEST_F(FilterObjectTest, SourceSettersWriteAndTrace) {
  TraceCapture trace;
  IUdpMulticast* control = filter.get();
  // inet_addr gives the address in network byte order. The setter and getter pass that value
  // through without swapping it.
  EXPECT_EQ(control->SetMulticastAddress(inet_addr("239.1.2.3")), S_OK);
  EXPECT_EQ(control->SetInterfaceAddress(inet_addr("10.0.0.7")), S_OK);
  EXPECT_EQ(control->SetInterfaceIndex(4), S_OK);
  EXPECT_EQ(control->SetPort(1234), S_OK);
  uint32_t address = 0;
  ASSERT_EQ(control->GetMulticastAddress(&address), S_OK);
  EXPECT_EQ(address, inet_addr("239.1.2.3"));
  ASSERT_EQ(control->GetInterfaceAddress(&address), S_OK);
  EXPECT_EQ(address, inet_addr("10.0.0.7"));
  uint16_t port = 0;
  ASSERT_EQ(control->GetPort(&port), S_OK);
  EXPECT_EQ(port, 1234);
  EXPECT_EQ(filter->interfaceIndex, 4);
  // Compares the full list, so the order, the space before some newlines and the silence of the
  // getters are all checked.
  EXPECT_EQ(trace.Lines(),
            (std::vector<std::u16string>{u"Multicast ip address set. \n", u"NIC ip address set. \n",
                                         u"NIC index address set. \n", u"Port set. \n"}));
  EXPECT_EQ(control->GetPort(nullptr), E_POINTER);
}

// In the Itanium C++ ABI a pointer to a virtual member function holds
// 1 + the byte offset of its slot in the table of virtual functions.
template <typename Method>
int SlotOf(Method method) {
  // A pointer to a member function is two words here: the encoded slot and an adjustment to the
  // object pointer. On an ABI with another size this stops the build.
  static_assert(sizeof(method) == 2 * sizeof(ptrdiff_t));
  ptrdiff_t words[2];
  std::memcpy(words, &method, sizeof words);
  // With 8-byte pointers, slot 9 lies at byte offset 72 and is stored as 73; (73 - 1) / 8 gives 9
  // again.
  return static_cast<int>((words[0] - 1) / static_cast<ptrdiff_t>(sizeof(void*)));
}

TEST(UdpMulticastInterface, MethodsSitInTheirSlots) {
  // QueryInterface, AddRef and Release take slots 0 to 2, so the interface's own methods begin at
  // 3. Adding or moving a method shifts those behind it, and callers built against the former
  // order would then call the wrong function.
  EXPECT_EQ(SlotOf(&IUdpMulticast::QueryInterface), 0);
  EXPECT_EQ(SlotOf(&IUdpMulticast::Release), 2);
  EXPECT_EQ(SlotOf(&IUdpMulticast::GetMulticastAddress), 3);
  EXPECT_EQ(SlotOf(&IUdpMulticast::SetPort), 9);
  EXPECT_EQ(SlotOf(&IUdpMulticast::SetHttpSource), 10);
  EXPECT_EQ(SlotOf(&IUdpMulticast::SetFile), 19);
  EXPECT_EQ(SlotOf(&IUdpMulticast::SelectStreams), 20);
  EXPECT_EQ(SlotOf(&IUdpMulticast::GetStreamInfo), 22);
  EXPECT_EQ(SlotOf(&IUdpMulticast::SetOperatingMode), 32);
  EXPECT_EQ(SlotOf(&IUdpMulticast::GetSubtitleBitmap), 35);
  EXPECT_EQ(SlotOf(&IUdpMulticast::GetPacketLayout), 40);
  EXPECT_EQ(SlotOf(&IUdpMulticast::GetNetworkName), 44);
  EXPECT_EQ(SlotOf(&IUdpMulticast::GetTransportStreamIds), 51);
  EXPECT_EQ(SlotOf(&IUdpMulticast::GetCaEntry), 53);
  EXPECT_EQ(SlotOf(&IUdpMulticast::SetPreferredLanguage), 54);
  EXPECT_EQ(SlotOf(&IUdpMulticast::Start), 57);
}

TEST_F(FilterObjectTest, MulticastLocationsAreStoredNotStarted) {
  ASSERT_EQ(filter->ParseLocation(u"udp://@239.9.8.7:5004"), S_OK);
  EXPECT_EQ(filter->groupAddress, inet_addr("239.9.8.7"));
  EXPECT_EQ(filter->port, 5004);
  EXPECT_EQ(filter->inputKind, kInputNetwork);
  ASSERT_EQ(filter->ParseLocation(u"rtp://239.9.8.6"), S_OK);
  EXPECT_EQ(filter->groupAddress, inet_addr("239.9.8.6"));
  // A location without a port stores 0 and does not keep the 5004 of the location before it.
  EXPECT_EQ(filter->port, 0);
  EXPECT_EQ(filter->parseThread, nullptr);
}

TEST_F(FilterObjectTest, RefusedLocationsStoreNothing) {
  // A value other than the default, so that a refused location which stored or cleared the address
  // would show.
  filter->groupAddress = 77;
  for (const char16_t* bad : {u"ftp://host/x.ts", u"C:\\video\\clip.avi", u"http:/host/a.ts",
                              u"h264://host/x"}) {
    EXPECT_EQ(filter->Load(bad, nullptr), E_FAIL);
  }
  EXPECT_EQ(filter->groupAddress, 77u);
  EXPECT_EQ(filter->inputKind, kInputNetwork);
  EXPECT_EQ(filter->httpSource, 0);
  EXPECT_EQ(filter->parseThread, nullptr);

  std::u16string longPath = u"/srv/";
  // The path is 5 + 260 + 3 = 268 characters long. It is refused as an invalid argument, unlike
  // the E_FAIL above, and leaves the stored path empty.
  longPath.append(260, u'a');
  longPath += u".ts";
  EXPECT_EQ(filter->Load(longPath.c_str(), nullptr), E_INVALIDARG);
  EXPECT_EQ(filter->inputKind, kInputNetwork);
  EXPECT_EQ(filter->filePath[0], 0);
  LPWSTR current = nullptr;
  // With no file location recorded there is no current file to report.
  EXPECT_EQ(filter->GetCurFile(&current, nullptr), E_FAIL);
}

TEST_F(FilterObjectTest, FileLocationIsRecordedForGetCurFile) {
  // The path does not exist: ParseLocation records it without opening it.
  ASSERT_EQ(filter->ParseLocation(u"/nonexistent/dir/clip.ts"), S_OK);
  EXPECT_EQ(filter->inputKind, kInputFile);
  EXPECT_EQ(filter->Pin(0)->sourceKind, kInputFile);
  EXPECT_EQ(filter->Pin(2)->sourceKind, kInputFile);
  LPWSTR current = nullptr;
  ASSERT_EQ(filter->GetCurFile(&current, nullptr), S_OK);
  EXPECT_EQ(std::u16string(current), u"/nonexistent/dir/clip.ts");
  // GetCurFile allocates a new string for each call, which the caller frees.
  CoTaskMemFree(current);
  // A network location afterwards leaves the file location in place.
  ASSERT_EQ(filter->ParseLocation(u"udp://239.1.1.1:1"), S_OK);
  ASSERT_EQ(filter->GetCurFile(&current, nullptr), S_OK);
  EXPECT_EQ(std::u16string(current), u"/nonexistent/dir/clip.ts");
  CoTaskMemFree(current);
}

TEST_F(FilterObjectTest, HttpLocationConfiguresTheRequest) {
  ASSERT_EQ(filter->ParseLocation(u"http://user:pw@127.0.0.1:8080/live/a.ts?x=1#f"), S_OK);
  EXPECT_EQ(filter->httpSource, 1);
  // HTTP counts as a network input; httpSource is what tells it from the multicast kind.
  EXPECT_EQ(filter->inputKind, kInputNetwork);
}

}  // namespace
