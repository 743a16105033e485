// Commands that record what the engine sees: the context, its arguments,
// its own module and the launcher's, the windows, memory behind pointers.
#include "engine.h"

#include <stdlib.h>
#include <string.h>

// The one buffer ReportWindow reuses for both the class name and the title; longer texts are cut
// by the API to 511 characters and a NUL.
enum { TEXT_MAX_CHARS = 512 };

// Reports the pointers as received, but the action and the follow-up text as MirelMain saved them
// on entry. A script that ran "action" or "followup" before "args" therefore still sees what the
// launcher passed.
static void ReportArgs()
{
    ReportBegin("args");
    ReportAddress("context", (uint32_t)(uintptr_t)Call.pContext);
    ReportText("tail", Call.pszTail);
    ReportAddress("tail_ptr", (uint32_t)(uintptr_t)Call.pszTail);
    ReportAddress("action_ptr", (uint32_t)(uintptr_t)Call.pAction);
    ReportNumber("action", Call.nActionAtEntry);
    ReportAddress("followup_ptr", (uint32_t)(uintptr_t)Call.pszFollowUp);
    ReportText("followup", Call.szFollowUpAtEntry);
    ReportAddress("second_ptr", (uint32_t)(uintptr_t)Call.pSecond);
    ReportEnd();
}

// Declared here so that aEntryPoints can take their addresses.
extern "C" int WINAPI MirelMain(InstallContextRecord *, const char *, int *, char *, char *);
extern "C" int WINAPI UpdateScreen(int);
extern "C" int WINAPI DisplayGraphics(HWND, HDC);
extern "C" int WINAPI DiskPrompt(int32_t, int32_t);
extern "C" int WINAPI FileWrite(HFILE, const void *, uint32_t);
extern "C" int WINAPI HandleFtp(UINT, WPARAM, LPARAM);

struct EntryPoint {
    const char *pszName;
    const void *pfn;
};

// Pairs each name with the function's address as linked. ReportSelf sets it beside what
// GetProcAddress returns for that exact undecorated name, which is 0x00000000 when the module has
// no export by that name.
static const EntryPoint aEntryPoints[] = {
    {"MirelMain", (const void *)MirelMain},
    {"UpdateScreen", (const void *)UpdateScreen},
    {"DisplayGraphics", (const void *)DisplayGraphics},
    {"DiskPrompt", (const void *)DiskPrompt},
    {"FileWrite", (const void *)FileWrite},
    {"HandleFtp", (const void *)HandleFtp},
};

// The key is the prefix and the name joined, e.g. "export_" and "DiskPrompt" give
// export_DiskPrompt. The address is cut to 32 bits.
static void ReportFunctionAddress(const char *pszPrefix, const char *pszName, FARPROC pfn)
{
    char szKey[64];
    strcpy(szKey, pszPrefix);
    strcat(szKey, pszName);
    ReportAddress(szKey, (uint32_t)(uintptr_t)pfn);
}

// The engine's own file (the launcher's temporary copy), its entry points as
// compiled and as exported, and the launcher's two exports.
static void ReportSelf()
{
    char szPath[MAX_PATH + 1] = "";
    GetModuleFileNameA(hEngineModule, szPath, sizeof szPath);
    WIN32_FILE_ATTRIBUTE_DATA fad;
    int fExists = GetFileAttributesExA(szPath, GetFileExInfoStandard, &fad) != 0;
    // GetModuleHandleA(NULL) gives the module of the process's executable, which is the launcher
    // that loaded this library.
    HMODULE hLauncher = GetModuleHandleA(NULL);
    OSVERSIONINFOA vi;
    vi.dwOSVersionInfoSize = sizeof vi;
    // Preset so that a failing GetVersionExA leaves this value in the report instead of whatever
    // the stack held.
    vi.dwPlatformId = 0xFFFFFFFF;
    GetVersionExA(&vi);
    ReportBegin("self");
    ReportAddress("module", (uint32_t)(uintptr_t)hEngineModule);
    ReportText("path", szPath);
    ReportNumber("exists", fExists);
    // Only the low 32 bits of the size are reported; -1 marks a path the attribute call could not
    // find.
    ReportNumber("size", fExists ? (long long)fad.nFileSizeLow : -1);
    ReportNumber("platform", (long long)vi.dwPlatformId);
    ReportAddress("launcher", (uint32_t)(uintptr_t)hLauncher);
    // Looked up by their decorated stdcall names, where @12 and @16 are the bytes of arguments; a
    // launcher without such an export reports 0.
    ReportFunctionAddress("launcher_", "StubFileWrite", GetProcAddress(hLauncher, "_StubFileWrite@12"));
    ReportFunctionAddress("launcher_", "MainWndProc", GetProcAddress(hLauncher, "_MainWndProc@16"));
    for (const EntryPoint &e : aEntryPoints) {
        ReportFunctionAddress("fn_", e.pszName, (FARPROC)e.pfn);
        ReportFunctionAddress("export_", e.pszName, GetProcAddress(hEngineModule, e.pszName));
    }
    ReportEnd();
}

