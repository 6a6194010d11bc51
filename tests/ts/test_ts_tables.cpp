// Generator-made PAT, PMT, SDT, CAT and NIT sections read back field by field.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/win32/text.h"
#include "platform/win32/trace.h"
#include "ts/ts_parser.h"
#include "tsgen/descriptors.h"
#include "tsgen/packets.h"
#include "tsgen/sections.h"

namespace {

using tsgen::Bytes;

// Packetizes the sections for one PID and hands the 188-byte packets to the parser in order,
// starting at byte 0 of each. The continuity counters live for one call, so they start over with
// every Feed; the tests that call it several times rely on the parser still reading the later
// sections. With sharePackets a section may begin in the packet where the one before it ends;
// otherwise it gets packets of its own.
void Feed(TsParser& parser, uint16_t pid, const std::vector<Bytes>& sections, SectionKind kind,
          bool sharePackets = false) {
  tsgen::ContinuityCounters cc;
  for (const tsgen::Packet& p : tsgen::PacketizeSections(pid, sections, cc, sharePackets)) {
    parser.AssembleSection(p.data(), 0, kind);
  }
}

// Reads a fixed-size name field up to its first zero byte or up to n bytes, whichever comes first,
// so a field without a terminator is not read past its end.
std::string Text(const char* bytes, size_t n) { return std::string(bytes, strnlen(bytes, n)); }

// Program number 0 is the network entry: its PID goes to nitPid, yet it also stays in patEntries,
// which is why the real programs start at index 1 and four entries are expected.
TEST(Pat, EntriesAndNetworkPid) {
  tsgen::Pat pat;
  // 0x1FFE is the highest PID below the null packet's 0x1FFF, so it needs all the high PID bits to
  // survive the masking of the reserved bits around them.
  pat.programs = {{0, 0x0010}, {1, 0x1000}, {2, 0x1001}, {0x1234, 0x1FFE}};
  auto parser = std::make_unique<TsParser>();
  Feed(*parser, 0, {tsgen::BuildPat(pat)}, SectionPat);
  ASSERT_TRUE(parser->patSection.complete);
  ASSERT_EQ(parser->patEntries.size(), 4u);
  EXPECT_EQ(parser->nitPid, 0x0010);
  EXPECT_EQ(parser->patEntries[1].programNumber, 1);
  EXPECT_EQ(parser->patEntries[1].pmtPid, 0x1000);
  EXPECT_EQ(parser->patEntries[3].programNumber, 0x1234);
  EXPECT_EQ(parser->patEntries[3].pmtPid, 0x1FFE);
  EXPECT_FALSE(parser->patEntries[3].done);
  EXPECT_EQ(parser->FindPmtPid(2), 0x1001);
  // The lookup treats program 0 like any other entry and returns the network PID for it. A program
  // missing from the PAT gives 0, which a caller has to tell apart from a real PID.
  EXPECT_EQ(parser->FindPmtPid(0), 0x0010);
  EXPECT_EQ(parser->FindPmtPid(9), 0);
}

// lastSectionNumber 1 announces sections 0 and 1, so the table may not count as complete until
// both are in. The entries of the second are appended to those of the first: one plus two makes
// three.
TEST(Pat, TwoSectionsMakeOneTable) {
  tsgen::Pat first;
  first.header.lastSectionNumber = 1;
  first.programs = {{1, 0x100}};
  // Copying the first PAT carries over lastSectionNumber 1 and the version, so the second section
  // belongs to the same table and differs in its number and programs.
  tsgen::Pat second = first;
  second.header.sectionNumber = 1;
  second.programs = {{2, 0x200}, {3, 0x300}};
  auto parser = std::make_unique<TsParser>();
  Feed(*parser, 0, {tsgen::BuildPat(first)}, SectionPat);
  EXPECT_FALSE(parser->patSection.complete);
  Feed(*parser, 0, {tsgen::BuildPat(second)}, SectionPat);
  EXPECT_TRUE(parser->patSection.complete);
  ASSERT_EQ(parser->patEntries.size(), 3u);
  EXPECT_EQ(parser->patEntries[2].pmtPid, 0x300);
  // Neither section lists program 0, so nitPid keeps its "no network PID" value of -1.
  EXPECT_EQ(parser->nitPid, -1);
}

// Gives the parser a PAT before any PMT is fed. The PMT table is judged complete against the PAT's
// entries, so the list passed here decides how many programs must be read before complete and
// firstPassDone are set.
TsParser& WithPat(TsParser& parser, std::vector<tsgen::PatProgram> programs) {
  tsgen::Pat pat;
  pat.programs = std::move(programs);
  Feed(parser, 0, {tsgen::BuildPat(pat)}, SectionPat);
  return parser;
}

// Builds a PMT with one stream for each kind of descriptor handling under test. The order matters:
// the expectations in StreamsAndDescriptors are matched by index, and streams 3 and 4 are looked
// up there for their subtitles and teletext.
tsgen::Pmt RichPmt() {
  tsgen::Pmt pmt;
  pmt.programNumber = 5;
  pmt.pcrPid = 0x101;
  // This CA descriptor sits at program level, ahead of the stream loop. It uses another system id
  // and PID than the one on stream 0x102, so taking the wrong one would show in caEntries.
  pmt.programDescriptors = {tsgen::RegistrationDescriptor("HDMV"), tsgen::CaDescriptor(0x0B00, 0x1F0)};
  pmt.streams = {
      {0x02, 0x101, {}},
      {0x03, 0x102, {tsgen::Iso639LanguageDescriptor("deu"), tsgen::CaDescriptor(0x0500, 0x1F1)}},
      {0x06, 0x103, {tsgen::Iso639LanguageDescriptor("eng"), tsgen::Ac3Descriptor()}},
      {0x06, 0x104,
       {tsgen::SubtitlingDescriptor({{"fra", 0x10, 2, 3}, {"ita", 0x20, 0x0102, 0x0304}})}},
      {0x06, 0x105, {tsgen::TeletextDescriptor({{"nld", 2, 1, 0x88}, {"swe", 5, 7, 0x01}})}},
      {0x0F, 0x106, {}},
      {0x06, 0x107, {tsgen::RawDescriptor(0x7A, {0x00})}},  // E-AC-3
      {0x81, 0x108, {}},
      {0x1B, 0x109, {}},
      {0x11, 0x10A, {}},
  };
  return pmt;
}

// Feeds a PAT with the network entry and two programs, then the PMT of program 5 alone. It checks
// the stream records, the nested subtitle and teletext entries, the CA entry, and that one unread
// program keeps the table open.
TEST(Pmt, StreamsAndDescriptors) {
  auto parser = std::make_unique<TsParser>();
  WithPat(*parser, {{0, 0x10}, {5, 0x100}, {6, 0x200}});
  Feed(*parser, 0x100, {tsgen::BuildPmt(RichPmt())}, SectionPmt);

  ASSERT_EQ(parser->programs.size(), 1u);
  const ProgramRecord& program = parser->programs[0];
  EXPECT_EQ(program.programNumber, 5);
  ASSERT_EQ(program.streams.size(), 10u);
  struct Expected {
    uint16_t type, pid, descriptorType;
    bool supported;
    const char* language;
  };
  // Stream type 0x06 is private data and says nothing about the codec, so support depends on the
  // descriptors: AC-3 yields descriptorType 0x81 and E-AC-3 0x87, while subtitles and teletext
  // leave it at 0 and the stream unsupported. Types that name their codec, such as 0x1B or 0x81
  // itself, also leave descriptorType at 0.
  const Expected expected[] = {
      {0x02, 0x101, 0, true, ""},     {0x03, 0x102, 0, true, "deu"},
      {0x06, 0x103, 0x81, true, "eng"}, {0x06, 0x104, 0, false, ""},
      {0x06, 0x105, 0, false, ""},    {0x0F, 0x106, 0, true, ""},
      {0x06, 0x107, 0x87, true, ""},  {0x81, 0x108, 0, true, ""},
      {0x1B, 0x109, 0, true, ""},     {0x11, 0x10A, 0, true, ""},
  };
  for (size_t i = 0; i < 10; ++i) {
    const StreamRecord& s = program.streams[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(s.streamType, expected[i].type);
    EXPECT_EQ(s.pid, expected[i].pid);
    // The PCR PID is stated once per PMT but copied into every stream record, so all ten are
    // expected to hold 0x101.
    EXPECT_EQ(s.pcrPid, 0x101);
    EXPECT_EQ(s.descriptorType, expected[i].descriptorType);
    EXPECT_EQ(s.supported, expected[i].supported);
    // The language comes from the ISO 639 descriptor. The subtitle and teletext streams stay empty
    // here because their languages are held per entry, in the lists checked below.
    EXPECT_STREQ(s.language, expected[i].language);
    // Tables carry no picture or sound format, so after a PMT alone the format is still unknown
    // and the frame time denominator has its starting value of 1.
    EXPECT_FALSE(s.formatFound);
    EXPECT_EQ(s.frameTimeDen, 1);
  }

  // One descriptor can describe several subtitle services on the same PID, so each becomes its own
  // entry. The page ids 0x0102 and 0x0304 have different high and low bytes, which would expose a
  // swapped byte order.
  const std::vector<SubtitleEntry>& subs = program.streams[3].subtitles;
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_STREQ(subs[0].language, "fra");
  EXPECT_EQ(subs[0].subtitlingType, 0x10);
  EXPECT_EQ(subs[0].compositionPageId, 2);
  EXPECT_EQ(subs[0].ancillaryPageId, 3);
  EXPECT_STREQ(subs[1].language, "ita");
  EXPECT_EQ(subs[1].subtitlingType, 0x20);
  EXPECT_EQ(subs[1].compositionPageId, 0x0102);
  EXPECT_EQ(subs[1].ancillaryPageId, 0x0304);

  // Type and magazine share one byte in the descriptor, five bits and three. Type 5 with magazine
  // 7 packs to 0x2F, so a wrong shift or mask would change both values.
  const std::vector<TeletextEntry>& ttx = program.streams[4].teletext;
  ASSERT_EQ(ttx.size(), 2u);
  EXPECT_STREQ(ttx[0].language, "nld");
  EXPECT_EQ(ttx[0].teletextType, 2);
  EXPECT_EQ(ttx[0].magazineNumber, 1);
  EXPECT_EQ(ttx[0].pageNumber, 0x88);
  EXPECT_STREQ(ttx[1].language, "swe");
  EXPECT_EQ(ttx[1].teletextType, 5);
  EXPECT_EQ(ttx[1].magazineNumber, 7);
  EXPECT_EQ(ttx[1].pageNumber, 0x01);

  // Only the CA descriptor of the stream loop is taken, not the program's.
  ASSERT_EQ(parser->caEntries.size(), 1u);
  EXPECT_EQ(parser->caEntries[0].caSystemId, 0x0500);
  EXPECT_EQ(parser->caEntries[0].caPid, 0x1F1);
  // The source value tells where a CA entry was found: 0x11 for this stream-level entry, against 1
  // for the entries that the CAT test reads.
  EXPECT_EQ(parser->caEntries[0].source, 0x11);
  EXPECT_TRUE(parser->caFound);

  // The PMT's program and program 0 are done; program 6 is still waiting,
  // so the table is not complete yet.
  EXPECT_TRUE(parser->patEntries[0].done);
  EXPECT_TRUE(parser->patEntries[1].done);
  EXPECT_FALSE(parser->patEntries[2].done);
  EXPECT_FALSE(parser->pmtSection.complete);
  EXPECT_FALSE(parser->pmtSection.firstPassDone);
}

// The PAT has a single program, so its PMT leaves nothing waiting, and one section both completes
// the table and ends the first pass. Compare StreamsAndDescriptors, where a waiting program keeps
// both flags false.
TEST(Pmt, LastProgramOfThePatSetsFirstPassDone) {
  tsgen::Pmt pmt;
  pmt.programNumber = 3;
  pmt.pcrPid = 0x300;
  pmt.streams = {{0x1B, 0x300, {}}};
  auto parser = std::make_unique<TsParser>();
  WithPat(*parser, {{3, 0x30}});
  Feed(*parser, 0x30, {tsgen::BuildPmt(pmt)}, SectionPmt);
  EXPECT_TRUE(parser->pmtSection.firstPassDone);
  EXPECT_TRUE(parser->pmtSection.complete);
}

// A version change of a complete PMT re-reads it into updatedStreams; a
// section that is not yet current is ignored.
TEST(Pmt, VersionChangeFillsUpdatedStreams) {
  tsgen::Pmt pmt;
  pmt.programNumber = 3;
  pmt.pcrPid = 0x300;
  pmt.streams = {{0x1B, 0x300, {}}, {0x03, 0x301, {}}};
  auto parser = std::make_unique<TsParser>();
  WithPat(*parser, {{3, 0x30}});
  Feed(*parser, 0x30, {tsgen::BuildPmt(pmt)}, SectionPmt);
  ASSERT_TRUE(parser->pmtSection.complete);
  // SelectStream finds the program that carries the stream and returns its PMT PID, here 0x30.
  // From this choice on, a new version of that program's PMT counts as an update and no longer as
  // catalogue data.
  ASSERT_EQ(parser->SelectStream(0x300, 1), 0x30);

  // The same section with the same version is the normal repetition in a broadcast. It must not
  // look like a change, or updatedStreams would be filled without cause.
  Feed(*parser, 0x30, {tsgen::BuildPmt(pmt)}, SectionPmt);
  EXPECT_FALSE(parser->pmtSection.changed);
  EXPECT_TRUE(parser->updatedStreams.empty());

  tsgen::Pmt next = pmt;
  next.header.version = 1;
  // Version 1 is announced but not yet current. It must be passed over without its version being
  // remembered; otherwise the same version turning current below would look like a repetition and
  // be missed.
  next.header.currentNext = false;
  next.streams = {{0x02, 0x310, {}}};
  Feed(*parser, 0x30, {tsgen::BuildPmt(next)}, SectionPmt);
  EXPECT_FALSE(parser->pmtSection.changed);
  EXPECT_TRUE(parser->updatedStreams.empty());

  // The same content, now current, is the real change from version 0 to 1. One section is enough
  // to refill updatedStreams and to leave the table complete again.
  next.header.currentNext = true;
  Feed(*parser, 0x30, {tsgen::BuildPmt(next)}, SectionPmt);
  EXPECT_TRUE(parser->pmtSection.changed);
  EXPECT_TRUE(parser->pmtSection.complete);
  ASSERT_EQ(parser->updatedStreams.size(), 1u);
  EXPECT_EQ(parser->updatedStreams[0].pid, 0x310);
  EXPECT_EQ(parser->updatedStreams[0].streamType, 0x02);
  ASSERT_EQ(parser->programs.size(), 1u);  // the catalogue keeps the first version
  EXPECT_EQ(parser->programs[0].streams.size(), 2u);

  // The next section of the same version clears `changed`; a further version
  // empties the list before refilling it.
  Feed(*parser, 0x30, {tsgen::BuildPmt(next)}, SectionPmt);
  EXPECT_FALSE(parser->pmtSection.changed);
  next.header.version = 2;
  next.streams = {{0x1B, 0x320, {}}, {0x81, 0x321, {}}};
  Feed(*parser, 0x30, {tsgen::BuildPmt(next)}, SectionPmt);
  EXPECT_TRUE(parser->pmtSection.changed);
  ASSERT_EQ(parser->updatedStreams.size(), 2u);
  // Two entries, not three: the stream 0x310 of version 1 is gone, so index 1 is the second stream
  // of version 2.
  EXPECT_EQ(parser->updatedStreams[1].pid, 0x321);
}

// With programs of the PAT still unread (the usual case in a multiplex), a
// version change of the chosen program still lands in updatedStreams and
// leaves the catalogue alone.
TEST(Pmt, VersionChangeWithProgramsLeftUnread) {
  tsgen::Pmt pmt;
  pmt.programNumber = 3;
  pmt.pcrPid = 0x300;
  pmt.streams = {{0x1B, 0x300, {}}};
  auto parser = std::make_unique<TsParser>();
  // Program 4 is listed but its PMT does not come in this test, so neither complete nor
  // firstPassDone can be set before the streams are chosen.
  WithPat(*parser, {{3, 0x30}, {4, 0x40}});
  Feed(*parser, 0x30, {tsgen::BuildPmt(pmt)}, SectionPmt);
  ASSERT_FALSE(parser->pmtSection.complete);
  ASSERT_FALSE(parser->pmtSection.firstPassDone);
  ASSERT_EQ(parser->SelectStream(0x300, 1), 0x30);

  // The same program's PMT again, as the demux thread feeds it after the
  // analysis: its new version is a change.
  pmt.header.version = 4;
  pmt.streams = {{0x1B, 0x301, {}}, {0x04, 0x302, {}}};
  Feed(*parser, 0x30, {tsgen::BuildPmt(pmt)}, SectionPmt);
  EXPECT_TRUE(parser->pmtSection.changed);
  // After a choice, complete refers to the re-read PMT of the chosen program. It turns true
  // although program 4 was not read, and that program's PAT entry must stay not done.
  EXPECT_TRUE(parser->pmtSection.complete);
  ASSERT_EQ(parser->programs.size(), 1u);
  EXPECT_EQ(parser->programs[0].streams[0].pid, 0x300);
  ASSERT_EQ(parser->updatedStreams.size(), 2u);
  EXPECT_EQ(parser->updatedStreams[1].pid, 0x302);
  EXPECT_FALSE(parser->patEntries[1].done);
}

// Two programs on one PMT PID: once streams are chosen, only the chosen
// program's PMT versions are updates; the other program's, whatever their
// version, change nothing.
TEST(Pmt, UpdatesOfTheChosenProgramOnly) {
  // Makes a PMT with two streams, on firstPid and the PID after it. Distinct first PIDs per
  // program and version let the checks tell from a PID which section was taken.
  auto pmtOf = [](uint16_t number, uint8_t version, uint16_t firstPid) {
    tsgen::Pmt pmt;
    pmt.programNumber = number;
    pmt.pcrPid = firstPid;
    pmt.header.version = version;
    pmt.streams = {{0x1B, firstPid, {}}, {0x03, static_cast<uint16_t>(firstPid + 1), {}}};
    return tsgen::BuildPmt(pmt);
  };
  auto parser = std::make_unique<TsParser>();
  WithPat(*parser, {{1, 0x30}, {2, 0x30}});
  // Program 1 comes twice before program 2, so a repetition must not keep the second program on
  // the same PID from being read. Program 2 carries version 5 against program 1's 0, and that
  // difference must not pass for a version change.
  Feed(*parser, 0x30, {pmtOf(1, 0, 0x100), pmtOf(1, 0, 0x100), pmtOf(2, 5, 0x200)}, SectionPmt);
  ASSERT_EQ(parser->programs.size(), 2u);
  ASSERT_TRUE(parser->pmtSection.firstPassDone);
  ASSERT_EQ(parser->SelectStream(0x100, 1), 0x30);

  // Version 5 is a repetition for program 2, while 6 and 7 are real changes of it. None may touch
  // updatedStreams, because program 1 was chosen.
  for (uint8_t version : {5, 6, 7}) {
    Feed(*parser, 0x30, {pmtOf(2, version, 0x200 + version)}, SectionPmt);
    EXPECT_FALSE(parser->pmtSection.changed) << int{version};
    EXPECT_TRUE(parser->updatedStreams.empty()) << int{version};
  }
  // Program 1 returns with its old version 0 after program 2 went up to 7. No change may be
  // reported, so the comparison has to be with the chosen program's own last version and not with
  // the last section seen on the PID.
  Feed(*parser, 0x30, {pmtOf(1, 0, 0x100)}, SectionPmt);
  EXPECT_FALSE(parser->pmtSection.changed);
  Feed(*parser, 0x30, {pmtOf(1, 1, 0x110)}, SectionPmt);
  EXPECT_TRUE(parser->pmtSection.changed);
  ASSERT_EQ(parser->updatedStreams.size(), 2u);
  EXPECT_EQ(parser->updatedStreams[0].pid, 0x110);
  // Ends on a repetition of program 1's version 1, so changed is false again, while the list from
  // the previous update is kept: its first PID is still 0x110, not 0x208.
  Feed(*parser, 0x30, {pmtOf(2, 8, 0x208), pmtOf(1, 1, 0x110)}, SectionPmt);
  EXPECT_FALSE(parser->pmtSection.changed);
  EXPECT_EQ(parser->updatedStreams[0].pid, 0x110);
  EXPECT_EQ(parser->programs.size(), 2u);
}

// A service with one service descriptor, of type 1. That descriptor is what gets a service
// recorded; one without it leaves no record.
tsgen::SdtService Service(uint16_t id, const std::string& provider, const std::string& name) {
  tsgen::SdtService s;
  s.serviceId = id;
  s.descriptors = {tsgen::ServiceDescriptor(1, provider, name)};
  return s;
}

// Reads a two-section SDT with a repetition in between. Services are appended per new section, and
// the service without a descriptor takes no slot, so ids 0x101, 0x102 and 0x201 end up at indexes
// 0, 1 and 2.
TEST(Sdt, ServicesFromEverySection) {
  tsgen::Sdt first;
  first.header.lastSectionNumber = 1;
  tsgen::SdtService plain;
  plain.serviceId = 0x0A;  // no service descriptor
  // The byte 0x05 in front of a DVB text selects a character table and must be kept, as the names
  // are stored undecoded. 252 characters is the longest name that fits with an empty provider: the
  // descriptor's 255 bytes also hold the type and two length bytes.
  first.services = {Service(0x101, "Provider One", "\x05Service A"), plain,
                    Service(0x102, "", std::string(252, 'n'))};
  tsgen::Sdt second = first;
  second.header.sectionNumber = 1;
  second.services = {Service(0x201, "Later", "Kept too")};
  auto parser = std::make_unique<TsParser>();
  // The first section repeated before the second adds nothing.
  Feed(*parser, 0x11, {tsgen::BuildSdt(first), tsgen::BuildSdt(first)}, SectionSdt);
  // Two sections have arrived, but both are number 0. Completeness goes by section numbers, not by
  // how many sections came, so section 1 is still missing.
  EXPECT_FALSE(parser->sdtSection.complete);
  Feed(*parser, 0x11, {tsgen::BuildSdt(second)}, SectionSdt);

  EXPECT_TRUE(parser->sdtSection.complete);
  EXPECT_TRUE(parser->servicesFound);
  ASSERT_EQ(parser->services.size(), 3u);
  EXPECT_EQ(parser->services[0].serviceId, 0x101);
  EXPECT_EQ(Text(parser->services[0].providerName, kNameSize), "Provider One");
  EXPECT_EQ(Text(parser->services[0].serviceName, kNameSize), "\x05Service A");
  EXPECT_EQ(parser->services[1].serviceId, 0x102);
  EXPECT_EQ(parser->services[1].providerName[0], 0);
  // Compares the whole field instead of stopping at the first zero: 252 letters and 3 zero bytes
  // are the 255 bytes of kNameSize, so leftovers behind the longest name would be noticed.
  EXPECT_EQ(std::string(parser->services[1].serviceName, kNameSize),
            std::string(252, 'n') + std::string(3, '\0'));
  EXPECT_EQ(parser->services[2].serviceId, 0x201);
  EXPECT_EQ(Text(parser->services[2].serviceName, kNameSize), "Kept too");
}

// Table id 0x46 describes another transport stream on the same PID. With no table of the own
// stream present, the parser must still not take it as a substitute or mark the SDT complete.
TEST(Sdt, OtherTransportStreamIsIgnored) {
  tsgen::Sdt other;
  other.tableId = 0x46;
  other.services = {Service(0x301, "P", "Other")};
  auto parser = std::make_unique<TsParser>();
  Feed(*parser, 0x11, {tsgen::BuildSdt(other)}, SectionSdt);
  EXPECT_TRUE(parser->services.empty());
  EXPECT_FALSE(parser->sdtSection.complete);
}

// Section 0 is read but yields no record, because its one service has no descriptor. The table
// must stay open for section 1, whose service then lands at index 0.
TEST(Sdt, FirstSectionWithoutNamesLeavesRoomForTheNext) {
  tsgen::Sdt first;
  first.header.lastSectionNumber = 1;
  tsgen::SdtService plain;
  plain.serviceId = 7;
  first.services = {plain};
  tsgen::Sdt second = first;
  second.header.sectionNumber = 1;
  second.services = {Service(0x201, "P2", "S2")};
  auto parser = std::make_unique<TsParser>();
  // Both sections share packets: the second starts right behind the first.
  Feed(*parser, 0x11, {tsgen::BuildSdt(first), tsgen::BuildSdt(second)}, SectionSdt, true);
  ASSERT_EQ(parser->services.size(), 1u);
  EXPECT_EQ(parser->services[0].serviceId, 0x201);
  EXPECT_TRUE(parser->sdtSection.complete);
}

// The registration descriptor between the two CA descriptors must be stepped over, and the private
// bytes 1, 2, 3 of the first skipped by its length, or the second entry would be read from the
// wrong place.
TEST(Cat, CaDescriptors) {
  tsgen::Cat cat;
  cat.descriptors = {tsgen::CaDescriptor(0x0100, 0x0500, {1, 2, 3}), tsgen::RegistrationDescriptor("ABCD"),
                     tsgen::CaDescriptor(0x1801, 0x1FFE)};
  auto parser = std::make_unique<TsParser>();
  Feed(*parser, 1, {tsgen::BuildCat(cat)}, SectionCat);
  EXPECT_TRUE(parser->catSection.complete);
  EXPECT_TRUE(parser->caFound);
  ASSERT_EQ(parser->caEntries.size(), 2u);
  EXPECT_EQ(parser->caEntries[0].caSystemId, 0x0100);
  EXPECT_EQ(parser->caEntries[0].caPid, 0x0500);
  EXPECT_EQ(parser->caEntries[0].source, 1);
  EXPECT_EQ(parser->caEntries[1].caSystemId, 0x1801);
  EXPECT_EQ(parser->caEntries[1].caPid, 0x1FFE);
}

// Values are in the form the descriptor carries, and the parser is expected to hand them on
// unconverted. Frequency and symbol rate are BCD: 0x03460000 reads as 346.0000 MHz and 0x0069000
// as 6.9000 Msymbol/s. fecInner fills the four bits that share the last byte with the symbol rate.
tsgen::CableDelivery Cable() {
  tsgen::CableDelivery c;
  c.frequency = 0x03460000;
  c.fecOuter = 2;
  c.modulation = 3;
  c.symbolRate = 0x0069000;
  c.fecInner = 0xF;
  return c;
}

// BCD again: 11.75000 GHz, 19.2 degrees and 27.5000 Msymbol/s. The five fields from westEastFlag
// to modulationType share one byte in the descriptor, here 1 10 01 1 10 or 0xCE, so a wrong shift
// would show in at least one of them.
tsgen::SatelliteDelivery Satellite() {
  tsgen::SatelliteDelivery s;
  s.frequency = 0x01175000;
  s.orbitalPosition = 0x0192;
  s.westEastFlag = 1;
  s.polarization = 2;
  s.rollOff = 1;
  s.modulationSystem = 1;
  s.modulationType = 2;
  s.symbolRate = 0x0275000;
  s.fecInner = 3;
  return s;
}

// Here the frequency is binary, in units of 10 Hz: 0x0401A8C0 is 67,217,600, or 672.176 MHz. The
// remaining fields are packed into three bytes, with the reserved bits set: 0x57 up to
// mpeFecIndicator, 0xAB up to codeRateHp and 0x8D for the rest.
tsgen::TerrestrialDelivery Terrestrial() {
  tsgen::TerrestrialDelivery t;
  t.centreFrequency = 0x0401A8C0;
  t.bandwidth = 2;
  t.priority = 1;
  t.timeSlicingIndicator = 0;
  t.mpeFecIndicator = 1;
  t.constellation = 2;
  t.hierarchyInformation = 5;
  t.codeRateHp = 3;
  t.codeRateLp = 4;
  t.guardInterval = 1;
  t.transmissionMode = 2;
  t.otherFrequencyFlag = 1;
  return t;
}

// The two levels of a NIT follow different rules for repeated descriptors. For the network the
// first name stays; for a transport stream the last name wins and service lists are joined. Both
// levels are given two names to show the difference.
TEST(Nit, NetworkAndTransportStreams) {
  tsgen::Nit nit;
  nit.networkId = 0x3001;
  nit.networkDescriptors = {tsgen::NetworkNameDescriptor("Net One"),
                            tsgen::ServiceListDescriptor({{0x101, 1}, {0x102, 2}}),
                            tsgen::NetworkNameDescriptor("Second name ignored"),
                            tsgen::CableDeliveryDescriptor(Cable())};
  nit.transportStreams = {
      {0x0011, 0x0022,
       {tsgen::SatelliteDeliveryDescriptor(Satellite()), tsgen::ServiceListDescriptor({{0x201, 0x19}}),
        tsgen::ServiceListDescriptor({{0x202, 0x16}}), tsgen::NetworkNameDescriptor("A"),
        tsgen::NetworkNameDescriptor("B")}},
      {0x0033, 0x0044, {tsgen::TerrestrialDeliveryDescriptor(Terrestrial())}},
  };
  auto parser = std::make_unique<TsParser>();
  Feed(*parser, 0x10, {tsgen::BuildNit(nit)}, SectionNit);

  EXPECT_TRUE(parser->nitSection.complete);
  const NetworkRecord& n = parser->network;
  EXPECT_EQ(n.networkId, 0x3001);
  EXPECT_TRUE(n.nameSet);
  EXPECT_EQ(Text(n.name, kNameSize), "Net One");
  ASSERT_TRUE(n.serviceListSet);
  ASSERT_EQ(n.serviceList.size(), 2u);
  EXPECT_EQ(n.serviceList[1].serviceId, 0x102);
  EXPECT_EQ(n.serviceList[1].serviceType, 2);
  ASSERT_TRUE(n.cableSet);
  EXPECT_EQ(n.cable.frequency, 0x03460000u);
  EXPECT_EQ(n.cable.fecOuter, 2);
  EXPECT_EQ(n.cable.modulation, 3);
  EXPECT_EQ(n.cable.symbolRate, 0x0069000u);
  EXPECT_EQ(n.cable.fecInner, 0xF);
  // Each delivery system has its own flag, and its record means something only when the flag is
  // set. The network was given a cable descriptor, so the other two flags must stay false.
  EXPECT_FALSE(n.satelliteSet);
  EXPECT_FALSE(n.terrestrialSet);

  ASSERT_EQ(parser->transportStreams.size(), 2u);
  const TransportStreamRecord& a = parser->transportStreams[0];
  EXPECT_EQ(a.transportStreamId, 0x0011);
  EXPECT_EQ(a.originalNetworkId, 0x0022);
  // The network id 0x3001 is kept in the network record; the transport stream records leave their
  // own field at 0.
  EXPECT_EQ(a.networkId, 0);
  EXPECT_EQ(Text(a.name, kNameSize), "B");  // a later name overwrites
  ASSERT_EQ(a.serviceList.size(), 2u);       // service lists accumulate
  EXPECT_EQ(a.serviceList[0].serviceId, 0x201);
  EXPECT_EQ(a.serviceList[1].serviceType, 0x16);
  ASSERT_TRUE(a.satelliteSet);
  EXPECT_EQ(a.satellite.frequency, 0x01175000u);
  EXPECT_EQ(a.satellite.orbitalPosition, 0x0192);
  EXPECT_EQ(a.satellite.westEastFlag, 1);
  EXPECT_EQ(a.satellite.polarization, 2);
  EXPECT_EQ(a.satellite.rollOff, 1);
  EXPECT_EQ(a.satellite.modulationSystem, 1);
  EXPECT_EQ(a.satellite.modulationType, 2);
  EXPECT_EQ(a.satellite.symbolRate, 0x0275000u);
  EXPECT_EQ(a.satellite.fecInner, 3);

  const TransportStreamRecord& b = parser->transportStreams[1];
  EXPECT_EQ(b.transportStreamId, 0x0033);
  EXPECT_FALSE(b.nameSet);
  ASSERT_TRUE(b.terrestrialSet);
  const TerrestrialDelivery& t = b.terrestrial;
  EXPECT_EQ(t.centreFrequency, 0x0401A8C0u);
  EXPECT_EQ(t.bandwidth, 2);
  EXPECT_EQ(t.priority, 1);
  EXPECT_EQ(t.timeSlicingIndicator, 0);
  EXPECT_EQ(t.mpeFecIndicator, 1);
  EXPECT_EQ(t.constellation, 2);
  EXPECT_EQ(t.hierarchyInformation, 5);
  EXPECT_EQ(t.codeRateHp, 3);
  EXPECT_EQ(t.codeRateLp, 4);
  EXPECT_EQ(t.guardInterval, 1);
  EXPECT_EQ(t.transmissionMode, 2);
  EXPECT_EQ(t.otherFrequencyFlag, 1);
}

// Network-level kinds are taken once over all sections; transport streams
// accumulate.
TEST(Nit, SecondSectionKeepsNetworkValues) {
  tsgen::Nit first;
  first.header.lastSectionNumber = 1;
  first.networkDescriptors = {tsgen::NetworkNameDescriptor("First"),
                              tsgen::ServiceListDescriptor({{1, 1}})};
  first.transportStreams = {{1, 1, {}}};
  // The copy keeps the network id and lastSectionNumber 1, so both sections form one table.
  tsgen::Nit second = first;
  second.header.sectionNumber = 1;
  second.networkDescriptors = {tsgen::NetworkNameDescriptor("Second"),
                               tsgen::ServiceListDescriptor({{2, 2}}),
                               tsgen::CableDeliveryDescriptor(Cable())};
  second.transportStreams = {{2, 1, {}}, {3, 1, {}}};
  auto parser = std::make_unique<TsParser>();
  Feed(*parser, 0x10, {tsgen::BuildNit(first), tsgen::BuildNit(second)}, SectionNit, true);
  EXPECT_TRUE(parser->nitSection.complete);
  EXPECT_EQ(Text(parser->network.name, kNameSize), "First");
  ASSERT_EQ(parser->network.serviceList.size(), 1u);
  // The first section had no cable descriptor, so the one in the second is still taken. The rule
  // is first value per kind, not first section only.
  EXPECT_TRUE(parser->network.cableSet);
  ASSERT_EQ(parser->transportStreams.size(), 3u);
  EXPECT_EQ(parser->transportStreams[2].transportStreamId, 3);
}

// Follows the catalogue through three stages: a repetition adds nothing, another program is still
// added, and after SelectStream nothing more is. The third program in the PAT keeps the table
// incomplete during the first stage.
TEST(Pmt, RepeatOfACataloguedProgramIsNotAppendedAgain) {
  tsgen::Pmt pmt;
  pmt.programNumber = 3;
  pmt.pcrPid = 0x300;
  pmt.streams = {{0x1B, 0x300, {}}};
  auto parser = std::make_unique<TsParser>();
  WithPat(*parser, {{3, 0x30}, {4, 0x40}, {5, 0x50}});
  Feed(*parser, 0x30, {tsgen::BuildPmt(pmt)}, SectionPmt);
  Feed(*parser, 0x30, {tsgen::BuildPmt(pmt)}, SectionPmt);
  ASSERT_EQ(parser->programs.size(), 1u);
  EXPECT_FALSE(parser->pmtSection.changed);
  EXPECT_FALSE(parser->pmtSection.complete);

  // A program whose PMT comes after another's repetition is still read.
  tsgen::Pmt later = pmt;
  later.programNumber = 4;
  Feed(*parser, 0x40, {tsgen::BuildPmt(later)}, SectionPmt);
  ASSERT_EQ(parser->programs.size(), 2u);
  EXPECT_EQ(parser->programs[1].programNumber, 4);

  // Once streams are chosen the catalogue, which other threads then read, no
  // longer grows: the missing program's PMT arriving late is not taken.
  ASSERT_EQ(parser->SelectStream(0x300, 1), 0x30);
  tsgen::Pmt late = pmt;
  late.programNumber = 5;
  Feed(*parser, 0x50, {tsgen::BuildPmt(late)}, SectionPmt);
  EXPECT_EQ(parser->programs.size(), 2u);
}

// What the analyser holds of the SDT and the NIT.
struct TableSummary {
  std::vector<uint16_t> serviceIds;
  std::string networkName;
  std::vector<uint16_t> transportStreamIds;
  bool operator==(const TableSummary&) const = default;
};

TableSummary Summarise(const TsParser& parser) {
  TableSummary t;
  for (const ServiceRecord& s : parser.services) t.serviceIds.push_back(s.serviceId);
  t.networkName = Text(parser.network.name, kNameSize);
  for (const TransportStreamRecord& ts : parser.transportStreams) {
    t.transportStreamIds.push_back(ts.transportStreamId);
  }
  return t;
}

std::vector<tsgen::SdtService> Services(uint16_t first, int count) {
  std::vector<tsgen::SdtService> services;
  for (int i = 0; i < count; ++i) {
    services.push_back(Service(static_cast<uint16_t>(first + i), "Provider", "Service " + std::to_string(i)));
  }
  return services;
}

// 0x42 is the SDT of the own transport stream and gets stream id 1; any other table id gets 2, so
// that the sections differ in their id as they would in a real multiplex.
Bytes SdtOf(uint8_t tableId, uint8_t version, uint16_t firstService, int count) {
  tsgen::Sdt sdt;
  sdt.tableId = tableId;
  sdt.transportStreamId = tableId == 0x42 ? 1 : 2;
  sdt.header.version = version;
  sdt.services = Services(firstService, count);
  return tsgen::BuildSdt(sdt);
}

// As with SdtOf, the own network's table 0x40 gets network id 1 and any other table id gets 2.
// Each transport stream has an empty descriptor loop and so takes 6 bytes.
Bytes NitOf(uint8_t tableId, uint8_t version, const std::string& name, uint16_t firstTs, int count) {
  tsgen::Nit nit;
  nit.tableId = tableId;
  nit.networkId = tableId == 0x40 ? 1 : 2;
  nit.header.version = version;
  nit.networkDescriptors = {tsgen::NetworkNameDescriptor(name)};
  for (int i = 0; i < count; ++i) {
    nit.transportStreams.push_back({static_cast<uint16_t>(firstTs + i), 1, {}});
  }
  return tsgen::BuildNit(nit);
}

// The other table's sections start in the packet where this table's section
// ends (shared packets) and repeat with it.
struct OtherTableCase {
  const char* name;
  SectionKind kind;
  uint16_t pid;
  Bytes actual;
  Bytes other;
  // What the analyser should hold if the sections in other had not been sent at all.
  TableSummary expected;
};

class OtherTableOnThePid : public ::testing::TestWithParam<OtherTableCase> {};

TEST_P(OtherTableOnThePid, LeftAlone) {
  const OtherTableCase& c = GetParam();
  auto parser = std::make_unique<TsParser>();
  // Both tables go through the same section buffer, as they share the kind. The second round
  // checks that the other table in between does not make the repeated own table look new, which
  // would append its entries twice.
  Feed(*parser, c.pid, {c.actual, c.other, c.actual, c.other}, c.kind, true);
  EXPECT_EQ(Summarise(*parser), c.expected);
  EXPECT_TRUE(parser->SectionBufferFor(c.kind)->complete);
  // The other table came last, yet the buffer must still name the own table's id, since later
  // sections are judged by what it holds.
  EXPECT_EQ(parser->SectionBufferFor(c.kind)->tableId, c.kind == SectionSdt ? 0x42 : 0x40);
}

std::vector<uint16_t> Ids(uint16_t first, int count) {
  std::vector<uint16_t> ids;
  for (int i = 0; i < count; ++i) ids.push_back(static_cast<uint16_t>(first + i));
  return ids;
}

// Twelve services make an SDT of 341 bytes and thirty transport streams a NIT of 204, both more
// than a packet's 184-byte payload, so the other table begins in a later packet of the own one.
// The newer-version cases catch a parser that takes the other table's version for an update.
INSTANTIATE_TEST_SUITE_P(
    Tables, OtherTableOnThePid,
    ::testing::Values(
        OtherTableCase{"sdtOtherSameVersion", SectionSdt, 0x11, SdtOf(0x42, 0, 0x101, 12),
                       SdtOf(0x46, 0, 0x201, 3), {Ids(0x101, 12), "", {}}},
        OtherTableCase{"sdtOtherNewerVersion", SectionSdt, 0x11, SdtOf(0x42, 0, 0x101, 12),
                       SdtOf(0x46, 9, 0x201, 3), {Ids(0x101, 12), "", {}}},
        OtherTableCase{"nitOtherSameVersion", SectionNit, 0x10, NitOf(0x40, 0, "Actual", 1, 30),
                       NitOf(0x41, 0, "Other", 100, 3), {{}, "Actual", Ids(1, 30)}},
        OtherTableCase{"nitOtherNewerVersion", SectionNit, 0x10, NitOf(0x40, 3, "Actual", 1, 30),
                       NitOf(0x41, 4, "Other", 100, 3), {{}, "Actual", Ids(1, 30)}}),
    [](const ::testing::TestParamInfo<OtherTableCase>& i) { return i.param.name; });

// A section with current_next_indicator 0 describes a table not valid yet:
// arriving before the valid one it is not read.
struct NotYetValidCase {
  const char* name;
  SectionKind kind;
  uint16_t pid;
};

class NotYetValid : public ::testing::TestWithParam<NotYetValidCase> {};

// Feeds a pending section with version 1 and then the valid one with version 0. The two carry
// different PIDs or ids, 0x900 and 0x100, and exactly one record is expected, so any trace of the
// pending section shows up.
TEST_P(NotYetValid, IgnoredBeforeTheValidOne) {
  const NotYetValidCase& c = GetParam();
  tsgen::SectionHeader next;
  next.version = 1;
  next.currentNext = false;
  tsgen::SectionHeader current;
  Bytes pending;
  Bytes valid;
  // The section header is built apart from the content, so each case makes both sections from one
  // object by swapping header and entries. The default branch serves the SDT.
  switch (c.kind) {
    case SectionPat: {
      tsgen::Pat pat;
      pat.programs = {{9, 0x900}};
      pat.header = next;
      pending = tsgen::BuildPat(pat);
      pat.programs = {{1, 0x100}};
      pat.header = current;
      valid = tsgen::BuildPat(pat);
      break;
    }
    case SectionPmt: {
      tsgen::Pmt pmt;
      pmt.streams = {{0x02, 0x900, {}}};
      pmt.header = next;
      pending = tsgen::BuildPmt(pmt);
      pmt.streams = {{0x1B, 0x100, {}}};
      pmt.header = current;
      valid = tsgen::BuildPmt(pmt);
      break;
    }
    default: {
      tsgen::Sdt sdt;
      sdt.services = {Service(0x900, "P", "Not yet")};
      sdt.header = next;
      pending = tsgen::BuildSdt(sdt);
      sdt.services = {Service(0x100, "P", "Now")};
      sdt.header = current;
      valid = tsgen::BuildSdt(sdt);
      break;
    }
  }
  auto parser = std::make_unique<TsParser>();
  // A PMT table is complete once the programs of the PAT are read, so this case needs a PAT with
  // its one program first. The PAT goes to a buffer of its own and does not affect the check on
  // the PMT buffer.
  if (c.kind == SectionPmt) WithPat(*parser, {{1, c.pid}});
  Feed(*parser, c.pid, {pending}, c.kind);
  EXPECT_FALSE(parser->SectionBufferFor(c.kind)->complete);
  Feed(*parser, c.pid, {valid}, c.kind);
  EXPECT_TRUE(parser->SectionBufferFor(c.kind)->complete);
  switch (c.kind) {
    case SectionPat:
      ASSERT_EQ(parser->patEntries.size(), 1u);
      EXPECT_EQ(parser->patEntries[0].pmtPid, 0x100);
      break;
    case SectionPmt:
      ASSERT_EQ(parser->programs.size(), 1u);
      ASSERT_EQ(parser->programs[0].streams.size(), 1u);
      EXPECT_EQ(parser->programs[0].streams[0].pid, 0x100);
      break;
    default:
      ASSERT_EQ(parser->services.size(), 1u);
      EXPECT_EQ(parser->services[0].serviceId, 0x100);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, NotYetValid,
                         ::testing::Values(NotYetValidCase{"pat", SectionPat, 0},
                                           NotYetValidCase{"pmt", SectionPmt, 0x30},
                                           NotYetValidCase{"sdt", SectionSdt, 0x11}),
                         [](const ::testing::TestParamInfo<NotYetValidCase>& i) { return i.param.name; });

// A section whose CRC_32 fails is discarded, every time it comes, and
// counted in the trace; the sound section that follows is read.
struct CrcCase {
  const char* name;
  SectionKind kind;
  uint16_t pid;
  uint8_t tableId;
};

// Each section has at least one entry that Recorded looks for; an empty table would make the test
// unable to tell a discarded section from a read one.
Bytes SoundSection(SectionKind kind) {
  switch (kind) {
    case SectionPat: {
      tsgen::Pat pat;
      pat.programs = {{1, 0x100}};
      return tsgen::BuildPat(pat);
    }
    case SectionCat: {
      tsgen::Cat cat;
      cat.descriptors = {tsgen::CaDescriptor(0x0100, 0x0500)};
      return tsgen::BuildCat(cat);
    }
    case SectionPmt: {
      tsgen::Pmt pmt;
      pmt.streams = {{0x1B, 0x100, {}}};
      return tsgen::BuildPmt(pmt);
    }
    case SectionNit: return NitOf(0x40, 0, "Net", 1, 2);
    default: return SdtOf(0x42, 0, 0x101, 2);
  }
}

// Whether the table's content reached the analyser.
bool Recorded(const TsParser& parser, SectionKind kind) {
  switch (kind) {
    case SectionPat: return !parser.patEntries.empty();
    case SectionCat: return !parser.caEntries.empty();
    case SectionPmt: return !parser.programs.empty();
    // Either part of the NIT counts, so a damaged section that got as far as the network name, but
    // not to the transport streams, is still noticed.
    case SectionNit: return !parser.transportStreams.empty() || parser.network.nameSet;
    default: return !parser.services.empty();
  }
}

class CrcFailure : public ::testing::TestWithParam<CrcCase> {};

// Sends three failing sections and then the sound one on the same parser. The PMT case runs
// without a PAT, where a single sound PMT completes the table.
TEST_P(CrcFailure, SectionDiscardedAndCounted) {
  const CrcCase& c = GetParam();
  const Bytes sound = SoundSection(c.kind);
  Bytes damaged = sound;
  // The middle byte lies behind the length field, so the section is still assembled to its full
  // size and the CRC has to reject it. A one-program PAT of 16 bytes is hit at index 8, the high
  // byte of the program number: program 1 would become 0x1001.
  damaged[damaged.size() / 2] ^= 0x10;  // a flipped bit inside the section
  Bytes badCrc = sound;
  // Here the content is intact and just the checksum is wrong, so rejecting it cannot come from
  // implausible content.
  tsgen::CorruptCrc(badCrc);
  auto parser = std::make_unique<TsParser>();
  // Must exist before the feeding starts, as the trace line is written while the sections are
  // being discarded.
  TraceCapture trace;
  Feed(*parser, c.pid, {damaged, badCrc, damaged}, c.kind);
  EXPECT_FALSE(Recorded(*parser, c.kind));
  EXPECT_FALSE(parser->SectionBufferFor(c.kind)->complete);
  EXPECT_EQ(parser->crcErrors, 3u);
  char line[96];
  // The count 3 in the text belongs to the last of the three failures. The line is at most 63
  // characters plus the terminator, so it fits the buffer uncut; it is converted because the trace
  // is held as UTF-16.
  std::snprintf(line, sizeof line, "Parser: section of table 0x%02X discarded, CRC error (3 so far).\n",
                c.tableId);
  EXPECT_TRUE(trace.Contains(Utf8ToUtf16(line)));
  Feed(*parser, c.pid, {sound}, c.kind);
  EXPECT_TRUE(Recorded(*parser, c.kind));
  EXPECT_TRUE(parser->SectionBufferFor(c.kind)->complete);
  // The counter is a running total: reading a sound section neither raises nor resets it.
  EXPECT_EQ(parser->crcErrors, 3u);
}

INSTANTIATE_TEST_SUITE_P(Tables, CrcFailure,
                         ::testing::Values(CrcCase{"pat", SectionPat, 0, 0x00},
                                           CrcCase{"cat", SectionCat, 1, 0x01},
                                           CrcCase{"pmt", SectionPmt, 0x100, 0x02},
                                           CrcCase{"nit", SectionNit, 0x10, 0x40},
                                           CrcCase{"sdt", SectionSdt, 0x11, 0x42}),
                         [](const ::testing::TestParamInfo<CrcCase>& i) { return i.param.name; });

}  // namespace
