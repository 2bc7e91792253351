/*
 * Converts between file times (100 ns ticks since 1601-01-01 UTC), POSIX timespecs and the text
 * form "YYYY-MM-DDTHH:MM:SS[.fffffff][Z]". FromSeconds moves POSIX seconds to the 1601 epoch and
 * scales them to ticks, so FileTimeFromTimespec and ParseFileTime share its range checks.
 * ParseFileTime checks punctuation, then the fixed-width fields, the fraction and the calendar
 * date. FormatFileTime writes that form with seven fraction digits and 'Z'.
 */
#include "kit/KitTime.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace kit {
namespace {

namespace chrono = std::chrono;

constexpr std::uint64_t kTicksPerSecond = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDifference = 11'644'473'600;

std::optional<files::FileTime> FromSeconds(std::int64_t posixSeconds, std::uint64_t ticks) {
    // A time before 1601 would make since1601 negative and wrap, so it is refused.
    if (posixSeconds < -kEpochDifference) {
        return std::nullopt;
    }
    const auto since1601 = static_cast<std::uint64_t>(posixSeconds + kEpochDifference);
    // This keeps since1601 * kTicksPerSecond + ticks within 64 bits, and dividing the bound keeps
    // the check itself from overflowing. For example, posixSeconds 0 gives 11,644,473,600 *
    // 10,000,000 = 116,444,736,000,000,000 ticks.
    if (since1601 > (std::numeric_limits<std::uint64_t>::max() - ticks) / kTicksPerSecond) {
        return std::nullopt;
    }
    return since1601 * kTicksPerSecond + ticks;
}

// Reads exactly `digits` decimal digits at `position`.
std::optional<int> Digits(std::string_view text, std::size_t position, std::size_t digits) {
    if (position + digits > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    const char* first = text.data() + position;
    const auto [end, error] = std::from_chars(first, first + digits, value);
    // Each field must be exactly its digits. A sign is refused, and so is a stop before the width,
    // so "1a" fails.
    if (error != std::errc() || end != first + digits || *first == '-' || *first == '+') {
        return std::nullopt;
    }
    return value;
}

bool Punctuation(std::string_view text) {
    return text.size() >= 19 && text[4] == '-' && text[7] == '-' && text[10] == 'T' && text[13] == ':' &&
           text[16] == ':';
}

// The ticks of an optional ".fffffff" and 'Z' after the seconds; nothing when
// anything else follows.
std::optional<std::uint64_t> FractionTicks(std::string_view rest) {
    std::uint64_t ticks = 0;
    if (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
        std::size_t digits = 0;
        std::uint64_t scale = kTicksPerSecond;
        while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9' && digits < 7) {
            scale /= 10;
            ticks += static_cast<std::uint64_t>(rest.front() - '0') * scale;
            rest.remove_prefix(1);
            ++digits;
        }
        if (digits == 0) {
            return std::nullopt;
        }
    }
    if (rest == "Z" || rest.empty()) {
        return ticks;
    }
    return std::nullopt;
}

}  // namespace

std::optional<files::FileTime> FileTimeFromTimespec(const timespec& time) {
    // Nanoseconds are cut down to whole 100 ns ticks, so 150 ns becomes 1 tick.
    return FromSeconds(static_cast<std::int64_t>(time.tv_sec), static_cast<std::uint64_t>(time.tv_nsec) / 100);
}

std::string FormatFileTime(files::FileTime time) {
    const auto seconds = static_cast<std::int64_t>(time / kTicksPerSecond) - kEpochDifference;
    const chrono::sys_seconds point{chrono::seconds(seconds)};
    // Flooring rather than truncating keeps the time of day non-negative for seconds before 1970.
    const auto day = chrono::floor<chrono::days>(point);
    const chrono::year_month_day date(day);
    const chrono::hh_mm_ss clock(point - day);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02lld.%07lluZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<long long>(clock.seconds().count()),
                  static_cast<unsigned long long>(time % kTicksPerSecond));
    return text;
}

std::optional<files::FileTime> ParseFileTime(std::string_view text) {
    if (!Punctuation(text)) {
        return std::nullopt;
    }
    const auto year = Digits(text, 0, 4);
    const auto month = Digits(text, 5, 2);
    const auto day = Digits(text, 8, 2);
    const auto hours = Digits(text, 11, 2);
    const auto minutes = Digits(text, 14, 2);
    const auto seconds = Digits(text, 17, 2);
    const auto ticks = FractionTicks(text.substr(19));
    // These are ranges only; a leap second of 60 is refused.
    if (!year || !month || !day || !hours || !minutes || !seconds || !ticks || *hours > 23 || *minutes > 59 ||
        *seconds > 59) {
        return std::nullopt;
    }
    const chrono::year_month_day date{chrono::year(*year), chrono::month(static_cast<unsigned>(*month)),
                                      chrono::day(static_cast<unsigned>(*day))};
    // The calendar rejects dates such as February 30, and month 0 or 13.
    if (!date.ok()) {
        return std::nullopt;
    }
    const chrono::sys_seconds point = chrono::sys_days(date) + chrono::hours(*hours) + chrono::minutes(*minutes) +
                                      chrono::seconds(*seconds);
    return FromSeconds(point.time_since_epoch().count(), *ticks);
}

}  // namespace kit
