#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "input/receiver.h"

namespace {

// A chunked response: the raw bytes as the server sends them and the
// payload they carry.
struct Chunked {
  std::string raw;
  std::string payload;

  void Add(size_t size, const std::string& extension = "") {
    char line[64];
    std::snprintf(line, sizeof line, "%zx%s\r\n", size, extension.c_str());
    raw += line;
    for (size_t i = 0; i < size; ++i) {
      const char byte = static_cast<char>('a' + (payload.size() * 7 + i) % 26);
      raw += byte;
      payload += byte;
    }
    raw += "\r\n";
  }
  void Finish() {
    raw += "0\r\n\r\n";
  }
};

struct Outcome {
  std::string delivered;
  std::vector<int32_t> slotEnds;  // fill level of every queued slot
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
      out.slotEnds.push_back(slot->end);
      r->inputQueue->Pop();
    }
    if (hr == E_ABORT) {
      out.aborted = true;
      break;
    }
  }
  return out;
}

// The last chunk ends the reception as soon as it arrives, with the whole
// payload queued: full slots first, then the one that held the end.
void Check(const Chunked& c, size_t headerLength, size_t piece, const std::string& label) {
  // Bytes after the last chunk (as a kept-alive connection might send) are
  // never read.
  const std::string raw = c.raw + std::string(60000, 'z');
  const Outcome out = Feed(raw, headerLength, piece);
  ASSERT_TRUE(out.aborted) << label;
  ASSERT_EQ(out.delivered.size(), c.payload.size()) << label;
  ASSERT_TRUE(out.delivered == c.payload) << label;
  ASSERT_FALSE(out.slotEnds.empty()) << label;
  for (size_t i = 0; i + 1 < out.slotEnds.size(); ++i) {
    ASSERT_GE(out.slotEnds[i], 50008) << label << " slot " << i;
  }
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

TEST(Dechunk, UnreadableSizeEndsTheReceptionAfterThePayloadBeforeIt) {
  for (const char* before : {"", "5\r\nhello\r\n"}) {
    const std::string raw = std::string(before) + "zz\r\n" + std::string(60000, 'q');
    const Outcome out = Feed(raw, 0, 50008);
    EXPECT_TRUE(out.aborted);
    EXPECT_EQ(out.delivered, *before == 0 ? "" : "hello");
    EXPECT_EQ(out.slotEnds.size(), *before == 0 ? 0u : 1u);
  }
}

}  // namespace
