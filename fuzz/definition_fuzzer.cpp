// The builder's definition-file reader on arbitrary text: the TOML parser,
// the check for unknown keys and every setting's reader. A file is either
// refused with a ToolError (any other exception is a finding) or read into
// a job; the job written back as a definition file (--print-definition)
// must then read back into a job that prints the same.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "fuzz_check.h"
#include "builder_job.h"

namespace {


// The definition file lies in a folder of its own: its relative paths are
// taken from there. The folder goes when the fuzzer exits.
struct ScratchFolder {
    std::string path;
    ScratchFolder()
    {
        char pattern[] = "/tmp/definition-fuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern) != nullptr);
        path = pattern;
    }
    ~ScratchFolder()
    {
        for (const char *name : {"/setup.toml", "/printed.toml"})
            unlink((path + name).c_str());
        rmdir(path.c_str());
    }
};

const std::string &Folder()
{
    static const ScratchFolder folder;
    return folder.path;
}

std::string Write(const std::string &name, const void *p, size_t n)
{
    std::string path = Folder() + "/" + name;
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, p, n) == (ssize_t)n);
    close(fd);
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    BuilderJob job;
    try {
        LoadDefinitionFile(Write("setup.toml", data, size), job);
    } catch (const setupkit::ToolError &) {
        return 0;
    }
    std::string printed = DefinitionText(job);
    BuilderJob again;
    try {
        LoadDefinitionFile(Write("printed.toml", printed.data(), printed.size()), again);
    } catch (const setupkit::ToolError &e) {
        fprintf(stderr, "the printed definition is refused: %s\n%s\n", e.what(), printed.c_str());
        abort();
    }
    FUZZ_CHECK(DefinitionText(again) == printed);
    return 0;
}
