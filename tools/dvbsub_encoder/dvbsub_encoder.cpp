// Segment building and run-length pixel-code string encoding.
#include "dvbsub_encoder/dvbsub_encoder.h"

#include <algorithm>

namespace pelloway::dvbsub_encoder {
namespace {

// Packs bits most significant first. used_ is the number of bits taken in the last byte, and 0
// means the next bit opens a new one, so an empty writer counts as aligned.
class BitWriter {
 public:
  // Sends the low bits of value, highest first: Put(0b000011, 6) on an empty writer leaves the
  // byte 0x0C with two bits free.
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) PutBit((value >> i) & 1);
  }
  void PutBit(uint32_t bit) {
    if (used_ == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
    used_ = (used_ + 1) & 7;
  }
  bool Aligned() const { return used_ == 0; }
  Bytes& bytes() { return bytes_; }

 private:
  Bytes bytes_;
  int used_ = 0;
};

void Put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Emits one code word for up to `run` pixels of `code`; returns pixels used.
int32_t Put2Bit(BitWriter& w, uint8_t code, int32_t run) {
  // The code words cover runs of 29 to 284, 12 to 27 and 3 to 10. Runs of 28 and 11 fall between
  // them, so 27 or 10 pixels are taken and the caller comes back for the last one.
  if (run >= 29) {
    const int32_t n = std::min(run, 284);
    w.Put(0b000011, 6);
    w.Put(static_cast<uint32_t>(n - 29), 8);
    w.Put(code, 2);
    return n;
  }
  if (run >= 12) {
    const int32_t n = std::min(run, 27);
    w.Put(0b000010, 6);
    w.Put(static_cast<uint32_t>(n - 12), 4);
    w.Put(code, 2);
    return n;
  }
  if (run >= 3) {
    const int32_t n = std::min(run, 10);
    w.Put(0b001, 3);
    w.Put(static_cast<uint32_t>(n - 3), 3);
    w.Put(code, 2);
    return n;
  }
  // A bare two-bit pixel works just for nonzero codes, because 00 introduces the longer code
  // words. A run of two therefore takes two calls.
  if (code != 0) {
    w.Put(code, 2);
    return 1;
  }
  // Only code 0 with a run of 1 or 2 gets here, and each length has its own code word.
  if (run == 2) {
    w.Put(0b000001, 6);
    return 2;
  }
  w.Put(0b0001, 4);
  return 1;
}

int32_t Put4Bit(BitWriter& w, uint8_t code, int32_t run) {
  if (run >= 25) {
    const int32_t n = std::min(run, 280);
    w.Put(0b00001111, 8);
    w.Put(static_cast<uint32_t>(n - 25), 8);
    w.Put(code, 4);
    return n;
  }
  // Runs of 9 to 24 fit the four-bit count whole, so no clamping is needed.
  if (run >= 9) {
    w.Put(0b00001110, 8);
    w.Put(static_cast<uint32_t>(run - 9), 4);
    w.Put(code, 4);
    return run;
  }
  if (code == 0) {
    if (run >= 3) {
      w.Put(0b00000, 5);
      // The run is 3 to 8 here, so the count written is 1 to 6. It must not be 0, since eight zero
      // bits are the end-of-string code.
      w.Put(static_cast<uint32_t>(run - 2), 3);
      return run;
    }
    w.Put(run == 2 ? 0b00001101 : 0b00001100, 8);
    return run;
  }
  // A nonzero run of 8 is written as 7 and then a single pixel; runs below 4 go out as single
  // pixels.
  if (run >= 4) {
    const int32_t n = std::min(run, 7);
    w.Put(0b000010, 6);
    w.Put(static_cast<uint32_t>(n - 4), 2);
    w.Put(code, 4);
    return n;
  }
  w.Put(code, 4);
  return 1;
}

int32_t Put8Bit(BitWriter& w, uint8_t code, int32_t run) {
  // A zero byte is the escape, so even one pixel of code 0 needs the two-byte run form. Its count
  // is at least 1, which keeps it distinct from the 0x00 0x00 that ends the string.
  if (code == 0) {
    const int32_t n = std::min(run, 127);
    w.Put(0, 8);
    w.Put(0, 1);
    w.Put(static_cast<uint32_t>(n), 7);
    return n;
  }
  // The run form takes three bytes, so shorter runs are written as plain pixels. A run of 300
  // becomes 127, 127 and 46.
  if (run >= 3) {
    const int32_t n = std::min(run, 127);
    w.Put(0, 8);
    w.Put(1, 1);
    w.Put(static_cast<uint32_t>(n), 7);
    w.Put(code, 8);
    return n;
  }
  w.Put(code, 8);
  return 1;
}

}  // namespace

