// The filter's single input object: a socket (multicast UDP or HTTP over
// TCP) with its completion port and input thread, a file stream for local
// files, and a fixed pool of large buffers handed to the parse-and-push thread
// through a fixed-slot PacketQueue. It stores bytes as they arrive and does
// not interpret them, except that HTTP headers and chunk framing are removed.
#pragma once
#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "queues/buffer_record.h"
#include "queues/packet_queue.h"
#include "input/rtp_order.h"
#include "platform/com/hresult.h"
#include "platform/win32/critical_section.h"
#include "platform/win32/handle.h"
#include "platform/win32/types.h"

class CompletionPort;
class TsParser;
struct PacketStamp;
struct HttpResponseHead;

class Receiver {
 public:
  static constexpr int32_t kSlotCount = PacketQueue::kSlotCount;
  static constexpr int32_t kReceiveLength = 50008;       // 266 packets, 38 datagrams of 7
  static constexpr int32_t kNetBufferSize = 2 * kReceiveLength;
  static constexpr int32_t kFileBlockSize = 192512;      // 1,024 packets of 188 bytes
  static constexpr int32_t kChunkStagingSize = 150024;
  static constexpr int32_t kKernelReceiveBuffer = 10001600;
  // A busy multicast stream is received in runs, the worker napping this
  // long between them, when the socket buffer granted holds at least
  // kReceiveNapBuffer bytes. The kernel charges a datagram far more than its
  // bytes (on loopback 4 MiB held about 0.7 ms of 800 Mbit/s): the nap is a
  // fraction of that, and overflows shorten it.
  static constexpr int kReceiveNapMicros = 200;
  static constexpr int32_t kReceiveNapBuffer = 4 << 20;
  static constexpr int32_t kMaxHttpRequest = 4095;
  static constexpr int32_t kMaxHttpHeader = 65536;
  static constexpr int32_t kMaxHttpRedirects = 5;
  // A partly filled slot goes on after this long without new bytes, so that
  // a slow stream is not held back until a whole slot has come. The first
  // slot after a start waits for kMinFirstSlot bytes at least: the layout
  // detection wants ten packets in it.
  static constexpr int kPartialSlotMs = 100;
  static constexpr int32_t kMinFirstSlot = 10 * 208;
  static constexpr HRESULT kBindFailed = 2049;
  static constexpr int kInvalidSocket = -1;

  struct ReceiveBuffer {
    uint32_t len;
    uint8_t* buf;
  };

  Receiver();
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Prepares the input for the current mode: the socket library and, for
  // multicast, the socket; for a file, its events, size and duration.
  HRESULT Init();
  // Starts the input thread for the current mode.
  HRESULT Start();
  // Ends the input thread and rewinds the fill position to slot 0, offset 0.
  // Must not be called from the input thread.
  void Stop();
  void CloseSocket();

  // End of input: the input thread calls it once it has queued its last
  // buffer, because its data has ended (the end of a file; any back end
  // whose source ends reports the same way). whole: the data ended where it
  // should (a file read to the size it had when opened); false when it was
  // cut short, so that the last unit may be incomplete. The filter then
  // drains the queues, completes the pending units (a cut input drops them)
  // and ends the stream on its pins. The mark stays until Stop, which
  // discards the input it belonged to.
  void ReportEndOfInput(bool whole);
  // Read before taking the queued buffers: when not None, the buffers then
  // in the queue are the last.
  enum class InputEnd : uint8_t { None, Whole, Cut };
  InputEnd InputEnded() const;

  // Buffer rotation after a completed receive of bytes at recvBuf. With
  // dechunk the received bytes are decoded at once, so that the last chunk is
  // seen when it arrives. Returns S_OK, E_FAIL (no free slot, data dropped)
  // or E_ABORT (the chunk decoder met the last chunk or an error; the slot
  // then goes on with the payload it holds).
  HRESULT OnDataReceived(int32_t bytes, int32_t dechunk);
  // A completed UDP receive of bytes at recvBuf: RTP datagrams pass through
  // the reorder window (rtpOrder), anything else goes on as it came.
  void OnDatagram(int32_t bytes);

