#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "input/receiver.h"

namespace {

// A chunked response: the raw bytes as the server sends them, the payload
// they carry, and for every payload byte its offset in the raw bytes.
struct Chunked {
  std::string raw;
  std::string payload;
  std::vector<size_t> rawOffset;
  size_t endMarker = 0;  // offset of the CR of the last (zero) chunk's size line

  void Add(size_t size, const std::string& extension = "") {
    char line[64];
    std::snprintf(line, sizeof line, "%zx%s\r\n", size, extension.c_str());
    raw += line;
    for (size_t i = 0; i < size; ++i) {
      const char byte = static_cast<char>('a' + (payload.size() * 7 + i) % 26);
      rawOffset.push_back(raw.size());
      raw += byte;
      payload += byte;
    }
    raw += "\r\n";
  }
  void Finish() {
    raw += "0";
    endMarker = raw.size();
    raw += "\r\n\r\n";
  }
};

struct Outcome {
  std::string delivered;
  int32_t slots = 0;
  bool aborted = false;
};

// Feeds raw through the receiver in pieces of piece bytes, with the first
// headerLength bytes marked as the response header, and collects what the
// consumer would read from every queued slot.
Outcome Feed(const std::string& raw, size_t headerLength, size_t piece) {
  auto r = std::make_unique<Receiver>();
  r->slots[0].start = static_cast<int32_t>(headerLength);
  Outcome out;
  size_t offset = 0;
  while (offset < raw.size()) {
    const size_t n = std::min(piece, raw.size() - offset);
    std::memcpy(r->recvBuf.buf, raw.data() + offset, n);
    offset += n;
    const HRESULT hr = r->OnDataReceived(static_cast<int32_t>(n), 1);
    while (r->inputQueue->Count() > 0) {
      const BufferRecord* slot = r->inputQueue->head->record;
      out.delivered.append(reinterpret_cast<const char*>(slot->data + slot->start),
                           static_cast<size_t>(slot->end - slot->start));
      ++out.slots;
      r->inputQueue->Pop();
    }
    if (hr == E_ABORT) {
      out.aborted = true;
      break;
    }
  }
  return out;
}

// Raw offsets at which the receiver closes its slots for a given piece size.
std::vector<size_t> SlotEnds(size_t total, size_t piece) {
  std::vector<size_t> ends;
  size_t fill = 0;
  for (size_t offset = 0; offset < total; offset += piece) {
    fill += std::min(piece, total - offset);
    if (fill >= 50008) {
      ends.push_back(offset + std::min(piece, total - offset));
      fill = 0;
    }
  }
  return ends;
}

void Check(const Chunked& c, size_t headerLength, size_t piece, const std::string& label) {
  // Padding after the last chunk makes sure its slot is completed.
  const std::string raw = c.raw + std::string(60000, 'z');
  const Outcome out = Feed(raw, headerLength, piece);
  const std::vector<size_t> ends = SlotEnds(raw.size(), piece);
  size_t kept = 0;  // slots before the one in which the zero chunk's CR lies
  while (kept < ends.size() && ends[kept] <= c.endMarker) ++kept;
  ASSERT_TRUE(out.aborted) << label;
  ASSERT_EQ(out.slots, static_cast<int32_t>(kept)) << label;
  const size_t limit = kept == 0 ? 0 : ends[kept - 1];
  size_t expected = 0;
  while (expected < c.payload.size() && c.rawOffset[expected] < limit) ++expected;
  ASSERT_EQ(out.delivered.size(), expected) << label;
  ASSERT_TRUE(out.delivered == c.payload.substr(0, expected)) << label;
}

TEST(Dechunk, FramingCutAtEveryPositionOfASlotBoundary) {
  const std::string header = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The first chunk moves the 50,008-byte boundary across the framing of the
  // chunks that follow it, one byte per shift.
  for (size_t shift = 0; shift < 64; ++shift) {
    Chunked c;
    c.raw = header;
    c.Add(50008 - header.size() - 8 - 40 + shift);
    c.Add(26, ";name=x");  // size line "1a;name=x"
    c.Add(1);
    c.Add(2);
    c.Add(120000);         // larger than a slot
    for (size_t size = 1; size <= 40; ++size) c.Add(size);
    c.Add(60000);
    c.Finish();
    Check(c, header.size(), 50008, "shift " + std::to_string(shift));
    if (HasFatalFailure()) return;
  }
}

TEST(Dechunk, UnevenReceivesGiveThePayloadWithoutFraming) {
  Chunked c;
  for (size_t size = 1; size < 3000; size += 37) c.Add(size, size % 2 ? ";x=1" : "");
  c.Add(150000);
  c.Finish();
  for (size_t piece : {size_t{1316}, size_t{1}, size_t{4999}, size_t{50008}}) {
    Check(c, 0, piece, "piece " + std::to_string(piece));
    if (HasFatalFailure()) return;
  }
}

TEST(Dechunk, UnreadableSizeEndsTheReception) {
  std::string raw = "zz\r\n" + std::string(60000, 'q');
  const Outcome out = Feed(raw, 0, 50008);
  EXPECT_TRUE(out.aborted);
  EXPECT_EQ(out.slots, 0);
}

}  // namespace
