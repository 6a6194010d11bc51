/*
 * Links pins in pairs, then carries samples and stream control across the link. Connect drives the
 * whole handshake: each side goes through CheckConnect, CheckMediaType, SetConnection,
 * SetMediaType and CompleteConnect, the peer's half running inside ReceiveConnection. After that
 * the output pin sends samples through the peer's IMemInputPin, and end of stream, flushes and
 * segments through its IPin. BreakConnect undoes what a failed or ended connection had gathered,
 * so an override has to cope with a half-built state. Making and breaking a connection needs a
 * stopped filter and holds its state lock; delivery and flushing take no lock here.
 */
#include "platform/dshow/base_pin.h"

#include <algorithm>
#include <cstring>

#include "platform/dshow/base_filter.h"
#include "platform/dshow/media_sample.h"

// ---- CBasePin ------------------------------------------------------------------

CBasePin::CBasePin(const char16_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* /*hr*/,
                   LPCWSTR pinName, PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr),
      m_pFilter(filter),
      m_pLock(lock),
      name_(pinName != nullptr ? pinName : u""),
      direction_(direction) {}

CBasePin::~CBasePin() {
  if (IPin* peer = connected_.exchange(nullptr)) peer->Release();
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IPin) return GetInterface(static_cast<IPin*>(this), object);
  if (iid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

uint32_t CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }
uint32_t CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

bool CBasePin::IsStopped() const { return m_pFilter->IsStopped(); }

HRESULT CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  if (receivePin == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  // Checked under the lock, so two callers cannot both find the pin free and connect it twice.
  if (connected_ != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (type != nullptr) {
    const CMediaType wanted(*type);
    // A complete type gets exactly one attempt and its result is final; the pin's own proposals
    // are tried only for a null or partial type.
    if (!wanted.IsPartiallySpecified()) return AttemptConnection(receivePin, wanted);
  }
  // Propose each of our types that fits the (partial) type asked for.
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int position = 0;; ++position) {
    CMediaType proposal;
    const HRESULT hr = GetMediaType(position, &proposal);
    // Any answer but S_OK ends the search, including the success code VFW_S_NO_MORE_ITEMS. With
    // the base GetMediaType the loop stops at position 0 and Connect returns
    // VFW_E_NO_ACCEPTABLE_TYPES.
    if (hr != S_OK) break;
    if (type != nullptr) {
      const CMediaType partial(*type);
      if (!proposal.MatchesPartial(&partial)) continue;
    }
    // Keeps the latest failure for the caller. If types 0 and 2 fit and both fail, the error from
    // type 2 is returned; type 1, which did not fit, leaves no trace.
    last = AttemptConnection(receivePin, proposal);
    if (SUCCEEDED(last)) return last;
  }
  return last;
}

// Runs one complete try with one type and undoes it on failure, so Connect can go on to the next
// type from a clean start. The caller holds the state lock.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType& type) {
  HRESULT hr = CheckConnect(receivePin);
  if (FAILED(hr)) {
    // A derived CheckConnect may already have stored interfaces, as the output pin does with
    // m_pInputPin, so even this early failure needs BreakConnect.
    BreakConnect();
    return hr;
  }
  if (CheckMediaType(&type) != S_OK) {
    BreakConnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The peer is recorded before SetMediaType and ReceiveConnection run, so code called from them
  // can already ask this pin for its peer. From here on a failure needs ClearConnection, not just
  // BreakConnect.
  SetConnection(receivePin);
  hr = SetMediaType(&type);
  if (SUCCEEDED(hr)) hr = receivePin->ReceiveConnection(this, &type);
  if (FAILED(hr)) {
    ClearConnection();
    return hr;
  }
  hr = CompleteConnect(receivePin);
  if (FAILED(hr)) {
    // The peer finished its half in ReceiveConnection and would stay connected to this pin, so it
    // is told to disconnect before this side lets go.
    receivePin->Disconnect();
    ClearConnection();
    return hr;
  }
  return S_OK;
}

void CBasePin::SetConnection(IPin* peer) {
  // The reference is taken before the pointer is published, so a reader cannot find a peer that is
  // not yet held. Since a CBasePin counts its references on its filter, two linked pins keep each
  // other's filters alive until the link is broken.
  peer->AddRef();
  std::lock_guard guard(connectionLock_);
  connected_.store(peer);
}

// BreakConnect comes first, while the peer is still recorded and referenced, so an override can
// still reach it. The type is reset last, leaving the pin as if it had not been connected.
void CBasePin::ClearConnection() {
  BreakConnect();
  IPin* peer = nullptr;
  {
    std::lock_guard guard(connectionLock_);
    peer = connected_.exchange(nullptr);
  }
  // Released outside the lock: the last reference may end the peer's filter.
  if (peer != nullptr) peer->Release();
  m_mt.InitMediaType();
}