  // Multicast socket (udp_input.cpp). Arguments in network byte order.
  HRESULT CreateSocket(uint32_t group, uint32_t portNetworkOrder, uint32_t iface);

  // HTTP client (http_input.cpp). Refuses with E_INVALIDARG a request that
  // would not fit the 4,095-byte send buffer.
  HRESULT SetHttpRequest(const char* host, const char* service, const char* authorization,
                         const char* path, const char* query);
  HRESULT CreateHttpSocket(const char* host, const char* service);
  // Moves the request to the target of a redirect's Location (an http://
  // URL, or a path on the same server). Credentials go only to the host and
  // port they were given for. False when the location cannot be followed.
  bool FollowRedirect(const std::string& location);
  // Removes chunk framing from a slot's region; -1 ends the reception, the
  // payload decoded before the end staying in the slot.
  int32_t Dechunk(BufferRecord* slot);

  // File input (file_input.cpp, file_duration.cpp).
  HRESULT OpenFile();
  // The packet grid, the clock the file is timed by (the first video PID's
  // PTS, else the first PID's), its stretches and the duration, their sum.
  int64_t ComputeDuration();
  void SeekToTime(int64_t ms);
  // Where a seek to ms starts reading: the position of the timing PID's last
  // key picture at or before that time in its stretch (the stretch's start
  // when it has none; the file's start for the first stretch). Needs the
  // stretches of ComputeDuration and the file open.
  int64_t FindSeekPosition(int64_t ms);

  // A stretch of the file on one unbroken clock; recordings joined end to
  // end, or a clock that jumps, give several. Positions of packets, times of
  // the timing PID.
  struct ClockStretch {
    int64_t startPos = 0;
    int64_t endPos = 0;  // where the next stretch (or the file) begins
    int64_t firstPts = 0;
    int64_t lastPts = 0;
    int64_t startMs = 0;  // the duration of the stretches before it
    int64_t lengthMs = 0;
  };
  static constexpr int32_t kMaxStretches = 32;

  // Members in the order of the object's description.
  int socket = kInvalidSocket;
  std::ifstream fileStream;
  BufferRecord slots[kSlotCount];
  uint8_t netBuffers[kSlotCount][kNetBufferSize];
  uint8_t fileBuffers[2][kFileBlockSize];
  int64_t fileStartPos = 0;
  uint8_t chunkStaging[kChunkStagingSize];
  int32_t chunkRemaining = 0;
  int32_t chunkSkip = 0;
  char chunkSizeText[33] = {};
  int32_t chunkSizeTextLen = 0;
  uint8_t discardBuffer[kNetBufferSize];
  ReceiveBuffer recvBuf;
  int32_t fillOffset = 0;
  int32_t currentSlot = 0;
  HANDLE fileStopEvent = nullptr;
  HANDLE fileRunEvent = nullptr;
  HANDLE flowGateEvent = nullptr;  // the filter's, not owned
  HANDLE endOfInputEvent = nullptr;  // manual reset, set by ReportEndOfInput
  std::string httpHost;
  std::string httpService;
  std::string httpRequest;
  int32_t httpVersion = 0;
  int64_t durationMs = 0;
  int32_t packetSize = 188;
  int64_t firstPts = -1;
  int64_t lastPts = -1;
  int32_t syncOffset = 0;
  bool hasTimecodePrefix = false;
  int32_t timingPid = -1;
  ClockStretch stretches[kMaxStretches];
  int32_t stretchCount = 0;
  CompletionPort* completionPort = nullptr;
  HANDLE ioEvent = nullptr;
  HANDLE threadHandle = nullptr;
  CCritSec socketLock;
  char16_t filePath[261] = {};
  uint32_t groupAddress = 0;
  uint32_t interfaceAddress = 0;
  uint32_t port = 0;
  int32_t interfaceIndex = -1;
  uint8_t mode = 1;
  int64_t fileSize = 0;
  uint8_t isHttp = 0;
  PacketQueue* inputQueue = nullptr;

