/*
 * Checks the stream generator from single units and datagrams up to whole described streams, by
 * exact bytes, header fields and time stamps. Small hand-made inputs go through the splitters, the
 * muxer and the writers, and the results are taken apart again, partly with the generator's own
 * packet accessors and partly with separate reader functions. Two time units run through the
 * numbers: packet send times count at 27 MHz and PTS values at 90 kHz, so 300 of the first make
 * one of the second. The tests share helpers but no state.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tsgen/description.h"
#include "tsgen/elementary.h"
#include "tsgen/layout.h"
#include "tsgen/mux.h"
#include "tsgen/rtp.h"
#include "tsgen/sections.h"
#include "tsgen_reader.h"

namespace {

using tsgen::Bytes;
using tsgen::TimedPacket;

// Packet i carries i both as its continuity counter and as its first payload byte, at offset 4,
// and leaves at i * step. That byte lets a test tell which packet it is looking at; it is unique
// for up to 256 packets.
std::vector<TimedPacket> NumberedPackets(size_t n, int64_t step) {
  std::vector<TimedPacket> out;
  for (size_t i = 0; i < n; ++i) {
    tsgen::PacketHeader h;
    h.pid = 0x100;
    h.continuityCounter = static_cast<uint8_t>(i);
    const uint8_t marker = static_cast<uint8_t>(i);
    out.push_back({tsgen::MakePacket(h, nullptr, &marker, 1, tsgen::Fill::Payload), static_cast<int64_t>(i) * step});
  }
  return out;
}

TEST(TsgenLayout, UnitsOf188_192_204) {
  // The step is 2^29 + 1, so the times are 0, 2^29 + 1 and 2^30 + 2. Cut to 30 bits, the third
  // prefix must read 2.
  const auto packets = NumberedPackets(3, (int64_t{1} << 30) / 2 + 1);  // the third time stamp wraps 2^30
  struct Case {
    int size;
    size_t syncAt;
  };
  // A 192-byte unit has its four extra bytes before the packet, a 204-byte unit its sixteen after
  // it, so the sync byte moves only in the first case.
  for (const Case c : {Case{188, 0}, Case{192, 4}, Case{204, 0}}) {
    tsgen::LayoutOptions o;
    o.unitSize = c.size;
    o.parityFill = 0xA5;
    const Bytes out = tsgen::WriteLayout(packets, o);
    ASSERT_EQ(out.size(), 3u * static_cast<size_t>(c.size));
    for (size_t i = 0; i < 3; ++i) {
      const size_t unit = i * static_cast<size_t>(c.size);
      EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(unit + c.syncAt),
                      out.begin() + static_cast<std::ptrdiff_t>(unit + c.syncAt + 188)),
                Bytes(packets[i].bytes.begin(), packets[i].bytes.end()))
          << c.size << " unit " << i;
      if (c.size == 192) {
        const uint32_t prefix = (uint32_t{out[unit]} << 24) | (uint32_t{out[unit + 1]} << 16) |
                                (uint32_t{out[unit + 2]} << 8) | out[unit + 3];
        EXPECT_EQ(prefix, static_cast<uint32_t>(packets[i].time & 0x3FFFFFFF)) << i;
        EXPECT_EQ(prefix >> 30, 0u);
      }
      if (c.size == 204)
        for (size_t k = 188; k < 204; ++k) {
          EXPECT_EQ(out[unit + k], 0xA5);
        }
    }
  }
  tsgen::LayoutOptions fixed;
  fixed.unitSize = 192;
  // A fixed prefix replaces the time stamp and may use all 32 bits. It is read back from the
  // second unit, at bytes 192 to 195.
  fixed.fixedPrefix = 0xDEADBEEF;
  const Bytes f = tsgen::WriteLayout(packets, fixed);
  EXPECT_EQ(Bytes(f.begin() + 192, f.begin() + 196), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
}

// RTP header read by the rules of RFC 3550 5.1 and 5.3.1.
struct Rtp {
  size_t headerLength;
  uint8_t version, payloadType;
  bool marker;
  uint16_t sequence;
  uint32_t timestamp, ssrc;
};
Rtp ReadRtp(const Bytes& d) {
  Rtp r{};
  // The low four bits of the first byte count the CSRCs, four bytes each. An extension adds its
  // own 4-byte header and a length given in words: three CSRCs and five words make 12 + 12 + 4 +
  // 20 = 48. Nothing checks the size of d, so it must hold the complete header.
  size_t n = 12 + 4 * (d[0] & 0x0F);
  if (d[0] & 0x10) n += 4 + 4 * reader::U16(d, n + 2);
  r.headerLength = n;
  r.version = d[0] >> 6;
  r.marker = (d[1] & 0x80) != 0;
  r.payloadType = d[1] & 0x7F;
  r.sequence = reader::U16(d, 2);
  r.timestamp = (uint32_t{d[4]} << 24) | (uint32_t{d[5]} << 16) | (uint32_t{d[6]} << 8) | d[7];
  r.ssrc = (uint32_t{d[8]} << 24) | (uint32_t{d[9]} << 16) | (uint32_t{d[10]} << 8) | d[11];
  return r;
}

TEST(TsgenRtp, DatagramsHeadersAndPayloads) {
  struct Case {
    const char* name;
    size_t csrcs;
    size_t extensionWords;
    bool extension;
    size_t headerLength;
  };
  const Case cases[] = {{"plain", 0, 0, false, 12},
                        {"two_csrc", 2, 0, false, 20},
                        {"empty_extension", 0, 0, true, 16},
                        {"csrc_and_extension", 3, 5, true, 12 + 12 + 4 + 20}};
  const auto packets = NumberedPackets(16, 27000);  // 1 ms apart: 90 ticks
  for (const auto& c : cases) {
    tsgen::RtpOptions o;
    o.ssrc = 0xCAFEBABE;
    // Chosen to wrap inside three datagrams: the sequence numbers are 65534, 65535 and 0.
    o.firstSequence = 65534;
    // 256 ticks before the 32-bit wrap. Each full datagram spans 7 ms, or 630 ticks, so the second
    // time stamp is 374 and the third 1,004.
    o.firstTimestamp = 0xFFFFFF00u;
    o.packetsPerDatagram = 7;
    for (size_t i = 0; i < c.csrcs; ++i) o.csrcs.push_back(static_cast<uint32_t>(i + 1));
    // An extension with no words still costs its 4-byte header, hence 16 bytes in the
    // "empty_extension" case.
    if (c.extension) o.extension = tsgen::RtpExtension{0x1234, std::vector<uint32_t>(c.extensionWords, 0x99)};
    // The change takes effect at datagram index 2, so only the last of the three has the new SSRC.
    o.ssrcChanges = {{2, 0x01020304}};
    EXPECT_EQ(tsgen::RtpHeaderLength(o), c.headerLength) << c.name;
    const auto d = tsgen::RtpDatagrams(packets, o);
    ASSERT_EQ(d.size(), 3u) << c.name;
    // 16 packets at seven per datagram leave two for the last one, which is sent short and not
    // padded.
    const size_t counts[] = {7, 7, 2};
    for (size_t i = 0; i < 3; ++i) {
      const Rtp r = ReadRtp(d[i]);
      EXPECT_EQ(r.headerLength, c.headerLength) << c.name;
      EXPECT_EQ(r.version, 2);
      EXPECT_EQ(r.payloadType, 33);
      EXPECT_FALSE(r.marker);
      EXPECT_EQ(r.sequence, static_cast<uint16_t>(65534 + i)) << c.name;
      EXPECT_EQ(r.timestamp, static_cast<uint32_t>(0xFFFFFF00u + i * 7 * 90)) << c.name;
      EXPECT_EQ(r.ssrc, i < 2 ? 0xCAFEBABEu : 0x01020304u) << c.name;
      ASSERT_EQ(d[i].size(), c.headerLength + counts[i] * 188) << c.name;
      for (size_t k = 0; k < counts[i]; ++k) {
        EXPECT_EQ(d[i][c.headerLength + k * 188], 0x47);
        // The marker byte shows that no packet was lost, repeated or moved between datagrams.
        EXPECT_EQ(d[i][c.headerLength + k * 188 + 4], i * 7 + k);
      }
    }
  }
}

TEST(TsgenRtp, DatagramListRoundTripAndBounds) {
  const std::vector<Bytes> list = {{1, 2, 3}, {}, Bytes(1316, 0x47)};
  const Bytes encoded = tsgen::EncodeDatagramList(list);
  // Each entry is a 4-byte big-endian length and then its bytes. The empty datagram is kept as a
  // bare length, so the sum is 12 + 3 + 1,316.
  EXPECT_EQ(encoded.size(), 3 * 4 + 3 + 1316u);
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 7), (Bytes{0, 0, 0, 3, 1, 2, 3}));
  EXPECT_EQ(tsgen::DecodeDatagramList(encoded), list);
  // The last length still says 1,316 while only 1,315 bytes follow.
  Bytes cut = encoded;
  cut.pop_back();
  EXPECT_FALSE(tsgen::DecodeDatagramList(cut).has_value());
  // The largest possible length with one byte behind it: the bounds check has to refuse it without
  // overflowing.
  EXPECT_FALSE(tsgen::DecodeDatagramList(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0}).has_value());
  EXPECT_FALSE(tsgen::DecodeDatagramList(Bytes{0, 0}).has_value());
}

Bytes AnnexB(std::initializer_list<Bytes> nals) {
  Bytes out;
  for (const auto& n : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    tsgen::Append(out, n);
  }
  return out;
}

TEST(TsgenElementary, H264SplitsAtNewPictures) {
  // The low five bits of the first byte give the NAL type: 7 and 8 for parameter sets, 5 for an
  // IDR slice, 1 for another slice, 9 for a delimiter. A set top bit in the next byte codes
  // first_mb_in_slice as 0, so 0x88 and 0x9A open a picture while 0x40 continues one.
  const Bytes sps = {0x67, 0x42, 0x00, 0x1E}, pps = {0x68, 0xCE}, idr0 = {0x65, 0x88, 0x11},
              idrMore = {0x65, 0x40, 0x22},  // first_mb_in_slice != 0: same picture
      p0 = {0x41, 0x9A, 0x33}, aud = {0x09, 0xF0};
  const Bytes es = AnnexB({sps, pps, idr0, idrMore, p0, aud, p0});
  const auto units = tsgen::SplitH264(es, 25);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].data, AnnexB({sps, pps, idr0, idrMore}));
  EXPECT_EQ(units[1].data, AnnexB({p0}));
  // The delimiter belongs to the picture after it, so it has to open the third unit and not end
  // the second.
  EXPECT_EQ(units[2].data, AnnexB({aud, p0}));
  EXPECT_TRUE(units[0].randomAccess);
  EXPECT_FALSE(units[1].randomAccess);
  // At 25 pictures a second one lasts 3,600 ticks, and the third starts after two of them.
  EXPECT_EQ(units[2].pts, 7200);
}

TEST(TsgenElementary, MpegVideoTimesFollowTemporalReference) {
  // Picture header: 00 00 01 00, temporal_reference (10 bits), picture_coding_type (3 bits).
  auto picture = [](int tref, int type) {
    // The upper eight bits of the reference fill one byte and the lower two start the next,
    // followed by the type: picture(3, 2) gives 0x00 and 0xD0. The 00 00 01 01 further on is the
    // start code of a slice, so each unit holds more than a header.
    return Bytes{0,
                 0,
                 1,
                 0,
                 static_cast<uint8_t>(tref >> 2),
                 static_cast<uint8_t>(((tref & 3) << 6) | (type << 3)),
                 0xFF,
                 0xF8,
                 0,
                 0,
                 1,
                 1,
                 0x55};
  };
  Bytes es = {0, 0, 1, 0xB3, 0x14, 0x00, 0xF0, 0x13, 0xFF, 0xFF, 0xE0, 0x18};  // 320x240, 25 fps
  tsgen::Append(es, Bytes{0, 0, 1, 0xB8, 0, 8, 0, 0});
  // Coded order I, P, B, B with display positions 0, 3, 1, 2: the P picture comes early because
  // the B pictures refer to it.
  for (const auto& p : {picture(0, 1), picture(3, 2), picture(1, 3), picture(2, 3)}) tsgen::Append(es, p);
  const auto units = tsgen::SplitMpegVideo(es);
  ASSERT_EQ(units.size(), 4u);
  const int64_t frame = 3600;
  // The PTS is the display position plus one, in frames. That one frame of delay keeps every
  // picture from being due before it is decoded: the P picture is decoded at 1 and shown at 4, the
  // first B picture is decoded and shown at 2.
  const int64_t pts[] = {1, 4, 2, 3};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(units[i].pts, pts[i] * frame) << i;
    // A unit may leave out its DTS when it equals the PTS, so the PTS stands in for it.
    EXPECT_EQ(units[i].dts.value_or(units[i].pts), static_cast<int64_t>(i) * frame) << i;
  }
  EXPECT_TRUE(units[0].randomAccess);
  EXPECT_FALSE(units[1].randomAccess);
  // The sequence and group headers before the first picture must stay with it, so that a decoder
  // can start at that unit.
  EXPECT_EQ(Bytes(units[0].data.begin(), units[0].data.begin() + 4), (Bytes{0, 0, 1, 0xB3}));
  EXPECT_EQ(units[3].data, picture(2, 3));
}

TEST(TsgenElementary, AudioFramesAtTheirHeaders) {
  const auto silent = tsgen::SilentMpegAudio(0.1);  // 48 kHz × 0.1 s / 1152 → 5 frames
  ASSERT_EQ(silent.size(), 5u);
  Bytes es = {0x12, 0x34};  // junk before the first frame is skipped
  for (const auto& u : silent) tsgen::Append(es, u.data);
  const auto frames = tsgen::SplitMpegAudio(es);
  ASSERT_EQ(frames.size(), 5u);
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].data.size(), 576u);
    // 1,152 samples at 48 kHz last 24 ms, which is 2,160 ticks.
    EXPECT_EQ(frames[i].pts, static_cast<int64_t>(i) * 2160);
  }
  // MPEG-2 Layer III, 24 kHz, 64 kbit/s: 72 × 64000 / 24000 = 192 bytes, 576 samples.
  const uint8_t layer3[] = {0xFF, 0xF3, 0x84, 0xC4};
  const auto f = tsgen::ReadMpegAudioHeader(layer3, 4);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->length, 192u);
  EXPECT_EQ(f->samples, 576);
  EXPECT_EQ(f->sampleRate, 24000);

  // LOAS: 0x56E0 | 13-bit length, then that many bytes; junk between frames skipped.
  const Bytes loas = {0x56, 0xE0, 0x02, 0xAA, 0xBB, 0x00, 0x56, 0xE0, 0x01, 0xCC};
  const auto latm = tsgen::SplitLatm(loas, 48000);
  // The stray 0x00 between the frames must end up in neither of them, which the byte comparisons
  // below confirm.
  ASSERT_EQ(latm.size(), 2u);
  EXPECT_EQ(latm[0].data, (Bytes{0x56, 0xE0, 0x02, 0xAA, 0xBB}));
  EXPECT_EQ(latm[1].data, (Bytes{0x56, 0xE0, 0x01, 0xCC}));
  EXPECT_EQ(latm[1].pts, 1920);  // 1,024 samples at 48 kHz

  // AC-3: 44.1 kHz (fscod 1), frmsizecod 0x1D (384 kbit/s, odd): 836 words, 1,672 bytes.
  Bytes ac3(1672 * 2, 0);
  // Only the fields the splitter needs are set: the sync word, and byte 4 with the sample rate
  // code in its top two bits and the frame size code in the other six.
  for (size_t at : {size_t{0}, size_t{1672}}) {
    ac3[at] = 0x0B;
    ac3[at + 1] = 0x77;
    ac3[at + 4] = 0x40 | 0x1D;
  }
  const auto ac3Frames = tsgen::SplitAc3(ac3);
  ASSERT_EQ(ac3Frames.size(), 2u);
  EXPECT_EQ(ac3Frames[0].data.size(), 1672u);
  // The division truncates 3,134.69 to 3,134 ticks, so the splitter has to round the same way.
  EXPECT_EQ(ac3Frames[1].pts, 1536 * 90000 / 44100);
}

TEST(TsgenMux, InterleavesByTimeWithPcrAndWrappingPts) {
  tsgen::Muxer mux;
  tsgen::Pat pat;
  pat.programs = {{1, 0x100}};
  // The table goes out on PID 0 every tenth of a second, which the count of four in 400 ms
  // confirms at the end.
  mux.AddTable({0, {{0, {tsgen::BuildPat(pat)}}}, tsgen::kSystemClock / 10, 0, false});
  tsgen::EsTrack video;
  video.pid = 0x101;
  video.unboundedPes = true;
  // Ten pictures of 40 ms fill the 0.4 s that the muxer is told to run.
  for (int i = 0; i < 10; ++i) {
    tsgen::AccessUnit u;
    u.data = Bytes(500, static_cast<uint8_t>(i));
    u.pts = i * 3600;
    u.randomAccess = i == 0;
    video.units.push_back(u);
  }
  mux.AddStream(video);
  tsgen::EsTrack audio;
  audio.pid = 0x102;
  audio.streamId = 0xC0;
  audio.units = tsgen::SilentMpegAudio(0.4);
  mux.AddStream(audio);
  tsgen::MuxOptions o;
  o.duration = tsgen::kSystemClock * 4 / 10;
  // The origin is 2^33 - 19,800. Adding the 9,000 of delay and 3 × 3,600 for the fourth frame
  // lands exactly on 2^33, which must be written as 0.
  o.ptsOrigin = tsgen::kPtsWrap - 9000 - 3 * 3600;  // the fourth frame's PTS wraps to 0
  o.ptsDelay = 9000;
  o.pcrPid = 0x101;
  o.muxRate = 2000000;
  const auto packets = mux.Run(o);

  std::vector<int64_t> videoPts;
  std::vector<int64_t> pcrs;
  std::map<uint16_t, int> count;
  int64_t lastTime = -1;
  for (const auto& p : packets) {
    const uint8_t* b = p.bytes.data();
    // A packet is 1,504 bits, which take 752 µs or 20,304 clock ticks at 2,000,000 bit/s, so no
    // two packets may share a time.
    EXPECT_GT(p.time, lastTime) << "packets leave one after the other at the mux rate";
    lastTime = p.time;
    const uint16_t pid = tsgen::PacketPid(b);
    ++count[pid];
    // From here on only packets that begin a video picture are examined, and each of them must
    // carry a PCR.
    if (pid != 0x101 || !tsgen::PacketUnitStart(b)) continue;
    // 3 means an adaptation field followed by payload. Byte 5 holds the field's flags: 0x10 for a
    // PCR, 0x40 for random access.
    ASSERT_EQ(tsgen::PacketAfc(b), 3);
    ASSERT_TRUE(b[5] & 0x10);
    // The 33-bit base fills bytes 6 to 9 and the top bit of byte 10. It counts at 90 kHz, so the
    // send time is divided by 300 for the comparison below; the 27 MHz remainder is not looked at.
    const int64_t base =
        (int64_t{b[6]} << 25) | (int64_t{b[7]} << 17) | (int64_t{b[8]} << 9) | (int64_t{b[9]} << 1) | (b[10] >> 7);
    pcrs.push_back(base);
    // The PCR is the origin plus the packet's send time.
    EXPECT_EQ(base, (o.ptsOrigin + p.time / 300) % tsgen::kPtsWrap);
    const size_t off = tsgen::PayloadOffset(b);
    // The PTS follows nine bytes of PES header: start code and stream id, length, two flag bytes
    // and the header length.
    videoPts.push_back(tsgen::ReadTimestamp(b + off + 9));
    EXPECT_EQ((b[5] & 0x40) != 0, videoPts.size() == 1) << "random access only on the first unit";
  }
  ASSERT_EQ(videoPts.size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(videoPts[i], (o.ptsOrigin + 9000 + static_cast<int64_t>(i) * 3600) % tsgen::kPtsWrap) << i;
  }
  EXPECT_EQ(videoPts[3], 0);
  EXPECT_EQ(count[0], 4);  // at 0, 100, 200, 300 ms
  EXPECT_GE(count[0x102], 9);
}

TEST(TsgenDescription, RejectsBadLinesWithAReason) {
  const char* bad[] = {"layout 200", "stream 0x101 format=h264", "program x",           "duration -1",
                       "bogus 1",    "rtp ssrc-change=5",        "network 1 cable=1/2", "service 1 name=\"open"};
  for (const char* line : bad) {
    // A fresh description for every line, so that no earlier line can change the verdict; the
    // stream line, for one, is refused here with no program before it.
    tsgen::Description d;
    EXPECT_TRUE(tsgen::ParseDescriptionLine(d, line).has_value()) << line;
  }
  tsgen::Description d;
  // Comments and empty lines are accepted: no value means no error.
  EXPECT_FALSE(tsgen::ParseDescriptionLine(d, "  # only a comment").has_value());
  EXPECT_FALSE(tsgen::ParseDescriptionLine(d, "").has_value());
}

TEST(TsgenDescription, DescribedStreamCarriesItsTables) {
  std::istringstream text(R"(
duration 0.5
layout 204
pts-origin -4500
tsid 0x0203
program 5 pmt=0x0200 pcr=0x0201 version=4
stream 0x0201 format=silence lang=swe
stream 0x0202 format=none type=6 subtitling=fin/0x10/2/3
service 5 provider="P 1" name="Service Five"
service 6 name="Later" section=1
network 0x77 name="Home" services=5:1
cat 0x0B00 0x0300
cc-skip 0x0201 3
pmt-version 5 at=0.25 version=6 current-next=no
)");
  tsgen::Description d;
  ASSERT_EQ(tsgen::ParseDescription(d, text), std::nullopt);
  std::vector<TimedPacket> packets;
  ASSERT_EQ(tsgen::Generate(d, packets), std::nullopt);
  const Bytes file = tsgen::Render(d, packets);
  ASSERT_EQ(file.size() % 204, 0u);

  std::map<uint16_t, std::vector<Bytes>> firstSections;
  std::map<uint16_t, std::vector<int>> cc;
  std::vector<int> pmtVersions;
  std::map<int, Bytes> sdtSections;
  for (size_t at = 0; at < file.size(); at += 204) {
    const uint8_t* p = &file[at];
    ASSERT_EQ(p[0], 0x47);
    const uint16_t pid = tsgen::PacketPid(p);
    // The lowest bit says that the packet has payload. The counter advances only on such packets,
    // so others would blur the sequence checked at the end.
    if (tsgen::PacketAfc(p) & 1) cc[pid].push_back(tsgen::PacketCc(p));
    // The audio PID carries PES packets, not sections, and must not be read as tables.
    if (pid == 0x0201 || !tsgen::PacketUnitStart(p)) continue;
    // The first payload byte is a pointer giving the number of bytes to skip before the section
    // starts.
    const size_t off = tsgen::PayloadOffset(p) + 1 + p[tsgen::PayloadOffset(p)];
    // The 12-bit length counts what follows it, so the three bytes up to its end are added.
    const size_t length = 3 + (((p[off + 1] & 0x0F) << 8) | p[off + 2]);
    // Sections are not joined across packets here, so every table in the description has to stay
    // small enough for one.
    ASSERT_LE(off + length, 188u);
    const Bytes section(p + off, p + off + length);
    if (pid == 0x0200) pmtVersions.push_back((section[5] >> 1) & 0x1F);
    if (pid == 0x11) sdtSections[section[6]] = section;
    if (firstSections[pid].empty()) firstSections[pid].push_back(section);
  }
  const auto pat = reader::ReadSection(firstSections[0][0]);
  EXPECT_EQ(pat.extension, 0x0203);
  // Each entry is a program number and a PID under three set reserved bits: program 0 points to
  // 0x0010, the network table, and program 5 to 0x0200.
  EXPECT_EQ(pat.body, (Bytes{0x00, 0x00, 0xE0, 0x10, 0x00, 0x05, 0xE2, 0x00}));
  const auto pmt = reader::ReadSection(firstSections[0x0200][0]);
  EXPECT_EQ(pmt.extension, 5);
  EXPECT_EQ(pmt.version, 4);
  EXPECT_EQ(reader::U16(pmt.body, 0) & 0x1FFF, 0x0201);
  // Skips the PCR PID and the length of the program descriptors, two bytes each.
  const Bytes streams(pmt.body.begin() + 4, pmt.body.end());
  // Each stream is its type, PID and descriptor length, then the descriptors. The audio has six
  // bytes, a language descriptor for "swe"; the private stream has ten, a subtitling descriptor
  // with "fin", type 0x10 and the pages 2 and 3 as 16-bit numbers.
  EXPECT_EQ(streams, (Bytes{0x03, 0xE2, 0x01, 0xF0, 0x06, 0x0A, 0x04, 's', 'w',  'e', 0, 0x06, 0xE2,
                            0x02, 0xF0, 0x0A, 0x59, 0x08, 'f',  'i',  'n', 0x10, 0,   2, 0,    3}));
  ASSERT_FALSE(pmtVersions.empty());
  EXPECT_EQ(pmtVersions.front(), 4);
  // The change at 0.25 s falls in the middle of the 0.5 s run, so the first table seen has version
  // 4 and the last one version 6.
  EXPECT_EQ(pmtVersions.back(), 6);
  ASSERT_EQ(sdtSections.size(), 2u);
  const auto sdt0 = reader::ReadSection(sdtSections[0]);
  const auto sdt1 = reader::ReadSection(sdtSections[1]);
  // "section=1" moves service 6 to a second section, and both sections must then name 1 as the
  // last section number.
  EXPECT_EQ(sdt0.last, 1);
  EXPECT_EQ(sdt1.last, 1);
  // The service id comes after the two bytes of the network id and one reserved byte.
  EXPECT_EQ(reader::U16(sdt0.body, 3), 5);
  EXPECT_EQ(reader::U16(sdt1.body, 3), 6);
  const Bytes name = {'S', 'e', 'r', 'v', 'i', 'c', 'e', ' ', 'F', 'i', 'v', 'e'};
  EXPECT_NE(std::search(sdt0.body.begin(), sdt0.body.end(), name.begin(), name.end()), sdt0.body.end());
  EXPECT_EQ(reader::ReadSection(firstSections[0x10][0]).extension, 0x77);
  EXPECT_EQ(reader::ReadSection(firstSections[0x01][0]).tableId, 0x01);
  const auto& audio = cc[0x0201];
  ASSERT_GT(audio.size(), 5u);
  // The counters run 0, 1, 2, 4: "cc-skip 0x0201 3" acts on the packet with index 3, so index 2
  // must still be untouched.
  EXPECT_EQ(audio[2], 2);
  EXPECT_EQ(audio[3], 4) << "one counter value skipped at the fourth packet";
}

TEST(TsgenDescription, ListStreamSendsEachEntryAsOnePes) {
  // The middle entry needs three packets, since one holds at most 184 payload bytes; the others
  // fit into one with room left to fill.
  const std::vector<Bytes> entries = {Bytes(10, 0x20), Bytes(400, 0x21), Bytes(1, 0x22)};
  const auto path = std::filesystem::temp_directory_path() / ("tsgen_list_" + std::to_string(getpid()));
  {
    const Bytes list = tsgen::EncodeDatagramList(entries);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(list.data()), static_cast<std::streamsize>(list.size()));
  }
  tsgen::Description d;
  for (const std::string& line :
       {std::string("duration 1"), std::string("mux-rate 0"), std::string("program 1 pmt=0x100"),
        "stream 0x105 format=list period=9000 start=900 file=\"" + path.string() + "\""})
    ASSERT_EQ(tsgen::ParseDescriptionLine(d, line), std::nullopt) << line;
  std::vector<TimedPacket> packets;
  ASSERT_EQ(tsgen::Generate(d, packets), std::nullopt);
  // Generate has already read the list by now, so the file can go before the checks that might end
  // the test early.
  std::filesystem::remove(path);

  std::vector<Bytes> pes;
  for (const auto& p : packets) {
    if (tsgen::PacketPid(p.bytes.data()) != 0x105) continue;
    // A unit start opens a new PES packet and the payload of later packets is added to it. The
    // assertion below catches a continuation that arrives before any start.
    if (tsgen::PacketUnitStart(p.bytes.data())) pes.emplace_back();
    ASSERT_FALSE(pes.empty());
    pes.back().insert(pes.back().end(),
                      p.bytes.begin() + static_cast<std::ptrdiff_t>(tsgen::PayloadOffset(p.bytes.data())),
                      p.bytes.end());
  }
  ASSERT_EQ(pes.size(), entries.size());
  for (size_t i = 0; i < pes.size(); ++i) {
    ASSERT_GE(pes[i].size(), 14u);
    EXPECT_EQ(pes[i][3], 0xBD);
    // The first entry is due at 900 and the others 9,000 ticks apart, each with 9,000 ticks (0.1
    // s) of delay added: 9,900, 18,900 and 27,900.
    EXPECT_EQ(tsgen::ReadTimestamp(&pes[i][9]), 900 + static_cast<int64_t>(i) * 9000 + 9000) << i;
    const size_t length = reader::U16(pes[i], 4);
    // The length counts from behind its own field: three bytes of flags and header length, five of
    // PTS, then the data. With the six bytes before that, the data starts at byte 14; the 400-byte
    // entry has length 408.
    EXPECT_EQ(length, 8 + entries[i].size());
    EXPECT_EQ(Bytes(pes[i].begin() + 14, pes[i].begin() + 14 + static_cast<std::ptrdiff_t>(entries[i].size())),
              entries[i]);
  }
}

}  // namespace
