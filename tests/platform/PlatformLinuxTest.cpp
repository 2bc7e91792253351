/*
 * Checks platform::PrefaultForWriting on anonymous pages mapped fresh by FreshPages, using mincore
 * to read back which pages the kernel holds. Only pages lying wholly inside a given range are
 * expected to become present, and a page written earlier must keep its bytes. A one-page probe
 * first finds out whether the kernel supports MADV_POPULATE_WRITE.
 */
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

namespace {

// Fresh anonymous pages, none of them present until touched.
class FreshPages {
public:
    // A failed mmap leaves Bytes null, which the test checks before use; size_ is kept for munmap
    // and mincore.
    explicit FreshPages(std::size_t count) : size_(count * PageSize()) {
        void* map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        bytes_ = map != MAP_FAILED ? static_cast<unsigned char*>(map) : nullptr;
    }
    ~FreshPages() {
        if (bytes_ != nullptr) {
            munmap(bytes_, size_);
        }
    }
    FreshPages(const FreshPages&) = delete;
    FreshPages& operator=(const FreshPages&) = delete;

    static std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
    unsigned char* Bytes() const { return bytes_; }

    // Which pages are present in memory.
    std::vector<bool> Present() const {
        // mincore fills one byte per page, and its lowest bit tells whether that page is resident.
        std::vector<unsigned char> flags(size_ / PageSize());
        EXPECT_EQ(mincore(bytes_, size_, flags.data()), 0);
        std::vector<bool> present;
        for (unsigned char flag : flags) {
            present.push_back((flag & 1) != 0);
        }
        return present;
    }

private:
    std::size_t size_;
    unsigned char* bytes_;
};

TEST(PrefaultForWritingTest, MakesTheWholePagesOfTheRangePresentAndKeepsTheirBytes) {
    const std::size_t page = FreshPages::PageSize();
    {
        FreshPages probe(1);
        ASSERT_NE(probe.Bytes(), nullptr);
        if (madvise(probe.Bytes(), page, MADV_POPULATE_WRITE) != 0 && errno == EINVAL) {
            GTEST_SKIP() << "this kernel cannot populate pages in advance";
        }
    }
    // Page 5 is touched before the call and so is present either way; what is checked is that
    // prefaulting does not overwrite it.
    FreshPages pages(16);
    ASSERT_NE(pages.Bytes(), nullptr);
    // Page 5 was written before: it must keep its bytes.
    pages.Bytes()[5 * page + 7] = 42;
    // From inside page 1 to inside page 11: pages 2 to 10 are whole.
    platform::PrefaultForWriting(pages.Bytes() + page + 100, 10 * page);
    // Inside page 14 alone: no whole page.
    platform::PrefaultForWriting(pages.Bytes() + 14 * page + 1, page - 2);
    const std::vector<bool> present = pages.Present();
    for (std::size_t i = 0; i < present.size(); ++i) {
        EXPECT_EQ(present[i], i >= 2 && i <= 10) << "page " << i;
    }
    // The byte next to the written one stays zero, so prefaulting wrote nothing into the page.
    EXPECT_EQ(pages.Bytes()[5 * page + 7], 42);
    EXPECT_EQ(pages.Bytes()[5 * page + 8], 0);
}

}  // namespace
