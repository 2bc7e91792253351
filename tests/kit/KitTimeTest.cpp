/*
 * Checks the conversions in kit/KitTime between POSIX timespec values, 100 ns tick counts from
 * 1601-01-01 (tick 0 formats as that date), and ISO 8601 UTC text. FileTimeFromTimespec gives
 * nullopt for moments before tick zero. FormatFileTime writes seven fraction digits and a Z.
 * ParseFileTime accepts only that strict shape, with or without the Z. The round-trip test ties
 * format and parse together.
 */
#include "kit/KitTime.h"

#include <gtest/gtest.h>

#include <ctime>
#include <initializer_list>
#include <optional>
#include <string>

namespace {

// 11644473600 seconds between 1601-01-01 and 1970-01-01, times 10,000,000 ticks per second.
constexpr files::FileTime kPosixEpoch = 116444736000000000ull;

TEST(KitTimeTest, KeepsTheFullPrecisionOfTheFileSystem) {
    const timespec time{1700000000, 123456789};
    // 1700000000 s gives 17000000000000000 ticks and 123456789 ns gives 1234567 ticks; the last 89
    // ns are below one tick and are dropped.
    EXPECT_EQ(kit::FileTimeFromTimespec(time), kPosixEpoch + 17000000001234567ull);
    EXPECT_EQ(kit::FileTimeFromTimespec(timespec{0, 0}), kPosixEpoch);
    // -11644473600 s lands exactly on tick zero; one second earlier has no unsigned tick count, so
    // the result is empty.
    EXPECT_EQ(kit::FileTimeFromTimespec(timespec{-11644473600, 0}), 0u);
    EXPECT_EQ(kit::FileTimeFromTimespec(timespec{-11644473601, 0}), std::nullopt);
}

TEST(KitTimeTest, FormatsUtcWithSevenFractionDigits) {
    EXPECT_EQ(kit::FormatFileTime(kPosixEpoch), "1970-01-01T00:00:00.0000000Z");
    EXPECT_EQ(kit::FormatFileTime(0), "1601-01-01T00:00:00.0000000Z");
    // The same instant as timespec{1700000000, 123456789}: 22:13:20 UTC, with the 1234567 ticks as
    // its fraction.
    EXPECT_EQ(kit::FormatFileTime(kPosixEpoch + 17000000001234567ull), "2023-11-14T22:13:20.1234567Z");
}

struct ParseCase {
    const char* text;
    std::optional<files::FileTime> time;
};

class ParseTimeTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTimeTest, ReadsIsoDatesInUtc) { EXPECT_EQ(kit::ParseFileTime(GetParam().text), GetParam().time); }

// Refused texts: Feb 29 in a non-leap year, month 13, hour 24, a space instead of T, a dot with no
// digits, eight fraction digits, an offset other than Z, a one-digit month, a signed year, an
// empty text, and a moment before tick zero. A shorter fraction is padded on the right, so ".5" is
// 5000000 ticks.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseTimeTest,
    ::testing::Values(ParseCase{"1970-01-01T00:00:00Z", kPosixEpoch}, ParseCase{"1970-01-01T00:00:00", kPosixEpoch},
                      ParseCase{"2023-11-14T22:13:20.1234567Z", kPosixEpoch + 17000000001234567ull},
                      ParseCase{"2023-11-14T22:13:20.5Z", kPosixEpoch + 17000000005000000ull},
                      ParseCase{"2024-02-29T12:00:00Z", kPosixEpoch + 17092080000000000ull},
                      ParseCase{"2023-02-29T12:00:00Z", std::nullopt}, ParseCase{"2023-13-01T00:00:00Z", std::nullopt},
                      ParseCase{"2023-01-01T24:00:00Z", std::nullopt}, ParseCase{"2023-01-01 00:00:00Z", std::nullopt},
                      ParseCase{"2023-01-01T00:00:00.Z", std::nullopt},
                      ParseCase{"2023-01-01T00:00:00.12345678Z", std::nullopt},
                      ParseCase{"2023-01-01T00:00:00+01", std::nullopt}, ParseCase{"2023-1-01T00:00:00Z", std::nullopt},
                      ParseCase{"+023-01-01T00:00:00Z", std::nullopt}, ParseCase{"", std::nullopt},
                      ParseCase{"1600-12-31T23:59:59Z", std::nullopt}));

TEST(KitTimeTest, FormatAndParseAgree) {
    // Tick zero, the POSIX epoch, a count with a nonzero fraction and a larger one: each must
    // parse back to exactly the count it was formatted from.
    for (const files::FileTime time : std::initializer_list<files::FileTime>{0, kPosixEpoch, 133444444445555555ull, 250000000000000000ull}) {
        EXPECT_EQ(kit::ParseFileTime(kit::FormatFileTime(time)), time);
    }
}

}  // namespace
