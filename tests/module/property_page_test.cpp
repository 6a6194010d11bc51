// The property page on the in-memory dialog inside a property frame: what it
// shows, what marks it dirty, and what it writes to the filter.
#include <gtest/gtest.h>

#include "page_fixture.h"
#include "platform/ui/common_controls.h"
#include "platform/ui/property_frame.h"

namespace {

// Runs the page inside a property frame and edits its dialog as a user would, then reads the
// filter to see what arrived. Values go from the filter to the page when the frame opens, from the
// dialog to the page on Apply, and from the page to the filter on close. Open has to run first,
// since frame and dialog are null until then. The frame is declared after the objects and so is
// destroyed before them.
class PropertyPageTest : public ::testing::Test {
 protected:
  // Opens a frame on the filter holding the given source.
  void Open(const char* group = "239.1.2.3", const char* nic = "192.168.7.20",
            uint16_t port = 1234) {
    // The source is set before the frame opens, because the page reads the filter at that moment.
    objects.SetSource(group, nic, port);
    frame = std::make_unique<CPropertyFrame>(u"Pelloway (Orlenta) Properties", objects.filter);
    frame->AddPage(objects.page);
    ASSERT_EQ(frame->Open(), S_OK);
    dialog = frame->PageWindow(0);
    ASSERT_NE(dialog, nullptr);
  }

  // Expects all four fields to be filled in. The result is in host order, so compare it with
  // MAKEIPADDRESS and not with inet_addr.
  uint32_t ShownAddress(int id) {
    DWORD value = 0;
    EXPECT_EQ(SendDlgItemMessageW(dialog, id, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&value)),
              4);
    return value;
  }

  FilterAndPage objects;
  std::unique_ptr<CPropertyFrame> frame;
  Window* dialog = nullptr;
};

TEST_F(PropertyPageTest, ShowsTheFiltersAddressesAndPort) {
  Open("239.1.2.3", "192.168.7.20", 1234);
  EXPECT_EQ(ShownAddress(IDC_MULTICAST_ADDRESS), MAKEIPADDRESS(239, 1, 2, 3));
  EXPECT_EQ(dialog->ControlText(GetDlgItem(dialog, IDC_MULTICAST_ADDRESS)->Index()), u"239.1.2.3");
  EXPECT_EQ(ShownAddress(IDC_NIC_ADDRESS), MAKEIPADDRESS(192, 168, 7, 20));
  BOOL translated = FALSE;
  EXPECT_EQ(GetDlgItemInt(dialog, IDC_PORT, &translated, FALSE), 1234u);
  EXPECT_TRUE(translated);
  EXPECT_EQ(frame->PageTitle(0), u"Basic settings");
  // Filling in the fields while opening must not count as an edit.
  EXPECT_EQ(objects.page->IsPageDirty(), S_FALSE);
  EXPECT_FALSE(frame->ApplyEnabled());
}

TEST_F(PropertyPageTest, AppliedValuesReachTheFilterWhenTheFrameCloses) {
  Open();
  ASSERT_TRUE(dialog->TypeAddress(IDC_MULTICAST_ADDRESS, MAKEIPADDRESS(239, 4, 5, 6)));
  ASSERT_TRUE(dialog->TypeAddress(IDC_NIC_ADDRESS, MAKEIPADDRESS(10, 0, 0, 9)));
  ASSERT_TRUE(dialog->Type(IDC_PORT, u"5004"));
  frame->PressApply();
  // Apply keeps the values in the page; the filter hears of them on close.
  EXPECT_EQ(objects.Group(), inet_addr("239.1.2.3"));
  EXPECT_EQ(objects.page->IsPageDirty(), S_FALSE);
  frame->Close();
  EXPECT_EQ(objects.Group(), inet_addr("239.4.5.6"));
  EXPECT_EQ(objects.Nic(), inet_addr("10.0.0.9"));
  EXPECT_EQ(objects.Port(), 5004);
}

TEST_F(PropertyPageTest, OkAppliesAndCloses) {
  Open();
  ASSERT_TRUE(dialog->TypeAddress(IDC_MULTICAST_ADDRESS, MAKEIPADDRESS(239, 4, 5, 6)));
  frame->PressOk();
  EXPECT_FALSE(frame->IsOpen());
  EXPECT_EQ(objects.Group(), inet_addr("239.4.5.6"));
  // The port was not edited, so closing writes back the value read at the start.
  EXPECT_EQ(objects.Port(), 1234);
}

TEST_F(PropertyPageTest, ClosingWithoutApplyWritesBackWhatWasRead) {
  Open("239.1.2.3", "192.168.7.20", 1234);
  ASSERT_TRUE(dialog->TypeAddress(IDC_MULTICAST_ADDRESS, MAKEIPADDRESS(239, 9, 9, 9)));
  ASSERT_TRUE(dialog->Type(IDC_PORT, u"999"));
  // Changed behind the page's back: the page's values still win on close.
  objects.SetSource("239.7.7.7", "10.1.1.1", 7777);
  frame->PressCancel();
  EXPECT_EQ(objects.Group(), inet_addr("239.1.2.3"));
  EXPECT_EQ(objects.Nic(), inet_addr("192.168.7.20"));
  EXPECT_EQ(objects.Port(), 1234);
}

