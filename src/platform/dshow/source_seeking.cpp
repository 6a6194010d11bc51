/*
 * Implements IMediaSeeking for a source that works in media time only. Start, stop, duration and
 * rate are read and written under m_pLock, which belongs to the caller. SetPositions and SetRate
 * first store the new values, then release the lock and call ChangeStart, ChangeStop or ChangeRate
 * to act on them.
 */
#include "platform/dshow/source_seeking.h"

namespace {

bool IsMediaTime(const GUID* format) {
  // A null format stands for the current one, which here can only be media time.
  return format == nullptr || *format == TIME_FORMAT_MEDIA_TIME;
}

// Checks one position argument; the positioning kind, or an error.
HRESULT CheckPosition(const LONGLONG* value, DWORD flags) {
  const DWORD kind = flags & AM_SEEKING_PositioningBitsMask;
  // Without positioning the value is not read, so a null pointer is acceptable.
  if (kind == AM_SEEKING_NoPositioning) return S_OK;
  return value == nullptr ? E_POINTER : S_OK;
}

}  // namespace

// The lock is borrowed and used by later calls, so it must outlive this object.
CSourceSeeking::CSourceSeeking(const char16_t* objectName, IUnknown* outer, HRESULT* /*hr*/,
                               CCritSec* lock)
    : CUnknown(objectName, outer), m_pLock(lock) {}

HRESULT CSourceSeeking::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CSourceSeeking::GetCapabilities(DWORD* capabilities) {
  if (capabilities == nullptr) return E_POINTER;
  *capabilities = m_dwSeekingCaps;
  return S_OK;
}

HRESULT CSourceSeeking::CheckCapabilities(DWORD* capabilities) {
  if (capabilities == nullptr) return E_POINTER;
  const DWORD asked = *capabilities;
  *capabilities = asked & m_dwSeekingCaps;
  // With capabilities 0b0101, asking for 0b0111 writes back 0b0101 and returns S_FALSE, while
  // asking for 0b0010 writes 0 and returns E_FAIL. Asking for nothing returns S_OK.
  if (*capabilities == asked) return S_OK;
  return *capabilities != 0 ? S_FALSE : E_FAIL;
}

HRESULT CSourceSeeking::IsFormatSupported(const GUID* format) {
  if (format == nullptr) return E_POINTER;
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT CSourceSeeking::QueryPreferredFormat(GUID* format) {
  if (format == nullptr) return E_POINTER;
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT CSourceSeeking::GetTimeFormat(GUID* format) { return QueryPreferredFormat(format); }

HRESULT CSourceSeeking::IsUsingTimeFormat(const GUID* format) {
  if (format == nullptr) return E_POINTER;
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT CSourceSeeking::SetTimeFormat(const GUID* format) {
  if (format == nullptr) return E_POINTER;
  // Nothing is stored, since media time is the only format that can be selected.
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT CSourceSeeking::GetDuration(LONGLONG* duration) {
  if (duration == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *duration = m_rtDuration;
  return S_OK;
}

HRESULT CSourceSeeking::GetStopPosition(LONGLONG* stop) {
  if (stop == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *stop = m_rtStop;
  return S_OK;
}

HRESULT CSourceSeeking::GetCurrentPosition(LONGLONG* /*current*/) { return E_NOTIMPL; }

HRESULT CSourceSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                          LONGLONG source, const GUID* sourceFormat) {
  if (target == nullptr) return E_POINTER;
  // Both formats must be media time, so the conversion is a plain copy.
  if (!IsMediaTime(targetFormat) || !IsMediaTime(sourceFormat)) return E_INVALIDARG;
  *target = source;
  return S_OK;
}

HRESULT CSourceSeeking::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                     DWORD stopFlags) {
  const DWORD startKind = currentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD stopKind = stopFlags & AM_SEEKING_PositioningBitsMask;
  // Both arguments are checked before either is stored, so a rejected call leaves the positions as
  // they were.
  HRESULT hr = CheckPosition(current, currentFlags);
  if (FAILED(hr)) return hr;
  hr = CheckPosition(stop, stopFlags);
  if (FAILED(hr)) return hr;
  // Incremental positioning is an offset from the start position, so it is accepted only for the
  // stop.
  if (startKind == AM_SEEKING_IncrementalPositioning) return E_INVALIDARG;
  {
    CAutoLock lock(m_pLock);
    // The start is updated first because an incremental stop builds on the new start: an absolute
    // start of 500 with an incremental stop of 200 gives a stop of 700.
    if (startKind == AM_SEEKING_AbsolutePositioning) m_rtStart = *current;
    if (startKind == AM_SEEKING_RelativePositioning) m_rtStart += *current;
    if (stopKind == AM_SEEKING_AbsolutePositioning) m_rtStop = *stop;
    if (stopKind == AM_SEEKING_RelativePositioning) m_rtStop += *stop;
    if (stopKind == AM_SEEKING_IncrementalPositioning) m_rtStop = m_rtStart + *stop;
    // Returns the resulting absolute position in place of the argument: a relative move of 50 from
    // 100 hands back 150.
    if ((currentFlags & AM_SEEKING_ReturnTime) != 0 && current != nullptr) *current = m_rtStart;
    if ((stopFlags & AM_SEEKING_ReturnTime) != 0 && stop != nullptr) *stop = m_rtStop;
  }
  HRESULT stopResult = S_OK;
  // These calls run with m_pLock released by this function, so they can wait for a thread that
  // needs it. Both run even if the stop change fails; that failure then takes precedence in the
  // result, and the stored positions are not rolled back.
  if (stopKind != AM_SEEKING_NoPositioning) stopResult = ChangeStop();
  HRESULT startResult = S_OK;
  if (startKind != AM_SEEKING_NoPositioning) startResult = ChangeStart();
  return FAILED(stopResult) ? stopResult : startResult;
}

HRESULT CSourceSeeking::GetPositions(LONGLONG* current, LONGLONG* stop) {
  CAutoLock lock(m_pLock);
  // Reports the stored start, which does not advance as the source delivers data; either pointer
  // may be null.
  if (current != nullptr) *current = m_rtStart;
  if (stop != nullptr) *stop = m_rtStop;
  return S_OK;
}

HRESULT CSourceSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  CAutoLock lock(m_pLock);
  // The whole duration counts as available, from 0 to its end.
  if (earliest != nullptr) *earliest = 0;
  if (latest != nullptr) *latest = m_rtDuration;
  return S_OK;
}

HRESULT CSourceSeeking::SetRate(double rate) {
  {
    CAutoLock lock(m_pLock);
    // Stored before ChangeRate so that it can read the new rate; the value stays whatever
    // ChangeRate returns.
    m_dRateSeeking = rate;
  }
  return ChangeRate();
}

HRESULT CSourceSeeking::GetRate(double* rate) {
  if (rate == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *rate = m_dRateSeeking;
  return S_OK;
}

HRESULT CSourceSeeking::GetPreroll(LONGLONG* preroll) {
  if (preroll == nullptr) return E_POINTER;
  *preroll = 0;
  return S_OK;
}