// The accepting half of the handshake, called by the connecting pin while that pin holds its own
// filter's lock. On failure this side cleans up after itself, so the connector only has to undo
// its own half.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (connector == nullptr || type == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (connected_ != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  const CMediaType offered(*type);
  if (CheckMediaType(&offered) != S_OK) {
    BreakConnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  SetConnection(connector);
  hr = SetMediaType(&offered);
  if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
  if (FAILED(hr)) {
    ClearConnection();
    return hr;
  }
  return S_OK;
}

// Drops this pin's half only; the peer keeps its pointer and reference until its own Disconnect is
// called. S_FALSE tells that there was nothing to break.
HRESULT CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (connected_ == nullptr) return S_FALSE;
  ClearConnection();
  return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  // Covers both the load and the AddRef below; otherwise ClearConnection could release the last
  // reference between them. The caller has to release the pin it gets.
  std::lock_guard guard(connectionLock_);
  IPin* connected = connected_.load();
  *pin = connected;
  if (connected == nullptr) return VFW_E_NOT_CONNECTED;
  connected->AddRef();
  return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (connected_ == nullptr) {
    *type = {};
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(type, &m_mt);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* info) {
  if (info == nullptr) return E_POINTER;
  info->pFilter = m_pFilter;
  // The caller owns this reference and must release info->pFilter.
  m_pFilter->AddRef();
  info->dir = direction_;
  // Leaves room for the terminator. With a MAX_PIN_NAME of 128, a name of 200 characters is cut to
  // 127 and the zero goes to index 127.
  const size_t length = std::min<size_t>(name_.size(), MAX_PIN_NAME - 1);
  std::copy_n(name_.data(), length, info->achName);
  info->achName[length] = 0;
  return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* direction) {
  if (direction == nullptr) return E_POINTER;
  *direction = direction_;
  return S_OK;
}

HRESULT CBasePin::QueryId(LPWSTR* id) {
  if (id == nullptr) return E_POINTER;
  // Counts the terminator too: a name of two characters needs (2 + 1) * 2 = 6 bytes. The caller
  // frees the block with CoTaskMemFree.
  const size_t bytes = (name_.size() + 1) * sizeof(WCHAR);
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*id == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*id, name_.c_str(), bytes);
  return S_OK;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  const CMediaType offered(*type);
  const HRESULT hr = CheckMediaType(&offered);
  return hr == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  m_tStart = start;
  m_tStop = stop;
  m_dRate = rate;
  return S_OK;
}

HRESULT CBasePin::Notify(IBaseFilter* /*self*/, Quality /*quality*/) { return E_NOTIMPL; }

HRESULT CBasePin::SetSink(IQualityControl* sink) {
  qualitySink_ = sink;
  return S_OK;
}

// The base pin proposes no types; a pin that is to start connections without being given a
// complete type overrides this.
HRESULT CBasePin::GetMediaType(int position, CMediaType* /*type*/) {
  return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT CBasePin::SetMediaType(const CMediaType* type) { return m_mt.Set(*type); }

HRESULT CBasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION other = PINDIR_INPUT;
  const HRESULT hr = pin->QueryDirection(&other);
  if (FAILED(hr)) return hr;
  // Two pins can be joined only when their directions differ.
  return other == direction_ ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin* /*receivePin*/) { return S_OK; }
HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::Run(REFERENCE_TIME /*start*/) { return S_OK; }

// ---- CBaseOutputPin --------------------------------------------------------------

CBaseOutputPin::CBaseOutputPin(const char16_t* objectName, CBaseFilter* filter, CCritSec* lock,
                               HRESULT* hr, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, hr, pinName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() { CBaseOutputPin::BreakConnect(); }

// Fetches the peer's IMemInputPin, which CompleteConnect and Deliver rely on later. The reference
// is held in m_pInputPin until BreakConnect, so an override must call this version.
HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
  return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin* /*receivePin*/) {
  return DecideAllocator(m_pInputPin, &m_pAllocator);
}

// Each pointer is cleared once released, so a repeated call, or one after a connection that got
// only as far as CheckConnect, does no harm. Decommit comes before Release because others may
// still hold the allocator and wait on it.
HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator != nullptr) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin != nullptr) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

