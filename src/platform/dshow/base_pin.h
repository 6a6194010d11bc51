// Pin base classes. CBasePin carries the connection protocol: the output
// side proposes its types (GetMediaType) and checks them (CheckMediaType),
// the input side accepts through ReceiveConnection. CBaseOutputPin adds
// allocator negotiation and delivery downstream; CBaseInputPin adds
// IMemInputPin and the flushing flag that makes Receive refuse samples.
#pragma once
#include <atomic>
#include <mutex>
#include <string>

#include "platform/dshow/interfaces.h"
#include "platform/dshow/media_types.h"
#include "platform/win32/critical_section.h"

class CBaseFilter;

class CBasePin : public IPin, public IQualityControl, public CUnknown {
 public:
  // `lock` is the owning filter's state lock, taken by connection calls.
  CBasePin(const char16_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr,
           LPCWSTR pinName, PIN_DIRECTION direction);
  ~CBasePin() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  // A pin lives as long as its filter: references count on the filter.
  uint32_t NonDelegatingAddRef() override;
  uint32_t NonDelegatingRelease() override;

  // IPin
  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* direction) override;
  HRESULT QueryId(LPWSTR* id) override;
  // S_OK when CheckMediaType accepts the type, S_FALSE otherwise.
  HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
  HRESULT EndOfStream() override { return S_OK; }
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // IQualityControl: quality messages are not acted on unless a pin says so.
  HRESULT Notify(IBaseFilter* self, Quality quality) override;
  HRESULT SetSink(IQualityControl* sink) override;

  // Only S_OK accepts; S_FALSE or an error refuses the type.
  virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
  // The types the pin proposes, from position 0 up; VFW_S_NO_MORE_ITEMS
  // past the last one.
  virtual HRESULT GetMediaType(int position, CMediaType* type);
  virtual HRESULT SetMediaType(const CMediaType* type);
  virtual HRESULT CheckConnect(IPin* pin);
  virtual HRESULT CompleteConnect(IPin* receivePin);
  virtual HRESULT BreakConnect();
  // Filter state changes: Active on leaving Stopped, Inactive on Stop.
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive() { return S_OK; }
  virtual HRESULT Run(REFERENCE_TIME start);

  bool IsConnected() const { return connected_.load() != nullptr; }
  IPin* GetConnected() const { return connected_.load(); }
  const std::u16string& Name() const { return name_; }
  PIN_DIRECTION Direction() const { return direction_; }
  const CMediaType& CurrentMediaType() const { return m_mt; }
  bool IsStopped() const;

 protected:
  CBaseFilter* m_pFilter;
  CCritSec* m_pLock;
  CMediaType m_mt;  // the connection's type
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_tStop = MAX_TIME;
  double m_dRate = 1.0;

 private:
  HRESULT AttemptConnection(IPin* receivePin, const CMediaType& type);
  void ClearConnection();
  void SetConnection(IPin* peer);

  std::u16string name_;
  PIN_DIRECTION direction_;
  // Holds a reference while connected. Streaming and demux threads ask for
  // the peer without the pin's lock, which they must not take; this small
  // lock only pairs the read and AddRef against a disconnect's Release.
  std::atomic<IPin*> connected_{nullptr};
  std::mutex connectionLock_;
  IQualityControl* qualitySink_ = nullptr;
};

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(const char16_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr,
                 LPCWSTR pinName);
  ~CBaseOutputPin() override;

  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT BreakConnect() override;
  // Commits the allocator; Inactive decommits it, which also releases a
  // streaming thread waiting in GetDeliveryBuffer.
  HRESULT Active() override;
  HRESULT Inactive() override;

  // Takes the input pin's allocator when DecideBufferSize and
  // NotifyAllocator accept it, otherwise a CMemAllocator of its own.
  virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                    REFERENCE_TIME* stop, DWORD flags);
  virtual HRESULT Deliver(IMediaSample* sample);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  // An output pin receives no stream control from upstream.
  HRESULT EndOfStream() override { return E_UNEXPECTED; }
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;
  IMemInputPin* m_pInputPin = nullptr;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(const char16_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr,
                LPCWSTR pinName);
  ~CBaseInputPin() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  // IMemInputPin
  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
  // Checks the streaming state and an attached media type; derived pins
  // call it first and handle the sample when it answers S_OK.
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveCanBlock() override { return S_OK; }

  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT Inactive() override;

  // VFW_E_WRONG_STATE when stopped, S_FALSE while flushing,
  // VFW_E_RUNTIME_ERROR after a refused sample, S_OK otherwise.
  HRESULT CheckStreaming();
  bool IsFlushing() const { return flushing_.load(); }

 protected:
  IMemAllocator* m_pAllocator = nullptr;
  bool m_bReadOnly = false;

 private:
  std::atomic<bool> flushing_{false};
  std::atomic<bool> runTimeError_{false};
};