// Finds each maximal run of equal codes and lets the writer for the depth consume it piece by
// piece. A count of 0 still gives the data type byte and the end code.
Bytes EncodePixelString(const uint8_t* codes, int32_t count, PixelDepth depth) {
  BitWriter w;
  const int bits = static_cast<int>(depth);
  w.Put(bits == 2 ? 0x10 : bits == 4 ? 0x11 : 0x12, 8);
  const uint8_t mask = static_cast<uint8_t>((1u << bits) - 1);
  int32_t i = 0;
  while (i < count) {
    // Masking before comparing joins codes that differ just above the depth: at 4 bits, 0x11 and
    // 0x01 form one run.
    const uint8_t code = codes[i] & mask;
    int32_t run = 1;
    while (i + run < count && (codes[i + run] & mask) == code) ++run;
    int32_t done = 0;
    while (done < run) {
      const int32_t left = run - done;
      done += bits == 2 ? Put2Bit(w, code, left)
              : bits == 4 ? Put4Bit(w, code, left)
                          : Put8Bit(w, code, left);
    }
    i += run;
  }
  if (bits == 2) {
    // Every 2-bit code word has an even number of bits, so padding in pairs does reach the byte
    // boundary.
    w.Put(0, 6);  // 00 0 0 00
    while (!w.Aligned()) w.Put(0, 2);
  } else if (bits == 4) {
    w.Put(0, 8);  // 0000 0 000
    // 4-bit code words are whole nibbles, so at most one nibble is missing.
    if (!w.Aligned()) w.Put(0, 4);
  } else {
    w.Put(0, 16);
  }
  return std::move(w.bytes());
}

Bytes EncodeField(const Bitmap& bitmap, int32_t firstLine, PixelDepth depth) {
  Bytes out;
  for (int32_t y = firstLine; y < bitmap.height; y += 2) {
    const Bytes line =
        EncodePixelString(bitmap.codes.data() + static_cast<size_t>(y) * bitmap.width,
                          bitmap.width, depth);
    out.insert(out.end(), line.begin(), line.end());
    out.push_back(0xF0);
  }
  return out;
}

