// stub-builder --pack-folder: a folder packed for the reference engine, with
// volume files beside the setup, and the refusals of the packing options
// (exit code 1, no file written).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "format/file_io.h"
#include "tools_test_support.h"

namespace fs = std::filesystem;

namespace {

class FolderPack : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/folder-pack-test-XXXXXX";
        dir_ = mkdtemp(pattern);
        setupkit::WriteFileAtomically(Path("launcher.exe"), testkit::FakeLauncher());
        setupkit::WriteFileAtomically(Path("engine.dll"), testkit::Pattern(20000, 1));
        fs::create_directories(Path("src/sub dir/empty"));
        setupkit::WriteFileAtomically(Path("src/a.txt"), {'a'});
        setupkit::WriteFileAtomically(Path("src/sub dir/noise.bin"), testkit::Pattern(60000, 2));
        fs::create_directories(Path("out"));
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string &name) const { return dir_ + "/" + name; }

    // Runs the builder with the launcher, engine and output given; returns
    // its exit status and keeps its standard output.
    int Build(const std::string &options, std::string *pErrors = nullptr)
    {
        std::string errors = Path("stderr.txt");
        std::string cmd = std::string(BUILDER_PATH) + " --quiet --json --no-splash -l '" + Path("launcher.exe") +
                          "' -e '" + Path("engine.dll") + "' -o '" + Path("out/setup.exe") + "' " + options +
                          " 2>'" + errors + "'";
        FILE *p = popen(cmd.c_str(), "r");
        char buf[4096];
        out_.clear();
        while (size_t n = fread(buf, 1, sizeof buf, p))
            out_.append(buf, n);
        int status = WEXITSTATUS(pclose(p));
        if (pErrors) {
            setupkit::Bytes text = setupkit::ReadWholeFile(errors, "errors");
            pErrors->assign(text.begin(), text.end());
        }
        return status;
    }

    std::vector<std::string> Outputs() const
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(Path("out")))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_;
    std::string out_;
};

TEST_F(FolderPack, WritesTheSetupAndItsVolumes)
{
    ASSERT_EQ(Build("--pack-folder '" + Path("src") + "' --product Demo --volume-size 12000"), 0);
    std::vector<std::string> expected = {"setup.002", "setup.003", "setup.exe"};
    EXPECT_EQ(Outputs(), expected);
    nlohmann::json listing = nlohmann::json::parse(out_);
    ASSERT_EQ(listing["volumes"].size(), 2u);
    EXPECT_EQ(listing["volumes"][0]["name"], "setup.002");
    EXPECT_EQ(listing["volumes"][0]["size"], fs::file_size(Path("out/setup.002")));
    // Each volume: its 16-byte header and at most the volume size of records.
    EXPECT_LE(fs::file_size(Path("out/setup.002")), 12000u + 16);
    EXPECT_EQ(listing["records"].size(), 0u);
}

TEST_F(FolderPack, RefusesBadCombinationsAndWritesNothing)
{
    const std::string src = "--pack-folder '" + Path("src") + "' ";
    setupkit::WriteFileAtomically(Path("setup.dat"), {1, 2, 3});
    fs::create_directories(Path("colon"));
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
        fs::remove_all(Path("hostile"));
        fs::create_directories(fs::path(Path("hostile/") + c.file).parent_path());
        setupkit::WriteFileAtomically(Path("hostile/") + c.file, {1});
        std::string errors;
        EXPECT_EQ(Build("--pack-folder '" + Path("hostile") + "' --product P", &errors), 1) << c.file;
        EXPECT_NE(errors.find(c.named), std::string::npos) << errors;
        EXPECT_TRUE(Outputs().empty()) << c.file;
    }
}

TEST_F(FolderPack, WarnsAboutAnUnquotedFollowUpWithASpace)
{
    struct Case {
        const char *command;
        bool warned;
    } cases[] = {
        {"C:\\My Tools\\setup helper.exe /x", true},
        {"{folder}\\my app.exe", true},
        {"\\\"{folder}\\my app.exe\\\" /x", false},
        {"{folder}\\bin\\app.exe --from {folder}", false},
        {"notepad {folder}\\read me.txt", false},
    };
    for (const Case &c : cases) {
        std::string errors;
        ASSERT_EQ(Build("--pack-folder '" + Path("src") + "' --product P --follow-up \"" + c.command + "\"", &errors), 0)
            << c.command;
        EXPECT_EQ(errors.find("warning:") != std::string::npos, c.warned) << c.command << ": " << errors;
        fs::remove(Path("out/setup.exe"));
    }
}

}  // namespace