static void ReportWindow(const char *pszWhich, HWND hwnd)
{
    ReportBegin("window");
    ReportWord("which", pszWhich);
    ReportAddress("hwnd", (uint32_t)(uintptr_t)hwnd);
    // IsWindow is checked first, so a stale handle yields only exists=0 and none of the calls
    // below.
    int fExists = hwnd != NULL && IsWindow(hwnd);
    ReportNumber("exists", fExists);
    if (fExists) {
        char szText[TEXT_MAX_CHARS] = "";
        GetClassNameA(hwnd, szText, sizeof szText);
        ReportText("class", szText);
        // Emptied so that a failing GetWindowTextA reports an empty title rather than the class
        // name still in the buffer.
        szText[0] = '\0';
        GetWindowTextA(hwnd, szText, sizeof szText);
        ReportText("title", szText);
        ReportAddress("style", (uint32_t)GetWindowLongA(hwnd, GWL_STYLE));
        ReportAddress("exstyle", (uint32_t)GetWindowLongA(hwnd, GWL_EXSTYLE));
        ReportNumber("visible", IsWindowVisible(hwnd) != 0);
        ReportNumber("zoomed", IsZoomed(hwnd) != 0);
        ReportNumber("iconic", IsIconic(hwnd) != 0);
        RECT rc;
        GetWindowRect(hwnd, &rc);
        ReportNumber("left", rc.left);
        ReportNumber("top", rc.top);
        ReportNumber("right", rc.right);
        ReportNumber("bottom", rc.bottom);
        // A client rectangle starts at 0,0, so right and bottom are the width and the height.
        GetClientRect(hwnd, &rc);
        ReportNumber("client_width", rc.right);
        ReportNumber("client_height", rc.bottom);
        ReportAddress("wndproc", (uint32_t)GetWindowLongA(hwnd, GWL_WNDPROC));
    }
    ReportEnd();
}

// A length is a number, or "sizeN" for the context's dwSizes[N].
static int NextLength(const char **pp, long long *pcb)
{
    const char *p = *pp;
    char szWord[16];
    // Parsed from a copy of the cursor: when the word is not "sizeN", NextNumber rereads it from
    // the unchanged *pp. "size3" gives dwSizes[3]; atoi of a tail without digits gives 0, so
    // "size" alone reads dwSizes[0].
    if (NextWord(&p, szWord, sizeof szWord) && strncmp(szWord, "size", 4) == 0) {
        int i = atoi(szWord + 4);
        if (i < 0 || i > 15)
            return 0;
        *pcb = Call.pContext->dwSizes[i];
        *pp = p;
        return 1;
    }
    return NextNumber(pp, pcb);
}

// "deref LABEL OFFSET LENGTH": LENGTH bytes at the pointer stored at context
// offset OFFSET.
static void ReportDeref(const char *pArgs)
{
    char szLabel[64];
    long long nOffset, cb;
    // The offset is in bytes into the record. The 4-byte bound keeps the pointer field inside it,
    // so the largest offset accepted is sizeof(InstallContextRecord) - 4.
    if (!NextWord(&pArgs, szLabel, sizeof szLabel) || !NextNumber(&pArgs, &nOffset) ||
        !NextLength(&pArgs, &cb) || nOffset < 0 ||
        nOffset + 4 > (long long)sizeof(InstallContextRecord))
        return;
    const uint8_t *pField = (const uint8_t *)Call.pContext + nOffset;
    const uint8_t *p;
    // memcpy reads the field whatever its alignment.
    memcpy(&p, pField, sizeof p);
    ReportBegin("deref");
    ReportWord("label", szLabel);
    ReportAddress("pointer", (uint32_t)(uintptr_t)p);
    // A null pointer reports no bytes, whatever LENGTH says; a non-null one is read for the full
    // LENGTH.
    ReportHex("bytes", p, p != NULL ? (uint32_t)cb : 0);
    ReportEnd();
}

