// stub-builder --pack-folder: a folder packed for the reference engine, with
// volume files beside the setup, and the refusals of the packing options
// (exit code 1, no file written).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>

#include "folder_walk.h"
#include "format/file_io.h"
#include "setup_data.h"
#include "tools_test_support.h"

namespace fs = std::filesystem;

namespace {

// Fixture that gives each test a fresh temporary folder holding a fake launcher, an engine, a src
// tree to pack and an empty out folder. Its helpers run the builder and the inspector as shell
// child processes against that folder and read back what they print.
class FolderPack : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather
        // than a string literal; dir_ then copies the created path.
        char pattern[] = "/tmp/folder-pack-test-XXXXXX";
        dir_ = mkdtemp(pattern);
        // Launcher and engine sit beside src, outside the packed folder; Build passes them with -l
        // and -e.
        setupkit::WriteFileAtomically(Path("launcher.exe"), testkit::FakeLauncher());
        setupkit::WriteFileAtomically(Path("engine.dll"), testkit::Pattern(20000, 1));
        // The src tree holds a folder name with a space and an empty folder, so packing meets
        // both; create_directories also makes "src" and "src/sub dir".
        fs::create_directories(Path("src/sub dir/empty"));
        setupkit::WriteFileAtomically(Path("src/a.txt"), {'a'});
        setupkit::WriteFileAtomically(Path("src/sub dir/noise.bin"), testkit::Pattern(60000, 2));
        // out starts empty, so Outputs() lists only what the builder writes there.
        fs::create_directories(Path("out"));
    }
    // Removes the whole tree, including out and any extraction folders that Inspect filled.
    void TearDown() override { fs::remove_all(dir_); }

    // Paths are built with "/" under dir_; the tests put backslashes only into names the packed
    // setup reports.
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }

    // Runs the builder with the launcher, engine and output given; returns
    // its exit status and keeps its standard output.
    int Build(const std::string &options, std::string *pErrors = nullptr)
    {
        // Standard error goes to a file rather than into the pipe, so the pipe carries only the
        // --json listing, and the errors can still be read after the process has exited.
        std::string errors = Path("stderr.txt");
        // Fixed paths are wrapped in single quotes for the shell, so they must not contain a
        // single quote themselves. options is spliced in raw, so callers quote their own
        // arguments.
        std::string cmd = std::string(BUILDER_PATH) + " --quiet --json --no-splash -l '" + Path("launcher.exe") +
                          "' -e '" + Path("engine.dll") + "' -o '" + Path("out/setup.exe") + "' " + options +
                          " 2>'" + errors + "'";
        // Mode "r" connects the pipe to the child's standard output.
        FILE *p = popen(cmd.c_str(), "r");
        char buf[4096];
        out_.clear();
        // fread returns 0 at end of output; only n bytes are appended because the buffer has no
        // terminator.
        while (size_t n = fread(buf, 1, sizeof buf, p))
            out_.append(buf, n);
        // pclose returns the wait status, and WEXITSTATUS takes the exit code from it: 0 for a
        // build and 1 for every refusal these tests expect.
        int status = WEXITSTATUS(pclose(p));
        // The errors file is read only on request; the previous run's file is overwritten by each
        // command's redirection.
        if (pErrors) {
            setupkit::Bytes text = setupkit::ReadWholeFile(errors, "errors");
            pErrors->assign(text.begin(), text.end());
        }
        return status;
    }

    // The builder's standard error instead of its listing.
    std::string Errors(const std::string &options)
    {
        // The order of the redirections matters: "2>&1" first points standard error at the pipe,
        // then ">/dev/null" sends standard output away, so only the errors reach the pipe. With
        // the order swapped, both would be discarded.
        std::string cmd = std::string(BUILDER_PATH) + " --quiet --no-splash -l '" + Path("launcher.exe") + "' -e '" +
                          Path("engine.dll") + "' -o '" + Path("out/setup.exe") + "' " + options + " 2>&1 >/dev/null";
        FILE *p = popen(cmd.c_str(), "r");
        char buf[4096];
        std::string err;
        while (size_t n = fread(buf, 1, sizeof buf, p))
            err.append(buf, n);
        // The exit status is dropped; callers judge the run by its message and by Outputs().
        pclose(p);
        return err;
    }

    // The inspector's JSON report of out/setup.exe.
    nlohmann::json Inspect(const std::string &extractTo = "", const std::string &options = "")
    {
        // Inspector options go before the setup path, and -x is added only when an extraction
        // folder is given. Standard error is discarded so the pipe holds nothing but JSON.
        std::string cmd = std::string(INSPECTOR_PATH) + " --json " + options + " '" + Path("out/setup.exe") + "'" +
                          (extractTo.empty() ? "" : " -x '" + extractTo + "'") + " 2>/dev/null";
        FILE *p = popen(cmd.c_str(), "r");
        char buf[4096];
        std::string out;
        while (size_t n = fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        pclose(p);
        // nlohmann::json::parse throws on text that is not JSON, which fails the calling test.
        return nlohmann::json::parse(out);
    }

    // Names of everything in out, sorted, because directory_iterator gives no fixed order; tests
    // compare the result with expected vectors and with earlier listings.
    std::vector<std::string> Outputs() const
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(Path("out")))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Root of this test's temporary tree; every Path() hangs under it.
    std::string dir_;
    // Standard output of the last Build, parsed as the --json listing.
    std::string out_;
};

