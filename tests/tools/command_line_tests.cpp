// The two programs as users run them: a definition file with options over
// it, the listing, extraction, exit codes, messages, and no output file
// left behind by a failed run.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "format/file_io.h"
#include "format/setup_reader.h"
#include "tools_test_support.h"

using namespace setupkit;

namespace {

// Exit status of a run (-1 when the program did not exit normally), with its standard output and
// standard error as text.
struct ProgramRun {
    int status;
    std::string out;
    std::string err;
};

class CommandLine : public testing::Test {
protected:
    // Each test gets a fresh temporary folder holding, under the names the cases use, the inputs
    // from FullSettings; its splash bitmap is dereferenced, so FullSettings must supply one.
    void SetUp() override
    {
        char pattern[] = "/tmp/tools-test-XXXXXX";
        dir_ = mkdtemp(pattern);
        BuildSettings s = testkit::FullSettings();
        Write("launcher.exe", s.launcher);
        Write("engine.dll", s.engine);
        Write("setup.dat", s.setupData);
        Write("splash.bmp", *s.splashBmp);
        Write("first.bin", s.records[0].data);
    }
    void TearDown() override { system(("rm -rf " + dir_).c_str()); }

    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    void Write(const std::string &name, const Bytes &b) const { WriteFileAtomically(Path(name), b); }
    void WriteText(const std::string &name, const std::string &text) const
    {
        std::ofstream(Path(name)) << text;
    }
    // Names in the test folder, skipping any that start with a dot (which also drops . and ..),
    // sorted so that before and after snapshots compare regardless of readdir order.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        DIR *d = opendir(dir_.c_str());
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        }
        closedir(d);
        std::sort(names.begin(), names.end());
        return names;
    }
    ProgramRun Exec(const std::string &program, const std::string &args) const
    {
        // Runs inside the test folder so relative names resolve there; both streams go to files in
        // that folder, which are read and then removed, so they never show up in Files().
        std::string cmd = "cd " + dir_ + " && " + program + " " + args + " >out.txt 2>err.txt";
        int status = system(cmd.c_str());
        ProgramRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Text("out.txt"), Text("err.txt")};
        unlink(Path("out.txt").c_str());
        unlink(Path("err.txt").c_str());
        return r;
    }
    std::string Text(const std::string &name) const
    {
        Bytes b = testkit::ReadFile(Path(name));
        return std::string(b.begin(), b.end());
    }
    ProgramRun Builder(const std::string &args) const { return Exec(BUILDER_PATH, args); }
    ProgramRun Inspector(const std::string &args) const { return Exec(INSPECTOR_PATH, args); }

    std::string dir_;
};

// A definition touching every section; the test below checks that each of its values reaches the
// built header, except where the command line overrides it.
const char *const kDefinition = R"(
level = 12
offset = "patched"
size-check = false
execution-level = "asInvoker"
redirection = true

[files]
launcher = "launcher.exe"
engine = "engine.dll"
setup-data = "setup.dat"
splash = "splash.bmp"
output = "from-file.exe"

[splash-text]
font = "Verdana"
title = "From the file"
text = "Text"
font-size = 9
charset = 0xEE

[window]
placement = 1
framed = true
gradient = false
colors = [1, 2, 3, -4, -5, -6]

[engine]
flags = 0x80000000
count-bytes = true
sizes = { 3 = 33, 12 = 0x1234 }
header-extra = "0102030405060708"

[records]
local-headers = true
files = ["first.bin", { path = "setup.dat", name = "again.dat" }]

[version]
company = "Someone"
version = "9.9"
)";

}  // namespace

