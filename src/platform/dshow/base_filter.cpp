/*
 * Drives a filter's pins through the stopped, paused and running states, keeps its stream time,
 * and enumerates its pins. State changes and graph membership are serialized by m_pLock, while
 * timeLock_ guards the clock, the stream times and the event sink, so StreamTime and NotifyEvent
 * need not wait for a state change. Where both locks are needed, m_pLock is taken first. Run goes
 * through Pause when the filter is stopped, so pins are activated before they run.
 */
#include "platform/dshow/base_filter.h"

#include <algorithm>

#include "platform/win32/text.h"

CBaseFilter::CBaseFilter(const char16_t* objectName, IUnknown* outer, CCritSec* lock,
                         REFCLSID clsid)
    : CUnknown(objectName, outer), m_pLock(lock), m_clsid(clsid) {}

CBaseFilter::~CBaseFilter() {
  // The clock is the one outside object the filter holds a reference to; the graph and sink are
  // plain pointers.
  if (clock_ != nullptr) clock_->Release();
}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // In DirectShow IBaseFilter derives from IMediaFilter and that from IPersist, so one pointer
  // serves all three.
  if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist) {
    return GetInterface(static_cast<IBaseFilter*>(this), object);
  }
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CBaseFilter::GetClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = m_clsid;
  return S_OK;
}

HRESULT CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT result = S_OK;
  // partlyActive_ covers a failed Pause, which leaves the state stopped although some pins were
  // activated.
  if (m_State != State_Stopped || partlyActive_) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr || !pin->IsConnected()) continue;
      const HRESULT hr = pin->Inactive();
      // Keeps the first failure but goes on, so one failing pin does not leave the others active.
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  {
    std::lock_guard time(timeLock_);
    pausedStreamTime_ = 0;
  }
  partlyActive_ = false;
  m_State = State_Stopped;
  return result;
}

HRESULT CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  if (m_State == State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr || !pin->IsConnected()) continue;
      const HRESULT hr = pin->Active();
      if (FAILED(hr)) {
        // The filter stays stopped, but the pins started so far are
        // stopped by the next Stop.
        partlyActive_ = true;
        return hr;
      }
    }
  }
  if (m_State == State_Running) {
    // The stream time stops where it is until the next Run.
    std::lock_guard time(timeLock_);
    REFERENCE_TIME now = 0;
    // With the clock at 5,000,000 and a run start of 2,000,000, the stream time is frozen at
    // 3,000,000.
    if (clock_ != nullptr && SUCCEEDED(clock_->GetTime(&now))) pausedStreamTime_ = now - runStart_;
  }
  m_State = State_Paused;
  return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME start) {
  CAutoLock lock(m_pLock);
  if (m_State == State_Stopped) {
    // Pause takes m_pLock again on this thread, so the lock must be recursive.
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  {
    std::lock_guard time(timeLock_);
    runStart_ = start;
  }
  // A filter that is already running only gets the new start time; its pins are not run again.
  if (m_State == State_Paused) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr || !pin->IsConnected()) continue;
      const HRESULT hr = pin->Run(start);
      // The state stays paused when a pin refuses to run.
      if (FAILED(hr)) return hr;
    }
  }
  m_State = State_Running;
  return S_OK;
}

HRESULT CBaseFilter::GetState(DWORD /*milliseconds*/, FILTER_STATE* state) {
  if (state == nullptr) return E_POINTER;
  *state = m_State;
  return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* clock) {
  CAutoLock lock(m_pLock);
  // The new clock is referenced before the old one is released, so setting the same clock again
  // cannot destroy it.
  if (clock != nullptr) clock->AddRef();
  IReferenceClock* old = nullptr;
  {
    std::lock_guard time(timeLock_);
    old = clock_;
    clock_ = clock;
  }
  // Released outside timeLock_, so the clock's own code does not run under that lock.
  if (old != nullptr) old->Release();
  return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (clock == nullptr) return E_POINTER;
  std::lock_guard time(timeLock_);
  *clock = clock_;
  // Adding the reference under timeLock_ keeps SetSyncSource from releasing the clock in between.
  // Without a clock the caller gets null and S_OK.
  if (clock_ != nullptr) clock_->AddRef();
  return S_OK;
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& streamTime) {
  std::lock_guard time(timeLock_);
  // Checked before the state, so even a stopped filter reports no time without a clock.
  if (clock_ == nullptr) return VFW_E_NO_CLOCK;
  switch (m_State.load()) {
    case State_Stopped:
      streamTime = 0;
      return S_OK;
    case State_Paused:
      streamTime = pausedStreamTime_;
      return S_OK;
    case State_Running:
      break;
  }
  REFERENCE_TIME now = 0;
  const HRESULT hr = clock_->GetTime(&now);
  if (FAILED(hr)) return hr;
  streamTime = now - runStart_;
  return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** pins) {
  if (pins == nullptr) return E_POINTER;
  auto* enumerator = new CEnumPins(this, 0);
  // The enumerator starts with no references; this adds the one the caller must release.
  return GetInterface(static_cast<IEnumPins*>(enumerator), reinterpret_cast<void**>(pins));
}