  // The Authorization value and the request target ("/path?query") of the
  // request, kept to build the request anew for a redirect.
  std::string httpAuthorization;
  std::string httpTarget;
  // Told once when the input thread ends for good on a failure (a refused
  // connection, a host not found, an HTTP status), with the reason
  // (input_errors.h); not on a stop. Set by the owner before Start.
  std::function<void(HRESULT)> onInputFailed;

  // The kernel receive buffer size granted to the multicast socket (as the
  // kernel reports it), 0 before a socket was made; for the host's report.
  int32_t receiveBufferGranted = 0;
  // The UDP worker's reorder window for RTP; its counters (lost, reordered,
  // late datagrams) are read by the owner.
  RtpReorder rtpOrder;

 private:
  static DWORD ThreadMain(void* self);
  void UdpWorkThread();
  HRESULT HttpWorker();
  // One exchange on the connected socket: sends the request, reads the
  // response header and streams the body. S_OK when the body ended or a stop
  // came, S_FALSE with redirect set when the server redirects, otherwise the
  // failure.
  HRESULT HttpWorkThread(const std::string& request, std::string* redirect);
  // Reads the response header into httpHeader; its status (with the bytes
  // received, body bytes after the header included), or a negative result
  // (a failure, or E_ABORT for a stop).
  HRESULT ReceiveHttpHeader(CompletionPort* port, HttpResponseHead* head, int32_t* received);
  // Streams the body into the pool until it ends or a stop comes.
  void ReceiveHttpBody(CompletionPort* port, const HttpResponseHead& head, int32_t bodyBytes);
  // Waits until the current slot is free to fill: TCP holds the server back
  // meanwhile. False when a stop came.
  bool WaitForFreeSlot(CompletionPort* port);
  void ReportInputFailure(HRESULT reason);
  void FileReadThread();

  // Closes the socket under socketLock and releases the socket library once.
  void CloseSocketLocked();
  // Makes the completion port and ioEvent for socket; false when no port.
  bool CreatePort();
  // Closes the completion port and the socket, as a network worker does when
  // it leaves its loop.
  void ReleaseNetwork();
  void PointAtCurrentSlot();
  // Queues the slot being filled when it holds bytes: reception has ended
  // and nothing more will complete it.
  void HandOnPartialSlot();
  // After kPartialSlotMs without new bytes: the partly filled slot goes on,
  // once the first slot after a start has enough for the layout detection.
  void HandOnIdleSlot();
  // Whether the worker's wait should end after kPartialSlotMs.
  bool WaitsForIdle() const;
  // Copies a datagram to the fill position and rotates the buffers.
  void AppendDatagram(const uint8_t* datagram, int32_t length);
  // Queues the held datagrams that are next in order.
  void DrainHeldDatagrams();
  // Gives up on every gap before the held datagrams and queues them.
  void FlushHeldDatagrams();
  bool OpenFileStream();
  // Calls visit for every packet on the grid between from and to that begins
  // a PES with a PTS, in file order, until visit returns false.
  void ScanStamps(int64_t from, int64_t to, const std::function<bool(int64_t, const PacketStamp&)>& visit);

  bool ReadAt(int64_t pos, uint8_t* buffer, int32_t length, int32_t* got);

  // The response header, read apart from the pool so that no header byte
  // is ever queued as stream data.
  uint8_t httpHeader[kMaxHttpHeader];

  // A datagram set aside while the held ones before it are queued.
  uint8_t datagramCopy[kReceiveLength];
  // The blocks the duration and seek scans read (not the pool's buffers,
  // which a consumer may still hold).
  std::vector<uint8_t> scanBlock;
  std::unique_ptr<TsParser> stampReader;
  // A slot has been queued since the last Start.
  bool slotHandedOn = false;

  // Set by Stop while a start of the worker's port may still be under way.
  bool stopRequested = false;
  // Written before endOfInputEvent is set, read after it was seen set.
  std::atomic<bool> inputCut{false};
};