// With a volume size of 30000 the set is exactly the setup plus one volume named setup.002. The
// listing's size for it must equal the file on disk, and folder packing lists no records.
TEST_F(FolderPack, WritesTheSetupAndItsVolumes)
{
    ASSERT_EQ(Build("--pack-folder '" + Path("src") + "' --product Demo --volume-size 30000"), 0);
    std::vector<std::string> expected = {"setup.002", "setup.exe"};
    EXPECT_EQ(Outputs(), expected);
    nlohmann::json listing = nlohmann::json::parse(out_);
    ASSERT_EQ(listing["volumes"].size(), 1u);
    EXPECT_EQ(listing["volumes"][0]["name"], "setup.002");
    EXPECT_EQ(listing["volumes"][0]["size"], fs::file_size(Path("out/setup.002")));
    EXPECT_EQ(listing["records"].size(), 0u);
}

// No file of the set, the setup included, is larger than the volume size,
// and the set is intact; the size takes suffixes.
TEST_F(FolderPack, NoFileExceedsTheVolumeSize)
{
    // A larger file is added so the smaller bounds have to spread the data over several volumes.
    setupkit::WriteFileAtomically(Path("src/more.bin"), testkit::Pattern(150000, 5));
    struct Case {
        const char *option;
        uint64_t bound;
    } cases[] = {{"30000", 30000}, {"0x9000", 0x9000}, {"40K", 40960}, {"1M", 1 << 20}, {"floppy", 1457664}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        // out is cleared for each case, so files written under a larger bound are not measured
        // again.
        fs::remove_all(Path("out"));
        fs::create_directories(Path("out"));
        ASSERT_EQ(Build("--pack-folder '" + Path("src") + "' --product Demo --volume-size " + c.option), 0);
        // Every file is checked, the setup as well as each volume.
        for (const std::string &name : Outputs())
            EXPECT_LE(fs::file_size(Path("out/" + name)), c.bound) << name;
        // The inspector is run without --json; only its exit status of 0 is taken to mean the set
        // is intact.
        std::string inspect = std::string(INSPECTOR_PATH) + " '" + Path("out/setup.exe") + "' >/dev/null 2>&1";
        EXPECT_EQ(WEXITSTATUS(system(inspect.c_str())), 0);
    }
}

