/*
 * Checks that media type GUIDs, format structures and the owning media type class behave as
 * Windows DirectShow code expects. The first tests pin down identifiers and byte layouts. The
 * later ones follow a format block through allocation, copying, comparison, resizing and release,
 * mostly starting from a video type whose block is filled with one known byte. Each test builds
 * its own objects, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/dshow/media_types.h"

namespace {

TEST(MediaTypeGuids, FourCCSubtypesUseTheStandardBase) {
  // A FourCC is stored little-endian in the first GUID field: 'H','2','6','4' are bytes 48 32 36
  // 34, which read as 34363248.
  EXPECT_EQ(GuidToString(MEDIASUBTYPE_H264), "{34363248-0000-0010-8000-00AA00389B71}");
  EXPECT_EQ(GuidToString(MEDIASUBTYPE_AYUV), "{56555941-0000-0010-8000-00AA00389B71}");
  EXPECT_EQ(GuidToString(MEDIASUBTYPE_LATM_AAC), "{000001FF-0000-0010-8000-00AA00389B71}");
  EXPECT_EQ(GuidToString(MEDIASUBTYPE_MPEG1AudioPayload),
            "{00000050-0000-0010-8000-00AA00389B71}");
  EXPECT_EQ(GuidToString(MEDIATYPE_Video), "{73646976-0000-0010-8000-00AA00389B71}");
  EXPECT_EQ(GuidToString(MEDIATYPE_Audio), "{73647561-0000-0010-8000-00AA00389B71}");
  // These two have full GUIDs of their own and do not follow the FourCC pattern.
  EXPECT_EQ(GuidToString(MEDIASUBTYPE_MPEG2_VIDEO), "{E06D8026-DB46-11CF-B4D1-00805F6CBBEA}");
  EXPECT_EQ(GuidToString(FORMAT_VideoInfo2), "{F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA}");
}

TEST(FormatStructures, LaidOutAsOnWindows) {
  EXPECT_EQ(sizeof(BITMAPINFOHEADER), 40u);
  EXPECT_EQ(sizeof(VIDEOINFOHEADER), 88u);
  EXPECT_EQ(sizeof(VIDEOINFOHEADER2), 112u);
  EXPECT_EQ(offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX), 56u);
  EXPECT_EQ(sizeof(MPEG2VIDEOINFO), 136u);
  EXPECT_EQ(offsetof(MPEG2VIDEOINFO, dwProfile), 120u);
  // Natural 4-byte alignment would pad this to 20, so 18 proves the structure is packed.
  EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
  EXPECT_EQ(offsetof(WAVEFORMATEX, cbSize), 16u);
  EXPECT_EQ(sizeof(MPEG1WAVEFORMAT), 40u);
  // The layer field is the 16-bit field right after cbSize.
  MPEG1WAVEFORMAT wave{};
  wave.fwHeadLayer = ACM_MPEG_LAYER3;
  BYTE raw[sizeof wave];
  std::memcpy(raw, &wave, sizeof wave);
  EXPECT_EQ(raw[18], 4);
  EXPECT_EQ(raw[19], 0);
}

// Gives all 112 format bytes the value of fill, so tests can predict any byte from index 0 to 111.
CMediaType VideoType(BYTE fill) {
  CMediaType type(&MEDIATYPE_Video);
  type.SetSubtype(&MEDIASUBTYPE_H264);
  type.SetFormatType(&FORMAT_VideoInfo2);
  BYTE* block = type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2));
  std::memset(block, fill, sizeof(VIDEOINFOHEADER2));
  return type;
}

TEST(CMediaTypeTest, CopyIsDeepAndEqual) {
  const CMediaType original = VideoType(7);
  CMediaType copy(original);
  ASSERT_NE(copy.pbFormat, nullptr);
  EXPECT_NE(copy.pbFormat, original.pbFormat);
  EXPECT_EQ(copy.cbFormat, 112u);
  EXPECT_TRUE(copy == original);
  // If the block were shared, this write would also change the original and the two would still
  // compare equal.
  copy.pbFormat[5] = 8;
  EXPECT_FALSE(copy == original);
  EXPECT_EQ(original.pbFormat[5], 7);

  CMediaType assigned;
  assigned = original;
  EXPECT_TRUE(assigned == original);
  const CMediaType& same = assigned;
  assigned = same;  // self-assignment keeps the block
  EXPECT_TRUE(assigned == original);
}

TEST(CMediaTypeTest, CompareCoversTypeFieldsAndFormatLength) {
  const CMediaType base = VideoType(1);
  struct Case {
    const char* what;
    void (*change)(CMediaType&);
  };
  // Each entry alters one property. Growing the block from 112 to 113 keeps the old bytes, so only
  // the length differs; flipping byte 111 catches a comparison that stops short of the end.
  const Case cases[] = {
      {"major", [](CMediaType& t) { t.SetType(&MEDIATYPE_Audio); }},
      {"sub", [](CMediaType& t) { t.SetSubtype(&MEDIASUBTYPE_AVC1); }},
      {"format type", [](CMediaType& t) { t.SetFormatType(&FORMAT_MPEG2Video); }},
      {"format length", [](CMediaType& t) { t.ReallocFormatBuffer(113); }},
      {"format bytes", [](CMediaType& t) { t.pbFormat[111] ^= 1; }},
  };
  for (const auto& c : cases) {
    // A fresh copy per case keeps one change from hiding another.
    CMediaType changed(base);
    c.change(changed);
    EXPECT_TRUE(changed != base) << c.what;
  }
}

TEST(CMediaTypeTest, ReallocKeepsLeadingBytesAndZeroesTheRest) {
  CMediaType type = VideoType(9);
  BYTE* block = type.ReallocFormatBuffer(120);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[111], 9);
  EXPECT_EQ(block[112], 0);
  EXPECT_EQ(block[119], 0);
  // Resizing may move the block, so the checks below read through type.pbFormat, not the earlier
  // pointer.
  type.ReallocFormatBuffer(4);
  EXPECT_EQ(type.cbFormat, 4u);
  EXPECT_EQ(type.pbFormat[3], 9);
}

TEST(CMediaTypeTest, FreeAndDeleteReleaseFormatAndClearFields) {
  // The temporary source dies at the end of this statement, so the later reads need a format block
  // that the new structure owns.
  AM_MEDIA_TYPE* made = CreateMediaType(&static_cast<const AM_MEDIA_TYPE&>(VideoType(3)));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->cbFormat, 112u);
  EXPECT_EQ(made->pbFormat[0], 3);
  FreeMediaType(*made);
  // The cleared pointer lets DeleteMediaType run on the same structure afterwards without freeing
  // the block again.
  EXPECT_EQ(made->pbFormat, nullptr);
  EXPECT_EQ(made->cbFormat, 0u);
  EXPECT_EQ(made->majortype, MEDIATYPE_Video);
  DeleteMediaType(made);  // ASan checks nothing leaks or is freed twice
}

TEST(CMediaTypeTest, SetFormatCopiesAndMatchesPartial) {
  CMediaType type(&MEDIATYPE_Audio);
  const BYTE bytes[] = {1, 2, 3};
  ASSERT_TRUE(type.SetFormat(bytes, sizeof bytes));
  EXPECT_EQ(type.cbFormat, 3u);
  EXPECT_EQ(std::memcmp(type.pbFormat, bytes, 3), 0);

  CMediaType audioOnly(&MEDIATYPE_Audio);
  CMediaType videoOnly(&MEDIATYPE_Video);
  // The match succeeds although only one side carries format bytes, so it is looser than equality.
  EXPECT_TRUE(type.MatchesPartial(&audioOnly));
  EXPECT_FALSE(type.MatchesPartial(&videoOnly));
  EXPECT_TRUE(audioOnly.IsPartiallySpecified());
}

}  // namespace
