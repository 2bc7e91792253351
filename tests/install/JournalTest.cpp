// The journal's records as they reach the disk: read back whole, cut at any
// byte, with a zeroed or torn end, fed piece by piece, and forged.
#include "InstallTestSupport.h"

#include "install/Journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace installtest {
namespace {

using install::JournalDecoder;
using install::JournalRecord;
using install::Step;

std::vector<JournalRecord> SomeRecords() {
    return {
        {Step::CreatedParent, u"/home/u/tmpl", 0, {7, 100}},
        {Step::CreatedDirectory, u"forms", 0, {7, 101}},
        {Step::NewFile, u"forms/\u0436\U0001F600.cfg", 1, {7, 102}},
        {Step::BackedUp, u"old.cfg", 2, {7, 55}},
        {Step::NewFile, u"old.cfg", 3, {7, 103}},
        {Step::Committed, u"", 0, {}},
    };
}

std::string Encoded(const std::vector<JournalRecord>& records) {
    std::string bytes = install::JournalHeader();
    for (const JournalRecord& record : records) {
        bytes += install::EncodeRecord(record);
    }
    return bytes;
}

struct Decoded {
    JournalDecoder::State state;
    std::vector<JournalRecord> records;
};

// Fed in pieces of `piece` bytes.
Decoded Decode(const std::string& bytes, std::size_t piece = 65536) {
    JournalDecoder decoder;
    Decoded decoded{JournalDecoder::State::Reading, {}};
    for (std::size_t at = 0; at < bytes.size() && decoded.state == JournalDecoder::State::Reading; at += piece) {
        decoded.state = decoder.Feed(bytes.data() + at, std::min(piece, bytes.size() - at), &decoded.records);
    }
    return decoded;
}

TEST(JournalTest, RecordsReadBackAsWrittenInPiecesOfAnySize) {
    const std::string bytes = Encoded(SomeRecords());
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{17}, bytes.size()}) {
        const Decoded decoded = Decode(bytes, piece);
        EXPECT_EQ(decoded.state, JournalDecoder::State::Reading) << piece;
        EXPECT_EQ(decoded.records, SomeRecords()) << piece;
    }
}

// A crash may leave any prefix of what was written: what was whole reads
// back, the rest never happened.
TEST(JournalTest, AJournalCutAtAnyByteGivesTheRecordsBeforeTheCut) {
    const std::vector<JournalRecord> all = SomeRecords();
    const std::string bytes = Encoded(all);
    std::vector<std::size_t> ends{install::JournalHeader().size()};
    for (const JournalRecord& record : all) {
        ends.push_back(ends.back() + install::EncodeRecord(record).size());
    }
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        const Decoded decoded = Decode(bytes.substr(0, cut));
        std::size_t whole = 0;
        while (whole < all.size() && ends[whole + 1] <= cut) {
            ++whole;
        }
        EXPECT_NE(decoded.state, JournalDecoder::State::Refused) << cut;
        EXPECT_EQ(decoded.records, std::vector<JournalRecord>(all.begin(), all.begin() + static_cast<long>(whole)))
            << cut;
    }
}

// A file system may show the unflushed end of a file as zeros, or as a
// sector torn half-way: the journal ends at the first record that is not
// whole, whatever follows.
TEST(JournalTest, AZeroedOrTornEndEndsTheJournal) {
    const std::vector<JournalRecord> all = SomeRecords();
    const std::string whole = Encoded({all[0], all[1]});
    const std::string third = install::EncodeRecord(all[2]);
    std::string flipped = third;
    flipped[third.size() / 2] = static_cast<char>(flipped[third.size() / 2] ^ 0x40);
    const std::string cases[] = {
        whole + std::string(4096, '\0'),
        whole + flipped + install::EncodeRecord(all[3]),
        whole + third.substr(0, third.size() - 1) + "\x01",
        whole + std::string("\xff\xff\xff\x7f") + third,
    };
    for (const std::string& bytes : cases) {
        const Decoded decoded = Decode(bytes);
        EXPECT_EQ(decoded.state, JournalDecoder::State::Ended);
        EXPECT_EQ(decoded.records, (std::vector<JournalRecord>{all[0], all[1]}));
    }
}

// A record that is whole but says what no pass writes is not this
// program's journal: nothing of it is acted upon.
TEST(JournalTest, RecordsNoPassWritesAreRefused) {
    const JournalRecord forged[] = {
        {Step::NewFile, u"../outside.cfg", 1, {7, 1}},
        {Step::NewFile, u"a/./b", 1, {7, 1}},
        {Step::NewFile, u"/etc/passwd", 1, {7, 1}},
        {Step::BackedUp, u"", 1, {7, 1}},
        {Step::BackedUp, u".p8stp3/journal", 1, {7, 1}},
        {Step::CreatedDirectory, u"a//b", 1, {7, 1}},
        {Step::CreatedParent, u"relative", 0, {7, 1}},
        {Step::CreatedParent, u"/a/../b", 0, {7, 1}},
        {Step::Committed, u"x", 0, {}},
        {static_cast<Step>('X'), u"a", 0, {}},
    };
    for (const JournalRecord& record : forged) {
        const Decoded decoded = Decode(Encoded({SomeRecords()[0], record}));
        EXPECT_EQ(decoded.state, JournalDecoder::State::Refused) << Narrow(record.path);
    }
    EXPECT_EQ(Decode("zqp8 journal 1" + std::string(100, 'x')).state, JournalDecoder::State::Refused);
    EXPECT_EQ(Decode("not a journal").state, JournalDecoder::State::Refused);
}

TEST(JournalTest, StagingNamesAreTheirPrefixAndDigitsOnly) {
    EXPECT_TRUE(install::IsStagingName(u".p8stp0"));
    EXPECT_TRUE(install::IsStagingName(u".p8stp42"));
    for (const char16_t* name : {u".p8stp", u"p8stp0", u".p8stp0x", u".p8stp-1", u".P8STP0", u"x.p8stp0"}) {
        EXPECT_FALSE(install::IsStagingName(name)) << Narrow(name);
    }
    EXPECT_TRUE(install::IsInsideStaging(u".p8stp7/journal"));
    EXPECT_TRUE(install::IsInsideStaging(u".p8stp0"));
    EXPECT_FALSE(install::IsInsideStaging(u"sub/.p8stp0/journal"));
}

}  // namespace
}  // namespace installtest
