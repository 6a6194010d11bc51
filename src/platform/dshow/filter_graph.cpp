/*
 * Holds a set of filters, connects their pins, and moves them together between stopped, paused and
 * running on one shared clock. State changes walk the filters from the downstream end up, so
 * receivers are ready before their sources start. stateLock_ guards the filter list, clock and
 * state, while events use eventLock_ alone; a streaming thread can therefore post an event while a
 * state change waits for it. Methods ending in Locked expect stateLock_ to be held already.
 */
#include "platform/dshow/filter_graph.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>

#include "platform/dshow/reference_clock.h"

namespace {

// Calls `visit` with each pin of the filter (a reference held during it).
template <typename Visit>
void ForEachPin(IBaseFilter* filter, Visit visit) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return;
  IPin* pin = nullptr;
  // One pin is asked for at a time, which is why the fetched count may be null. A visitor that
  // wants to keep the pin must add its own reference.
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    visit(pin);
    pin->Release();
  }
  pins->Release();
}

// Reads 0 without a clock. The pause arithmetic still holds then: a paused time of 50 gives a run
// start of -50, and the next pause computes 0 - (-50) = 50.
REFERENCE_TIME ClockNow(IReferenceClock* clock) {
  REFERENCE_TIME now = 0;
  if (clock != nullptr) clock->GetTime(&now);
  return now;
}

}  // namespace

CFilterGraph::CFilterGraph() : CUnknown(u"CFilterGraph", nullptr) {
  auto* clock = new CSystemClock();
  clock->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock_));
}

CFilterGraph::~CFilterGraph() {
  // Pins refuse to disconnect unless stopped, so this comes first. The links are then broken in a
  // loop of their own, before any filter is released, because linked pins hold references to each
  // other's filters.
  Stop();
  for (IBaseFilter* filter : filters_) DisconnectFilter(filter);
  for (IBaseFilter* filter : filters_) {
    filter->JoinFilterGraph(nullptr, nullptr);
    filter->SetSyncSource(nullptr);
    filter->Release();
  }
  if (clock_ != nullptr) clock_->Release();
}

HRESULT CFilterGraph::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), object);
  if (iid == IID_IMediaEventSink) {
    return GetInterface(static_cast<IMediaEventSink*>(this), object);
  }
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CFilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  if (filter == nullptr) return E_POINTER;
  std::lock_guard lock(stateLock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  if (std::find(filters_.begin(), filters_.end(), filter) != filters_.end()) return S_FALSE;
  // Joining comes before the list and the reference count are touched, so a refusal leaves nothing
  // to undo.
  const HRESULT hr = filter->JoinFilterGraph(this, name);
  if (FAILED(hr)) return hr;
  filter->AddRef();
  filter->SetSyncSource(clock_);
  filters_.push_back(filter);
  return S_OK;
}

HRESULT CFilterGraph::RemoveFilter(IBaseFilter* filter) {
  std::lock_guard lock(stateLock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  const auto found = std::find(filters_.begin(), filters_.end(), filter);
  if (found == filters_.end()) return VFW_E_NOT_FOUND;
  // The graph's reference outlives the list entry and keeps the filter valid through the calls
  // below; the Release at the end may destroy it.
  filters_.erase(found);
  DisconnectFilter(filter);
  filter->JoinFilterGraph(nullptr, nullptr);
  filter->SetSyncSource(nullptr);
  filter->Release();
  return S_OK;
}

HRESULT CFilterGraph::ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) {
  if (output == nullptr || input == nullptr) return E_POINTER;
  std::lock_guard lock(stateLock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  return output->Connect(input, type);
}

HRESULT CFilterGraph::Disconnect(IPin* pin) {
  if (pin == nullptr) return E_POINTER;
  std::lock_guard lock(stateLock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  // Breaks one end only. The caller must also disconnect the peer pin, as DisconnectFilter does.
  return pin->Disconnect();
}

void CFilterGraph::DisconnectFilter(IBaseFilter* filter) {
  ForEachPin(filter, [](IPin* pin) {
    IPin* peer = nullptr;
    if (pin->ConnectedTo(&peer) == S_OK) {
      peer->Disconnect();
      peer->Release();
    }
    pin->Disconnect();
  });
}

// For a chain A to B to C the result is C, B, A, whatever order the filters were added in. It is
// worked out anew for each state change, so it follows the current connections.
std::vector<IBaseFilter*> CFilterGraph::DownstreamFirst() {
  // Depth-first over output connections; a filter is listed after every
  // filter it feeds.
  std::vector<IBaseFilter*> order;
  std::set<IBaseFilter*> seen;
  std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* filter) {
    // Marked on entry, so a filter reached over two branches is listed once and a loop of
    // connections cannot recurse without end.
    if (!seen.insert(filter).second) return;
    ForEachPin(filter, [&](IPin* pin) {
      PIN_DIRECTION direction = PINDIR_INPUT;
      pin->QueryDirection(&direction);
      IPin* peer = nullptr;
      // The direction is tested first, so ConnectedTo is not called for an input pin and this
      // early return has no peer reference to release.
      if (direction != PINDIR_OUTPUT || pin->ConnectedTo(&peer) != S_OK) return;
      PIN_INFO info{};
      if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter != nullptr) {
        // A peer whose filter is not in this graph is passed over, so its state is left alone.
        if (std::find(filters_.begin(), filters_.end(), info.pFilter) != filters_.end()) {
          visit(info.pFilter);
        }
        info.pFilter->Release();
      }
      peer->Release();
    });
    order.push_back(filter);
  };
  for (IBaseFilter* filter : filters_) visit(filter);
  return order;
}

