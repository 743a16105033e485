// The x86 calls apart: the builder's split and the engine's stage put
// together give back every byte, however the code and the output are cut;
// damaged flags or calls are noticed by the stage.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "format/file_io.h"
#include "format/x86_calls_split.h"
#include "lzma/x86_calls.h"
#include "random_bytes.h"

namespace {

using setupkit::Bytes;

Bytes PeFiles()
{
    Bytes all;
    for (const char *name : {"version.dll", "cabinet.dll"}) {
        Bytes file = setupkit::ReadWholeFile(std::string("/usr/lib/i386-linux-gnu/wine/i386-windows/") + name,
                                             "PE file");
        all.insert(all.end(), file.begin(), file.end());
    }
    return all;
}

// A call at `at` to `target`: E8 and the relative operand.
void PutCall(Bytes &b, size_t at, uint32_t target)
{
    uint32_t operand = target - (uint32_t)(at + 5);
    b[at] = 0xE8;
    for (int k = 0; k < 4; k++)
        b[at + 1 + k] = (uint8_t)(operand >> (8 * k));
}

// 64 bytes: calls to 0, to the last byte, to the byte after the end (not
// converted), two calls back to back, and an E8 in the last 4 bytes.
Bytes Calls()
{
    Bytes b(64, 0x90);
    PutCall(b, 0, 0);
    PutCall(b, 10, 63);
    PutCall(b, 20, 64);
    PutCall(b, 30, 5);
    PutCall(b, 35, 5);
    b[61] = 0xE8;
    return b;
}

// The stage over the split, the code given cbCode bytes at a time and the
// output asked for cbOut at a time; what it gave, and whether it ended
// complete and undamaged.
struct Restored {
    Bytes out;
    bool complete;
    bool damaged;
};

Restored Restore(const setupkit::X86CallsSplit &s, size_t total, uint32_t cbCode, uint32_t cbOut)
{
    X86CallsStage st;
    Restored r{{}, false, false};
    if (X86CallsInit(&st, s.flags.data(), (uint32_t)s.flags.size(), s.calls.data(), (uint32_t)s.calls.size(),
                     (uint32_t)total) != 0) {
        r.damaged = true;
        return r;
    }
    size_t at = 0;
    Bytes piece(cbOut);
    for (;;) {
        uint32_t n = (uint32_t)std::min<size_t>(cbCode, s.code.size() - at), used = 0;
        uint32_t made = X86CallsRestore(&st, s.code.data() + at, n, piece.data(), cbOut, &used);
        at += used;
        r.out.insert(r.out.end(), piece.begin(), piece.begin() + made);
        if (made == 0 || X86CallsDamaged(&st))
            break;
    }
    r.complete = X86CallsComplete(&st) && at == s.code.size();
    r.damaged = X86CallsDamaged(&st);
    return r;
}

TEST(X86Calls, SplitAndStageGiveBackEveryByte)
{
    enum : long { SOME = -1, ANY = -2 };
    struct Case {
        const char *name;
        Bytes data;
        long calls;    // converted calls; SOME: at least one; ANY: not counted
    } cases[] = {
        {"PE files", PeFiles(), SOME},
        {"calls at the edges", Calls(), 4},
        {"random bytes", RandomBytes(100000, 1), ANY},
        {"E8 bytes alone", Bytes(1000, 0xE8), 0},
        {"no bytes", Bytes(), 0},
        {"four bytes", Bytes{0xE8, 0, 0, 0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setupkit::X86CallsSplit s = setupkit::SplitX86Calls(c.data.data(), c.data.size());
        ASSERT_EQ(s.calls.size() % 4, 0u);
        ASSERT_EQ(s.code.size() + s.calls.size(), c.data.size());
        if (c.calls == SOME)
            EXPECT_GT(s.calls.size(), 0u);
        else if (c.calls != ANY)
            EXPECT_EQ(s.calls.size(), 4 * (size_t)c.calls);
        for (auto [cbCode, cbOut] : {std::pair<uint32_t, uint32_t>{1, 1}, {7, 3}, {4096, 65536}, {65536, 5}}) {
            SCOPED_TRACE(std::to_string(cbCode) + " code bytes, " + std::to_string(cbOut) + " out at a time");
            Restored r = Restore(s, c.data.size(), cbCode, cbOut);
            EXPECT_FALSE(r.damaged);
            EXPECT_TRUE(r.complete);
            EXPECT_TRUE(r.out == c.data);
        }
    }
}

TEST(X86Calls, DamagedFlagsOrCallsAreNoticed)
{
    Bytes data = PeFiles();
    setupkit::X86CallsSplit good = setupkit::SplitX86Calls(data.data(), data.size());
    ASSERT_GE(good.calls.size(), 8u);
    struct Case {
        const char *name;
        void (*damage)(setupkit::X86CallsSplit &);
        bool damaged;    // the stage says so; otherwise it ends incomplete
    } cases[] = {
        {"flags not starting with 0", [](setupkit::X86CallsSplit &s) { s.flags[0] = 1; }, true},
        {"flags of 4 bytes", [](setupkit::X86CallsSplit &s) { s.flags.resize(4); }, true},
        {"flags a byte short", [](setupkit::X86CallsSplit &s) { s.flags.pop_back(); }, true},
        {"calls not whole targets", [](setupkit::X86CallsSplit &s) { s.calls.pop_back(); }, true},
        {"a target too few", [](setupkit::X86CallsSplit &s) { s.calls.resize(s.calls.size() - 4); }, true},
        {"a target too many", [](setupkit::X86CallsSplit &s) { s.calls.resize(s.calls.size() + 4); }, false},
        {"code a byte short", [](setupkit::X86CallsSplit &s) { s.code.pop_back(); }, false},
        {"flags a byte long", [](setupkit::X86CallsSplit &s) { s.flags.push_back(0); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setupkit::X86CallsSplit s = good;
        c.damage(s);
        Restored r = Restore(s, data.size(), 4096, 4096);
        EXPECT_EQ(r.damaged, c.damaged);
        EXPECT_FALSE(r.complete);
    }
}

}  // namespace