// A build that fails leaves the files of the previous one as they were.
TEST_F(FolderPack, AFailedBuildLeavesThePreviousSet)
{
    // The baseline set that every failing case below must leave byte for byte.
    ASSERT_EQ(Build("--pack-folder '" + Path("src") + "' --product Demo --volume-size 30000"), 0);
    std::vector<std::string> names = Outputs();
    std::vector<setupkit::Bytes> before;
    for (const std::string &name : names)
        before.push_back(testkit::ReadFile(Path("out/" + name)));
    // Added after the baseline, so any build that did succeed would change the set. The BMP file
    // lies outside src and is used only as the -b splash.
    setupkit::WriteFileAtomically(Path("src/more.bin"), testkit::Pattern(150000, 6));
    setupkit::WriteFileAtomically(Path("not-a-bitmap.bmp"), {'x'});
    struct Case {
        const char *what;
        std::string options;
        std::function<void()> prepare;
    } cases[] = {
        {"a folder where a new volume goes", "--volume-size 30000", [&] { fs::create_directories(Path("out/setup.005")); }},
        {"a splash that is not a BMP", "--volume-size 30000 -b '" + Path("not-a-bitmap.bmp") + "'", [] {}},
        {"a volume size the setup cannot fit", "--volume-size 2000", [] {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Runs each case's setup step before its build; only the first case does anything there.
        c.prepare();
        EXPECT_EQ(Build("--pack-folder '" + Path("src") + "' --product Demo " + c.options), 1);
        for (size_t i = 0; i < names.size(); i++)
            EXPECT_EQ(testkit::ReadFile(Path("out/" + names[i])), before[i]) << names[i];
        // The blocking folder is removed before listing out; otherwise it would show up as an
        // extra name and hide stray files from the comparison.
        fs::remove_all(Path("out/setup.005"));
        // No new or partial files remain beside the baseline set.
        EXPECT_EQ(Outputs(), names);
    }
}

// Each combination makes the builder exit with 1 before it writes anything, so out stays empty
// after every case.
TEST_F(FolderPack, RefusesBadCombinationsAndWritesNothing)
{
    const std::string src = "--pack-folder '" + Path("src") + "' ";
    // setup.dat is given only as an -s or -r input, to meet the checks that refuse it; its three
    // bytes are never packed.
    setupkit::WriteFileAtomically(Path("setup.dat"), {1, 2, 3});
    fs::create_directories(Path("colon"));
    // A colon is legal in a Linux file name, so this file exists on disk and only the builder's
    // name check can refuse it.
    setupkit::WriteFileAtomically(Path("colon/a:b"), {1});
    struct Case {
        const char *what;
        std::string options;
    } cases[] = {
        {"setup data given too", src + "--product P -s '" + Path("setup.dat") + "'"},
        {"further records", src + "--product P -r '" + Path("setup.dat") + "'"},
        {"no product", src},
        {"log off without restart", src + "--product P --logoff"},
        {"volume size below 1024", src + "--product P --volume-size 1000"},
        {"volume size not a size", src + "--product P --volume-size 12Q"},
        {"product with a colon", src + "--product 'A: B'"},
        {"product with a quote", src + "--product 'A\"B'"},
        {"product a device name", src + "--product 'con'"},
        {"product ending in a dot", src + "--product 'Product.'"},
        {"install folder with a bad part", src + "--product P --install-folder 'C:\\Pro|gram'"},
        {"volume size without packing", "-s '" + Path("setup.dat") + "' --volume-size 5000"},
        {"product without packing", "-s '" + Path("setup.dat") + "' --product P"},
        {"no such folder", "--pack-folder '" + Path("nothing") + "' --product P"},
        {"a name the engine refuses", "--pack-folder '" + Path("colon") + "' --product P"},
        {"a shortcut without a product id", src + "--product P --shortcut 'A=a.txt'"},
        {"a shortcut to no packed file", src + "--product P --product-id Pid --shortcut 'A=b.txt'"},
        {"a shortcut to a folder", src + "--product P --product-id Pid --shortcut 'A=sub dir'"},
        {"a shortcut without a name", src + "--product P --product-id Pid --shortcut '=a.txt'"},
        {"a product id with a backslash", src + "--product P --product-id 'a\\b'"},
        {"a product id without packing", "-s '" + Path("setup.dat") + "' --product-id Pid"},
    };
    for (const Case &c : cases) {
        // The case's text is printed on failure, since the table has no SCOPED_TRACE.
        EXPECT_EQ(Build(c.options), 1) << c.what;
        EXPECT_TRUE(Outputs().empty()) << c.what;
    }
}

// A name Windows would turn into a device or cut short is refused when the
// folder is packed, with its path named.
TEST_F(FolderPack, NamesTheFileWindowsCouldNotCreate)
{
    struct Case {
        const char *file;    // created under the folder
        const char *named;   // the path the refusal names
    } cases[] = {
        {"sub/CON.txt", "\"sub\\CON.txt\""},
        {"sub/com3", "\"sub\\com3\""},
        {"evil.txt.", "\"evil.txt.\""},
        {"evil.txt ", "\"evil.txt \""},
        {"dots./a.txt", "\"dots.\""},   // the folder is listed before its file
    };
    for (const Case &c : cases) {
        // hostile is rebuilt for each case, so a name from an earlier case cannot be the one
        // refused.
        fs::remove_all(Path("hostile"));
        // Creates the file's parent folders first, for example hostile/sub or hostile/dots.
        fs::create_directories(fs::path(Path("hostile/") + c.file).parent_path());
        setupkit::WriteFileAtomically(Path("hostile/") + c.file, {1});
        std::string errors;
        EXPECT_EQ(Build("--pack-folder '" + Path("hostile") + "' --product P", &errors), 1) << c.file;
        // The refusal must quote the path in double quotes with backslash separators, as in
        // "sub\CON.txt".
        EXPECT_NE(errors.find(c.named), std::string::npos) << errors;
        EXPECT_TRUE(Outputs().empty()) << c.file;
    }
}

// Two names Windows takes for one, or the uninstaller's own name at the root
// of a product with an id, are refused before anything is compressed.
TEST_F(FolderPack, NamesThePathsWindowsTakesForOne)
{
    struct Case {
        std::vector<const char *> files;   // created under the folder
        const char *options;
        const char *named;
    } cases[] = {
        {{"README", "readme"}, "", "\"README\" and \"readme\" are one name"},
        {{"uninstall.exe"}, " --product-id P", "\"uninstall.exe\" is the name of the uninstaller"},
    };
    for (const Case &c : cases) {
        fs::remove_all(Path("hostile"));
        // Made even before any file is written, so the folder exists for every case.
        fs::create_directories(Path("hostile"));
        for (const char *file : c.files)
            setupkit::WriteFileAtomically(Path("hostile/") + file, {1});
        std::string errors;
        // c.options begins with its own space, so an empty string adds nothing.
        EXPECT_EQ(Build("--pack-folder '" + Path("hostile") + "' --product P" + c.options, &errors), 1) << c.named;
        EXPECT_NE(errors.find(c.named), std::string::npos) << errors;
        EXPECT_TRUE(Outputs().empty()) << c.named;
    }
}

// A follow-up command is never refused: each build exits with 0, and only the presence of
// "warning:" on standard error varies.
TEST_F(FolderPack, WarnsAboutAFollowUpThatWouldNotRunAsMeant)
{
    struct Case {
        const char *command;
        bool warned;
    } cases[] = {
        {"C:\\My Tools\\setup helper.exe /x", true},
        {"{folder}\\my app.exe", true},
        {"\\\"{folder}\\my app.exe\\\" /x", false},
        {"{folder}\\bin\\app.exe --from {folder}", false},
        {"notepad {folder}\\read me.txt", true},
        {"\\\"notepad.exe\\\" x", true},
        {"bin\\app.exe", true},
        {"C:\\Windows\\notepad.exe {folder}\\read me.txt", false},
        {"\\\\server\\share\\app.exe", false},
    };
    for (const Case &c : cases) {
        std::string errors;
        // The command goes inside shell double quotes, where \" becomes a literal quote. The cases
        // written \\\" therefore hand the builder a command that starts with a quoted path.
        ASSERT_EQ(Build("--pack-folder '" + Path("src") + "' --product P --follow-up \"" + c.command + "\"", &errors), 0)
            << c.command;
        EXPECT_EQ(errors.find("warning:") != std::string::npos, c.warned) << c.command << ": " << errors;
        // The setup is removed so the next case builds into an empty out.
        fs::remove(Path("out/setup.exe"));
    }
}

// Links are refused with their path, unless --follow-links stores each as
// what it points to under the link's own name; a loop is refused in one line.
TEST_F(FolderPack, SymbolicLinks)
{
    // The outside tree lies beyond src; the only way into it is the link-out link.
    fs::create_directories(Path("outside/deep"));
    setupkit::WriteFileAtomically(Path("outside/deep/x.txt"), {'x', 'y'});
    // The relative target "a.txt" resolves against the link's own folder, so the link points at
    // src/a.txt.
    fs::create_symlink("a.txt", Path("src/link-to-a.txt"));
    fs::create_symlink(Path("outside"), Path("src/sub dir/link-out"));
    const std::string pack = "--pack-folder '" + Path("src") + "' --product P ";

    // Without --follow-links the builder refuses, naming the link's full path followed by the
    // quoted phrase, and writes nothing.
    std::string refused = Errors(pack);
    EXPECT_NE(refused.find(Path("src/link-to-a.txt") + "\" is a symbolic link"), std::string::npos) << refused;
    EXPECT_TRUE(Outputs().empty());

    // With --follow-links, each link is stored as the file or folder it points to, under the
    // link's own name.
    ASSERT_EQ(Build(pack + "--follow-links"), 0);
    std::set<std::string> paths;
    nlohmann::json report = Inspect(Path("x"));
    // The report lists paths with backslash separators, relative to the packed folder.
    for (const nlohmann::json &f : report["package"]["files"])
        paths.insert(f["path"]);
    for (const char *expected : {"a.txt", "link-to-a.txt", "sub dir\\link-out", "sub dir\\link-out\\deep",
                                 "sub dir\\link-out\\deep\\x.txt"})
        EXPECT_EQ(paths.count(expected), 1u) << expected;
    // Extraction puts the files under x/files; the link comes back as an ordinary copy of a.txt's
    // single byte.
    EXPECT_EQ(testkit::ReadFile(Path("x/files/link-to-a.txt")), setupkit::Bytes{'a'});
    EXPECT_EQ(testkit::ReadFile(Path("x/files/sub dir/link-out/deep/x.txt")), (setupkit::Bytes{'x', 'y'}));

    struct Case {
        const char *what;
        std::string link, target, message;
    } cases[] = {
        {"a loop", Path("outside/deep/back"), Path("outside"), "a loop"},
        {"a link to nothing", Path("outside/gone"), Path("nothing-here"), "symbolic link to nothing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // outside/deep/back points at outside, which link-out already reaches, so following it
        // would go round forever. The gone link points at a path that does not exist.
        fs::create_symlink(c.target, c.link);
        std::string err = Errors(pack + "--follow-links");
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // The refusal is a single line: exactly one newline and under 400 bytes, so a loop is not
        // reported once per level.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_LT(err.size(), 400u);
        // The link is removed, so the next case meets only its own.
        fs::remove(c.link);
    }
}

// Compressing on one thread or many gives the same bytes; so do files
// touched again when SOURCE_DATE_EPOCH is older than them.
TEST_F(FolderPack, OutputDependsOnTheContentsOnly)
{
    // Twelve more files with sizes from 20000 to 53000 and distinct seeds, enough for several
    // volumes of 60000.
    for (int i = 0; i < 12; i++)
        setupkit::WriteFileAtomically(Path("src/f" + std::to_string(i) + ".bin"), testkit::Pattern(20000 + i * 3000, i));
    // Rebuilds into an empty out and returns the bytes of every output in sorted name order.
    auto build = [&](const std::string &options) {
        fs::remove_all(Path("out"));
        fs::create_directories(Path("out"));
        EXPECT_EQ(Build("--pack-folder '" + Path("src") + "' --product P --volume-size 60000 " + options), 0);
        std::vector<setupkit::Bytes> set;
        for (const std::string &name : Outputs())
            set.push_back(testkit::ReadFile(Path("out/" + name)));
        // At least the setup and two volumes, so the comparison covers how the volumes are cut.
        EXPECT_GT(set.size(), 2u);
        return set;
    };
    std::vector<setupkit::Bytes> one = build("--threads 1");
    // An explicit thread count and the default both give the same bytes as a single thread.
    EXPECT_EQ(build("--threads 5"), one);
    EXPECT_EQ(build(""), one);

    // popen and system start the builder through a shell, which inherits this variable from the
    // test process.
    setenv("SOURCE_DATE_EPOCH", "1000000000", 1);
    std::vector<setupkit::Bytes> before = build("");
    // Moves f3.bin's modification time an hour into the future, well after the fixed epoch.
    fs::last_write_time(Path("src/f3.bin"), fs::file_time_type::clock::now() + std::chrono::hours(1));
    std::vector<setupkit::Bytes> after = build("");
    // The variable is cleared at once because it would otherwise stay set for later tests in this
    // process.
    unsetenv("SOURCE_DATE_EPOCH");
    EXPECT_EQ(after, before);
    // The set built under the fixed epoch differs from the one built without it, so the variable
    // does reach the output.
    EXPECT_NE(after, one);
}

// A folder installation described by a definition file alone; and the
// settings that --print-definition writes make the same setup again.
TEST_F(FolderPack, AFolderInstallationFromADefinitionFileAlone)
{
    // A doubled backslash in the C++ literal becomes "\\" in the TOML basic string, which TOML
    // reads as one backslash; the report must therefore show C:\Defined and {folder}\a.txt.
    std::ofstream(Path("setup.toml")) << "[files]\nlauncher = \"launcher.exe\"\nengine = \"engine.dll\"\n"
                                         "output = \"out/setup.exe\"\n[window]\nsplash = false\n"
                                         "[pack]\nfolder = \"src\"\nproduct = \"Defined\"\n"
                                         "install-folder = \"C:\\\\Defined\"\nvolume-size = \"30K\"\n"
                                         "follow-up = \"{folder}\\\\a.txt\"\nrestart = true\n";
    // The definition's paths are relative, and the command runs from dir_, where they resolve.
    std::string run = "cd '" + dir_ + "' && " + BUILDER_PATH + " -q -d setup.toml >/dev/null 2>&1";
    ASSERT_EQ(WEXITSTATUS(system(run.c_str())), 0);
    // A 30K volume size makes at least one volume beside the setup.
    EXPECT_GT(Outputs().size(), 1u);
    nlohmann::json report = Inspect();
    EXPECT_EQ(report["intact"], true);
    EXPECT_EQ(report["package"]["product"], "Defined");
    EXPECT_EQ(report["package"]["install_folder"], "C:\\Defined");
    EXPECT_EQ(report["package"]["follow_up"], "{folder}\\a.txt");
    EXPECT_EQ(report["package"]["flags"], 1);
    std::vector<setupkit::Bytes> first;
    for (const std::string &name : Outputs())
        first.push_back(testkit::ReadFile(Path("out/" + name)));

    // --print-definition writes the settings to standard output, which the shell captures into
    // printed.toml.
    std::string print = "cd '" + dir_ + "' && " + BUILDER_PATH + " -d setup.toml --print-definition >printed.toml";
    ASSERT_EQ(WEXITSTATUS(system(print.c_str())), 0);
    fs::remove_all(Path("out"));
    fs::create_directories(Path("out"));
    fs::create_directories(Path("elsewhere"));
    // The printed definition is run from a different folder. It must still find the same launcher,
    // engine and src and write into dir_/out, since Outputs() reads only there.
    std::string again = "cd '" + dir_ + "/elsewhere' && " + BUILDER_PATH + " -q -d ../printed.toml >/dev/null 2>&1";
    ASSERT_EQ(WEXITSTATUS(system(again.c_str())), 0);
    std::vector<setupkit::Bytes> second;
    for (const std::string &name : Outputs())
        second.push_back(testkit::ReadFile(Path("out/" + name)));
    // The same files with the same bytes as the build from setup.toml.
    EXPECT_EQ(second, first);
}

// Both tools must exit with 0 and print exactly the version text and a newline.
TEST(ToolVersions, BothAnswerVersion)
{
    for (const char *tool : {BUILDER_PATH, INSPECTOR_PATH}) {
        FILE *p = popen((std::string(tool) + " --version").c_str(), "r");
        // The buffer is zeroed and fread reads at most 255 bytes; the comparison uses only the n
        // bytes read.
        char buf[256] = "";
        size_t n = fread(buf, 1, sizeof buf - 1, p);
        EXPECT_EQ(WEXITSTATUS(pclose(p)), 0) << tool;
        EXPECT_EQ(std::string(buf, n), std::string(STUB_TOOLS_VERSION) + "\n") << tool;
    }
}

}  // namespace

// A file its owner may not write is stored read-only; other files and all
// folders carry no attribute (Linux has no hidden or system bit).
TEST(FolderWalk, StoresTheReadOnlyAttributeOfFiles)
{
    char pattern[] = "/tmp/folder-walk-test-XXXXXX";
    std::string root = mkdtemp(pattern);
    fs::create_directories(root + "/locked folder");
    setupkit::WriteFileAtomically(root + "/writable.txt", {'w'});
    setupkit::WriteFileAtomically(root + "/locked folder/read-only.txt", {'r'});
    // The owner's write bit is cleared; the builder stores that file as read-only.
    fs::permissions(root + "/locked folder/read-only.txt", fs::perms::owner_read | fs::perms::group_read);
    // Read and execute let the walk list and open the folder without being able to write to it;
    // the folder itself still reports attribute 0.
    fs::permissions(root + "/locked folder", fs::perms::owner_read | fs::perms::owner_exec);
    std::vector<setupdata::FolderEntry> entries = WalkFolder(root, WalkOptions());
    // Write permission is given back before remove_all, because entries cannot be deleted from a
    // folder its owner may not write.
    fs::permissions(root + "/locked folder", fs::perms::owner_all);
    fs::remove_all(root);

    struct Case {
        const char *path;
        uint8_t attributes;
    } cases[] = {
        {"locked folder", 0},
        {"locked folder\\read-only.txt", ENTRY_READ_ONLY},
        {"writable.txt", 0},
    };
    // Exactly three entries, the root not among them, in this order: the folder before its file,
    // then writable.txt, with backslash separators.
    ASSERT_EQ(entries.size(), std::size(cases));
    for (size_t i = 0; i < entries.size(); i++) {
        EXPECT_EQ(entries[i].path, cases[i].path);
        EXPECT_EQ(entries[i].attributes, cases[i].attributes) << cases[i].path;
    }
}

namespace {

// A PE file for i386 as the builder detects one: MZ, e_lfanew, "PE\0\0",
// machine 0x14C; then calls (E8) whose targets the x86 filter converts.
setupkit::Bytes FakePe(size_t size, unsigned seed)
{
    // Needs a size above 0x86 so the PE header fits; every caller passes 30000 or more.
    setupkit::Bytes b = testkit::Pattern(size, seed);
    b[0] = 'M';
    b[1] = 'Z';
    // e_lfanew = 0x80, stored little-endian in bytes 0x3C to 0x3F.
    b[0x3C] = 0x80;
    b[0x3D] = b[0x3E] = b[0x3F] = 0;
    // copy_n copies six bytes, including the embedded NULs that strlen-based copying would stop
    // at.
    std::copy_n("PE\0\0\x4c\x01", 6, b.begin() + 0x80);
    // Places an E8 every 37 bytes from 0x200; i + 5 < size keeps each call's four operand bytes
    // inside the buffer.
    for (size_t i = 0x200; i + 5 < size; i += 37)
        b[i] = 0xE8;
    return b;
}

}  // namespace

// Adds six fake PE .dll files and six text files, plus an empty file in the empty folder, so src
// holds 15 regular files.
class FolderPackLzma : public FolderPack {
protected:
    void SetUp() override
    {
        FolderPack::SetUp();
        for (int i = 0; i < 6; i++) {
            setupkit::WriteFileAtomically(Path("src/lib" + std::to_string(i) + ".dll"), FakePe(30000 + 5000 * i, i));
            setupkit::WriteFileAtomically(Path("src/sub dir/t" + std::to_string(i) + ".txt"),
                                          testkit::Pattern(20000 + 1000 * i, 10 + i));
        }
        setupkit::WriteFileAtomically(Path("src/sub dir/empty/none.txt"), {});
    }

    // Every file of src, extracted by the inspector under x/files, byte for byte.
    void ExpectExtractedAsSource()
    {
        // x is cleared, so files from an earlier case's extraction cannot satisfy the existence
        // checks.
        fs::remove_all(Path("x"));
        nlohmann::json report = Inspect(Path("x"));
        EXPECT_TRUE(report["package"]["intact"]) << report["package"]["problems"].dump();
        size_t files = 0;
        // The recursive walk also meets folders, which must only exist in the copy; regular files
        // are compared and counted.
        for (const auto &e : fs::recursive_directory_iterator(Path("src"))) {
            std::string relative = fs::relative(e.path(), Path("src")).string();
            fs::path copy = fs::path(Path("x/files")) / relative;
            ASSERT_TRUE(fs::exists(copy)) << relative;
            if (e.is_regular_file()) {
                EXPECT_EQ(testkit::ReadFile(copy.string()), testkit::ReadFile(e.path().string())) << relative;
                files++;
            }
        }
        // 15 = a.txt + noise.bin + six .dll + six .txt + none.txt.
        EXPECT_EQ(files, 15u);
    }
};

// Folder -> setup in LZMA2 blocks -> the inspector's extraction: the same
// files, however the blocks are cut and the volumes fall (a volume of 20000
// bytes ends inside packed streams).
TEST_F(FolderPackLzma, ExtractionGivesBackEveryFile)
{
    struct Case {
        const char *options;
        size_t blocks;       // at least
        bool spans;          // a packed stream runs on into the next volume
    } cases[] = {
        {"", 2, false},
        {"--solid-size 64K", 4, false},
        {"--solid-size file --dictionary 5000", 12, false},
        {"--solid-size 100K --volume-size 40000 --lzma-level 3", 3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        fs::remove_all(Path("out"));
        fs::create_directories(Path("out"));
        ASSERT_EQ(Build("--pack-folder '" + Path("src") + "' --product P " + c.options), 0);
        nlohmann::json report = Inspect();
        const nlohmann::json &blocks = report["package"]["blocks"];
        EXPECT_GE(blocks.size(), c.blocks);
        // Each case must show blocks of both kinds, and it must match the expected answer on
        // spanning.
        bool x86 = false, plain = false, spans = false;
        for (const nlohmann::json &b : blocks) {
            EXPECT_EQ(b["method"], "lzma2");
            EXPECT_TRUE(b["intact"]);
            // PE files and other files never share a block.
            bool pe = b["filter"] == "x86-calls";
            for (const nlohmann::json &name : b["files"])
                EXPECT_EQ(name.get<std::string>().size() > 4 && name.get<std::string>().find(".dll") != std::string::npos,
                          pe) << name;
            x86 |= pe;
            plain |= !pe;
            // left is what the block's volume still holds of records after the block's offset.
            // Example: records_bytes 40000 and offset 35000 leave 5000, so a packed size of 8000
            // must run on into the next volume.
            uint64_t left = report["package"]["volumes"][b["volume"].get<size_t>()]["records_bytes"].get<uint64_t>() -
                            b["offset"].get<uint64_t>();
            spans |= b["packed_size"].get<uint64_t>() > left;
        }
        EXPECT_TRUE(x86 && plain);
        EXPECT_EQ(spans, c.spans);
        ExpectExtractedAsSource();
    }
}

// Blocks are compressed side by side, each on one thread: the setup is the
// same byte for byte whatever the number of threads.
TEST_F(FolderPackLzma, ThreadsDoNotChangeTheSetup)
{
    // Two LZMA2 block layouts and the deflate method, each built with 1 and with 4 threads.
    for (const char *options : {"--solid-size 40K", "--solid-size file --volume-size 30000", "--method deflate"}) {
        // Rebuilds into an empty out and returns every output's bytes in sorted name order.
        auto build = [&](const std::string &threads) {
            fs::remove_all(Path("out"));
            fs::create_directories(Path("out"));
            EXPECT_EQ(Build("--pack-folder '" + Path("src") + "' --product P " + options + " " + threads), 0);
            std::vector<setupkit::Bytes> set;
            for (const std::string &name : Outputs())
                set.push_back(testkit::ReadFile(Path("out/" + name)));
            return set;
        };
        std::vector<setupkit::Bytes> one = build("--threads 1");
        EXPECT_EQ(build("--threads 4"), one) << options;
    }
}

// A byte changed in a packed stream: the inspector finds the block damaged
// and names a file of it (the damaged one, or the block's first when the
// stream itself breaks), and extracts none of the damaged files.
TEST_F(FolderPackLzma, DamagedLzmaDataNamesTheFile)
{
    ASSERT_EQ(Build("--pack-folder '" + Path("src") + "' --product P --solid-size file --volume-size 30000"), 0);
    const nlohmann::json clean = Inspect();
    ASSERT_TRUE(clean["package"]["intact"]);
    // setup.002 holds packed streams; each position below is damaged in a copy of its original
    // bytes.
    const setupkit::Bytes original = testkit::ReadFile(Path("out/setup.002"));
    int broken = 0;
    // Steps through about 13 evenly spaced positions, starting at 16.
    for (size_t at = 16; at < original.size(); at += original.size() / 13) {
        setupkit::Bytes bad = original;
        // XOR with 0x55 always changes the byte.
        bad[at] ^= 0x55;
        setupkit::WriteFileAtomically(Path("out/setup.002"), bad);
        // Each position extracts into its own folder, so no earlier extraction can be mistaken for
        // this one's.
        nlohmann::json report = Inspect(Path("x" + std::to_string(at)));
        ASSERT_FALSE(report["package"]["intact"]) << at;
        // The block whose packed stream holds the byte.
        std::string named;
        // The damaged block's first file; when several blocks are damaged, the last one in the
        // list is used.
        for (const nlohmann::json &b : report["package"]["blocks"]) {
            if (!b["intact"])
                named = b["files"][0];
        }
        ASSERT_FALSE(named.empty()) << at;
        bool found = false;
        for (const nlohmann::json &p : report["package"]["problems"]) {
            std::string message = p["message"];
            // The file is looked for in quotes, as a whole name, in any problem message.
            found |= message.find("\"" + named + "\"") != std::string::npos;
            // Counts block-kind problems over all positions; damage at a given position may show
            // as another kind.
            broken += p["kind"] == "block";
        }
        EXPECT_TRUE(found) << report["package"]["problems"].dump();
        // Report paths use backslashes; the extracted copy is looked up with the host's separator.
        std::replace(named.begin(), named.end(), '\\', '/');
        EXPECT_FALSE(fs::exists(Path("x" + std::to_string(at) + "/files/" + named))) << named;
    }
    EXPECT_GT(broken, 0);
    // The original volume is put back after the damaged copies.
    setupkit::WriteFileAtomically(Path("out/setup.002"), original);
}

// A block's decoder is paid for from the memory budget before anything is
// decoded: its window is the smaller of the dictionary and the block's size.
// The decode budget: the blocks' unpacked bytes in all, by default far
// above what an ordinary folder's blocks hold.
TEST_F(FolderPackLzma, TheBlocksMustFitTheDecodeBudget)
{
    // One build is inspected under three decode budgets.
    ASSERT_EQ(Build("--pack-folder '" + Path("src") + "' --product P"), 0);
    struct Case {
        const char *options;
        bool intact;
    } cases[] = {{"", true}, {"--decode-budget 1G", true}, {"--decode-budget 1K", false}};
    for (const Case &c : cases) {
        nlohmann::json report = Inspect("", c.options);
        EXPECT_EQ(report["package"]["intact"], c.intact) << c.options;
        bool budget = false;
        for (const nlohmann::json &p : report["package"]["problems"])
            budget |= p["kind"] == "budget";
        // A budget problem is reported exactly when the setup is not intact, and not otherwise.
        EXPECT_EQ(budget, !c.intact) << c.options;
    }
}

TEST_F(FolderPackLzma, ABlocksDecoderMustFitTheMemoryBudget)
{
    // The dictionary is fixed at 256K, so each block's window is min(262144, unpacked size).
    ASSERT_EQ(Build("--pack-folder '" + Path("src") + "' --product P --dictionary 256K"), 0);
    struct Case {
        const char *budget;
        bool intact;
    } cases[] = {{"64M", true}, {"200K", false}};
    for (const Case &c : cases) {
        nlohmann::json report = Inspect("", std::string("--memory-budget ") + c.budget);
        EXPECT_EQ(report["package"]["intact"], c.intact) << c.budget;
        bool budget = false;
        for (const nlohmann::json &p : report["package"]["problems"])
            budget |= p["kind"] == "budget";
        EXPECT_EQ(budget, !c.intact) << c.budget;
        for (const nlohmann::json &b : report["package"]["blocks"]) {
            // The decoder's memory is always above its window, so a 200K budget fails for every
            // block.
            EXPECT_GT(b["decoder_memory"].get<uint64_t>(),
                      std::min<uint64_t>(256u << 10, b["unpacked_size"].get<uint64_t>()));
            // Under a budget each block is either intact or refused; no block fails for another
            // reason.
            EXPECT_EQ(b["intact"], c.intact);
        }
    }
}
