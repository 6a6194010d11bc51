// The filter object's construction and destruction, its COM surface, the
// graph-state overrides and the starting, flushing and stopping of the
// pipeline.
#include "filter/source_filter.h"

#include <arpa/inet.h>

#include <new>

#include "filter/event_codes.h"
#include "filter/guids.h"
#include "input/receiver.h"
#include "platform/win32/text.h"
#include "platform/win32/thread.h"
#include "platform/win32/time.h"
#include "platform/win32/trace.h"
#include "ts/ts_parser.h"

namespace {

// Applies to each thread in turn, so three threads that hang delay the destructor's last trace by
// up to 30 seconds. It bounds only the wait before the trace, not the join that follows.
constexpr DWORD kThreadExitWaitMs = 10000;
constexpr DWORD kScanThreadWaitMs = 1000;

// The second argument makes the event manual-reset: once set it stays set and lets every waiter
// through until some code resets it. The pipeline's gates rely on this.
HANDLE ManualEvent(bool signalled) {
  return CreateEventW(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr);
}

void Set(HANDLE event) {
  if (event != nullptr) SetEvent(event);
}

// Takes the handle by reference and nulls it, so closing the same member twice does nothing the
// second time.
void Close(HANDLE& handle) {
  if (handle != nullptr) CloseHandle(handle);
  handle = nullptr;
}

// Starts a pipeline thread suspended, as the filter's threads are made, and
// resumes it at once.
HANDLE StartThread(LPTHREAD_START_ROUTINE entry, void* filter) {
  HANDLE thread = CreateThread(nullptr, 0, entry, filter, CREATE_SUSPENDED, nullptr);
  if (thread != nullptr) ResumeThread(thread);
  return thread;
}

}  // namespace

// The queues and events are made before the pins, because the pin factory receives this object as
// its host and may ask for them at once. A factory failure is reported through hr only; the
// destructor copes with pins that are still null.
CPushSourceUdp::CPushSourceUdp(IUnknown* outer, HRESULT* hr, PinFactory makePins)
    : CSource(nullptr, outer, CLSID_PushSourceUdp) {
  bitrateTick = GetTickCount();
  receiver = new Receiver;
  // A source that fails for good (a refused connection, an HTTP status) is
  // reported to the graph at once, as a streaming error.
  receiver->onInputFailed = [this](HRESULT reason) { NotifyEvent(EC_ERRORABORT, reason, 0); };
  parser = new TsParser;
  batchQueue = new PacketQueue(true);
  videoQueue = new AccessUnitQueue;
  audioQueue = new AccessUnitQueue;
  subtitleQueue = new AccessUnitQueue;
  // The stop events exist from the start, so that a stop that comes before
  // a thread has run reaches it all the same.
  parseStopEvent = ManualEvent(false);
  demuxStopEvent = ManualEvent(false);
  demuxStartEvent = ManualEvent(false);
  videoTypeReadyEvent = ManualEvent(false);
  batchReadyEvent = ManualEvent(false);
  // Starts signalled because StopPipeline waits for it without a timeout, also when no parse
  // thread was ever created.
  parseIdleEvent = ManualEvent(true);
  demuxRunEvent = ManualEvent(true);
  restartDoneEvent = ManualEvent(false);
  flowGateEvent = ManualEvent(true);
  const HRESULT result = makePins != nullptr ? makePins(this, this, pins) : E_OUTOFMEMORY;
  if (hr != nullptr) *hr = result;
}

