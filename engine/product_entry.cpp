// The Programs and Features entry: the key
// Software\Microsoft\Windows\CurrentVersion\Uninstall\<product id>, in
// HKEY_LOCAL_MACHINE for a per-machine installation, in HKEY_CURRENT_USER
// for a per-user one. Which one follows the execution level that the
// launcher's manifest asks for: asInvoker runs with the user's rights and
// installs for the user; requireAdministrator and highestAvailable install
// for the machine. The values are written with the wide functions (NT).
#include "engine.h"

static const WCHAR wszUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

enum { MANIFEST_RESOURCE_TYPE = 24, MANIFEST_RESOURCE_ID = 1, KEY_CHARS = 160 };

static int HasBytes(const uint8_t *p, uint32_t cb, const char *psz)
{
    uint32_t cch = TextLength(psz);
    for (uint32_t i = 0; i + cch <= cb; ++i) {
        uint32_t j = 0;
        while (j < cch && p[i + j] == (uint8_t)psz[j])
            ++j;
        if (j == cch)
            return 1;
    }
    return 0;
}

// The launcher's manifest (resource 1 of type 24) asks for the level in its
// requestedExecutionLevel element. No manifest, or no level: the launcher
// as built asks for requireAdministrator, a machine-wide installation.
int IsPerMachine()
{
    HMODULE hLauncher = (HMODULE)Setup.pContext->hInstance;
    HRSRC hRes = FindResourceA(hLauncher, MAKEINTRESOURCEA(MANIFEST_RESOURCE_ID),
                               MAKEINTRESOURCEA(MANIFEST_RESOURCE_TYPE));
    if (hRes == NULL)
        return 1;
    HGLOBAL hData = LoadResource(hLauncher, hRes);
    const uint8_t *p = hData != NULL ? (const uint8_t *)LockResource(hData) : NULL;
    if (p == NULL)
        return 1;
    return !HasBytes(p, SizeofResource(hLauncher, hRes), "level=\"asInvoker\"");
}

