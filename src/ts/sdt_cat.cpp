// The service description table (service and provider names) and the
// conditional access table (CA systems and their PIDs).
#include <algorithm>
#include <cstring>

#include "ts/ts_parser.h"

namespace {

constexpr uint8_t kTagService = 0x48;
constexpr uint8_t kTagCa = 0x09;

// Copies a length-prefixed name at `at` (bounded by `end`) and returns the
// position after it.
int32_t CopyName(char (&name)[kNameSize], const uint8_t* d, int32_t at, int32_t end) {
  if (at >= end) return end;
  const int32_t length = d[at];
  const int32_t n = std::min({length, kNameSize, end - at - 1});
  std::memcpy(name, d + at + 1, static_cast<size_t>(n));
  return at + 1 + length;
}

// A table version change re-reads sections that named a service already.
bool HasService(const std::vector<ServiceRecord>& services, uint16_t serviceId) {
  for (const ServiceRecord& s : services) {
    if (s.serviceId == serviceId) return true;
  }
  return false;
}

}  // namespace

// Every section of the table names its own services; each section number
// is read once per version.
void TsParser::ParseSdt() {
  const SectionBuffer& b = sdtSection;
  const uint8_t* d = b.data;
  const int32_t limit = std::min(b.need - 15, b.have);
  bool named = false;
  for (int32_t i = 0; i + 5 <= limit;) {
    const uint16_t serviceId = static_cast<uint16_t>(d[i] << 8 | d[i + 1]);
    const int32_t loopLength = (d[i + 3] & 0x0F) << 8 | d[i + 4];
    const int32_t end = std::min(i + 5 + loopLength, limit);
    for (int32_t k = i + 5; k + 2 <= end;) {
      const int32_t length = d[k + 1];
      const int32_t bodyEnd = std::min(k + 2 + length, end);
      if (d[k] == kTagService && !HasService(services, serviceId)) {
        ServiceRecord record;
        record.serviceId = serviceId;
        const int32_t next = CopyName(record.providerName, d, k + 3, bodyEnd);
        CopyName(record.serviceName, d, next, bodyEnd);
        services.push_back(record);
        named = true;
      }
      k += 2 + length;
    }
    i += 5 + loopLength;
  }
  if (named) servicesFound = true;
}

void TsParser::ParseCat() {
  const SectionBuffer& b = catSection;
  const uint8_t* d = b.data;
  const int32_t limit = std::min(b.need - 12, b.have);
  for (int32_t k = 0; k + 2 <= limit;) {
    const int32_t length = d[k + 1];
    if (d[k] == kTagCa && length >= 4 && k + 6 <= limit) {
      CaEntry ca;
      ca.caSystemId = static_cast<uint16_t>(d[k + 2] << 8 | d[k + 3]);
      ca.caPid = static_cast<uint16_t>((d[k + 4] & 0x1F) << 8 | d[k + 5]);
      ca.source = 1;
      caEntries.push_back(ca);
      caFound = true;
    }
    k += 2 + length;
  }
}
