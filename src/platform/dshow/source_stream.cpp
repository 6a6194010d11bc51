/*
 * Keeps a filter's list of output pins and drives each connected pin with its own worker thread. A
 * pin enters the list when it is built and leaves it when it is destroyed. Active starts the
 * thread and sends Init, then Pause; ThreadProc answers them and hands over to
 * DoBufferProcessingLoop, which fills and delivers samples until a command, a refusal or the end
 * of data sends control back. A command is answered once, by whichever of the two loops consumes
 * it.
 */
#include "platform/dshow/source_stream.h"

#include <algorithm>

#include "platform/win32/time.h"

// ---- CSource ---------------------------------------------------------------------

CSource::CSource(const char16_t* objectName, IUnknown* outer, REFCLSID clsid, HRESULT* /*hr*/)
    : CBaseFilter(objectName, outer, &m_cStateLock, clsid) {}

// The pins are deleted in the body because their destructors still use m_paStreams and
// m_cStateLock, which are destroyed once the body ends.
CSource::~CSource() {
  while (!m_paStreams.empty()) delete m_paStreams.back();  // each removes itself
}

int CSource::GetPinCount() {
  CAutoLock lock(&m_cStateLock);
  return static_cast<int>(m_paStreams.size());
}

CBasePin* CSource::GetPin(int index) {
  CAutoLock lock(&m_cStateLock);
  if (index < 0 || index >= static_cast<int>(m_paStreams.size())) return nullptr;
  return m_paStreams[static_cast<size_t>(index)];
}

HRESULT CSource::AddPin(CSourceStream* pin) {
  CAutoLock lock(&m_cStateLock);
  m_paStreams.push_back(pin);
  return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pin) {
  CAutoLock lock(&m_cStateLock);
  const auto found = std::find(m_paStreams.begin(), m_paStreams.end(), pin);
  if (found == m_paStreams.end()) return S_FALSE;
  m_paStreams.erase(found);
  return S_OK;
}

int CSource::FindPinNumber(IPin* pin) {
  CAutoLock lock(&m_cStateLock);
  for (size_t i = 0; i < m_paStreams.size(); ++i) {
    if (static_cast<IPin*>(m_paStreams[i]) == pin) return static_cast<int>(i);
  }
  return -1;
}

// ---- CSourceStream ---------------------------------------------------------------

CSourceStream::CSourceStream(const char16_t* objectName, HRESULT* hr, CSource* filter,
                             LPCWSTR pinName)
    : CBaseOutputPin(objectName, filter, filter->pStateLock(), hr, pinName), m_pFilter(filter) {
  filter->AddPin(this);
}

CSourceStream::~CSourceStream() {
  EndThread();
  m_pFilter->RemovePin(this);
}

void CSourceStream::EndThread() {
  // Stop brings the thread back to the command loop, Exit makes ThreadProc return, and Close then
  // joins it.
  if (ThreadExists()) {
    Stop();
    Exit();
  }
  Close();
}

HRESULT CSourceStream::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  return GetMediaType(type);
}

// A pin must override this or the two-argument form; with neither, CheckMediaType refuses whatever
// it is asked.
HRESULT CSourceStream::GetMediaType(CMediaType* /*type*/) { return E_UNEXPECTED; }

HRESULT CSourceStream::CheckMediaType(const CMediaType* type) {
  if (type == nullptr) return E_POINTER;
  CMediaType offered;
  if (FAILED(GetMediaType(&offered))) return E_FAIL;
  return offered == *type ? S_OK : E_FAIL;
}

HRESULT CSourceStream::Active() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (m_pFilter->IsActive()) return S_FALSE;
  if (!IsConnected()) return S_OK;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  if (!Create()) return E_FAIL;
  hr = Init();
  // A failed Init has already made ThreadProc return, so Close is enough; an Exit sent now would
  // find no thread to answer it.
  if (FAILED(hr)) {
    Close();
    return hr;
  }
  return Pause();
}

HRESULT CSourceStream::Inactive() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (!IsConnected()) return S_OK;
  // Decommit first: a streaming thread waiting for a buffer returns.
  const HRESULT hr = CBaseOutputPin::Inactive();
  EndThread();
  return hr;
}

DWORD CSourceStream::ThreadProc() {
  // Nothing but Init starts the thread's work.
  DWORD command = GetRequest();
  while (command != CMD_INIT) {
    Reply(static_cast<DWORD>(E_UNEXPECTED));
    // OnThreadCreate has not run yet, so the thread ends without OnThreadDestroy.
    if (command == CMD_EXIT) return 1;
    command = GetRequest();
  }
  HRESULT hr = OnThreadCreate();
  // OnThreadDestroy also runs after a failed OnThreadCreate, so it must cope with a half-finished
  // setup. The reply comes last, so Init returns after the cleanup.
  if (FAILED(hr)) {
    OnThreadDestroy();
    Reply(static_cast<DWORD>(hr));
    return 1;
  }
  Reply(S_OK);

  for (;;) {
    command = GetRequest();
    switch (command) {
      case CMD_EXIT:
        OnThreadDestroy();
        Reply(S_OK);
        return 0;
      case CMD_PAUSE:
      case CMD_RUN:
        Reply(S_OK);
        // The result is dropped: after the end of the stream or an error the thread waits here for
        // commands, and another Pause or Run starts the loop again.
        DoBufferProcessingLoop();
        break;
      case CMD_STOP:
        Reply(S_OK);
        break;
      default:
        Reply(static_cast<DWORD>(E_NOTIMPL));
        break;
    }
  }
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
  OnThreadStartPlay();
  for (;;) {
    DWORD command = 0;
    // CheckRequest peeks without consuming, so a Stop or Exit left unanswered here is fetched
    // again by GetRequest in ThreadProc.
    if (CheckRequest(&command)) {
      // Stop and Exit are answered by the command loop; Pause and Run keep
      // the loop going.
      if (command == CMD_STOP || command == CMD_EXIT) return S_OK;
      Reply(command == CMD_PAUSE || command == CMD_RUN ? S_OK
                                                       : static_cast<DWORD>(E_UNEXPECTED));
      continue;
    }
    IMediaSample* sample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) {
      SleepEx(1, FALSE);  // decommitted: a Stop command is on its way
      continue;
    }
    hr = FillBuffer(sample);
    if (hr == S_OK) {
      hr = Deliver(sample);
      sample->Release();
      if (hr != S_OK) return S_OK;  // downstream refused: flushing or stopping
      continue;
    }
    sample->Release();
    // Sent for errors too, so that downstream filters finish instead of waiting for more samples.
    DeliverEndOfStream();
    if (hr == S_FALSE) return S_OK;
    m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
  }
}
