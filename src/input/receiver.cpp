// The receiver object: the buffer pool and its rotation, Init, Start, Stop
// and the choice of the input thread's body.
#include "input/receiver.h"

#include <unistd.h>

#include <cstring>

#include "input/completion_port.h"
#include "input/input_trace.h"
#include "input/socket_library.h"
#include "platform/win32/thread.h"
#include "ts/ts_parser.h"

Receiver::Receiver() {
  for (int32_t i = 0; i < kSlotCount; ++i) {
    slots[i].data = netBuffers[i];
    slots[i].end = 0;
    slots[i].slot = i;
    slots[i].start = 0;
  }
  recvBuf = {static_cast<uint32_t>(kReceiveLength), netBuffers[0]};
  inputQueue = new PacketQueue(false);
  endOfInputEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  InputTrace(u"Receiver constructor called.\n");
}

Receiver::~Receiver() {
  if (fileStream.is_open() && fileStream.good()) fileStream.close();
  CloseSocket();
  delete inputQueue;
  inputQueue = nullptr;
  // The file events outlive the reader so that the filter may still set and
  // reset them after it ended; they go with the object.
  if (fileStopEvent != nullptr) CloseHandle(fileStopEvent);
  if (fileRunEvent != nullptr) CloseHandle(fileRunEvent);
  CloseHandle(endOfInputEvent);
}

HRESULT Receiver::Init() {
  if (mode == 1) {
    HRESULT hr = S_OK;
    if (socket == kInvalidSocket) {
      InputTrace(u"Socket Init called\n");
      if (SocketLibraryStartup(0x0202) != 0) {
        hr = E_FAIL;
      } else {
        InputTrace(u"WsaStartup initialized.\n");
      }
    }
    if (isHttp == 1) return hr;
    return CreateSocket(groupAddress, port, interfaceAddress);
  }
  if (threadHandle == nullptr) {
    if (fileStopEvent != nullptr) CloseHandle(fileStopEvent);
    if (fileRunEvent != nullptr) CloseHandle(fileRunEvent);
    fileStopEvent = nullptr;
    fileRunEvent = nullptr;
  }
  if (fileStopEvent == nullptr) fileStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (fileRunEvent == nullptr) fileRunEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  OpenFile();
  return S_OK;
}

HRESULT Receiver::Start() {
  InputTrace(u"Receiving..");
  {
    CAutoLock guard(&socketLock);
    stopRequested = false;
  }
  // Never refill a buffer the consumer still holds: a slot queued before a
  // stop stays in use until it is popped.
  if (currentSlot >= 0 && inputQueue->FirstFreeSlot() != currentSlot) {
    currentSlot = inputQueue->FirstFreeSlot();
    fillOffset = 0;
  }
  PointAtCurrentSlot();
  slotHandedOn = false;
  rtpOrder.Reset();
  threadHandle = CreateThread(nullptr, 0, &Receiver::ThreadMain, this, CREATE_SUSPENDED, nullptr);
  if (threadHandle == nullptr) return E_FAIL;
  SetThreadPriority(threadHandle, mode == 1 ? THREAD_PRIORITY_TIME_CRITICAL : THREAD_PRIORITY_NORMAL);
  ResumeThread(threadHandle);
  InputTrace(u"Thread started.\n");
  return S_OK;
}

DWORD Receiver::ThreadMain(void* self) {
  auto* receiver = static_cast<Receiver*>(self);
  if (receiver->mode != 1) {
    receiver->FileReadThread();
  } else if (receiver->isHttp == 1) {
    receiver->HttpWorker();
  } else {
    receiver->UdpWorkThread();
  }
  return 0;
}

void Receiver::Stop() {
  {
    CAutoLock guard(&socketLock);
    stopRequested = true;
    // The stop message is only meaningful to a running worker; one left in a
    // port without a worker would end the next worker at once.
    if (completionPort != nullptr && threadHandle != nullptr) completionPort->PostStop();
  }
  if (fileStopEvent != nullptr) SetEvent(fileStopEvent);
  if (fileRunEvent != nullptr) SetEvent(fileRunEvent);
  if (flowGateEvent != nullptr) SetEvent(flowGateEvent);
  if (threadHandle != nullptr) {
    WaitForSingleObject(threadHandle, INFINITE);
    CloseHandle(threadHandle);
    threadHandle = nullptr;
  }
  // The input ended or not, what was read is dropped with the thread: the
  // next start reads anew.
  ResetEvent(endOfInputEvent);
  currentSlot = 0;
  fillOffset = 0;
  recvBuf.buf = netBuffers[0];
}