TEST_F(CommandLine, DefinitionFileWithOptionsOverIt)
{
    WriteText("setup.toml", kDefinition);
    // The command line overrides the file's title, output name and execution level, while
    // everything else comes from the file.
    ProgramRun r = Builder("-q -d setup.toml --title 'From the options' -o made.exe --json "
                           "--execution-level highestAvailable");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    nlohmann::json listing = nlohmann::json::parse(r.out);
    ASSERT_EQ(listing["records"].size(), 2u);

    Bytes made = testkit::ReadFile(Path("made.exe"));
    Inspection in = InspectSetup(made, {});
    EXPECT_TRUE(in.Ok());
    EXPECT_EQ(in.headerOffset, 4000u);    // patched: right after the launcher
    // Engine flags are combined with the bits that the window, engine and records settings add;
    // gradient = false appears as the no-gradient bit.
    EXPECT_EQ(in.header.flags, 0x80000000u | 1 | ARCHIVE_FLAG_FRAMED | ARCHIVE_FLAG_NO_GRADIENT |
                                   ARCHIVE_FLAG_COUNT_BYTES | ARCHIVE_FLAG_LOCAL_HEADERS);
    EXPECT_EQ((*in.strings)[0], "Verdana");
    // String 1 is the title, taken from the option rather than from the file.
    EXPECT_EQ((*in.strings)[1], "From the options");
    EXPECT_EQ(in.header.charSet, 0xEE);
    EXPECT_EQ(in.header.pointSize, 9);
    EXPECT_EQ(in.header.colors[5], -6);
    EXPECT_EQ(in.header.sizes[3], 33u);
    EXPECT_EQ(in.header.sizes[12], 0x1234u);
    // With size-check = false, the archive-size slot is left at 0.
    EXPECT_EQ(in.header.sizes[SIZE_ARCHIVE_FILE], 0u);
    // header-extra's 16 hex digits become 8 bytes, 01 through 08, so byte 7 is 8.
    EXPECT_EQ(in.header.extra[7], 8);
    EXPECT_EQ(in.versionStrings[COMPANY], "Someone");
    EXPECT_EQ(in.versionStrings[VERSION], "9.9");
    EXPECT_EQ(in.executable.manifest.level, "highestAvailable");
    EXPECT_EQ(in.launcherOptions, 0u);    // redirection = true
    ASSERT_EQ(in.records.size(), 2u);
    EXPECT_EQ(in.records[1].name, "again.dat");
    EXPECT_EQ(in.records[1].data, testkit::ReadFile(Path("setup.dat")));
    // The JSON listing of the build must agree with the inspector's own parse of the same file.
    EXPECT_EQ(listing["records"][1]["offset"], in.records[1].offset);
    EXPECT_EQ(listing["records"][1]["stored_size"], in.records[1].storedSize);
}

// The launcher's options word of the setup built: the redirection is refused
// unless the options or the definition file ask for it.
TEST_F(CommandLine, RedirectionIsRefusedUnlessAskedFor)
{
    WriteText("allow.toml", "redirection = true\n");
    WriteText("refuse.toml", "redirection = false\n");
    const uint32_t refused = LAUNCHER_OPTION_NO_REDIRECTION;
    struct Case {
        const char *options;
        uint32_t word;
    } cases[] = {
        {"", refused},
        {"--no-redirection", refused},
        {"--allow-redirection", 0},
        {"-d allow.toml", 0},
        {"-d refuse.toml", refused},
        {"-d allow.toml --no-redirection", refused},
        {"-d refuse.toml --allow-redirection", 0},
    };
    // The options and the definition file resolve in either direction: with neither, redirection
    // is refused; an option beats the file whichever way each points.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        ProgramRun r = Builder(std::string("-q -l launcher.exe -e engine.dll -s setup.dat -b splash.bmp -o r.exe ") +
                               c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(InspectSetup(testkit::ReadFile(Path("r.exe")), {}).launcherOptions, c.word);
    }
}

TEST_F(CommandLine, InspectorReportsAndExtracts)
{
    ASSERT_EQ(Builder("-q --keep-palette -l launcher.exe -e engine.dll -s setup.dat -b splash.bmp -r first.bin -o s.exe").status, 0);
    ProgramRun text = Inspector("s.exe");
    EXPECT_EQ(text.status, 0) << text.out << text.err;
    EXPECT_NE(text.out.find("intact"), std::string::npos);
    ProgramRun json = Inspector("--json s.exe -x parts");
    ASSERT_EQ(json.status, 0) << json.err;
    nlohmann::json j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["intact"], true);
    // Size slot 13 holds the whole file's size when the size check is on.
    EXPECT_EQ(j["header"]["sizes"][13], testkit::ReadFile(Path("s.exe")).size());
    // -x writes every part into the folder under fixed names, each equal to the input it came
    // from.
    EXPECT_EQ(testkit::ReadFile(Path("parts/splash.bmp")), testkit::ReadFile(Path("splash.bmp")));
    EXPECT_EQ(testkit::ReadFile(Path("parts/engine.dll")), testkit::ReadFile(Path("engine.dll")));
    EXPECT_EQ(testkit::ReadFile(Path("parts/setup-data.bin")), testkit::ReadFile(Path("setup.dat")));
    EXPECT_EQ(testkit::ReadFile(Path("parts/record-1.bin")), testkit::ReadFile(Path("first.bin")));

    Bytes damaged = testkit::ReadFile(Path("s.exe"));
    // Cutting 10 bytes leaves a readable setup with problems, so the exit status is 1 and the
    // first problem is the archive size; a file that cannot be opened gives 2.
    damaged.resize(damaged.size() - 10);
    Write("cut.exe", damaged);
    ProgramRun cut = Inspector("--json cut.exe");
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(nlohmann::json::parse(cut.out)["problems"][0]["kind"], "archive-size");
    EXPECT_EQ(Inspector("missing.exe").status, 2);
}

