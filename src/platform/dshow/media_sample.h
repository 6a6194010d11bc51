// Media samples and the memory allocator that pools them. A sample handed
// out by GetBuffer returns to its allocator's free list when its last
// reference is released; the allocator stays alive while samples are out.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/dshow/interfaces.h"

class CMemAllocator;

class CMediaSample final : public IMediaSample {
 public:
  CMediaSample(CMemAllocator* allocator, BYTE* buffer, LONG size);
  ~CMediaSample();
  CMediaSample(const CMediaSample&) = delete;
  CMediaSample& operator=(const CMediaSample&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  uint32_t AddRef() override;
  // At zero the sample goes back to its allocator.
  uint32_t Release() override;

  HRESULT GetPointer(BYTE** buffer) override;
  LONG GetSize() override { return size_; }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT IsSyncPoint() override { return syncPoint_ ? S_OK : S_FALSE; }
  HRESULT SetSyncPoint(BOOL syncPoint) override;
  HRESULT IsPreroll() override { return preroll_ ? S_OK : S_FALSE; }
  HRESULT SetPreroll(BOOL preroll) override;
  LONG GetActualDataLength() override { return actualLength_; }
  HRESULT SetActualDataLength(LONG length) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
  HRESULT SetMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT IsDiscontinuity() override { return discontinuity_ ? S_OK : S_FALSE; }
  HRESULT SetDiscontinuity(BOOL discontinuity) override;
  HRESULT GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
  HRESULT SetMediaTime(LONGLONG* start, LONGLONG* stop) override;

  // Clears times, flags, length and the attached type before reuse.
  void Reset();

 private:
  CMemAllocator* allocator_;
  BYTE* buffer_;
  LONG size_;
  std::atomic<int32_t> refCount_{0};
  LONG actualLength_ = 0;
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME stop_ = 0;
  bool startValid_ = false;
  bool stopValid_ = false;
  LONGLONG mediaStart_ = 0;
  LONGLONG mediaStop_ = 0;
  bool mediaTimeValid_ = false;
  bool syncPoint_ = false;
  bool preroll_ = false;
  bool discontinuity_ = false;
  AM_MEDIA_TYPE* mediaType_ = nullptr;
};

// A pool of equally sized buffers. SetProperties grants the requested count
// and size (size rounded up to the alignment); buffers exist between Commit
// and the moment the last outstanding sample returns after Decommit.
class CMemAllocator : public IMemAllocator, public CUnknown {
 public:
  explicit CMemAllocator(const char16_t* name = u"CMemAllocator", IUnknown* outer = nullptr);
  ~CMemAllocator() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* properties) override;
  HRESULT Commit() override;
  HRESULT Decommit() override;
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                    DWORD flags) override;
  HRESULT ReleaseBuffer(IMediaSample* sample) override;

 private:
  void FreeBuffersLocked();

  std::mutex mutex_;
  std::condition_variable bufferFreed_;
  ALLOCATOR_PROPERTIES properties_{};
  bool propertiesSet_ = false;
  bool committed_ = false;
  std::vector<CMediaSample*> all_;
  std::vector<CMediaSample*> free_;
  std::vector<BYTE*> memory_;
};