// The order matters: the threads are told to stop, then joined, and only then are the receiver,
// queues, parser, pins and events they use freed.
CPushSourceUdp::~CPushSourceUdp() {
  StopPipeline();
  for (HANDLE thread : {parseThread, demuxThread, subtitleThread}) {
    if (thread != nullptr && WaitForSingleObject(thread, kThreadExitWaitMs) == WAIT_TIMEOUT) {
      OutputDebugStringW(u"Filter: a pipeline thread did not end in time.\n");
    }
  }
  // Closing a thread handle joins the thread: nothing it uses is freed
  // before it has ended.
  Close(parseThread);
  Close(demuxThread);
  Close(subtitleThread);
  delete receiver;
  receiver = nullptr;
  delete batchQueue;
  batchQueue = nullptr;
  delete videoQueue;
  delete audioQueue;
  delete subtitleQueue;
  videoQueue = audioQueue = subtitleQueue = nullptr;
  delete parser;
  parser = nullptr;
  // The control faces are not the pin objects' owning type, so each pin is deleted through the
  // base pin it returns. Pins the factory did not make are null and skipped.
  for (FilterPinControl* pin : {static_cast<FilterPinControl*>(pins.video),
                                static_cast<FilterPinControl*>(pins.audio),
                                static_cast<FilterPinControl*>(pins.subtitle)}) {
    if (pin != nullptr) delete pin->BasePin();
  }
  pins = FilterPins{};
  if (audioMediaType.majortype != GUID_NULL) FreeMediaType(audioMediaType);
  if (videoMediaType.majortype != GUID_NULL) FreeMediaType(videoMediaType);
  for (HANDLE* event : {&parseStopEvent, &demuxStopEvent, &demuxStartEvent,
                        &videoTypeReadyEvent, &batchReadyEvent, &parseIdleEvent, &demuxRunEvent,
                        &restartDoneEvent, &flowGateEvent}) {
    Close(*event);
  }
  ReleaseAssembly(videoAssembly);
  ReleaseAssembly(audioAssembly);
  ReleaseAssembly(subtitleAssembly);
  pidStatistics.clear();
}

// The casts select the right base of this multiply inherited object, since each interface has its
// own table of functions. Interfaces not listed here are left to the base class.
HRESULT CPushSourceUdp::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_ISpecifyPropertyPages) {
    return GetInterface(static_cast<ISpecifyPropertyPages*>(this), object);
  }
  if (iid == IID_IUdpMulticast) return GetInterface(static_cast<IUdpMulticast*>(this), object);
  if (iid == IID_IFileSourceFilter) {
    return GetInterface(static_cast<IFileSourceFilter*>(this), object);
  }
  return CSource::NonDelegatingQueryInterface(iid, object);
}

HRESULT CPushSourceUdp::StreamTime(REFERENCE_TIME& time) { return CSource::StreamTime(time); }

// The pins reach the stream time through this pointer form of the host interface; it adds a null
// check and otherwise shares the base's reference form.
HRESULT CPushSourceUdp::StreamTime(REFERENCE_TIME* time) {
  if (time == nullptr) return E_POINTER;
  return CSource::StreamTime(*time);
}

HRESULT CPushSourceUdp::NotifyEvent(int32_t code, intptr_t param1, intptr_t param2) {
  return CSource::NotifyEvent(code, param1, param2);
}

void CPushSourceUdp::RaiseEvent(int32_t code, int32_t param1, int32_t param2) {
  NotifyEvent(code, param1, param2);
}

int CPushSourceUdp::GetPinCount() { return 3; }

// The positions 0, 1 and 2 must stay in step with GetPinCount and with the loops that count to 3.
FilterPinControl* CPushSourceUdp::PinAt(int index) const {
  switch (index) {
    case 0:
      return pins.video;
    case 1:
      return pins.audio;
    case 2:
      return pins.subtitle;
    default:
      return nullptr;
  }
}

CBasePin* CPushSourceUdp::GetPin(int index) {
  CAutoLock lock(&settingsLock);
  FilterPinControl* pin = PinAt(index);
  return pin != nullptr ? pin->BasePin() : nullptr;
}

// A pin's id is its name, so the two are compared directly. GetPin takes settingsLock again, which
// the same thread may do. A null id matches nothing and ends as not found.
HRESULT CPushSourceUdp::FindPin(LPCWSTR id, IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  CAutoLock lock(&settingsLock);
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* candidate = GetPin(i);
    if (candidate != nullptr && id != nullptr &&
        lstrcmpW(id, candidate->Name().c_str()) == 0) {
      return GetInterface(static_cast<IPin*>(candidate), reinterpret_cast<void**>(pin));
    }
  }
  *pin = nullptr;
  return VFW_E_NOT_FOUND;
}

HRESULT CPushSourceUdp::QueryVendorInfo(LPWSTR* /*vendorInfo*/) { return E_NOTIMPL; }

