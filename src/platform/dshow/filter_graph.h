// A small filter graph for hosts and tests: it holds filters, connects an
// output pin to an input pin, gives every filter one reference clock, moves
// all filters through Stop, Pause and Run (downstream filters first, so a
// sink is ready before its source starts and stops before it), and queues
// every event the filters send, for a host to wait on.
#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/dshow/interfaces.h"

struct GraphEvent {
  LONG code;
  LONG_PTR param1;
  LONG_PTR param2;
};

class CFilterGraph : public IFilterGraph, public IMediaEventSink, public CUnknown {
 public:
  // Starts with a CSystemClock as the graph's clock.
  CFilterGraph();
  // Stops the graph, disconnects and releases every filter.
  ~CFilterGraph() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  // IFilterGraph: changes only while the graph is stopped
  // (VFW_E_NOT_STOPPED otherwise). AddFilter keeps a reference.
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  HRESULT RemoveFilter(IBaseFilter* filter) override;
  HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override;
  HRESULT Disconnect(IPin* pin) override;
  HRESULT Connect(IPin* output, IPin* input) { return ConnectDirect(output, input, nullptr); }

  // Graph states. Each returns the first failure of a filter (the others
  // still get the call) or S_OK; a graph that fails to leave Stopped is
  // stopped again. The stream time continues across Pause and Run and
  // starts at 0 after Stop.
  HRESULT Pause();
  HRESULT Run();
  HRESULT Stop();
  FILTER_STATE State() const;

  // Replaces the graph's clock (while stopped); null keeps filters without.
  HRESULT SetClock(IReferenceClock* clock);
  // The graph's stream time: clock time minus the run start while running,
  // the time reached while paused, 0 while stopped.
  HRESULT StreamTime(REFERENCE_TIME* time);

  // IMediaEventSink: queues the event.
  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;
  // Takes the oldest queued event, waiting up to `milliseconds`.
  bool WaitForEvent(DWORD milliseconds, GraphEvent* event);
  // Takes the oldest queued event with this code, leaving the others.
  bool WaitForEvent(LONG code, DWORD milliseconds, GraphEvent* event);
  // Every event received so far, in order.
  std::vector<GraphEvent> EventHistory() const;

 private:
  HRESULT PauseLocked();
  HRESULT StopLocked();
  std::vector<IBaseFilter*> DownstreamFirst();
  void DisconnectFilter(IBaseFilter* filter);
  template <typename Change>
  HRESULT ChangeState(Change change);

  mutable std::mutex stateLock_;  // filters, state, clock, times
  std::vector<IBaseFilter*> filters_;
  FILTER_STATE state_ = State_Stopped;
  IReferenceClock* clock_ = nullptr;
  REFERENCE_TIME runStart_ = 0;
  REFERENCE_TIME pausedStreamTime_ = 0;

  mutable std::mutex eventLock_;
  std::condition_variable eventArrived_;
  std::deque<GraphEvent> pending_;
  std::vector<GraphEvent> history_;
};
