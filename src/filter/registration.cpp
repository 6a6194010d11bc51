/*
 * Links constant tables by address for DirectShow registration and the COM class factory: the
 * media type lists go into the pin descriptions, those into the filter description, and the
 * filter's factory template points to that description. Nothing runs at load time to fill them in,
 * so the counts written beside the arrays must agree with the arrays.
 */
#include "filter/registration.h"

#include "filter/guids.h"
#include "filter/property_page.h"
#include "filter/source_filter.h"
#include "platform/dshow/media_types.h"

namespace {

constexpr AMOVIESETUP_MEDIATYPE kVideoTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_H264},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_AVC1},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Video},
};

constexpr AMOVIESETUP_MEDIATYPE kAudioTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_DOLBY_AC3},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_LATM_AAC},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Audio},
};

// The null subtype leaves the picture format open, so the subtitle pin is registered as video
// without naming one.
constexpr AMOVIESETUP_MEDIATYPE kSubtitleTypes[] = {
    {&MEDIATYPE_Video, &GUID_NULL},
};

// Taking the array by reference keeps its length: N becomes 4, 5 and 1 for the three lists.
template <size_t N>
constexpr AMOVIESETUP_PIN OutputPin(LPCWSTR name, const AMOVIESETUP_MEDIATYPE (&types)[N]) {
  // The four flags read: not rendered, an output, never zero instances, never several.
  return {name, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, static_cast<UINT>(N), types};
}

constexpr AMOVIESETUP_PIN kPins[] = {
    OutputPin(u"Output-video", kVideoTypes),
    OutputPin(u"Output-audio", kAudioTypes),
    OutputPin(u"Output-subtitles", kSubtitleTypes),
};

}  // namespace

const AMOVIESETUP_FILTER filterSetup = {&CLSID_PushSourceUdp, u"Pelloway (Orlenta)", kFilterMerit,
                                        3, kPins};

const CFactoryTemplate factoryTemplates[] = {
    {u"Pelloway (Orlenta)", &CLSID_PushSourceUdp, CPushSourceUdp::CreateInstance, nullptr,
     &filterSetup},
    {u"Filter Properties", &CLSID_UdpPropertyPage, CUdpFilterProp::CreateInstance, nullptr,
     nullptr},
};

// Must equal the number of entries above, as other modules see the array without its size.
const int factoryTemplateCount = 2;
