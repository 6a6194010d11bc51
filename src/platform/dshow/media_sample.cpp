/*
 * Implements a fixed pool of aligned buffers and the samples that carry them. Commit builds the
 * buffers once SetProperties has set a count and size, GetBuffer lends a sample out, and the
 * sample's last Release calls ReleaseBuffer, which wipes its attributes and puts it back in the
 * free list. Each loan holds one reference on the allocator. The pool's lists and flags are
 * guarded by mutex_, while a sample's own fields have no lock.
 */
#include "platform/dshow/media_sample.h"

#include <algorithm>

CMediaSample::CMediaSample(CMemAllocator* allocator, BYTE* buffer, LONG size)
    : allocator_(allocator), buffer_(buffer), size_(size) {}

CMediaSample::~CMediaSample() { DeleteMediaType(mediaType_); }

HRESULT CMediaSample::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IMediaSample || iid == IID_IUnknown) return GetInterface(this, object);
  *object = nullptr;
  return E_NOINTERFACE;
}

// The count is 0 while the sample sits in the pool; GetBuffer raises it to 1 for each loan.
uint32_t CMediaSample::AddRef() { return static_cast<uint32_t>(refCount_.fetch_add(1) + 1); }

uint32_t CMediaSample::Release() {
  // Kept in a local because ReleaseBuffer may delete this sample or let another thread take it, so
  // no member may be read after that call.
  const int32_t count = refCount_.fetch_sub(1) - 1;
  if (count == 0) allocator_->ReleaseBuffer(this);
  return static_cast<uint32_t>(count);
}

HRESULT CMediaSample::GetPointer(BYTE** buffer) {
  if (buffer == nullptr) return E_POINTER;
  *buffer = buffer_;
  return S_OK;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (start == nullptr || stop == nullptr) return E_POINTER;
  if (!startValid_) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = start_;
  // With only a start time, stop is reported one unit later: a start of 500 gives 500 and 501.
  if (!stopValid_) {
    *stop = start_ + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *stop = stop_;
  return S_OK;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  startValid_ = start != nullptr;
  // A stop without a start is dropped, so stopValid_ implies startValid_.
  stopValid_ = startValid_ && stop != nullptr;
  start_ = startValid_ ? *start : 0;
  stop_ = stopValid_ ? *stop : 0;
  return S_OK;
}

HRESULT CMediaSample::SetSyncPoint(BOOL syncPoint) {
  syncPoint_ = syncPoint != FALSE;
  return S_OK;
}

HRESULT CMediaSample::SetPreroll(BOOL preroll) {
  preroll_ = preroll != FALSE;
  return S_OK;
}

HRESULT CMediaSample::SetDiscontinuity(BOOL discontinuity) {
  discontinuity_ = discontinuity != FALSE;
  return S_OK;
}

HRESULT CMediaSample::SetActualDataLength(LONG length) {
  if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
  actualLength_ = length;
  return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
  if (type == nullptr) return E_POINTER;
  *type = nullptr;
  if (mediaType_ == nullptr) return S_FALSE;
  *type = CreateMediaType(mediaType_);
  return *type != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
  DeleteMediaType(mediaType_);
  mediaType_ = nullptr;
  if (type == nullptr) return S_OK;
  mediaType_ = CreateMediaType(type);
  return mediaType_ != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* stop) {
  if (start == nullptr || stop == nullptr) return E_POINTER;
  if (!mediaTimeValid_) return VFW_E_MEDIA_TIME_NOT_SET;
  *start = mediaStart_;
  *stop = mediaStop_;
  return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* stop) {
  mediaTimeValid_ = start != nullptr && stop != nullptr;
  mediaStart_ = mediaTimeValid_ ? *start : 0;
  mediaStop_ = mediaTimeValid_ ? *stop : 0;
  return S_OK;
}

// The time values themselves stay, hidden by their cleared flags, and the buffer's bytes are not
// wiped.
void CMediaSample::Reset() {
  actualLength_ = 0;
  startValid_ = stopValid_ = mediaTimeValid_ = false;
  syncPoint_ = preroll_ = discontinuity_ = false;
  DeleteMediaType(mediaType_);
  mediaType_ = nullptr;
}

CMemAllocator::CMemAllocator(const char16_t* name, IUnknown* outer) : CUnknown(name, outer) {}

CMemAllocator::~CMemAllocator() {
  std::lock_guard lock(mutex_);
  FreeBuffersLocked();
}

HRESULT CMemAllocator::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (request == nullptr || actual == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (committed_) return VFW_E_ALREADY_COMMITTED;
  // Buffers still out from an earlier commit keep their old size, so the properties cannot change
  // until the last one returns.
  if (!all_.empty()) return VFW_E_BUFFERS_OUTSTANDING;
  const LONG align = request->cbAlign <= 0 ? 1 : request->cbAlign;
  // Only powers of two pass: 16 & 15 is 0, but 12 & 11 is 8.
  if ((align & (align - 1)) != 0) return VFW_E_BADALIGN;
  if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0) {
    return E_INVALIDARG;
  }
  // The prefix plus the buffer is rounded up to the alignment.
  const int64_t whole = static_cast<int64_t>(request->cbBuffer) + request->cbPrefix;
  // With cbBuffer 1000, cbPrefix 4 and cbAlign 16, the sum 1004 rounds up to 1008, and the granted
  // buffer is 1004 bytes.
  const int64_t rounded = (whole + align - 1) / align * align;
  if (rounded - request->cbPrefix > INT32_MAX) return E_OUTOFMEMORY;
  properties_.cBuffers = request->cBuffers;
  properties_.cbBuffer = static_cast<LONG>(rounded - request->cbPrefix);
  properties_.cbAlign = align;
  properties_.cbPrefix = request->cbPrefix;
  propertiesSet_ = true;
  *actual = properties_;
  return S_OK;
}