// The flag selects TypeAddress or Type for the edit. The name becomes part of the test's name, so
// it must be unique and made of characters valid there.
struct EditCase {
  const char* name;
  int id;
  bool address;
};

class PageEditTest : public PropertyPageTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(PageEditTest, AnEditMarksThePageDirtyAndTellsTheSite) {
  Open();
  const EditCase& c = GetParam();
  // Apply has to start disabled, or the check after the edit would prove nothing.
  ASSERT_FALSE(frame->ApplyEnabled());
  const bool typed = c.address ? dialog->TypeAddress(c.id, MAKEIPADDRESS(239, 0, 0, 1))
                               : dialog->Type(c.id, u"4321");
  ASSERT_TRUE(typed);
  EXPECT_EQ(objects.page->IsPageDirty(), S_OK);
  EXPECT_TRUE(frame->ApplyEnabled());  // the frame learnt it through OnStatusChange
}

INSTANTIATE_TEST_SUITE_P(Controls, PageEditTest,
                         ::testing::Values(EditCase{"Port", IDC_PORT, false},
                                           EditCase{"Multicast", IDC_MULTICAST_ADDRESS, true},
                                           EditCase{"Nic", IDC_NIC_ADDRESS, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PropertyPageTest, DisabledFieldsStayDisabledAndUntouched) {
  Open();
  for (int id : {IDC_AUDIO_PID, IDC_VIDEO_PID, IDC_AUTO_DEMULTIPLEXER}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, id)));
  }
  EXPECT_FALSE(dialog->Type(IDC_AUDIO_PID, u"256"));
  EXPECT_FALSE(dialog->Type(IDC_VIDEO_PID, u"257"));
  EXPECT_FALSE(dialog->UserClick(GetDlgItem(dialog, IDC_AUTO_DEMULTIPLEXER)->Index()));
  EXPECT_EQ(objects.page->IsPageDirty(), S_FALSE);
  // Apply on an unedited page must not put values into the disabled fields, which are read right
  // after.
  frame->PressApply();
  WCHAR text[16] = {u'x', 0};
  EXPECT_EQ(GetDlgItemTextW(dialog, IDC_AUDIO_PID, text, 16), 0u);
  EXPECT_EQ(GetDlgItemTextW(dialog, IDC_VIDEO_PID, text, 16), 0u);
  EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_AUTO_DEMULTIPLEXER, BM_GETCHECK, 0, 0),
            static_cast<LRESULT>(BST_UNCHECKED));
}

TEST_F(PropertyPageTest, TheDigitsOnlyPortFieldRefusesOtherCharacters) {
  Open();
  EXPECT_FALSE(dialog->Type(IDC_PORT, u"12a4"));
  // One bad character refuses the whole text: the field keeps 1234 and does not become 124.
  EXPECT_EQ(GetDlgItemInt(dialog, IDC_PORT, nullptr, FALSE), 1234u);
  EXPECT_EQ(objects.page->IsPageDirty(), S_FALSE);
}

TEST_F(PropertyPageTest, APortAboveTheRangeIsStoredTruncated) {
  Open();
  ASSERT_TRUE(dialog->Type(IDC_PORT, u"70000"));
  frame->PressOk();
  // Only the low 16 bits are kept: 70000 - 65536 = 4464.
  EXPECT_EQ(objects.Port(), 70000 & 0xFFFF);
}

TEST(PropertyPageConnect, AnObjectThatIsNotTheFilterIsRefusedWithTheQueryResult) {
  FilterAndPage objects;
  // A frame's site holds the other pages' objects; any plain object will do.
  HRESULT hr = S_OK;
  // A second page serves as an object that lacks the filter's interface, so connecting to it fails
  // with E_NOINTERFACE.
  CUnknown* other = CUdpFilterProp::CreateInstance(nullptr, &hr);
  IUnknown* otherUnknown = nullptr;
  other->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&otherUnknown));
  IUnknown* objectsArray[1] = {otherUnknown};
  EXPECT_EQ(objects.page->SetObjects(1, objectsArray), E_NOINTERFACE);
  // OnConnect and control are reached through the concrete class; the cast holds because the
  // fixture made the page as a CUdpFilterProp.
  auto* page = static_cast<CUdpFilterProp*>(objects.page);
  EXPECT_EQ(page->OnConnect(nullptr), E_POINTER);
  EXPECT_EQ(page->control, nullptr);
  // Not connected, so Apply is refused and disconnecting writes nothing.
  EXPECT_EQ(objects.page->Apply(), E_UNEXPECTED);
  // Set after the failed connection, so a write during the disconnect would show up as a changed
  // port.
  objects.control->SetPort(4000);
  EXPECT_EQ(objects.page->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(objects.Port(), 4000);
  otherUnknown->Release();
}

TEST(PropertyPageInfo, TitleAndSizeComeFromTheResources) {
  FilterAndPage objects;
  PROPPAGEINFO info{};
  ASSERT_EQ(objects.page->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"Basic settings");
  // The template's 238 by 209 are dialog units, while the page reports its size in pixels.
  EXPECT_EQ(info.size.cx, DialogUnitsToPixelsX(238));
  EXPECT_EQ(info.size.cy, DialogUnitsToPixelsY(209));
  CoTaskMemFree(info.pszTitle);
}

}  // namespace
