// CBaseFilter: the filter state machine every filter shares.
//
//   Stopped --Pause--> Paused --Run(t)--> Running
//      ^                 |  ^               |
//      +------Stop-------+  +----Pause------+   (Stop from any state)
//
// Leaving Stopped calls Active on every connected pin (a source pin starts
// its streaming thread there); Stop calls Inactive on them (the thread is
// stopped and joined). Run passes the start time to the pins. StreamTime is
// the reference clock's time minus the run start while running; it holds
// its value while paused and is 0 while stopped. The state lock given at
// construction serialises state changes and connections; no streaming
// thread ever takes it, so a state change may wait for such a thread.
// A Pause that fails part way leaves the filter Stopped; the next Stop
// still stops the pins that had started.
#pragma once
#include <mutex>
#include <string>

#include "platform/dshow/base_pin.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/setup_data.h"
#include "platform/win32/critical_section.h"

class CBaseFilter : public IBaseFilter, public CUnknown {
 public:
  CBaseFilter(const char16_t* objectName, IUnknown* outer, CCritSec* lock, REFCLSID clsid);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  // IPersist
  HRESULT GetClassID(CLSID* clsid) override;
  // IMediaFilter
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter
  HRESULT EnumPins(IEnumPins** pins) override;
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT QueryVendorInfo(LPWSTR* vendorInfo) override;

  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int index) = 0;
  virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }
  // VFW_E_NO_CLOCK without a reference clock.
  virtual HRESULT StreamTime(REFERENCE_TIME& streamTime);
  // Sends an event to the graph's event sink; EC_COMPLETE carries the
  // filter as its second parameter. E_NOTIMPL outside a graph.
  HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);

  bool IsActive() const { return m_State != State_Stopped; }
  bool IsStopped() const { return m_State == State_Stopped; }
  IFilterGraph* GetFilterGraph() const { return m_pGraph; }
  FILTER_STATE State() const { return m_State.load(); }

 protected:
  std::atomic<FILTER_STATE> m_State{State_Stopped};
  CCritSec* m_pLock;
  CLSID m_clsid;
  IFilterGraph* m_pGraph = nullptr;
  std::u16string m_name;

 private:
  bool partlyActive_ = false;  // a failed Pause left some pins active
  // Guards the clock, run start, paused stream time and event sink; never
  // held while calling out except into the clock.
  mutable std::mutex timeLock_;
  IReferenceClock* clock_ = nullptr;
  REFERENCE_TIME runStart_ = 0;
  REFERENCE_TIME pausedStreamTime_ = 0;
  IMediaEventSink* sink_ = nullptr;
};

// Enumerates a filter's pins by index over GetPinCount and GetPin.
class CEnumPins : public IEnumPins, public CUnknown {
 public:
  CEnumPins(CBaseFilter* filter, int position);
  ~CEnumPins() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumPins** copy) override;

 private:
  CBaseFilter* filter_;  // referenced while the enumerator lives
  int position_;
};