// Tells every filter even after one fails, and returns the first failure: S_OK, E_FAIL, E_POINTER
// gives E_FAIL. Other success codes are reported as S_OK.
template <typename Change>
HRESULT CFilterGraph::ChangeState(Change change) {
  HRESULT result = S_OK;
  for (IBaseFilter* filter : DownstreamFirst()) {
    const HRESULT hr = change(filter);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT CFilterGraph::Pause() {
  std::lock_guard lock(stateLock_);
  return PauseLocked();
}

HRESULT CFilterGraph::PauseLocked() {
  const bool wasStopped = state_ == State_Stopped;
  // Taken only when leaving Running, so a second Pause keeps the stored value. A clock at 1500
  // with a run start of 1000 stores 500.
  if (state_ == State_Running) pausedStreamTime_ = ClockNow(clock_) - runStart_;
  state_ = State_Paused;
  const HRESULT hr = ChangeState([](IBaseFilter* filter) { return filter->Pause(); });
  // A graph that could not start is stopped again as a whole, so that no
  // filter is left half started.
  if (FAILED(hr) && wasStopped) StopLocked();
  return hr;
}

HRESULT CFilterGraph::Run() {
  std::lock_guard lock(stateLock_);
  // Filters go through Paused on the way to Running, so a run from Stopped pauses first and gives
  // up if that fails.
  if (state_ == State_Stopped) {
    const HRESULT hr = PauseLocked();
    if (FAILED(hr)) return hr;
  }
  if (state_ == State_Running) return S_OK;
  // Continue the stream time from where the pause left it.
  runStart_ = ClockNow(clock_) - pausedStreamTime_;
  state_ = State_Running;
  const REFERENCE_TIME start = runStart_;
  return ChangeState([start](IBaseFilter* filter) { return filter->Run(start); });
}

HRESULT CFilterGraph::Stop() {
  std::lock_guard lock(stateLock_);
  return StopLocked();
}

// Does not return early when already stopped, so filters are told again. Clearing the paused time
// makes the next run begin at stream time 0.
HRESULT CFilterGraph::StopLocked() {
  state_ = State_Stopped;
  pausedStreamTime_ = 0;
  return ChangeState([](IBaseFilter* filter) { return filter->Stop(); });
}

FILTER_STATE CFilterGraph::State() const {
  // Waits for a state change in progress, so a streaming thread that Stop may be waiting for must
  // not call this.
  std::lock_guard lock(stateLock_);
  return state_;
}

HRESULT CFilterGraph::SetClock(IReferenceClock* clock) {
  std::lock_guard lock(stateLock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  // Referenced before the old clock is released, so setting the same clock again is harmless. Null
  // is allowed and leaves the graph without a clock.
  if (clock != nullptr) clock->AddRef();
  if (clock_ != nullptr) clock_->Release();
  clock_ = clock;
  for (IBaseFilter* filter : filters_) filter->SetSyncSource(clock_);
  return S_OK;
}

HRESULT CFilterGraph::StreamTime(REFERENCE_TIME* time) {
  if (time == nullptr) return E_POINTER;
  std::lock_guard lock(stateLock_);
  if (clock_ == nullptr) return VFW_E_NO_CLOCK;
  switch (state_) {
    case State_Stopped:
      *time = 0;
      break;
    case State_Paused:
      *time = pausedStreamTime_;
      break;
    case State_Running:
      *time = ClockNow(clock_) - runStart_;
      break;
  }
  return S_OK;
}

HRESULT CFilterGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  std::lock_guard lock(eventLock_);
  pending_.push_back({code, param1, param2});
  history_.push_back({code, param1, param2});
  // Wakes every waiter, because they may want different codes; waking just one could pick a thread
  // that this event does not concern.
  eventArrived_.notify_all();
  return S_OK;
}

bool CFilterGraph::WaitForEvent(DWORD milliseconds, GraphEvent* event) {
  std::unique_lock lock(eventLock_);
  const auto ready = [this] { return !pending_.empty(); };
  // INFINITE needs its own branch: taken as a number of milliseconds it would time out after about
  // 49 days.
  if (milliseconds == INFINITE) {
    eventArrived_.wait(lock, ready);
  } else if (!eventArrived_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
    return false;
  }
  if (event != nullptr) *event = pending_.front();
  pending_.pop_front();
  return true;
}

bool CFilterGraph::WaitForEvent(LONG code, DWORD milliseconds, GraphEvent* event) {
  std::unique_lock lock(eventLock_);
  auto match = pending_.end();
  const auto ready = [&] {
    // Searched afresh at each wake-up, since the queue can change while the wait has released the
    // lock.
    match = std::find_if(pending_.begin(), pending_.end(),
                         [code](const GraphEvent& e) { return e.code == code; });
    return match != pending_.end();
  };
  if (milliseconds == INFINITE) {
    eventArrived_.wait(lock, ready);
  } else if (!eventArrived_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
    return false;
  }
  if (event != nullptr) *event = *match;
  // Takes out only the match; with codes 5, 1, 7 pending, a wait for 1 leaves 5 and 7 in order for
  // other callers.
  pending_.erase(match);
  return true;
}

std::vector<GraphEvent> CFilterGraph::EventHistory() const {
  std::lock_guard lock(eventLock_);
  // Returns a copy that also holds the events already taken by WaitForEvent.
  return history_;
}