// The array comes from the COM task allocator because the caller frees it. If the allocation fails
// the count goes back to 0, so that it never promises an element that is not there.
HRESULT CPushSourceUdp::GetPages(CAUUID* pages) {
  if (pages == nullptr) return E_POINTER;
  pages->cElems = 1;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (pages->pElems == nullptr) {
    pages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pages->pElems[0] = CLSID_UdpPropertyPage;
  return S_OK;
}

// The connection check comes before the start gate opens, so that the demux thread does not find
// the gate open with the check still to be made.
HRESULT CPushSourceUdp::Pause() {
  CAutoLock settings(&settingsLock);
  CheckConnectionsOnce();
  SetEvent(demuxStartEvent);
  SetEvent(demuxRunEvent);
  if (pins.video != nullptr) ResetEvent(pins.video->StopEvent());
  if (pins.audio != nullptr) ResetEvent(pins.audio->StopEvent());
  // The state must be read before the base changes it: only a pause from Running clears the file
  // event, not the step from Stopped to Paused. CreatePipelineThreads sets it again when a later
  // start finds the demux thread in place.
  if (inputKind == kInputFile) {
    FILTER_STATE state = State_Stopped;
    if (GetState(0, &state) == S_OK && state == State_Running) ResetEvent(receiver->fileRunEvent);
  }
  {
    CAutoLock state(&stateLock);
    paused = 1;
  }
  // The base activates the pins and waits for their streaming threads, which
  // take stateLock: it is not held across that call.
  return CSource::Pause();
}

HRESULT CPushSourceUdp::Run(REFERENCE_TIME start) {
  CAutoLock settings(&settingsLock);
  StartPipeline();
  return CSource::Run(start);
}

// Closes the demux gate but leaves the receiver and the pipeline threads in existence, so a later
// Run can go on with them; StopPipeline is what ends them. The pins' stop events are set before
// the base call, which waits for the pins' streaming threads.
HRESULT CPushSourceUdp::Stop() {
  CAutoLock settings(&settingsLock);
  ResetEvent(demuxRunEvent);
  if (pins.video != nullptr) SetEvent(pins.video->StopEvent());
  if (pins.audio != nullptr) SetEvent(pins.audio->StopEvent());
  return CSource::Stop();
}

// The first playback start creates both threads. Later calls find them and only reopen the gates
// that Stop and Pause closed. Scan mode has no demux thread and returns early.
void CPushSourceUdp::CreatePipelineThreads() {
  if (parseThread == nullptr) {
    // Reset here rather than by the thread itself, so that a flush coming
    // before the thread has run never meets a stale idle signal.
    if (operatingMode == kModePlayback) ResetEvent(parseIdleEvent);
    parseThread = StartThread(&CPushSourceUdp::ParseThreadEntry, this);
    OutputDebugStringW(u"Parsing thread started.\n");
  }
  if (operatingMode != kModePlayback) return;
  if (demuxThread == nullptr) {
    demuxThread = StartThread(&CPushSourceUdp::DemuxThreadEntry, this);
    OutputDebugStringW(u"Demuxing thread thread started.\n");
    return;
  }
  SetEvent(demuxRunEvent);
  if (inputKind == kInputFile) Set(receiver->fileRunEvent);
}

// Can be called repeatedly: receiverStarted lets the setup run once, and later calls only see to
// the threads and clear the paused flag. If Init fails the flag stays 0, so the next call repeats
// the whole setup.
HRESULT CPushSourceUdp::StartPipeline() {
  CAutoLock settings(&settingsLock);
  if (receiverStarted == 0) {
    if (httpSource == 0) {
      receiver->groupAddress = groupAddress;
      receiver->interfaceAddress = interfaceAddress;
      // The setting is kept in host byte order and the receiver gets network order: on a
      // little-endian machine port 1234 (0x04D2) is handed over as 0xD204.
      receiver->port = htons(port);
      receiver->interfaceIndex = interfaceIndex;
    }
    parser->limitEnabled = operatingMode == kModePlayback;
    for (int i = 0; i < 3; ++i) {
      if (FilterPinControl* pin = PinAt(i)) pin->SetSourceKind(inputKind);
    }
    receiver->mode = inputKind;
    parser->sourceKind = inputKind;
    if (inputKind != kInputFile) {
      const HRESULT hr = receiver->Init();
      if (hr != S_OK) return hr;
    }
    receiver->Start();
    NotifyEvent(kEventReceiverStarted, 0, 0);
    OutputDebugStringW(u"Receiver started...\n");
    receiverStarted = 1;
  }
  CreatePipelineThreads();
  // Taken while settingsLock is held, which is the permitted order of the two locks.
  CAutoLock state(&stateLock);
  paused = 0;
  return S_OK;
}

// Stops the input first, then has each existing thread drop what it holds, and returns only after
// the demux thread has confirmed. The calling thread blocks without a timeout, so it must not be
// the demux thread itself.
void CPushSourceUdp::FlushPipeline() {
  receiver->Stop();
  // A thread that does not exist yet has nothing to drop and nobody would
  // confirm for it.
  if (parseThread != nullptr) {
    // Written before the event is set, so that a thread woken by it finds the request.
    // StopPipeline sets the same event without making this request.
    parseRestartRequested = 1;
    SetEvent(parseStopEvent);
  }
  // This event and the flow gate release a parse thread that waits for input or for room;
  // otherwise it might not get round to the stop event.
  SetEvent(receiver->inputQueue->itemAdded);
  SetEvent(flowGateEvent);
  if (demuxThread == nullptr) return;
  demuxRestartRequested = 1;
  SetEvent(demuxStopEvent);
  SetEvent(batchReadyEvent);
  SetEvent(demuxRunEvent);
  WaitForSingleObject(restartDoneEvent, INFINITE);
  // The event is manual-reset: left set, it would let the next flush return before its own
  // confirmation.
  ResetEvent(restartDoneEvent);
  // The demux thread may have parked itself before the run gate above was
  // opened to wake it; it stays parked until the next Pause or start.
  ResetEvent(demuxRunEvent);
}

// Works downstream: the parse thread is stopped and waited for before the demux thread is told to
// stop. Every gate a thread may be waiting at is opened along with the stop events. The demux and
// subtitle threads are not waited for here; the destructor does that.
void CPushSourceUdp::StopPipeline() {
  receiver->Stop();
  SetEvent(receiver->inputQueue->itemAdded);
  SetEvent(parseStopEvent);
  SetEvent(flowGateEvent);
  WaitForSingleObject(parseIdleEvent, INFINITE);
  SetEvent(demuxStopEvent);
  SetEvent(demuxRunEvent);
  SetEvent(batchReadyEvent);
  SetEvent(videoTypeReadyEvent);
  SetEvent(demuxStartEvent);
  for (int i = 0; i < 3; ++i) {
    if (FilterPinControl* pin = PinAt(i)) SetEvent(pin->StopEvent());
  }
  // CreatePipelineThreads clears the idle event only for playback, so in scan mode the wait above
  // need not cover a running thread. The thread handle is waited for instead, for at most one
  // second.
  if (operatingMode == kModeScan && parseThread != nullptr) {
    WaitForSingleObject(parseThread, kScanThreadWaitMs);
  }
}

void CPushSourceUdp::SeekToTime(int64_t milliseconds) { receiver->SeekToTime(milliseconds); }

DWORD CPushSourceUdp::ParseThreadEntry(void* filter) {
  auto* self = static_cast<CPushSourceUdp*>(filter);
  self->ParseThreadMain();
  // Stored before the event is set, so that whoever the event wakes already sees the thread as
  // ended. Setting the event here, after the main function, releases StopPipeline whichever way
  // that function returned.
  self->parseEnded = true;
  SetEvent(self->parseIdleEvent);
  return 0;
}

DWORD CPushSourceUdp::DemuxThreadEntry(void* filter) {
  static_cast<CPushSourceUdp*>(filter)->DemuxThreadMain();
  return 0;
}

// This thread is not among those CreatePipelineThreads starts, but the destructor waits for its
// handle like the others. Without a subtitle pin it ends at once with 0.
DWORD CPushSourceUdp::SubtitleThreadEntry(void* filter) {
  auto* self = static_cast<CPushSourceUdp*>(filter);
  return self->pins.subtitle != nullptr ? self->pins.subtitle->RunDecodingThread() : 0;
}
