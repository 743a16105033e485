// The builder's promises on inputs a user can hit by accident: a set appears
// whole or not at all, an output name that is also a volume's is refused,
// and a file over 4 GiB or a splash over 800 x 600 is refused before it is
// read or decoded (bounded in bytes read, from the kernel's count).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "bytes_read.h"
#include "format/deflate_compress.h"
#include "format/file_io.h"
#include "set_writer.h"
#include "tools_test_support.h"

namespace fs = std::filesystem;
using setupkit::Bytes;

namespace {

class Scratch : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/builder-limits-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }

    // Every file of the folder with its bytes.
    std::map<std::string, Bytes> Contents(const std::string &folder) const
    {
        std::map<std::string, Bytes> files;
        for (const auto &e : fs::directory_iterator(Path(folder)))
            files[e.path().filename().string()] = testkit::ReadFile(e.path().string());
        return files;
    }

    std::string dir_;
};

std::vector<setupdata::VolumeFile> Volumes(int count, uint8_t fill)
{
    std::vector<setupdata::VolumeFile> volumes;
    for (int k = 1; k <= count; k++) {
        char name[32];
        snprintf(name, sizeof name, "setup.%03d", k + 1);
        volumes.push_back({name, Bytes(100 + k, fill)});
    }
    return volumes;
}

// A rename that fails on its `failAt`th call (counted from 0), as a full
// disk or a file locked by another program would make it.
RenameFile FailingAt(int failAt)
{
    auto calls = std::make_shared<int>(0);
    return [calls, failAt](const std::string &from, const std::string &to) {
        if ((*calls)++ == failAt) {
            errno = EACCES;
            return -1;
        }
        return rename(from.c_str(), to.c_str());
    };
}

TEST_F(Scratch, ASetAppearsWholeOrNotAtAll)
{
    struct Case {
        const char *what;
        int previousVolumes;    // -1: no previous set
        int newVolumes;
        int failAt;             // -1: every rename succeeds
    } cases[] = {
        {"first rename fails, previous set of two volumes", 2, 3, 0},
        {"second rename fails, previous set of two volumes", 2, 3, 1},
        {"the setup's rename fails, previous set of two volumes", 2, 3, 3},
        {"a new volume's rename fails where the previous set had none", 1, 3, 2},
        {"second rename fails, no previous set", -1, 2, 1},
        {"every rename succeeds over a larger previous set", 3, 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Path("out"));
        fs::create_directories(Path("out"));
        std::string output = Path("out/setup.exe");
        if (c.previousVolumes >= 0)
            WriteSetupAndVolumes(output, Bytes(50, 1), Volumes(c.previousVolumes, 1));
        std::map<std::string, Bytes> before = Contents("out");

        Bytes setup(60, 2);
        std::vector<setupdata::VolumeFile> volumes = Volumes(c.newVolumes, 2);
        if (c.failAt < 0) {
            WriteSetupAndVolumes(output, setup, volumes, FailingAt(c.failAt));
            std::map<std::string, Bytes> after = Contents("out");
            EXPECT_EQ(after["setup.exe"], setup);
            for (const setupdata::VolumeFile &v : volumes)
                EXPECT_EQ(after[v.name], v.data) << v.name;
            // Only the new set's files and the previous set's surplus volumes.
            EXPECT_EQ(after.size(), std::max(before.size(), volumes.size() + 1));
        } else {
            EXPECT_THROW(WriteSetupAndVolumes(output, setup, volumes, FailingAt(c.failAt)), setupkit::ToolError);
            EXPECT_EQ(Contents("out"), before);
        }
    }
}

// Runs a command through the shell; returns its exit status, its standard
// error, and the bytes it read from files and pipes (the kernel adds a
// child's count to its parent's once the child is waited for).
struct CommandRun {
    int status;
    std::string errors;
    uint64_t bytesRead;
};

CommandRun RunCommand(const std::string &command)
{
    uint64_t before = BytesReadSoFar().value_or(0);
    FILE *p = popen((command + " 2>&1 >/dev/null").c_str(), "r");
    std::string errors;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        errors.append(buf, n);
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, errors, BytesReadSoFar().value_or(0) - before - errors.size()};
}

TEST_F(Scratch, RefusesBeforeReadingOrDecodingAndWritesNothing)
{
    setupkit::WriteFileAtomically(Path("launcher.exe"), testkit::FakeLauncher());
    setupkit::WriteFileAtomically(Path("engine.dll"), testkit::Pattern(20000, 1));
    setupkit::WriteFileAtomically(Path("big.png"), testkit::PngHeaderOnly(16384, 16384));
    fs::create_directories(Path("src"));
    setupkit::WriteFileAtomically(Path("src/a.bin"), testkit::Pattern(150000, 2));
    const std::string common = std::string(BUILDER_PATH) + " --quiet --threads 1 -l '" + Path("launcher.exe") +
                               "' -e '" + Path("engine.dll") + "' --pack-folder '" + Path("src") + "' --product P ";
    // What the builder reads of the small inputs, with room to spare.
    const uint64_t kSmallInputs = 4 << 20;
    struct Case {
        const char *what;
        std::string options;
        uint64_t sparseFile;    // bytes of a sparse file put in src/, 0: none
        const char *said;
    } cases[] = {
        {"the output is named as its own volume 1", "--no-splash --volume-size 30000 -o '" + Path("out/setup.002") + "'",
         0, "also the name of a volume file"},
        {"the output is named as its own volume 2", "--no-splash --volume-size 30000 -o '" + Path("out/setup.003") + "'",
         0, "also the name of a volume file"},
        {"a file of 4 GiB", "--no-splash -o '" + Path("out/setup.exe") + "'", 1ull << 32, "larger than 4 GiB"},
        {"a file of 5 GB", "--no-splash -o '" + Path("out/setup.exe") + "'", 5000000000ull, "larger than 4 GiB"},
        {"a PNG splash of 16384 x 16384", "-b '" + Path("big.png") + "' -o '" + Path("out/setup.exe") + "'", 0,
         "larger than 800 x 600"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Path("out"));
        fs::create_directories(Path("out"));
        fs::remove(Path("src/sparse.bin"));
        if (c.sparseFile) {
            int fd = open(Path("src/sparse.bin").c_str(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(ftruncate(fd, (off_t)c.sparseFile), 0);
            close(fd);
        }
        CommandRun r = RunCommand(common + c.options);
        EXPECT_EQ(r.status, 1) << r.errors;
        EXPECT_NE(r.errors.find(c.said), std::string::npos) << r.errors;
        EXPECT_LE(r.bytesRead, kSmallInputs);
        EXPECT_TRUE(fs::is_empty(Path("out")));
    }
    fs::remove(Path("src/sparse.bin"));
}

}  // namespace
