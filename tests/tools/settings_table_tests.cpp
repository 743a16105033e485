// The settings table against the builder itself: every key's option is one
// the program takes, options override the definition file row by row, and a
// definition file that --print-definition wrote makes the same setup, byte
// for byte, as the options it was written from.
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "format/file_io.h"
#include "settings_table.h"
#include "tools_test_support.h"

namespace fs = std::filesystem;

namespace {

// Runs the command through the shell and collects everything it writes to standard output, reading
// 4096 bytes at a time until fread returns 0. The command's exit status is discarded here; Status
// is the helper for that.
std::string Output(const std::string &command)
{
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    pclose(p);
    return out;
}

int Status(const std::string &command)
{
    // system returns a wait status, and WEXITSTATUS takes the command's exit code out of it, so a
    // build that exits with 2 yields 2 here.
    return WEXITSTATUS(system(command.c_str()));
}

std::string Replaced(std::string text, const std::string &from, const std::string &to)
{
    // Each search resumes just past the text that was put in, so a replacement that contains
    // `from` is not matched again and the loop ends. For example, "DIR/a DIR" with DIR replaced by
    // /tmp/x becomes "/tmp/x/a /tmp/x".
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A row's options: its own and, for some flags, the one that clears it.
std::vector<std::string> OptionsOfRow(const Setting &s)
{
    // clearingOption is a C string that is null for most rows; it is added only when a row has
    // one.
    std::vector<std::string> options = {s.option};
    if (s.clearingOption)
        options.push_back(s.clearingOption);
    return options;
}

TEST(SettingsTable, EveryKeysOptionIsTheBuilders)
{
    // An option counts as known only when the help text shows it followed by a space. That keeps
    // an option that is merely the prefix of a longer one from passing.
    std::string help = Output(std::string(BUILDER_PATH) + " --help");
    for (const Setting &s : Settings()) {
        for (const std::string &option : OptionsOfRow(s))
            EXPECT_NE(help.find(option + " "), std::string::npos) << s.key << ": " << option;
    }
}

// A folder with every input the builder reads, and a folder to pack.
class SettingsRoundTrip : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in the array in place, and dir_ keeps a copy of the
        // resulting folder name.
        char pattern[] = "/tmp/settings-table-test-XXXXXX";
        dir_ = mkdtemp(pattern);
        setupkit::BuildSettings s = testkit::FullSettings();
        // The input names match those the round-trip cases pass (-l launcher.exe, -e engine.dll,
        // -s setup.dat, -b splash.bmp, -r first.bin), so every case finds its files when the
        // builder runs in this folder.
        Write("launcher.exe", s.launcher);
        Write("engine.dll", s.engine);
        Write("setup.dat", s.setupData);
        Write("splash.bmp", *s.splashBmp);
        Write("first.bin", s.records[0].data);
        // src is what --pack-folder src packs, with a nested bin folder for the shortcut and
        // follow-up paths that name bin/app.exe.
        fs::create_directories(Path("src/bin"));
        Write("src/bin/app.exe", testkit::Pattern(150000, 5));
        Write("src/readme.txt", testkit::Pattern(300, 6));
        fs::create_directories(Path("linked"));
        Write("linked/real.txt", testkit::Pattern(500, 7));
        // The link is relative ("real.txt") and sits beside its target, so it resolves inside
        // linked. It is there for the case that passes --follow-links.
        fs::create_symlink("real.txt", Path("linked/link.txt"));
    }
    // Removing the whole folder also removes every build output and def.toml.
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    void Write(const std::string &name, const setupkit::Bytes &b) const
    {
        setupkit::WriteFileAtomically(Path(name), b);
    }
    std::string Builder(const std::string &folder) const
    {
        // The builder runs after a cd into the folder, so relative paths in the options resolve
        // there. Builder("") runs in the test folder itself, since Path("") is dir_ plus a slash.
        return "cd '" + Path(folder) + "' && " + BUILDER_PATH;
    }
    // Every file a build wrote into a folder, by name.
    std::map<std::string, setupkit::Bytes> Files(const std::string &folder) const
    {
        // directory_iterator does not recurse, so only the files directly in the folder are
        // compared. Each one is keyed by its bare name, so two folders compare equal only when
        // they hold the same names with the same bytes.
        std::map<std::string, setupkit::Bytes> files;
        for (const fs::directory_entry &e : fs::directory_iterator(Path(folder)))
            files[e.path().filename().string()] = testkit::ReadFile(e.path().string());
        return files;
    }