static HKEY EntryRoot(int fPerMachine)
{
    return fPerMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

static int EntryKeyName(WCHAR *pwsz)
{
    char szId[PRODUCT_ID_MAX + 1] = "";
    static WCHAR wszId[PRODUCT_ID_MAX + 1];
    if (!AppendCounted(szId, sizeof szId, Setup.data.productId) ||
        !Utf8ToWide(szId, wszId, PRODUCT_ID_MAX + 1))
        return 0;
    uint32_t n = 0;
    for (const WCHAR *q = wszUninstallKey; *q != 0; ++q)
        pwsz[n++] = *q;
    for (const WCHAR *q = wszId; *q != 0; ++q)
        pwsz[n++] = *q;
    pwsz[n] = 0;
    return 1;
}

static LONG SetText(HKEY hKey, const WCHAR *pwszName, const char *pszUtf8)
{
    static WCHAR wsz[TEXT_UNITS];
    if (!Utf8ToWide(pszUtf8, wsz, TEXT_UNITS))
        return ERROR_INVALID_DATA;
    uint32_t cch = 0;
    while (wsz[cch] != 0)
        ++cch;
    return RegSetValueExW(hKey, pwszName, 0, REG_SZ, (const BYTE *)wsz, (cch + 1) * sizeof(WCHAR));
}

static LONG SetCounted(HKEY hKey, const WCHAR *pwszName, const CountedText &t)
{
    static char sz[PATH_BYTES];
    sz[0] = '\0';
    if (!AppendCounted(sz, sizeof sz, t))
        return ERROR_INVALID_DATA;
    return SetText(hKey, pwszName, sz);
}

static LONG SetNumber(HKEY hKey, const WCHAR *pwszName, DWORD dw)
{
    return RegSetValueExW(hKey, pwszName, 0, REG_DWORD, (const BYTE *)&dw, sizeof dw);
}

// The size in KiB, as the entry's EstimatedSize counts it.
static DWORD InstalledKilobytes()
{
    const SetupData &d = Setup.data;
    return d.dwTotalHigh << 22 | ((d.dwTotalLow + 1023) >> 10);
}

static LONG WriteValues(HKEY hKey)
{
    char szUninstall[PATH_BYTES + 32] = "\"";
    AppendText(szUninstall, sizeof szUninstall, Setup.szFolder);
    AppendText(szUninstall, sizeof szUninstall, "\\" UNINSTALLER_NAME "\"");
    char szQuiet[PATH_BYTES + 40] = "";
    AppendText(szQuiet, sizeof szQuiet, szUninstall);
    AppendText(szQuiet, sizeof szQuiet, " /S");
    LONG r = SetText(hKey, L"DisplayName", Setup.szProduct);
    if (r == ERROR_SUCCESS && Setup.data.displayVersion.cch != 0)
        r = SetCounted(hKey, L"DisplayVersion", Setup.data.displayVersion);
    if (r == ERROR_SUCCESS && Setup.data.publisher.cch != 0)
        r = SetCounted(hKey, L"Publisher", Setup.data.publisher);
    if (r == ERROR_SUCCESS)
        r = SetText(hKey, L"InstallLocation", Setup.szFolder);
    if (r == ERROR_SUCCESS)
        r = SetText(hKey, L"UninstallString", szUninstall);
    if (r == ERROR_SUCCESS)
        r = SetText(hKey, L"QuietUninstallString", szQuiet);
    if (r == ERROR_SUCCESS)
        r = SetNumber(hKey, L"EstimatedSize", InstalledKilobytes());
    if (r == ERROR_SUCCESS)
        r = SetNumber(hKey, L"NoModify", 1);
    if (r == ERROR_SUCCESS)
        r = SetNumber(hKey, L"NoRepair", 1);
    return r;
}

DWORD WriteProductEntry()
{
    if (!WantsUninstaller())
        return 0;
    WCHAR wszKey[KEY_CHARS];
    if (!EntryKeyName(wszKey))
        return ERROR_INVALID_DATA;
    HKEY hKey;
    LONG r = RegCreateKeyExW(EntryRoot(IsPerMachine()), wszKey, 0, NULL, REG_OPTION_NON_VOLATILE,
                             KEY_SET_VALUE, NULL, &hKey, NULL);
    if (r != ERROR_SUCCESS)
        return (DWORD)r;
    r = WriteValues(hKey);
    RegCloseKey(hKey);
    return (DWORD)r;
}

// The uninstaller's: the entry of this product, where the installation
// wrote it. A missing key is no failure.
DWORD RemoveProductEntry()
{
    WCHAR wszKey[KEY_CHARS];
    if (!EntryKeyName(wszKey))
        return ERROR_INVALID_DATA;
    int fPerMachine = !(Setup.data.dwFlags & SETUP_FLAG_PER_USER);
    LONG r = RegDeleteKeyW(EntryRoot(fPerMachine), wszKey);
    return r == ERROR_FILE_NOT_FOUND ? 0 : (DWORD)r;
}

// The folder of the product's entry (InstallLocation), absolute, without a
// trailing separator; 0 when there is no entry or no usable value.
static int InstalledFolder(char *pszFolder, uint32_t cbFolder)
{
    if (!WantsUninstaller())
        return 0;
    WCHAR wszKey[KEY_CHARS];
    HKEY hKey;
    if (!EntryKeyName(wszKey) ||
        RegOpenKeyExW(EntryRoot(IsPerMachine()), wszKey, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
        return 0;
    static WCHAR wsz[MAX_PATH + 1];
    DWORD dwType = 0, cb = MAX_PATH * sizeof(WCHAR);
    LONG r = RegQueryValueExW(hKey, L"InstallLocation", NULL, &dwType, (BYTE *)wsz, &cb);
    RegCloseKey(hKey);
    if (r != ERROR_SUCCESS || dwType != REG_SZ || cb < 2 * sizeof(WCHAR))
        return 0;
    wsz[cb / sizeof(WCHAR)] = 0;   // a value need not end with its terminator
    static char szRaw[PATH_BYTES];
    if (!WideToUtf8(wsz, szRaw, sizeof szRaw) || !FsFullFolder(szRaw, pszFolder, cbFolder))
        return 0;
    uint32_t cch = TextLength(pszFolder);
    while (cch > 3 && pszFolder[cch - 1] == '\\')
        pszFolder[--cch] = '\0';
    return 1;
}

// An upgrade goes where the product is: without /D=, the folder of the
// product's entry (InstallLocation) replaces the setup's default one.
void PreferInstalledFolder()
{
    static char szFull[PATH_BYTES];
    if (!InstalledFolder(szFull, sizeof szFull))
        return;
    Setup.szFolder[0] = '\0';
    AppendText(Setup.szFolder, sizeof Setup.szFolder, szFull);
}

// Whether two folders are one, without regard to case (as Windows compares
// names; trailing separators are already gone from both).
static int SameFolder(const char *a, const char *b)
{
    static WCHAR wszA[MAX_PATH], wszB[MAX_PATH];
    if (!Utf8ToWide(a, wszA, MAX_PATH) || !Utf8ToWide(b, wszB, MAX_PATH))
        return 0;
    uint32_t cch = WideUnits(wszA);
    return cch == WideUnits(wszB) && SameNameUnits(wszA, wszB, cch);
}

// One product id, one folder: installing it into another folder than the
// one where it is (its entry names the folder, and our uninstaller is still
// there) would leave that installation without an entry or a way to remove
// it. Refused with a message naming the folder; 0 when the folders are one,
// or the product is not installed.
int RefuseSecondFolder()
{
    static char szInstalled[PATH_BYTES], szUninstaller[PATH_BYTES];
    if (!InstalledFolder(szInstalled, sizeof szInstalled) || SameFolder(szInstalled, Setup.szFolder))
        return 0;
    szUninstaller[0] = '\0';
    if (!AppendText(szUninstaller, sizeof szUninstaller, szInstalled) ||
        !AppendText(szUninstaller, sizeof szUninstaller, "\\" UNINSTALLER_NAME) ||
        FsAttributes(szUninstaller) == INVALID_FILE_ATTRIBUTES)
        return 0;   // the entry outlived its installation
    char szText[PATH_BYTES + 160] = "";
    AppendText(szText, sizeof szText, Setup.szProduct);
    AppendText(szText, sizeof szText, " is already installed in another folder; the setup "
                                      "installs it only there, or after it is removed:");
    ShowError(szText, szInstalled, 0);
    return EXIT_BAD_OPTION;
}