// Puts the common six-byte header before a body: sync byte 0x0F, type, page id and body length.
// The length has 16 bits, so a body may not exceed 65535 bytes.
Bytes Segment(uint8_t type, uint16_t pageId, const Bytes& body) {
  Bytes out{0x0F, type};
  Put16(out, pageId);
  Put16(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<PageEntry> PageEntries(const DisplaySet& set) {
  // An explicit list wins even when it is empty, so a set can carry regions without showing them.
  if (set.page) return *set.page;
  std::vector<PageEntry> entries;
  for (const Region& region : set.regions) entries.push_back({region.id, region.pageX, region.pageY});
  return entries;
}

Bytes PageCompositionSegment(const DisplaySet& set) {
  // The version takes the high nibble and the state bits 3 and 2: version 1 with a mode change
  // gives 0x18.
  Bytes body{set.timeOut, static_cast<uint8_t>(set.pageVersion << 4 | (set.pageState & 3) << 2)};
  for (const PageEntry& entry : PageEntries(set)) {
    body.push_back(entry.regionId);
    body.push_back(0);
    Put16(body, entry.x);
    Put16(body, entry.y);
  }
  return Segment(kPageComposition, set.pageId, body);
}

Bytes RegionCompositionSegment(uint16_t pageId, const Region& region) {
  Bytes body{region.id, static_cast<uint8_t>(region.version << 4 | (region.fill ? 0x08 : 0))};
  Put16(body, region.width);
  Put16(body, region.height);
  // Level of compatibility and depth are three bits each; the defaults of 2 and 2 give 0x48.
  body.push_back(static_cast<uint8_t>((region.levelOfCompatibility & 7) << 5 |
                                      (region.depth & 7) << 2));
  body.push_back(region.clutId);
  body.push_back(region.pixelCode8);
  body.push_back(static_cast<uint8_t>((region.pixelCode4 & 0x0F) << 4 |
                                      (region.pixelCode2 & 3) << 2));
  for (const Object& object : region.objects) {
    Put16(body, object.id);
    // object_type 0 (bitmap), provider 0 (in the stream)
    Put16(body, object.x & 0x0FFF);
    Put16(body, 0xF000u | (object.y & 0x0FFFu));  // reserved bits set
  }
  return Segment(kRegionComposition, pageId, body);
}

Bytes ClutDefinitionSegment(uint16_t pageId, const Clut& clut) {
  Bytes body{clut.id, static_cast<uint8_t>(clut.version << 4)};
  for (const ClutEntry& e : clut.entries) {
    body.push_back(e.id);
    body.push_back(static_cast<uint8_t>((e.kinds & 0xE0) | (e.fullRange ? 1 : 0)));
    if (e.fullRange) {
      body.insert(body.end(), {e.y, e.cr, e.cb, e.t});
    } else {
      // Packs 6, 4, 4 and 2 bits into two bytes. Y 235, Cr 128, Cb 128 and T 0 become 0xEA20. A T
      // below 64 is reduced to 0, which is opaque.
      const uint32_t v = static_cast<uint32_t>(e.y >> 2) << 10 | static_cast<uint32_t>(e.cr >> 4) << 6 |
                         static_cast<uint32_t>(e.cb >> 4) << 2 | static_cast<uint32_t>(e.t >> 6);
      Put16(body, v);
    }
  }
  return Segment(kClutDefinition, pageId, body);
}

Bytes ObjectDataSegment(uint16_t pageId, const Object& object) {
  const Bytes top = EncodeField(object.bitmap, 0, object.depth);
  const Bytes bottom = object.bottomFromTop ? Bytes{} : EncodeField(object.bitmap, 1, object.depth);
  Bytes body;
  Put16(body, object.id);
  body.push_back(static_cast<uint8_t>(object.version << 4));  // pixel coding
  Put16(body, static_cast<uint32_t>(top.size()));
  Put16(body, static_cast<uint32_t>(bottom.size()));
  body.insert(body.end(), top.begin(), top.end());
  body.insert(body.end(), bottom.begin(), bottom.end());
  // The padding byte counts towards the segment length but towards neither field length.
  if ((top.size() + bottom.size()) % 2 != 0) body.push_back(0);  // 8_stuff_bits
  return Segment(kObjectData, pageId, body);
}

Bytes DisplayDefinitionSegment(uint16_t pageId, const DisplayDefinition& d) {
  Bytes body{static_cast<uint8_t>(d.version << 4 | (d.window ? 0x08 : 0))};
  // Sizes go out minus one, 720 as 719, so they must be at least 1; a 0 would wrap to 65535.
  Put16(body, static_cast<uint32_t>(d.width - 1));
  Put16(body, static_cast<uint32_t>(d.height - 1));
  // The flag in the first byte tells the reader whether these eight bytes follow, so both must
  // depend on the same test.
  if (d.window) {
    Put16(body, d.hMin);
    Put16(body, d.hMax);
    Put16(body, d.vMin);
    Put16(body, d.vMax);
  }
  return Segment(kDisplayDefinition, pageId, body);
}

Bytes EndOfDisplaySetSegment(uint16_t pageId) { return Segment(kEndOfDisplaySet, pageId, {}); }

Bytes EncodeSegments(const DisplaySet& set) {
  Bytes out;
  const auto append = [&out](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
  if (set.displayDefinition) append(DisplayDefinitionSegment(set.pageId, *set.displayDefinition));
  append(PageCompositionSegment(set));
  const auto regions = [&] {
    for (const Region& region : set.regions) append(RegionCompositionSegment(set.pageId, region));
  };
  const auto cluts = [&] {
    for (const Clut& clut : set.cluts) append(ClutDefinitionSegment(set.pageId, clut));
  };
  if (set.clutsBeforeRegions) {
    cluts();
    regions();
  } else {
    regions();
    cluts();
  }
  // Object data follows all region compositions. An object marked as carried in two regions is
  // written twice.
  for (const Region& region : set.regions) {
    for (const Object& object : region.objects) {
      if (object.carried) append(ObjectDataSegment(set.pageId, object));
    }
  }
  append(EndOfDisplaySetSegment(set.pageId));
  return out;
}

Bytes PesDataField(const Bytes& segments) {
  // data_identifier 0x20, subtitle_stream_id 0, the segments, the end marker.
  Bytes out(2 + segments.size());
  // The second byte stays 0 from the vector's initialisation and serves as the stream id.
  out[0] = 0x20;
  std::copy(segments.begin(), segments.end(), out.begin() + 2);
  out.push_back(0xFF);
  return out;
}

Bytes EncodeDisplaySet(const DisplaySet& set) { return PesDataField(EncodeSegments(set)); }

}  // namespace pelloway::dvbsub_encoder
