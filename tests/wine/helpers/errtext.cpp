// errtext.exe CODE OUTFILE: writes the system's message text for an error code,
// exactly as FormatMessageA gives it to a program (allocated buffer, from the
// system, the user's default language), so that a test can compare what a
// program showed with the text of this Wine. Writes nothing when there is no
// text; exits 0 when the file was written.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    if (argc != 3) {
        fputs("usage: errtext.exe CODE OUTFILE\n", stderr);
        return 2;
    }
    DWORD code = strtoul(argv[1], nullptr, 0);
    FILE *out = fopen(argv[2], "wb");
    if (!out) return 2;
    char *text = nullptr;
    DWORD len = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM,
                               nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                               (char *)&text, 0, nullptr);
    if (len && text) fwrite(text, 1, len, out);
    LocalFree(text);
    fclose(out);
    return 0;
}
