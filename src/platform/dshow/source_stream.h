// Push-source framework: CSource, a filter that owns CSourceStream pins,
// and CSourceStream, an output pin with its own streaming thread.
//
// The streaming thread obeys commands sent with CallWorker:
//   Init   once after creation: OnThreadCreate
//   Pause  (or Run) enter the buffer loop: OnThreadStartPlay, then
//          GetDeliveryBuffer + FillBuffer + Deliver until a command comes
//          or FillBuffer ends the stream
//   Stop   leave the buffer loop and wait for the next command
//   Exit   OnThreadDestroy and end the thread
// FillBuffer's result decides each turn: S_OK delivers the sample, S_FALSE
// delivers end of stream and leaves the loop, an error also raises
// EC_ERRORABORT. A refused delivery leaves the loop quietly. Active (on
// leaving Stopped) creates the thread and sends Init and Pause; Inactive
// decommits the allocator, sends Stop and Exit and joins the thread.
//
// Locks: Active and Inactive hold the filter's state lock while they wait
// for the thread, so nothing the thread runs (OnThreadCreate, FillBuffer,
// OnThreadDestroy) may take that lock. Pause and Run are answered before
// the loop calls OnThreadStartPlay, so their caller may hold locks that
// OnThreadStartPlay takes; Stop is answered only once FillBuffer has
// returned, so its caller must not hold a lock FillBuffer takes. A
// FillBuffer that waits for data should also give up when
// CheckRequest(nullptr) reports a pending command: a stop flag set just
// after Pause can be cleared again by OnThreadStartPlay.
#pragma once
#include <vector>

#include "platform/dshow/am_thread.h"
#include "platform/dshow/base_filter.h"
#include "platform/dshow/base_pin.h"

class CSourceStream;

class CSource : public CBaseFilter {
 public:
  CSource(const char16_t* objectName, IUnknown* outer, REFCLSID clsid, HRESULT* hr = nullptr);
  // Deletes the pins still attached.
  ~CSource() override;

  int GetPinCount() override;
  CBasePin* GetPin(int index) override;

  HRESULT AddPin(CSourceStream* pin);
  HRESULT RemovePin(CSourceStream* pin);
  // Index of the pin, or -1.
  int FindPinNumber(IPin* pin);
  CCritSec* pStateLock() { return &m_cStateLock; }

 protected:
  CCritSec m_cStateLock;
  std::vector<CSourceStream*> m_paStreams;
};

class CSourceStream : public CBaseOutputPin, public CAMThread {
 public:
  enum Command : DWORD { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };

  // Adds itself to the filter's pins.
  CSourceStream(const char16_t* objectName, HRESULT* hr, CSource* filter, LPCWSTR pinName);
  // Ends a streaming thread still running and leaves the filter.
  ~CSourceStream() override;

  // Fills the sample with data and times; S_OK, S_FALSE (end of stream) or
  // an error. Runs on the streaming thread.
  virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  // Called on the streaming thread each time the buffer loop starts.
  virtual HRESULT OnThreadStartPlay() { return S_OK; }

  // The single type form: position 0 asks GetMediaType(type).
  HRESULT GetMediaType(int position, CMediaType* type) override;
  virtual HRESULT GetMediaType(CMediaType* type);
  // Accepts exactly the type GetMediaType gives.
  HRESULT CheckMediaType(const CMediaType* type) override;

  HRESULT Active() override;
  HRESULT Inactive() override;
  using CBaseOutputPin::Run;

  // Commands for the streaming thread, callable from any thread; each
  // waits for the thread's reply.
  HRESULT Init() { return static_cast<HRESULT>(CallWorker(CMD_INIT)); }
  HRESULT Exit() { return static_cast<HRESULT>(CallWorker(CMD_EXIT)); }
  HRESULT Run() { return static_cast<HRESULT>(CallWorker(CMD_RUN)); }
  HRESULT Pause() { return static_cast<HRESULT>(CallWorker(CMD_PAUSE)); }
  HRESULT Stop() { return static_cast<HRESULT>(CallWorker(CMD_STOP)); }

 protected:
  DWORD ThreadProc() override;
  virtual HRESULT DoBufferProcessingLoop();

  CSource* m_pFilter;

 private:
  void EndThread();
};
