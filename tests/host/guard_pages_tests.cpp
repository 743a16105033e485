// The fuzzers' guarded blocks: zeroed, usable to their last byte, and an
// access one byte past either end of the block's pages, or past its end,
// faults; the short reads of the host layer return no more than their limit.
#include <gtest/gtest.h>

#include <unistd.h>

#include "guard_pages.h"
#include "hostcompat.h"
#include "include/platform.h"

namespace {

TEST(GuardPages, BlocksAreZeroedAndUsableToTheirEnd)
{
    for (size_t cb : {1u, 16u, 1000u, 4096u, 32832u, 65536u}) {
        SCOPED_TRACE(cb);
        auto *p = static_cast<volatile uint8_t *>(GuardedAlloc(cb));
        ASSERT_NE(p, nullptr);
        for (size_t i = 0; i < cb; i++)
            ASSERT_EQ(p[i], 0);
        p[0] = 1;
        p[cb - 1] = 2;
        EXPECT_TRUE(GuardedFree(const_cast<uint8_t *>(p)));
    }
    int x = 0;
    EXPECT_FALSE(GuardedFree(&x));
}

TEST(GuardPagesDeathTest, AnAccessPastTheEndFaults)
{
    // Sizes that are multiples of 16 end right at the guard page.
    for (size_t cb : {16u, 32832u, 65536u}) {
        SCOPED_TRACE(cb);
        EXPECT_DEATH(
            {
                auto *p = static_cast<volatile uint8_t *>(GuardedAlloc(cb));
                p[cb] = 1;
            },
            "");
        EXPECT_DEATH(
            {
                auto *p = static_cast<volatile uint8_t *>(GuardedAlloc(cb));
                long page = sysconf(_SC_PAGESIZE);
                size_t before = (size_t)((cb + page - 1) / page * page - cb) + 1;
                (void)p[-(long)before];
            },
            "");
    }
}

TEST(HostReads, ALimitMakesEveryReadShort)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "0123456789", 10), 10);
    HostLimitReads(3);
    char buf[10];
    EXPECT_EQ(_lread(fds[0], buf, 10), 3u);
    HostLimitReads(0);
    EXPECT_EQ(_lread(fds[0], buf, 10), 7u);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