// Makes up to two tries, first with the peer's allocator and then with a new one. On success the
// caller owns one reference in *allocator; on failure it is null.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  *allocator = nullptr;
  ALLOCATOR_PROPERTIES request{};
  // The result is ignored on purpose of the zeroed request: a peer that answers E_NOTIMPL, as
  // CBaseInputPin does, leaves it at zero, and the alignment then becomes 1, meaning no
  // constraint.
  pin->GetAllocatorRequirements(&request);
  if (request.cbAlign == 0) request.cbAlign = 1;

  HRESULT hr = pin->GetAllocator(allocator);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*allocator, &request);
    if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*allocator, FALSE);
    if (SUCCEEDED(hr)) return S_OK;
  }
  // GetAllocator may have succeeded before a later step failed, so its reference is dropped before
  // the pointer is reused.
  if (*allocator != nullptr) {
    (*allocator)->Release();
    *allocator = nullptr;
  }
  auto* own = new CMemAllocator();
  own->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(allocator));
  hr = DecideBufferSize(*allocator, &request);
  if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*allocator, FALSE);
  if (SUCCEEDED(hr)) return S_OK;
  (*allocator)->Release();
  *allocator = nullptr;
  return hr;
}

HRESULT CBaseOutputPin::Active() {
  return m_pAllocator == nullptr ? VFW_E_NO_ALLOCATOR : m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  return m_pAllocator == nullptr ? VFW_E_NO_ALLOCATOR : m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                          REFERENCE_TIME* stop, DWORD flags) {
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  // Can block until a buffer is free; decommitting the allocator ends the wait with an error,
  // which the streaming thread should take as a sign to stop.
  return m_pAllocator->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  if (m_pInputPin == nullptr) return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(sample);
}

// Stream control goes to the peer's IPin, unlike samples. It does not pass through the allocator
// or wait for a buffer here.
HRESULT CBaseOutputPin::DeliverEndOfStream() {
  IPin* connected = GetConnected();
  return connected == nullptr ? VFW_E_NOT_CONNECTED : connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  IPin* connected = GetConnected();
  return connected == nullptr ? VFW_E_NOT_CONNECTED : connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  IPin* connected = GetConnected();
  return connected == nullptr ? VFW_E_NOT_CONNECTED : connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  IPin* connected = GetConnected();
  return connected == nullptr ? VFW_E_NOT_CONNECTED : connected->NewSegment(start, stop, rate);
}

// ---- CBaseInputPin ---------------------------------------------------------------

CBaseInputPin::CBaseInputPin(const char16_t* objectName, CBaseFilter* filter, CCritSec* lock,
                             HRESULT* hr, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, hr, pinName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator != nullptr) m_pAllocator->Release();
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), object);
  return CBasePin::NonDelegatingQueryInterface(iid, object);
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
  if (allocator == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  // Created on first request and then kept, so repeated calls return the same allocator. The pin
  // holds one reference and the caller gets another.
  if (m_pAllocator == nullptr) {
    auto* own = new CMemAllocator();
    own->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
  }
  *allocator = m_pAllocator;
  m_pAllocator->AddRef();
  return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  if (allocator == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  // The new allocator is referenced before the old one is released, because both are often the
  // same: an output pin that accepted the allocator from GetAllocator hands it straight back here.
  allocator->AddRef();
  if (m_pAllocator != nullptr) m_pAllocator->Release();
  m_pAllocator = allocator;
  m_bReadOnly = readOnly != FALSE;
  return S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* /*properties*/) {
  return E_NOTIMPL;
}

// The order matters: a stopped filter answers VFW_E_WRONG_STATE even during a flush. S_FALSE is a
// success code, so callers must compare with S_OK; a SUCCEEDED test would let samples through
// while flushing.
HRESULT CBaseInputPin::CheckStreaming() {
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (flushing_) return S_FALSE;
  if (runTimeError_) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  AM_MEDIA_TYPE* attached = nullptr;
  if (sample->GetMediaType(&attached) == S_OK && attached != nullptr) {
    // Copied so that the attached type can be freed at once, whichever way the check goes. An
    // accepted change is not stored in m_mt here.
    const CMediaType changed(*attached);
    DeleteMediaType(attached);
    if (CheckMediaType(&changed) != S_OK) {
      // A type change we cannot take ends this stream until the next flush
      // or stop, as a refused type would otherwise be read as the old one.
      runTimeError_ = true;
      EndOfStream();
      m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
      return VFW_E_INVALIDMEDIATYPE;
    }
  }
  return S_OK;
}

// Only raises the flag, without the state lock, so a flush can begin while another thread is
// inside Receive. A derived pin that holds samples or blocks has to release them itself.
HRESULT CBaseInputPin::BeginFlush() {
  flushing_ = true;
  return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
  flushing_ = false;
  runTimeError_ = false;
  return S_OK;
}

HRESULT CBaseInputPin::CheckConnect(IPin* pin) { return CBasePin::CheckConnect(pin); }

// Gives up the allocator, so the next connection negotiates from the start.
HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator != nullptr) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  runTimeError_ = false;
  // Decommitting wakes an upstream thread that waits for a buffer from this allocator, which lets
  // that thread finish while the graph stops.
  if (m_pAllocator != nullptr) m_pAllocator->Decommit();
  return S_OK;
}
