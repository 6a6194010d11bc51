// The parse-and-push thread: analyses the received buffers until the
// analyser has seen enough, chooses default streams, then cuts every buffer
// into batches of whole packets for the demux thread. In scan mode it only
// analyses.

#include "filter/default_selection.h"
#include "filter/event_codes.h"
#include "queues/packet_queue_reader.h"
#include "filter/source_filter.h"
#include "input/receiver.h"
#include "platform/win32/trace.h"
#include "ts/ts_parser.h"

namespace {

constexpr DWORD kQueueWaitMs = 10;
constexpr DWORD kFlowGateWaitMs = 100;
constexpr int32_t kBatchBacklogLimit = 42;

bool IsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// Reported under the catalogue lock, so a reader sees the flag together with
// the catalogue it describes.
void ReportAnalysisFinished(TsParser& parser) {
  CAutoLock catalogue(&parser.catalogueLock);
  parser.analysisReported = true;
}

void ForgetPartialTable(SectionBuffer& section) {
  if (!section.complete && section.inProgress) {
    section.inProgress = false;
    section.have = 0;
  }
}

}  // namespace

void CPushSourceUdp::ParseThreadMain() {
  if (operatingMode == kModeScan) {
    RunScanLoop();
    SetEvent(parseIdleEvent);
    return;
  }
  Reframer reframer(*batchQueue);
  bool analysisOk = true;
  RunAnalysis(reframer, analysisOk);
  if (IsSet(parseStopEvent) && parseRestartRequested == 0) {
    SetEvent(parseIdleEvent);
    return;
  }
  OutputDebugStringW(u"Parser: Got enaugh data or timeout occured.\n");
  if (!analysisOk) {
    NotifyEvent(kEventNotTransportStream, 0, 0);
    batchQueue->Clear();
    SetEvent(parseIdleEvent);
    OutputDebugStringW(u"Parser: MPEG-TS is not valid.\n");
    return;
  }
  {
    CAutoLock catalogue(&parser->catalogueLock);
    ForgetPartialTable(parser->sdtSection);
    ForgetPartialTable(parser->nitSection);
    ForgetPartialTable(parser->catSection);
  }
  if ((options & kOptionNoAutoSelect) == 0) SelectDefaultStreams();
  ReportAnalysisFinished(*parser);
  NotifyEvent(kEventAnalysisDone, 0, 0);
  bool servicesFound = false;
  bool caComplete = false;
  {
    // The demux thread may be parsing late tables by now.
    CAutoLock catalogue(&parser->catalogueLock);
    servicesFound = parser->servicesFound;
    caComplete = parser->catSection.complete;
  }
  if (servicesFound) RaiseServicesFoundOnce();
  if (caComplete) NotifyEvent(kEventCaTableComplete, 0, 0);
  // Batches cut during the analysis are announced now rather than with the
  // next buffer, which may never come (a short file read to its end).
  if (batchQueue->Count() > 0) SetEvent(batchReadyEvent);
  RunPushLoop(reframer);
}

void CPushSourceUdp::RunAnalysis(Reframer& reframer, bool& analysisOk) {
  PacketQueue& input = *receiver->inputQueue;
  bool dataSeen = false;
  bool layoutKnown = false;
  while (true) {
    if (IsSet(parseStopEvent)) {
      // A flush during the analysis drops the input and analyses on.
      if (parseRestartRequested == 0) return;
      parser->DropCarry();
      reframer.Flush();
      AcknowledgeFlush();
    }
    const bool signalled = WaitForSingleObject(input.itemAdded, kQueueWaitMs) == WAIT_OBJECT_0;
    if (!dataSeen && signalled) {
      dataSeen = true;
      NotifyEvent(kEventDataReceived, 0, 0);
    }
    const bool inputEnded = receiver->InputEnded() != Receiver::InputEnd::None;
    PacketQueueReader reader(input);
    while (BufferRecord* record = reader.Next()) {
      const uint8_t* payload = record->data + record->start;
      const int32_t length = record->end - record->start;
      analysisOk = parser->AnalyseBuffer(payload, length);
      if (!layoutKnown) {
        if (!analysisOk) return;
        layoutKnown = true;
        reframer.SetLayout(parser->packetLayout);
        OutputDebugStringW(u"MPEG-TS packet structure determined\n");
      }
      reframer.ReframeBuffer(payload, length);
      reader.Release();
    }
    if (parser->analysisDone || parser->audioVideoReady) return;
    // The whole input was analysed: what was found is all there is. Input
    // that never showed a packet layout is no transport stream.
    if (inputEnded) {
      analysisOk = layoutKnown;
      return;
    }
  }
}

