// CSourceSeeking: IMediaSeeking for a source pin in media time (100 ns)
// only. Positions and rate are stored under the lock given at construction
// (the pin's own lock); the derived pin acts on them in ChangeStart,
// ChangeStop and ChangeRate, which run after the lock is released.
#pragma once
#include "platform/dshow/interfaces.h"
#include "platform/win32/critical_section.h"

class CSourceSeeking : public IMediaSeeking, public CUnknown {
 public:
  // `outer` is the pin's IPin: references and other interfaces go to it.
  CSourceSeeking(const char16_t* objectName, IUnknown* outer, HRESULT* hr, CCritSec* lock);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  HRESULT GetCapabilities(DWORD* capabilities) override;
  // S_OK when all asked capabilities exist, S_FALSE when some, E_FAIL when
  // none; the argument is reduced to those that exist.
  HRESULT CheckCapabilities(DWORD* capabilities) override;
  HRESULT IsFormatSupported(const GUID* format) override;
  HRESULT QueryPreferredFormat(GUID* format) override;
  HRESULT GetTimeFormat(GUID* format) override;
  HRESULT IsUsingTimeFormat(const GUID* format) override;
  HRESULT SetTimeFormat(const GUID* format) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;  // E_NOTIMPL
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                            const GUID* sourceFormat) override;
  // Stores the positions under the lock, then calls ChangeStop (when a stop
  // position was given) and ChangeStart (when a start position was given).
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                       DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  // Stores the rate under the lock, then calls ChangeRate.
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;
  HRESULT GetPreroll(LONGLONG* preroll) override;

 protected:
  virtual HRESULT ChangeStart() = 0;
  virtual HRESULT ChangeStop() = 0;
  virtual HRESULT ChangeRate() = 0;

  REFERENCE_TIME m_rtDuration = MAX_TIME;
  REFERENCE_TIME m_rtStart = 0;
  REFERENCE_TIME m_rtStop = MAX_TIME;
  double m_dRateSeeking = 1.0;
  DWORD m_dwSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                          AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetStopPos |
                          AM_SEEKING_CanGetDuration;
  CCritSec* m_pLock;
};
