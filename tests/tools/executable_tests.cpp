// The setup as a Windows executable: the PE checksum the builder writes, a
// signed launcher's certificate table taken off, the manifest's execution
// level, the fixed version, the launcher's options word, and the inspector
// on setups signed after they were built. (tests/wine checks the same with
// the real launcher, a real signature and an independent checksum.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "format/certificate_table.h"
#include "format/fixed_version.h"
#include "format/manifest_level.h"
#include "format/offset_marker.h"
#include "format/pe_checksum.h"
#include "format/setup_reader.h"
#include "tools_test_support.h"

using namespace setupkit;
using testkit::FAKE_CHECKSUM_AT;
using testkit::FAKE_MANIFEST_AT;
using testkit::FAKE_MARKER_AT;
using testkit::FAKE_SECURITY_ENTRY_AT;

namespace {

// Tests the Windows executable that BuildSetup makes and what InspectSetup reads back from it.
// Each test starts from testkit::FullSettings, changes a setting or the launcher's bytes, and then
// checks either the built bytes at the fake launcher's fixed offsets or the kinds of problem the
// inspector reports. Kinds keeps every problem kind, the PE checksum's included, so each
// expectation must list "checksum" wherever an edit changes it. Settings the builder must refuse
// go through ExpectRefused, which passes only when BuildSetup throws a ToolError whose message
// contains the given text. Signed setups are made by appending a certificate table first and
// writing the checksum last, in the same order as a signing tool.
std::vector<std::string> Kinds(const Inspection &in)
{
    std::vector<std::string> kinds;
    for (const Problem &p : in.problems)
        kinds.push_back(p.kind);
    return kinds;
}

// Reads exactly as many bytes as the as-built manifest has, so a comparison only holds when the
// builder rewrites the level in place without changing the manifest's length.
std::string ManifestIn(const Bytes &file)
{
    return std::string(file.begin() + FAKE_MANIFEST_AT, file.begin() + FAKE_MANIFEST_AT + strlen(testkit::kFakeManifest));
}

// A built setup signed as a signing tool does it: the table appended, then
// the checksum of the signed file written.
Bytes SignedSetup(const Bytes &setup, size_t tableSize = 1500)
{
    Bytes file = testkit::Signed(setup, tableSize);
    // The checksum must come after the table is appended, because PeChecksum sums every byte and
    // adds the file's length, and both change with the table.
    WritePeChecksum(file, FAKE_CHECKSUM_AT);
    return file;
}

// The settings are taken by value, so an edit never reaches the caller's copy and each call starts
// from the same settings; exceptions other than ToolError are not caught and end the test.
template <typename Edit>
void ExpectRefused(BuildSettings s, Edit edit, const char *message)
{
    edit(s);
    try {
        BuildSetup(s);
        ADD_FAILURE() << "built";
    } catch (const ToolError &e) {
        EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
}

}  // namespace

TEST(PeChecksum, SumsWordsWithCarryAndAddsTheLength)
{
    struct Case {
        const char *what;
        Bytes file;
        size_t checksumAt;
        uint32_t expected;
    } cases[] = {
        // 0x0201 + 0x0403 + 0x0005 (the odd last byte alone) + length 5
        {"odd length", {1, 2, 3, 4, 5}, 100, 0x0609 + 5},
        // 0xFFFF + 0x0003 = 0x10002, folded to 0x0003
        {"carry folded", {0xFF, 0xFF, 3, 0}, 100, 0x0003 + 4},
        // the field's four bytes count as 0
        {"field skipped", {1, 0, 0xAA, 0xBB, 0xCC, 0xDD, 2, 0}, 2, 0x0003 + 8},
        // a field at an odd offset: 0x0001 + 0x0000 + 0x0000 + 0x0200 with bytes 1..4 as 0
        {"field at an odd offset", {1, 0xAA, 0xBB, 0xCC, 0xDD, 2}, 1, 0x0201 + 6},
        {"empty", {}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The sum is 16-bit little-endian words with end-around carry, the four checksum bytes
        // read as 0, plus the file's length; an empty file gives 0.
        EXPECT_EQ(PeChecksum(c.file, c.checksumAt), c.expected);
    }
}

TEST(BuiltSetup, CarriesTheChecksumOfTheWholeFile)
{
    for (OffsetMode mode : {OffsetMode::Fixed, OffsetMode::Patched}) {
        BuildSettings s = testkit::FullSettings();
        s.offsetMode = mode;
        s.trailing = testkit::Pattern(777, 9);    // the last bytes count too
        Bytes file = BuildSetup(s).file;
        uint32_t stored = Get32(&file[FAKE_CHECKSUM_AT]);
        EXPECT_EQ(stored, PeChecksum(file, FAKE_CHECKSUM_AT));
        // The stored value differs from the launcher's own field, so the builder computes it
        // rather than keeping the launcher's.
        EXPECT_NE(stored, Get32(&s.launcher[FAKE_CHECKSUM_AT]));
        // Flipping the very last byte changes the sum, which shows that the trailing bytes are
        // covered.
        file.back() ^= 1;
        EXPECT_NE(stored, PeChecksum(file, FAKE_CHECKSUM_AT));
    }
}

TEST(BuiltSetup, ASignedLauncherLosesItsCertificateTable)
{
    // The launcher a multiple of 8 long, so that signing adds no padding:
    // the setup is then byte for byte the one made from the unsigned launcher.
    for (OffsetMode mode : {OffsetMode::Fixed, OffsetMode::Patched}) {
        SCOPED_TRACE(mode == OffsetMode::Fixed ? "fixed" : "patched");
        BuildSettings s = testkit::FullSettings();
        s.offsetMode = mode;
        Bytes unsignedSetup = BuildSetup(s).file;
        // The fake launcher is already a multiple of 8 long, so signing adds no padding. The
        // builder must then drop the table and zero both words of the security directory entry.
        s.launcher = testkit::Signed(s.launcher, 3000);
        Bytes fromSigned = BuildSetup(s).file;
        EXPECT_EQ(fromSigned, unsignedSetup);
        EXPECT_EQ(Get32(&fromSigned[FAKE_SECURITY_ENTRY_AT]), 0u);
        EXPECT_EQ(Get32(&fromSigned[FAKE_SECURITY_ENTRY_AT + 4]), 0u);
    }
    // Signing padded this one to 4008 bytes; the padding stays, the table goes.
    BuildSettings s = testkit::FullSettings();
    s.offsetMode = OffsetMode::Patched;
    // 4001 rounds up to 4008, the next multiple of 8; the archive starts after the padding, which
    // the builder keeps.
    s.launcher = testkit::Signed(testkit::FakeLauncher(4001));
    BuildResult built = BuildSetup(s);
    EXPECT_EQ(built.archiveOffset, 4008u);
    Inspection in = InspectSetup(built.file, {});
    EXPECT_TRUE(in.Ok());
    EXPECT_TRUE(in.executable.security.Empty());
}

TEST(BuiltSetup, RefusesALauncherItCannotTakeApart)
{
    BuildSettings s = testkit::FullSettings();
    // A byte after the table means the table no longer runs to the end of the file, and the
    // builder refuses to take it apart.
    ExpectRefused(s, [](BuildSettings &b) { b.launcher = testkit::Signed(b.launcher); b.launcher.push_back(0); },
                  "a signed file's table runs to its end");
    // The unsigned launcher's entry has offset 0, so giving it only a size of 10 names a table at
    // 0x0.
    ExpectRefused(s, [](BuildSettings &b) { Put32(&b.launcher[FAKE_SECURITY_ENTRY_AT + 4], 10); },
                  "certificate table of 10 bytes at 0x0");
    // Once byte 0x80 is changed, the reader no longer finds the fake launcher's PE headers.
    ExpectRefused(s, [](BuildSettings &b) { b.launcher[0x80] = 'X'; }, "no PE headers");
}

TEST(ExecutionLevel, SetInItsSlotAndTheManifestKeepsItsShape)
{
    const std::string asBuilt = testkit::kFakeManifest;
    // The slot is 28 bytes, and every level is padded with spaces to that width: "asInvoker" gives
    // 17 bytes plus 11 spaces, "highestAvailable" gives 24 plus 4.
    const std::string slot = "level=\"requireAdministrator\"";
    struct Case {
        std::optional<ExecutionLevel> level;
        const char *written;
    } cases[] = {
        {std::nullopt, "level=\"requireAdministrator\""},
        {ExecutionLevel::RequireAdministrator, "level=\"requireAdministrator\""},
        {ExecutionLevel::AsInvoker, "level=\"asInvoker\"           "},
        {ExecutionLevel::HighestAvailable, "level=\"highestAvailable\"    "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written);
        BuildSettings s = testkit::FullSettings();
        s.executionLevel = c.level;
        BuildResult built = BuildSetup(s);
        std::string expected = asBuilt;
        // Since each replacement is as long as the slot, the expected manifest has the as-built
        // length and layout.
        expected.replace(expected.find(slot), slot.size(), c.written);
        EXPECT_EQ(ManifestIn(built.file), expected);
        EXPECT_TRUE(built.warnings.empty());
        Inspection in = InspectSetup(built.file, {});
        EXPECT_EQ(in.executable.manifest.tags, 1u);
        // When no level is given, the launcher's requireAdministrator stays and the inspector
        // reports it.
        EXPECT_EQ(in.executable.manifest.level, ExecutionLevelName(c.level.value_or(ExecutionLevel::RequireAdministrator)));
    }
    // Level names are matched case-sensitively, so the lowercase spelling is rejected.
    EXPECT_EQ(ParseExecutionLevel("asinvoker"), std::nullopt);
}

TEST(ExecutionLevel, ALauncherWithoutTheSlot)
{
    auto withoutManifest = [](BuildSettings &s) {
        // Zeroing 300 bytes at the manifest's offset leaves the launcher with no manifest.
        std::fill(s.launcher.begin() + FAKE_MANIFEST_AT, s.launcher.begin() + FAKE_MANIFEST_AT + 300, 0);
    };
    auto twice = [](BuildSettings &s) {
        // Copying the manifest 400 bytes further gives two requestedExecutionLevel tags, which the
        // builder refuses whether or not a level was asked for.
        std::copy(s.launcher.begin() + FAKE_MANIFEST_AT, s.launcher.begin() + FAKE_MANIFEST_AT + 300,
                  s.launcher.begin() + FAKE_MANIFEST_AT + 400);
    };
    auto notASlot = [](BuildSettings &s) {
        // This text is shorter than the slot and ends the tag right after the level, so no 28-byte
        // slot exists; even an unchanged default level is refused.
        const char tight[] = "level=\"asInvoker\"/>";
        size_t at = std::string(s.launcher.begin(), s.launcher.end()).find("level=\"require");
        std::copy(tight, tight + strlen(tight), s.launcher.begin() + at);
    };
    BuildSettings asked = testkit::FullSettings();
    asked.executionLevel = ExecutionLevel::AsInvoker;
    ExpectRefused(asked, withoutManifest, "no manifest with a requested execution level");
    ExpectRefused(testkit::FullSettings(), twice, "<requestedExecutionLevel 2 times");
    ExpectRefused(asked, twice, "<requestedExecutionLevel 2 times");
    ExpectRefused(testkit::FullSettings(), notASlot, "28-byte slot");

    // Nothing asked: an older launcher without a manifest is taken as it is.
    BuildSettings s = testkit::FullSettings();
    withoutManifest(s);
    // With no level asked, a launcher without a manifest is built anyway, with exactly one
    // warning.
    BuildResult built = BuildSetup(s);
    ASSERT_EQ(built.warnings.size(), 1u);
    EXPECT_NE(built.warnings[0].find("no manifest"), std::string::npos);
    EXPECT_EQ(InspectSetup(built.file, {}).executable.manifest.tags, 0u);
}

TEST(FixedVersion, ANumericVersionStringSetsFileAndProductVersion)
{
    struct Case {
        std::string text;
        std::optional<FixedVersion> fixed;    // none: stays 1.0.0.0 as built
    } cases[] = {
        {"1.2.3.4", FixedVersion{1, 2, 3, 4}},
        {"65535.0.65535.7", FixedVersion{65535, 0, 65535, 7}},
        {"2.5", FixedVersion{2, 5, 0, 0}},
        {"10", FixedVersion{10, 0, 0, 0}},
        {"2.0 beta", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1..2", std::nullopt},
        {"v1.2", std::nullopt},
        {"1.2.", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        BuildSettings s = testkit::FullSettings();
        s.versionStrings[VERSION] = c.text;
        Bytes file = BuildSetup(s).file;
        std::optional<FixedVersions> got = ReadFixedVersions(file);
        ASSERT_TRUE(got);
        FixedVersion expected = c.fixed.value_or(FixedVersion{1, 0, 0, 0});
        EXPECT_EQ(got->file, expected);
        EXPECT_EQ(got->product, expected);
        EXPECT_EQ(ReadVersionString(file, VERSION), c.text);
    }
    BuildSettings s = testkit::FullSettings();
    // A part above 65535 does not fit a 16-bit field and is refused rather than ignored.
    ExpectRefused(s, [](BuildSettings &b) { b.versionStrings[VERSION] = "1.65536"; }, "0 to 65535, not 65536");
}

TEST(LauncherOptions, RedirectionIsRefusedUnlessAllowed)
{
    struct Case {
        const char *name;
        std::optional<bool> allow;    // none: the settings' default
        uint32_t word;                // bit 0 of the word after the offset
    } cases[] = {
        {"default", std::nullopt, LAUNCHER_OPTION_NO_REDIRECTION},
        {"refused", false, LAUNCHER_OPTION_NO_REDIRECTION},
        {"allowed", true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BuildSettings s = testkit::FullSettings();
        if (c.allow)
            s.allowRedirection = *c.allow;
        Bytes file = BuildSetup(s).file;
        // The options word sits 8 bytes after the marker's start; by default it refuses
        // redirection.
        EXPECT_EQ(Get32(&file[FAKE_MARKER_AT + 8]), c.word);
        EXPECT_EQ(InspectSetup(file, {}).launcherOptions, c.word);
    }
    // A launcher without the options word: whatever follows its offset.
    auto older = [](BuildSettings &b) { Put32(&b.launcher[FAKE_MARKER_AT + 8], 0xCCCCCCCC); };
    BuildSettings s = testkit::FullSettings();
    // 0xCCCCCCCC has bits the builder does not know, so it refuses unless redirection is allowed,
    // and then it keeps the word unchanged.
    ExpectRefused(s, older, "bits this builder does not know");
    s.allowRedirection = true;
    older(s);
    EXPECT_EQ(Get32(&BuildSetup(s).file[FAKE_MARKER_AT + 8]), 0xCCCCCCCCu);
}

TEST(SignedSetup, TheInspectorKnowsTheCertificateTable)
{
    using Edit = std::function<void(Bytes &, const BuildResult &)>;
    struct Case {
        const char *what;
        bool sizeCheck;
        Edit edit;    // after signing
        std::vector<std::string> kinds;
    } cases[] = {
        {"intact, size checked", true, [](Bytes &, const BuildResult &) {}, {}},
        {"intact, unchecked", false, [](Bytes &, const BuildResult &) {}, {}},
        {"a byte appended", true, [](Bytes &f, const BuildResult &) { f.push_back(0); }, {"archive-size", "checksum"}},
        {"a byte appended, unchecked", false, [](Bytes &f, const BuildResult &) { f.push_back(0); },
         {"certificate", "checksum"}},
        {"the table cut short", true, [](Bytes &f, const BuildResult &) { f.pop_back(); }, {"archive-size", "checksum"}},
        {"a stream damaged", true,
         [](Bytes &f, const BuildResult &r) { f[r.streams[2].offset + r.streams[2].storedSize - 1] ^= 0x80; },
         {"crc", "checksum"}},
        {"a launcher byte changed", true, [](Bytes &f, const BuildResult &) { f[0x300] ^= 1; }, {"checksum"}},
        {"a certificate byte changed", true, [](Bytes &f, const BuildResult &) { f[f.size() - 100] ^= 1; },
         {"checksum"}},
        {"the table named inside the archive", true,
         [](Bytes &f, const BuildResult &r) {
             // The security entry is pointed at the engine stream and runs to the end of the file.
             // The checksum is rewritten, so only the table's placement is wrong: a size-checked
             // setup reports "archive-size", an unchecked one reports "certificate".
             Put32(&f[FAKE_SECURITY_ENTRY_AT], (uint32_t)r.streams[2].offset);
             Put32(&f[FAKE_SECURITY_ENTRY_AT + 4], (uint32_t)(f.size() - r.streams[2].offset));
             WritePeChecksum(f, FAKE_CHECKSUM_AT);
         },
         {"archive-size"}},
        {"the table named inside the archive, unchecked", false,
         [](Bytes &f, const BuildResult &r) {
             Put32(&f[FAKE_SECURITY_ENTRY_AT], (uint32_t)r.streams[2].offset);
             Put32(&f[FAKE_SECURITY_ENTRY_AT + 4], (uint32_t)(f.size() - r.streams[2].offset));
             WritePeChecksum(f, FAKE_CHECKSUM_AT);
         },
         {"certificate"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BuildSettings s = testkit::FullSettings();
        s.sizeCheck = c.sizeCheck;
        s.trailing = {1, 2, 3};    // the archive ends off a multiple of 8: signing pads it
        BuildResult built = BuildSetup(s);
        ASSERT_NE(built.file.size() % 8, 0u);
        Bytes file = SignedSetup(built.file);
        c.edit(file, built);
        // Without the size check, the table running to the file's end is what places the archive;
        // that is why an appended byte there shows as "certificate" rather than "archive-size".
        Inspection in = InspectSetup(file, {});
        EXPECT_EQ(Kinds(in), c.kinds);
        for (const Problem &p : in.problems)
            EXPECT_FALSE(p.message.empty());
        if (c.kinds.empty()) {
            ASSERT_TRUE(in.certificateTable);
            // The table starts at the unsigned setup's length rounded up by CertificateAlignment,
            // after the padding that signing added.
            EXPECT_EQ(in.certificateTable->offset, CertificateAlignment(built.file.size()));
            EXPECT_EQ(in.certificateTable->size, 1500u);
            EXPECT_EQ(in.records.size(), s.records.size());
        }
    }
}

TEST(SignedSetup, ChecksumStatesOfAnUnsignedSetup)
{
    Bytes file = BuildSetup(testkit::FullSettings()).file;
    EXPECT_TRUE(InspectSetup(file, {}).Ok());
    // A checksum of 0 is only a note and the setup stays Ok, whereas any other wrong value is a
    // "checksum" problem.
    Put32(&file[FAKE_CHECKSUM_AT], 0);
    Inspection none = InspectSetup(file, {});
    EXPECT_TRUE(none.Ok());
    EXPECT_TRUE(std::any_of(none.notes.begin(), none.notes.end(),
                            [](const std::string &n) { return n.find("checksum is 0") != std::string::npos; }));
    Put32(&file[FAKE_CHECKSUM_AT], 0x5EA1ED);
    EXPECT_EQ(Kinds(InspectSetup(file, {})), std::vector<std::string>{"checksum"});
}

TEST(SignedSetup, TheLauncherFactsComeFromTheLauncherAlone)
{
    // A further record stored uncompressed that holds another launcher, with
    // its own manifest, version block and marker.
    BuildSettings s = testkit::FullSettings();
    s.level = 0;
    s.executionLevel = ExecutionLevel::AsInvoker;
    s.versionStrings[VERSION] = "3.1.4.1";
    s.records.push_back({"launcher copy", testkit::FakeLauncher()});
    Inspection in = InspectSetup(BuildSetup(s).file, {});
    EXPECT_TRUE(in.Ok());
    EXPECT_EQ(in.executable.manifest.tags, 1u);
    EXPECT_EQ(in.executable.manifest.level, "asInvoker");
    ASSERT_TRUE(in.executable.fixedVersions);
    EXPECT_EQ(in.executable.fixedVersions->file, (FixedVersion{3, 1, 4, 1}));
    EXPECT_EQ(in.versionStrings[VERSION], "3.1.4.1");
}

TEST(SignedSetup, HeadersCutShortAreNoExecutable)
{
    // Cut inside the DOS header, the PE signature, the checksum and the
    // security directory entry: no PE facts, no read outside the file.
    Bytes file = SignedSetup(BuildSetup(testkit::FullSettings()).file);
    // Each cut ends inside a different header field, so no PE facts or certificate table may be
    // reported; the only problem expected is the missing marker.
    for (size_t cut : {(size_t)0x3E, testkit::FAKE_PE_AT + 2, FAKE_CHECKSUM_AT + 2, FAKE_SECURITY_ENTRY_AT + 6}) {
        SCOPED_TRACE(cut);
        Bytes part(file.begin(), file.begin() + cut);
        Inspection in = InspectSetup(part, {});
        EXPECT_FALSE(in.executable.pe);
        EXPECT_FALSE(in.certificateTable);
        EXPECT_EQ(Kinds(in), std::vector<std::string>{"no-marker"});
    }
}