void Receiver::ReportEndOfInput(bool whole) {
  inputCut = !whole;
  SetEvent(endOfInputEvent);
}

Receiver::InputEnd Receiver::InputEnded() const {
  if (WaitForSingleObject(endOfInputEvent, 0) != WAIT_OBJECT_0) return InputEnd::None;
  return inputCut ? InputEnd::Cut : InputEnd::Whole;
}

void Receiver::CloseSocketLocked() {
  if (socket == kInvalidSocket) return;
  close(socket);
  socket = kInvalidSocket;
  SocketLibraryCleanup();
}

void Receiver::CloseSocket() {
  CAutoLock guard(&socketLock);
  CloseSocketLocked();
}

bool Receiver::CreatePort() {
  if (ioEvent != nullptr) CloseHandle(ioEvent);
  ioEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  InputTrace(u"Creating completion port.\n");
  CompletionPort* created = CompletionPort::Create();
  if (created == nullptr) {
    InputTrace(u"Completion Port Create Failed\n");
    return false;
  }
  created->Associate(socket, static_cast<uintptr_t>(socket) + 1);
  CAutoLock guard(&socketLock);
  completionPort = created;
  // A Stop that came while the worker was still connecting found no port.
  if (stopRequested && threadHandle != nullptr) completionPort->PostStop();
  return true;
}

void Receiver::ReleaseNetwork() {
  CAutoLock guard(&socketLock);
  delete completionPort;
  completionPort = nullptr;
  CloseSocketLocked();
}

void Receiver::PointAtCurrentSlot() {
  if (currentSlot >= 0 && currentSlot < kSlotCount) {
    recvBuf.buf = netBuffers[currentSlot] + fillOffset;
  } else {
    recvBuf.buf = discardBuffer;
  }
}

HRESULT Receiver::OnDataReceived(int32_t bytes, int32_t dechunk) {
  if (recvBuf.buf == discardBuffer) {
    currentSlot = inputQueue->FirstFreeSlot();
    if (currentSlot == -1) return E_FAIL;
    PointAtCurrentSlot();
    return S_OK;
  }
  BufferRecord* slot = &slots[currentSlot];
  if (dechunk > 0) {
    // The bytes just received (past the response header) are decoded in
    // place; the payload never outgrows the bytes it came in.
    const int32_t from = fillOffset > slot->start ? fillOffset : slot->start;
    BufferRecord piece{slot->data + from, fillOffset + bytes - from, 0, 0};
    bool ended = false;
    fillOffset += bytes;
    if (piece.end > 0) {
      ended = Dechunk(&piece) == -1;
      std::memmove(slot->data + from, piece.data + piece.start,
                   static_cast<size_t>(piece.end - piece.start));
      fillOffset = from + piece.end - piece.start;
    }
    if (ended) {
      HandOnPartialSlot();
      return E_ABORT;
    }
  } else {
    fillOffset += bytes;
  }
  if (fillOffset >= kReceiveLength) {
    slot->end = fillOffset;
    currentSlot = inputQueue->Push(slot);
    fillOffset = 0;
    slotHandedOn = true;
  }
  PointAtCurrentSlot();
  return S_OK;
}

void Receiver::HandOnPartialSlot() {
  if (currentSlot < 0 || currentSlot >= kSlotCount || recvBuf.buf == discardBuffer) return;
  BufferRecord* slot = &slots[currentSlot];
  if (fillOffset <= slot->start) return;
  slot->end = fillOffset;
  currentSlot = inputQueue->Push(slot);
  fillOffset = 0;
  slotHandedOn = true;
  PointAtCurrentSlot();
}

bool Receiver::WaitsForIdle() const {
  if (currentSlot < 0 || currentSlot >= kSlotCount || recvBuf.buf == discardBuffer) return false;
  return fillOffset > slots[currentSlot].start;
}

void Receiver::HandOnIdleSlot() {
  if (!WaitsForIdle()) return;
  if (!slotHandedOn && fillOffset - slots[currentSlot].start < kMinFirstSlot) return;
  HandOnPartialSlot();
}
