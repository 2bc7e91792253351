#include "stdx/String.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Copies of one heap text are made and dropped on several threads at once;
// the reference count must end where it started and the text stay intact.
TEST(StringThreads, CopiesOfOneTextOnManyThreads) {
    const stdx::ustring text(u"a text long enough to live on the heap");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&text] {
            for (int i = 0; i < 20000; ++i) {
                stdx::ustring copy = text;
                stdx::ustring second(copy);
                if (i % 7 == 0) {
                    second.push_back(u'!');
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(text.use_count(), 1u);
    EXPECT_TRUE(text == u"a text long enough to live on the heap");
}

}  // namespace
