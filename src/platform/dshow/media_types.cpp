/*
 * Manages the two things an AM_MEDIA_TYPE owns: a format block from the CoTaskMem heap and a
 * reference in pUnk. The free functions release, copy and create plain structures, and CMediaType
 * uses them to tie that ownership to an object's lifetime. Copies duplicate the block and add a
 * reference, so source and copy can be freed independently.
 */
#include "platform/dshow/media_types.h"

#include <cstring>

void FreeMediaType(AM_MEDIA_TYPE& type) {
  if (type.pbFormat != nullptr) CoTaskMemFree(type.pbFormat);
  // Clearing the pointers makes a second call harmless and lets the structure be filled again.
  type.pbFormat = nullptr;
  type.cbFormat = 0;
  if (type.pUnk != nullptr) type.pUnk->Release();
  type.pUnk = nullptr;
}

const VIDEOINFOHEADER2* VideoInfo2Of(const AM_MEDIA_TYPE& type) {
  // Both formats start with a VIDEOINFOHEADER2. The result points into the type's own block and is
  // valid only as long as that block.
  const bool hasBlock = type.formattype == FORMAT_VideoInfo2 || type.formattype == FORMAT_MPEG2Video;
  if (!hasBlock || type.pbFormat == nullptr || type.cbFormat < sizeof(VIDEOINFOHEADER2)) {
    return nullptr;
  }
  return reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat);
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return;
  FreeMediaType(*type);
  CoTaskMemFree(type);
}

// Overwrites target without freeing it, so anything it owned must be released beforehand. After
// E_OUTOFMEMORY target still holds the pUnk reference, which the caller must release.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  if (target == nullptr || source == nullptr) return E_POINTER;
  *target = *source;
  if (source->pUnk != nullptr) source->pUnk->AddRef();
  if (source->cbFormat == 0 || source->pbFormat == nullptr) {
    target->cbFormat = 0;
    target->pbFormat = nullptr;
    return S_OK;
  }
  target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
  if (target->pbFormat == nullptr) {
    target->cbFormat = 0;
    return E_OUTOFMEMORY;
  }
  std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
  return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
  auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (type == nullptr) return nullptr;
  if (FAILED(CopyMediaType(type, source))) {
    DeleteMediaType(type);
    return nullptr;
  }
  return type;
}

CMediaType::CMediaType() : AM_MEDIA_TYPE{} { InitMediaType(); }

CMediaType::CMediaType(const GUID* majorType) : AM_MEDIA_TYPE{} {
  InitMediaType();
  if (majorType != nullptr) majortype = *majorType;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& type) : AM_MEDIA_TYPE{} {
  CopyMediaType(this, &type);
}

CMediaType::CMediaType(const CMediaType& type) : AM_MEDIA_TYPE{} { CopyMediaType(this, &type); }

CMediaType& CMediaType::operator=(const CMediaType& type) {
  Set(type);
  return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& type) {
  Set(type);
  return *this;
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

// Sample size, the two flags and pUnk take no part in the comparison.
bool CMediaType::operator==(const CMediaType& other) const {
  if (majortype != other.majortype || subtype != other.subtype ||
      formattype != other.formattype || cbFormat != other.cbFormat) {
    return false;
  }
  return cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0;
}

HRESULT CMediaType::Set(const CMediaType& type) {
  return Set(static_cast<const AM_MEDIA_TYPE&>(type));
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& type) {
  // Without this test, assigning a type to itself would free the source before the copy.
  if (&type == this) return S_OK;
  FreeMediaType(*this);
  return CopyMediaType(this, &type);
}

void CMediaType::SetSampleSize(ULONG size) {
  if (size == 0) {
    SetVariableSize();
    return;
  }
  bFixedSizeSamples = TRUE;
  lSampleSize = size;
}

// Leaves lSampleSize at its previous value.
void CMediaType::SetVariableSize() { bFixedSizeSamples = FALSE; }

// The source bytes must lie outside this type's own block, which is freed before the copy. A
// length of 0 just drops the block and succeeds.
bool CMediaType::SetFormat(const BYTE* format, ULONG length) {
  BYTE* block = AllocFormatBuffer(length);
  if (block == nullptr && length != 0) return false;
  if (length != 0) std::memcpy(block, format, length);
  return true;
}

void CMediaType::ResetFormatBuffer() {
  if (pbFormat != nullptr) CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  ResetFormatBuffer();
  if (length == 0) return nullptr;
  pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (pbFormat == nullptr) return nullptr;
  std::memset(pbFormat, 0, length);
  cbFormat = length;
  return pbFormat;
}

// Allocates before freeing, so on failure the old block survives, unlike in AllocFormatBuffer.
// Growing from 88 to 100 bytes keeps the 88 and zeroes the last 12; shrinking to 40 keeps the
// first 40.
BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, length);
  if (pbFormat != nullptr) std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
  ResetFormatBuffer();
  pbFormat = block;
  cbFormat = length;
  return pbFormat;
}

// Frees first, so pbFormat and pUnk must already be null or owned; the constructors zero the base
// for this reason.
void CMediaType::InitMediaType() {
  FreeMediaType(*this);
  majortype = GUID_NULL;
  subtype = GUID_NULL;
  formattype = GUID_NULL;
  bFixedSizeSamples = TRUE;
  bTemporalCompression = FALSE;
  lSampleSize = 1;
}

// GUID_NULL in partial matches anything, and a null formattype there also skips the format block.
bool CMediaType::MatchesPartial(const CMediaType* partial) const {
  if (partial->majortype != GUID_NULL && partial->majortype != majortype) return false;
  if (partial->subtype != GUID_NULL && partial->subtype != subtype) return false;
  if (partial->formattype == GUID_NULL) return true;
  if (partial->formattype != formattype || partial->cbFormat != cbFormat) return false;
  return cbFormat == 0 || std::memcmp(pbFormat, partial->pbFormat, cbFormat) == 0;
}

// A null subtype alone does not make a type partial.
bool CMediaType::IsPartiallySpecified() const {
  return majortype == GUID_NULL || formattype == GUID_NULL;
}