HRESULT CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* properties) {
  if (properties == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  *properties = properties_;
  return S_OK;
}

HRESULT CMemAllocator::Commit() {
  std::lock_guard lock(mutex_);
  if (committed_) return S_OK;
  if (!propertiesSet_) return VFW_E_SIZENOTSET;
  if (properties_.cBuffers == 0 || properties_.cbBuffer == 0) return VFW_E_SIZENOTSET;
  committed_ = true;
  if (!all_.empty()) return S_OK;  // buffers of an unfinished decommit are reused
  // The extra cbAlign bytes leave room for moving the buffer's start up to an aligned address.
  const size_t bytes = static_cast<size_t>(properties_.cbPrefix) + properties_.cbBuffer +
                       static_cast<size_t>(properties_.cbAlign);
  for (LONG i = 0; i < properties_.cBuffers; ++i) {
    BYTE* memory = new BYTE[bytes];
    const auto address = reinterpret_cast<uintptr_t>(memory) + properties_.cbPrefix;
    // Aligns the address after the prefix, so the prefix bytes lie just before the buffer. With
    // prefix 4 and alignment 16, memory at 0x1000 gives 0x1004, then 0x1010.
    const uintptr_t aligned = (address + properties_.cbAlign - 1) /
                              static_cast<uintptr_t>(properties_.cbAlign) *
                              static_cast<uintptr_t>(properties_.cbAlign);
    // Kept apart from the aligned pointer because delete[] needs the address that new returned.
    memory_.push_back(memory);
    all_.push_back(new CMediaSample(this, reinterpret_cast<BYTE*>(aligned), properties_.cbBuffer));
    free_.push_back(all_.back());
  }
  return S_OK;
}

HRESULT CMemAllocator::Decommit() {
  std::lock_guard lock(mutex_);
  if (!committed_) return S_OK;
  committed_ = false;
  // With samples still out, the buffers stay until ReleaseBuffer takes back the last one.
  if (free_.size() == all_.size()) FreeBuffersLocked();
  bufferFreed_.notify_all();  // waiting GetBuffer calls fail now
  return S_OK;
}

HRESULT CMemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* /*start*/,
                                 REFERENCE_TIME* /*stop*/, DWORD /*flags*/) {
  if (sample == nullptr) return E_POINTER;
  *sample = nullptr;
  CMediaSample* taken = nullptr;
  {
    std::unique_lock lock(mutex_);
    // Wakes for a returned buffer or for Decommit; committed_ is then tested first, so nothing is
    // lent after a decommit.
    bufferFreed_.wait(lock, [this] { return !committed_ || !free_.empty(); });
    if (!committed_) return VFW_E_NOT_COMMITTED;
    taken = free_.back();
    free_.pop_back();
  }
  AddRef();  // released when the sample comes back
  taken->AddRef();
  *sample = taken;
  return S_OK;
}

HRESULT CMemAllocator::ReleaseBuffer(IMediaSample* sample) {
  auto* returned = static_cast<CMediaSample*>(sample);
  // Done before the sample enters the free list, while no other GetBuffer call can hand it out.
  returned->Reset();
  {
    std::lock_guard lock(mutex_);
    free_.push_back(returned);
    if (!committed_ && free_.size() == all_.size()) FreeBuffersLocked();
    bufferFreed_.notify_one();
  }
  // Drops the reference taken in GetBuffer, outside the lock because this may destroy the
  // allocator together with mutex_.
  Release();
  return S_OK;
}

// Needs mutex_ held and no sample out, since a holder would be left with a deleted sample.
void CMemAllocator::FreeBuffersLocked() {
  for (CMediaSample* s : all_) delete s;
  for (BYTE* m : memory_) delete[] m;
  all_.clear();
  free_.clear();
  memory_.clear();
}