void CPushSourceUdp::RunPushLoop(Reframer& reframer) {
  PacketQueue& input = *receiver->inputQueue;
  // Batches of network input refer to the received buffers from now on;
  // half of the slots stay free for the receiver, which drops what finds
  // none. The analysis copies: its batches may wait for a demux thread that
  // starts only once it is done. So does file input: of its two slots, a
  // lent one is refilled only once the demux thread has worked through the
  // whole block, and that wait costs more than the copy saves.
  reframer.SetLoanBudget(inputKind == kInputFile ? 0 : input.capacity / 2);
  bool backlog = false;
  while (true) {
    bool endReported = false;
    while (!IsSet(parseStopEvent)) {
      // With a batch backlog the input is already waiting; the same time-out
      // then ends early once the demux thread has taken the backlog down to
      // the limit.
      if (backlog) {
        batchQueue->WaitForCountAtMost(kBatchBacklogLimit, kQueueWaitMs);
      } else {
        WaitForSingleObject(input.itemAdded, kQueueWaitMs);
      }
      backlog = false;
      // Read before the buffers are taken: once the input has ended, the
      // buffers then queued are its last.
      const Receiver::InputEnd inputEnd = receiver->InputEnded();
      PacketQueueReader reader(input);
      if (inputKind == kInputFile) {
        WaitForSingleObject(flowGateEvent, kFlowGateWaitMs);
        if (batchQueue->Count() > kBatchBacklogLimit) {
          SetEvent(batchReadyEvent);
          backlog = true;
          continue;
        }
      }
      while (BufferRecord* record = reader.Next()) {
        reframer.ReframeBuffer(record->data + record->start, record->end - record->start, &input,
                               record->slot);
        reader.Release();
        SetEvent(batchReadyEvent);
      }
      if (inputEnd != Receiver::InputEnd::None && !endReported) {
        endReported = true;
        // Input that ends inside a packet was cut there: the PES pending at
        // its end are incomplete.
        batchesCut = inputEnd == Receiver::InputEnd::Cut || reframer.HoldsAPartialUnit();
        batchesComplete = true;
        SetEvent(batchReadyEvent);
      }
    }
    if (parseRestartRequested == 0) break;
    // The stream goes on elsewhere: a unit begun before the flush must not
    // be completed from the bytes after it.
    reframer.Flush();
    AcknowledgeFlush();
  }
  SetEvent(parseIdleEvent);
  OutputDebugStringW(u"Parse&Push thread finished.");
}

void CPushSourceUdp::AcknowledgeFlush() {
  // Everything is reset before the idle signal: once it is seen, the next
  // flush may come at once and must not be undone here.
  receiver->inputQueue->Clear();
  parseRestartRequested = 0;
  ResetEvent(parseStopEvent);
  SetEvent(parseIdleEvent);
}

void CPushSourceUdp::RunScanLoop() {
  PacketQueue& input = *receiver->inputQueue;
  bool firstBuffer = true;
  bool doneRaised = false;
  bool servicesRaised = false;
  bool caRaised = false;
  NotifyEvent(kEventDataReceived, 0, 0);
  while (!IsSet(parseStopEvent)) {
    WaitForSingleObject(input.itemAdded, kQueueWaitMs);
    PacketQueueReader reader(input);
    while (BufferRecord* record = reader.Next()) {
      const int32_t length = record->end - record->start;
      std::vector<uint8_t> copy(record->data + record->start, record->data + record->end);
      reader.Release();
      bool analysisOk = true;
      if (!IsSet(parseStopEvent)) analysisOk = parser->AnalyseBuffer(copy.data(), length);
      if (!analysisOk) return;
      if (firstBuffer) {
        NotifyEvent(kEventFirstBufferScanned, 0, 0);
        firstBuffer = false;
      }
    }
    if (!doneRaised && parser->analysisDone) {
      doneRaised = true;
      ReportAnalysisFinished(*parser);
      NotifyEvent(kEventAnalysisDone, 0, 0);
    }
    if (!servicesRaised && parser->sdtSection.complete && parser->servicesFound) {
      servicesRaised = true;
      NotifyEvent(kEventServicesFound, 0, 0);
    }
    if (!caRaised && parser->catSection.complete) {
      caRaised = true;
      NotifyEvent(kEventCaTableComplete, 0, 0);
    }
  }
}

HRESULT CPushSourceUdp::SelectDefaultStreams() {
  // Preferences first: the catalogue lock is always the last one taken.
  const SelectionPreferences preferences = CurrentPreferences();
  std::optional<DefaultStreams> chosen;
  {
    CAutoLock catalogue(&parser->catalogueLock);
    chosen = ChooseDefaultStreams(parser->programs, preferences);
  }
  if (!chosen) return E_FAIL;
  return SelectStreams(chosen->videoPid, chosen->audioPid, chosen->subtitlePid);
}
