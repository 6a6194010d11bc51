// File input: opening the file, the reader that queues 192,512-byte blocks
// through slots 0 and 1 and reports the end of the file, and the restart of
// the reader at a seek (the positions are found in file_duration.cpp).
#include <algorithm>

#include "input/input_trace.h"
#include "input/receiver.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"

bool Receiver::OpenFileStream() {
  if (fileStream.is_open()) fileStream.close();
  fileStream.clear();
  fileStream.open(Utf16ToUtf8(filePath), std::ios::in | std::ios::binary);
  if (!fileStream.is_open()) {
    fileSize = -1;
    return false;
  }
  fileStream.seekg(0, std::ios::end);
  fileSize = static_cast<int64_t>(fileStream.tellg());
  fileStream.seekg(0, std::ios::beg);
  return true;
}

bool Receiver::ReadAt(int64_t pos, uint8_t* buffer, int32_t length, int32_t* got) {
  *got = 0;
  if (!fileStream.is_open() || pos < 0) return false;
  fileStream.clear();
  fileStream.seekg(pos, std::ios::beg);
  if (!fileStream) return false;
  fileStream.read(reinterpret_cast<char*>(buffer), length);
  *got = static_cast<int32_t>(fileStream.gcount());
  return *got > 0;
}

HRESULT Receiver::OpenFile() {
  inputQueue->capacity = 2;
  if (!OpenFileStream()) return S_OK;
  ComputeDuration();
  fileStream.close();
  return S_OK;
}

void Receiver::FileReadThread() {
  if (!fileStream.is_open()) OpenFileStream();
  // The buffers are not zero-filled: only the bytes read are handed on (a
  // block's end says how many), and a buffer untouched stays unmapped. A
  // slot's fields are set only where they do not point at its buffer yet.
  for (int32_t i = 0; i < 2; ++i) {
    if (slots[i].data == fileBuffers[i]) continue;
    slots[i].data = fileBuffers[i];
    slots[i].end = kFileBlockSize;
    slots[i].slot = i;
  }
  int64_t pos = fileStartPos;
  while (pos < fileSize) {
    WaitForSingleObject(fileRunEvent, INFINITE);
    if (flowGateEvent != nullptr) WaitForSingleObject(flowGateEvent, INFINITE);
    if (WaitForSingleObject(fileStopEvent, 0) == WAIT_OBJECT_0) return;
    // Waits at most the 1 ms polling interval, waking as soon as the
    // parse-and-push thread takes a buffer.
    const uint64_t removals = inputQueue->Removals();
    if (inputQueue->Count() > 2) {
      inputQueue->WaitForRemoval(removals, 1);
      continue;
    }
    if (currentSlot == -1) currentSlot = inputQueue->FirstFreeSlot();
    if (currentSlot == -1) {
      inputQueue->WaitForRemoval(removals, 1);
      continue;
    }
    int32_t got = 0;
    ReadAt(pos, fileBuffers[currentSlot] + fillOffset, kFileBlockSize, &got);
    // A file cut while it plays ends where its data now ends: only the bytes
    // read are handed on, never what an earlier block left in the buffer.
    if (got <= 0) break;
    BufferRecord* slot = &slots[currentSlot];
    slot->end = static_cast<int32_t>(std::min<int64_t>(got, fileSize - pos));
    currentSlot = inputQueue->Push(slot);
    if (slot->end < std::min<int64_t>(kFileBlockSize, fileSize - pos)) break;
    pos += kFileBlockSize;
  }
  // Reached only at the end of the data, never on a stop (which returns
  // above): a file that cannot be opened or is empty ends at once. A file
  // that now ends before the size it had when opened was cut.
  ReportEndOfInput(pos >= fileSize);
}

void Receiver::SeekToTime(int64_t ms) {
  const int64_t t = std::min(ms, durationMs);
  Stop();
  if (!fileStream.is_open() || !fileStream.good()) OpenFileStream();
  // Without a duration there is nothing to seek by, and the start is the
  // start of the file: play from there.
  if (durationMs <= 0 || stretchCount == 0 || t <= 0) {
    fileStartPos = 0;
  } else {
    // A search that finds nothing keeps the previous start, already moved
    // to its prefix; only a new position is moved.
    const int64_t found = FindSeekPosition(t);
    if (found >= 0) {
      fileStartPos = found;
      if (hasTimecodePrefix && fileStartPos >= 4) fileStartPos -= 4;
    }
  }
  if (fileStopEvent != nullptr) ResetEvent(fileStopEvent);
  Start();
}