    std::string dir_;
};

// name is used only in SCOPED_TRACE. options is shell text, with quotes that the shell strips.
struct RoundTrip {
    const char *name;
    const char *options;    // besides the output, which each build names
};

// A case's options, its setup written into the folder given.
std::string OptionsOf(const RoundTrip &c, const std::string &folder)
{
    // The folder is relative to where the builder runs, so "direct" puts the setup in the test
    // folder's direct subfolder.
    return std::string(c.options) + " -o " + folder + "/setup.exe";
}

// Between them the cases give every option of the settings table.
const RoundTrip kRoundTrips[] = {
    {"every header and archive setting",
     "-l launcher.exe -e engine.dll -s setup.dat -b splash.bmp -r first.bin=one.bin --title 'A title' --text Words "
     "--font Tahoma --font-size 9 --charset 238 --placement 2 --framed --no-gradient --colors 1,2,3,-4,-5,-6 "
     "--local-headers --count-bytes --engine-flags 0x80000000 --size 5=77 --size 12=0x20 "
     "--header-extra 0102030405060708 --level 6 --patch-offset --no-size-check --company Co --version-string 1.2 "
     "--keep-palette --threads 2"},
    {"a folder installation in volumes, with a product",
     "-l launcher.exe -e engine.dll --no-splash --pack-folder src --product 'A Product' "
     "--install-folder 'C:\\Apps\\A Product' --follow-up '{folder}\\bin\\app.exe' --restart --logoff "
     "--volume-size 100K --product-id AProduct --publisher 'Some One' --product-version 2.5 "
     "--shortcut 'App=bin/app.exe' --shortcut 'Also=readme.txt' --desktop-shortcut 'Read=readme.txt' "
     "--execution-level asInvoker --no-redirection --description 'A setup' --copyright 'Nobody' "
     "--method lzma --solid-size 64K --dictionary 1M --lzma-level 6"},
    {"a folder with a link followed, no uninstaller",
     "-l launcher.exe -e engine.dll -b splash.bmp --large-splash --pack-folder linked --follow-links "
     "--product P --no-uninstaller --execution-level highestAvailable --allow-redirection"},
};

TEST_F(SettingsRoundTrip, APrintedDefinitionMakesTheSameSetup)
{
    for (const RoundTrip &c : kRoundTrips) {
        // The trace ties any failure below to the case that produced it.
        SCOPED_TRACE(c.name);
        for (const char *folder : {"direct", "printed", "elsewhere"})
            fs::create_directories(Path(folder));
        // The reference build writes straight from the options into direct. -q and the redirect
        // keep its output out of the test log.
        ASSERT_EQ(Status(Builder("") + " -q " + OptionsOf(c, "direct") + " >/dev/null"), 0);
        // --print-definition writes the definition to standard output, which the shell saves as
        // def.toml in the test folder. The output named in it points into printed.
        ASSERT_EQ(Status(Builder("") + " " + OptionsOf(c, "printed") + " --print-definition >def.toml"), 0);
        // This build runs from elsewhere and reads ../def.toml, so the definition's paths must not
        // depend on the working directory. The setup lands where files.output points, into
        // printed, which is why printed is compared while elsewhere only serves as the working
        // folder.
        ASSERT_EQ(Status(Builder("elsewhere") + " -q -d ../def.toml >/dev/null"), 0);
        std::map<std::string, setupkit::Bytes> direct = Files("direct");
        // Without this check, two builds that wrote nothing would compare as equal.
        EXPECT_FALSE(direct.empty());
        EXPECT_TRUE(Files("printed") == direct) << "the printed definition built other files";
        // Clearing the folders keeps one case's volume files from being counted with the next
        // case's.
        for (const char *folder : {"direct", "printed", "elsewhere"})
            fs::remove_all(Path(folder));
    }
}

