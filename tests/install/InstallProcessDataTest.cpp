// The progress channel: the request's directory form, what a new request
// resets, and reports that are always read whole while another thread posts.
#include "InstallTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace installtest {
namespace {

// Each case uses a fresh Channel and Kit, so no request carries over: a directory already ending
// in '/' or '\\' is kept as given, "/t/tmplts" becomes "/t/tmplts/", and an empty directory stays
// empty.
TEST(InstallProcessDataTest, RequestDirectoryEndsInASeparatorUnlessEmpty) {
    struct Case {
        const char16_t* given;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"/t/tmplts", u"/t/tmplts/"},
        {u"/t/tmplts/", u"/t/tmplts/"},
        {u"/t/tmplts\\", u"/t/tmplts\\"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        Channel channel;
        Kit kit;
        channel.PostRequest(&kit, c.given);
        Kit* read = nullptr;
        stdx::ustring directory;
        channel.ReadRequest(&read, &directory);
        EXPECT_EQ(read, &kit);
        EXPECT_EQ(Narrow(directory), Narrow(c.expected));
    }
}

// A nonzero state, progress 33 and a set cancel flag stand before the request; after PostRequest
// all three read as cleared, while the text "cancelled" is still returned.
TEST(InstallProcessDataTest, NewRequestClearsTheOutcomeButKeepsTheMessage) {
    Channel channel;
    channel.PostReport(1223, u"cancelled", 33);
    channel.SetCancel(true);

    channel.PostRequest(nullptr, u"/t");

    const Report report = ReadReport(channel);
    EXPECT_FALSE(channel.IsCancelled());
    EXPECT_EQ(report.state, 0u);
    EXPECT_EQ(report.progress, 0);
    EXPECT_EQ(report.message, "cancelled");
}

// A torn read would pair one post's text with another post's state, so each nonzero report must
// carry the text and progress built from its own state number.
TEST(InstallProcessDataTest, ReportsAreReadWholeWhileAnotherThreadPosts) {
    constexpr std::uint32_t kLast = 2000;
    Channel channel;
    std::thread poster([&channel] {
        for (std::uint32_t i = 1; i <= kLast; ++i) {
            // Long enough for the string to live on the heap and be shared.
            channel.PostReport(i, Wide("report number " + std::to_string(i) + " of a long run"),
                               static_cast<std::int32_t>(i));
        }
    });
    Report report;
    // The loop ends only on the last post, 2000; a read with state 0 is not checked.
    do {
        report = ReadReport(channel);
        if (report.state != 0) {
            ASSERT_EQ(report.message, "report number " + std::to_string(report.state) + " of a long run");
            ASSERT_EQ(report.progress, static_cast<std::int32_t>(report.state));
        }
    } while (report.state != kLast);
    poster.join();
}

}  // namespace
}  // namespace installtest