HRESULT CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  *pin = nullptr;
  if (id == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* candidate = GetPin(i);
    // A pin's name doubles as its id, and the first match wins.
    if (candidate != nullptr && candidate->Name() == std::u16string_view(id)) {
      return GetInterface(static_cast<IPin*>(candidate), reinterpret_cast<void**>(pin));
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (info == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  // A name that is too long is cut, leaving room for the terminating null.
  const size_t length = std::min<size_t>(m_name.size(), MAX_FILTER_NAME - 1);
  std::copy_n(m_name.data(), length, info->achName);
  info->achName[length] = 0;
  info->pGraph = m_pGraph;
  // The caller has to release the graph pointer it receives.
  if (m_pGraph != nullptr) m_pGraph->AddRef();
  return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  CAutoLock lock(m_pLock);
  m_pGraph = graph;
  m_name = name != nullptr ? std::u16string(name) : std::u16string();
  IMediaEventSink* sink = nullptr;
  if (graph != nullptr &&
      SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
    sink->Release();  // the graph owns the filter; a reference would be a cycle
  }
  std::lock_guard time(timeLock_);
  sink_ = sink;
  return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR* /*vendorInfo*/) { return E_NOTIMPL; }

HRESULT CBaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  IMediaEventSink* sink = nullptr;
  {
    std::lock_guard time(timeLock_);
    // Copied under the lock but called after it is dropped, so a sink may call back into the
    // filter without a deadlock on timeLock_.
    sink = sink_;
  }
  if (sink == nullptr) return E_NOTIMPL;
  // For EC_COMPLETE the caller's second parameter is replaced by this filter, which tells the sink
  // who finished.
  if (code == EC_COMPLETE) param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  return sink->Notify(code, param1, param2);
}

CEnumPins::CEnumPins(CBaseFilter* filter, int position)
    : CUnknown(u"CEnumPins", nullptr), filter_(filter), position_(position) {
  // Keeps the filter, and with it the pin list, alive as long as the enumerator.
  filter_->AddRef();
}

CEnumPins::~CEnumPins() { filter_->Release(); }

HRESULT CEnumPins::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IEnumPins) return GetInterface(static_cast<IEnumPins*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
  if (pins == nullptr) return E_POINTER;
  ULONG taken = 0;
  while (taken < count && position_ < filter_->GetPinCount()) {
    CBasePin* pin = filter_->GetPin(position_++);
    if (pin == nullptr) continue;
    pins[taken] = pin;
    pin->AddRef();
    ++taken;
  }
  if (fetched != nullptr) *fetched = taken;
  // Asking for three pins when two are left stores two and returns S_FALSE; the caller must
  // release each pin stored.
  return taken == count ? S_OK : S_FALSE;
}

HRESULT CEnumPins::Skip(ULONG count) {
  const int remaining = filter_->GetPinCount() - position_;
  // Compared in 64 bits so that a 32-bit count above the int range does not turn negative.
  // Skipping five with two left moves to the end.
  if (static_cast<int64_t>(count) > remaining) {
    position_ = filter_->GetPinCount();
    return S_FALSE;
  }
  position_ += static_cast<int>(count);
  return S_OK;
}

HRESULT CEnumPins::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT CEnumPins::Clone(IEnumPins** copy) {
  if (copy == nullptr) return E_POINTER;
  // The copy starts at the current position and then advances on its own.
  auto* enumerator = new CEnumPins(filter_, position_);
  return GetInterface(static_cast<IEnumPins*>(enumerator), reinterpret_cast<void**>(copy));
}