// The round trip proves only the rows the cases set.
TEST(SettingsTable, TheRoundTripsGiveEveryOption)
{
    for (const Setting &s : Settings()) {
        for (const std::string &option : OptionsOfRow(s)) {
            bool given = false;
            for (const RoundTrip &c : kRoundTrips) {
                // Padding the text with spaces on both sides lets every token, including the first
                // and the -o that OptionsOf appends, match only as a whole word. An option
                // followed by its value, as in "--size 5=77", still matches.
                std::string options = " " + OptionsOf(c, "out") + " ";
                // A row's own option also counts as given when its alias is non-empty and appears
                // as a word. A clearing option has to appear itself.
                given = given || options.find(" " + option + " ") != std::string::npos ||
                        (option == s.option && *s.alias &&
                         options.find(std::string(" ") + s.alias + " ") != std::string::npos);
            }
            EXPECT_TRUE(given) << option;
        }
    }
}

struct Override {
    const char *definition;    // besides pack.folder, which every case has
    const char *options;
    const char *key;
    const char *expected;      // a TOML value; DIR stands for the test's folder
};

// The value --print-definition shows for the key: the option's where one is
// given, over the file's.
const Override kOverrides[] = {
    {"splash-text.title = 'File'", "--title Option", "splash-text.title", "'Option'"},
    {"splash-text.title = 'File'", "--text Other", "splash-text.title", "'File'"},
    {"splash-text.font-size = 9", "--font-size 11", "splash-text.font-size", "11"},
    {"engine.flags = 0x80000000", "--engine-flags 0x40000000", "engine.flags", "0x40000000"},
    {"window.framed = false", "--framed", "window.framed", "true"},
    {"window.gradient = true", "--no-gradient", "window.gradient", "false"},
    {"size-check = true", "--no-size-check", "size-check", "false"},
    {"redirection = false", "--allow-redirection", "redirection", "true"},
    {"redirection = true", "--no-redirection", "redirection", "false"},
    {"redirection = true", "--no-gradient", "redirection", "true"},
    {"", "", "redirection", "false"},
    {"offset = 'fixed'", "--patch-offset", "offset", "'patched'"},
    {"execution-level = 'asInvoker'", "--execution-level highestAvailable", "execution-level",
     "'highestAvailable'"},
    {"version.company = 'File'", "--company Option", "version.company", "'Option'"},
    {"window.colors = [1, 2, 3, 4, 5, 6]", "--colors 6,5,4,3,2,1", "window.colors", "[6, 5, 4, 3, 2, 1]"},
    {"engine.sizes = { 3 = 33 }", "--size 4=44", "engine.sizes", "{ 3 = 33, 4 = 44 }"},
    {"records.files = ['a.bin']", "-r b.bin=B", "records.files",
     "[{ path = 'DIR/a.bin', name = 'a.bin' }, { path = 'DIR/b.bin', name = 'B' }]"},
    {"files.output = 'file.exe'", "-o option.exe", "files.output", "'DIR/option.exe'"},
    {"pack.volume-size = '1M'", "--volume-size floppy", "pack.volume-size", "1457664"},
    {"pack.product = 'File'", "--product Option", "pack.product", "'Option'"},
    {"product.shortcuts = ['A=a.txt', 'B=b.txt']", "--shortcut C=c.txt", "product.shortcuts", "['C=c.txt']"},
    {"product.uninstaller = true", "--no-uninstaller", "product.uninstaller", "false"},
    {"product.id = 'File'", "--publisher Option", "product.id", "'File'"},
};

TEST_F(SettingsRoundTrip, OptionsOverrideTheDefinitionFile)
{
    for (const Override &c : kOverrides) {
        SCOPED_TRACE(std::string(c.definition) + " | " + c.options);
        // Each case starts from a fresh def.toml, holding the case's line followed by the
        // pack.folder line that makes the definition complete.
        std::ofstream(Path("def.toml")) << c.definition << "\npack.folder = 'src'\n";
        // Only the definition is printed here; the test compares the value it shows, not a built
        // setup.
        std::string printed = Output(Builder("") + " -d def.toml " + c.options + " --print-definition");
        toml::table root = toml::parse(printed);
        // Wrapping the expected text as "value = ..." lets TOML parse a string, number, array or
        // table alike. DIR becomes the canonical test folder, because printed paths are resolved;
        // 'DIR/option.exe' becomes that folder followed by /option.exe.
        toml::table expected = toml::parse("value = " + Replaced(c.expected, "DIR", fs::canonical(dir_).string()));
        // The node views compare both type and value, so a volume size printed as the string '1M'
        // would not equal the integer 1457664.
        EXPECT_EQ(root.at_path(c.key), expected["value"]) << printed;
    }
}

}  // namespace