TEST_F(CommandLine, BadInputsFailWithoutLeavingFiles)
{
    WriteText("bad-key.toml", "[window]\nplacment = 1\n");
    WriteText("bad-syntax.toml", "level = = 3\n");
    WriteText("bad-level.toml", "execution-level = \"admin\"\n");
    Bytes noMarker = testkit::FakeLauncher();
    // Clearing this byte is what the no-offset-marker case relies on.
    noMarker[0x202] = 0;
    Write("nomarker.exe", noMarker);
    // The usual inputs, except those the case gives itself.
    auto base = [](const std::string &own) {
        std::string args = "-q -o out.exe " + own;
        for (const char *usual : {"-l launcher.exe", "-e engine.dll", "-s setup.dat", "-b splash.bmp"}) {
            if (own.find(std::string(usual, 3)) == std::string::npos)
                args += std::string(" ") + usual;
        }
        return args;
    };
    struct Case {
        std::string args;
        // Status 1 is a bad input found while building and 2 is a command-line usage error; the
        // same bad execution level is 1 from the definition file but 2 as an option.
        int status;
        const char *message;
    } cases[] = {
        {base("-e missing.dll"), 1, "engine library missing.dll"},
        {base("-b setup.dat"), 1, "not a BMP"},
        {base("--title " + std::string(250, 't')), 1, "at most 255"},
        {base("-l nomarker.exe"), 1, "no offset marker"},
        {base("--size 13=1"), 1, "3 to 12"},
        {base("--size 4=0x100000000"), 1, "32 bits"},
        {base("--placement 9"), 1, "outside 0 to 3"},
        {base("--copyright " + std::string(44, 'c')), 1, "at most 43"},
        {base("--engine-flags 0x1000"), 1, "launcher's bits"},
        {base("--header-extra 0102"), 1, "16 hex digits"},
        {base("-d bad-key.toml"), 1, "unknown key \"window.placment\""},
        {base("-d bad-syntax.toml"), 1, "line 1"},
        {base("-d missing.toml"), 1, "missing.toml"},
        {base("-d bad-level.toml"), 1, "execution-level must be"},
        {base("--execution-level admin"), 2, "execution-level"},
        {"-q -e engine.dll -s setup.dat -o out.exe", 1, "missing --launcher"},
        {base("--level"), 2, "level"},
        {base("--no-such-option"), 2, "no-such-option"},
        {base("--allow-redirection --no-redirection"), 2, "excludes"},
    };
    // Every failing run must leave the folder exactly as it was: no out.exe and no partial or
    // temporary file.
    std::vector<std::string> before = Files();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        ProgramRun r = Builder(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(Files(), before);
    }
    ProgramRun help = Builder("--help");
    EXPECT_EQ(help.status, 0);
    // Each option that the definition file can also set must appear in the help text.
    for (const char *option : {"--definition", "--local-headers", "--patch-offset", "--no-size-check", "--level",
                               "--record", "--size", "--header-extra", "--engine-flags", "--company", "--colors",
                               "--execution-level", "--allow-redirection", "--no-redirection"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

TEST_F(CommandLine, AnOutputThatCannotBeMadeIsReported)
{
    // The missing folder makes the output impossible to write; the run fails with status 1 and a
    // message naming the path.
    ProgramRun r = Builder("-q -l launcher.exe -e engine.dll -s setup.dat -b splash.bmp -o no-such-folder/out.exe");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no-such-folder/out.exe"), std::string::npos) << r.err;
}
