// The settings table against the builder itself: every key's option is one
// the program takes, and a definition file that --print-definition wrote
// makes the same setup as the settings it was written from.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "format/file_io.h"
#include "settings_table.h"
#include "tools_test_support.h"

namespace {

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

TEST(SettingsTable, EveryKeysOptionIsTheBuilders)
{
    std::string help = Output(std::string(BUILDER_PATH) + " --help");
    for (const Setting &s : Settings())
        EXPECT_NE(help.find(std::string(s.option) + " "), std::string::npos) << s.key << ": " << s.option;
}

TEST(SettingsTable, APrintedDefinitionMakesTheSameSetup)
{
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/settings-table-test-XXXXXX";
    std::string dir = mkdtemp(pattern);
    setupkit::BuildSettings s = testkit::FullSettings();
    setupkit::WriteFileAtomically(dir + "/launcher.exe", s.launcher);
    setupkit::WriteFileAtomically(dir + "/engine.dll", s.engine);
    setupkit::WriteFileAtomically(dir + "/setup.dat", s.setupData);
    setupkit::WriteFileAtomically(dir + "/splash.bmp", *s.splashBmp);
    setupkit::WriteFileAtomically(dir + "/first.bin", s.records[0].data);
    std::string options = " -l launcher.exe -e engine.dll -s setup.dat -b splash.bmp -r first.bin=one.bin "
                          "--title 'A title' --text Words --font Tahoma --font-size 9 --charset 238 --placement 2 "
                          "--framed --no-gradient --colors 1,2,3,-4,-5,-6 --local-headers --count-bytes "
                          "--engine-flags 0x80000000 --size 5=77 --header-extra 0102030405060708 --level 6 "
                          "--patch-offset --no-size-check --company Co --version-string 1.2 --keep-palette";
    std::string cd = "cd " + dir + " && " + BUILDER_PATH;
    ASSERT_EQ(WEXITSTATUS(system((cd + " -q" + options + " -o direct.exe >/dev/null").c_str())), 0);
    ASSERT_EQ(WEXITSTATUS(system((cd + options + " -o printed.exe --print-definition >def.toml").c_str())), 0);
    fs::create_directories(dir + "/elsewhere");
    std::string again = "cd " + dir + "/elsewhere && " + BUILDER_PATH + " -q -d ../def.toml >/dev/null";
    ASSERT_EQ(WEXITSTATUS(system(again.c_str())), 0);
    EXPECT_FALSE(testkit::ReadFile(dir + "/direct.exe").empty());
    EXPECT_EQ(testkit::ReadFile(dir + "/printed.exe"), testkit::ReadFile(dir + "/direct.exe"));
    fs::remove_all(dir);
}

}  // namespace
