// Runs a fuzz target once on each file named on the command line, without
// libFuzzer: for a build that must run where libFuzzer's own driver cannot
// (the 32-bit target under user-mode emulation). Exits 0 after the last
// file; a failed check inside the target aborts, as under libFuzzer.
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static bool ReadFile(const char *path, std::vector<uint8_t> *pData)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    pData->clear();
    uint8_t buf[65536];
    while (size_t n = fread(buf, 1, sizeof buf, f))
        pData->insert(pData->end(), buf, buf + n);
    bool fGood = !ferror(f);
    fclose(f);
    return fGood;
}

int main(int argc, char **argv)
{
    std::vector<uint8_t> data;
    for (int i = 1; i < argc; i++) {
        if (!ReadFile(argv[i], &data)) {
            fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    printf("%d inputs replayed, every check held\n", argc - 1);
    return 0;
}