// "palette LABEL OFFSET": the entries of the palette whose handle is at
// context offset OFFSET (hpalSplash 76, hpalEngine 72).
static void ReportPalette(const char *pArgs)
{
    char szLabel[64];
    long long nOffset;
    if (!NextWord(&pArgs, szLabel, sizeof szLabel) || !NextNumber(&pArgs, &nOffset) ||
        nOffset < 0 || nOffset + 4 > (long long)sizeof(InstallContextRecord))
        return;
    HPALETTE hpal;
    memcpy(&hpal, (const uint8_t *)Call.pContext + nOffset, sizeof hpal);
    PALETTEENTRY ape[256];
    // Without a buffer, GetPaletteEntries returns the palette's number of entries. The second call
    // copies at most 256 entries, the capacity of ape.
    UINT cEntries = hpal != NULL ? GetPaletteEntries(hpal, 0, 0, NULL) : 0;
    UINT cRead = hpal != NULL ? GetPaletteEntries(hpal, 0, 256, ape) : 0;
    ReportBegin("palette");
    ReportWord("label", szLabel);
    ReportAddress("handle", (uint32_t)(uintptr_t)hpal);
    ReportNumber("entries", cEntries);
    // Each PALETTEENTRY is 4 bytes (red, green, blue, flags), so a 236-entry palette gives 944
    // bytes of hex.
    ReportHex("bytes", ape, cRead * sizeof(PALETTEENTRY));
    ReportEnd();
}

// Reports the counters in Counts as they stand; this command does not reset them.
static void ReportCounts()
{
    ReportBegin("counts");
    ReportNumber("update0", Counts.cUpdateZero);
    ReportNumber("update1", Counts.cUpdateOne);
    ReportNumber("update_other", Counts.cUpdateOther);
    ReportNumber("graphics", Counts.cGraphics);
    ReportNumber("disk", Counts.cDisk);
    ReportNumber("write", Counts.cWrite);
    ReportNumber("ftp", Counts.cFtp);
    ReportEnd();
}

// "poke OFFSET WIDTH VALUE": writes 1, 2 or 4 bytes of the context.
static void PokeContext(const char *pArgs)
{
    long long nOffset, cb, n;
    if (!NextNumber(&pArgs, &nOffset) || !NextNumber(&pArgs, &cb) || !NextNumber(&pArgs, &n))
        return;
    if ((cb != 1 && cb != 2 && cb != 4) || nOffset < 0 ||
        nOffset + cb > (long long)sizeof(InstallContextRecord))
        return;
    // The value is cut to 32 bits and its first cb bytes are copied. On little-endian x86 those
    // are the low bytes, so "poke 8 1 0x1234" writes 0x34 at offset 8.
    uint32_t dw = (uint32_t)n;
    memcpy((uint8_t *)Call.pContext + nOffset, &dw, (size_t)cb);
}

// Returns 1 for each word it owns, even when the arguments fail to parse, so a malformed line is
// skipped rather than reported by ExecuteLine. A return of 0 passes the word to the next handler.
int InspectCommand(const char *pszWord, const char *pArgs)
{
    char szLabel[64];
    if (strcmp(pszWord, "context") == 0) {
        // Without a label, the line carries "-".
        ReportContext(NextWord(&pArgs, szLabel, sizeof szLabel) ? szLabel : "-");
        return 1;
    }
    if (strcmp(pszWord, "args") == 0) {
        ReportArgs();
        return 1;
    }
    if (strcmp(pszWord, "self") == 0) {
        ReportSelf();
        return 1;
    }
    if (strcmp(pszWord, "windows") == 0) {
        ReportWindow("main", Call.pContext->hwndMain);
        ReportWindow("splash", Call.pContext->hwndSplash);
        return 1;
    }
    if (strcmp(pszWord, "deref") == 0) {
        ReportDeref(pArgs);
        return 1;
    }
    if (strcmp(pszWord, "palette") == 0) {
        ReportPalette(pArgs);
        return 1;
    }
    if (strcmp(pszWord, "counts") == 0) {
        ReportCounts();
        return 1;
    }
    // Only sets the flag; DllMain writes the unload line later, when FreeLibrary releases the
    // module.
    if (strcmp(pszWord, "report-at-unload") == 0) {
        fReportAtUnload = 1;
        return 1;
    }
    if (strcmp(pszWord, "poke") == 0) {
        PokeContext(pArgs);
        return 1;
    }
    return 0;
}
