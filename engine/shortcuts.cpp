// The shortcuts of the setup data: "<name>.lnk" in the Programs folder of
// the start menu or on the desktop, the machine's for a per-machine
// installation, the user's for a per-user one, each pointing at an
// installed file and starting in the installation folder. Made through the
// system's shell link object (IShellLinkW, saved with IPersistFile), so the
// .lnk format stays the system's business. NT only (wide functions).
//
// A shortcut of the same name that does not point into this installation
// is someone else's: it is neither replaced at installation (reported as a
// shortcut that could not be made) nor deleted by the uninstaller.
#include "engine.h"

#include <objbase.h>
#include <shlobj.h>

// The identifiers, spelled here so the library needs no import library for
// them (values from the system's headers).
static const GUID kClsidShellLink = {0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID kIidShellLinkW = {0x000214F9, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID kIidPersistFile = {0x0000010B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

enum {
    CSIDL_PROGRAMS_USER = 0x02,
    CSIDL_DESKTOP_USER = 0x10,
    CSIDL_PROGRAMS_MACHINE = 0x17,
    CSIDL_DESKTOP_MACHINE = 0x19,
};

static int IsPerMachineNow()
{
    if (Setup.data.dwFlags & SETUP_FLAG_UNINSTALLER)
        return !(Setup.data.dwFlags & SETUP_FLAG_PER_USER);
    return IsPerMachine();
}

// "<Programs or Desktop folder>\<name>.lnk" in UTF-8.
static int ShortcutPath(const SetupShortcut &s, char *psz)
{
    int fMachine = IsPerMachineNow();
    int nFolder = s.bPlace == SHORTCUT_DESKTOP
                      ? (fMachine ? CSIDL_DESKTOP_MACHINE : CSIDL_DESKTOP_USER)
                      : (fMachine ? CSIDL_PROGRAMS_MACHINE : CSIDL_PROGRAMS_USER);
    WCHAR wsz[MAX_PATH];
    if (!SHGetSpecialFolderPathW(NULL, wsz, nFolder, TRUE) || !WideToUtf8(wsz, psz, PATH_BYTES))
        return 0;
    return AppendText(psz, PATH_BYTES, "\\") && AppendCounted(psz, PATH_BYTES, s.name) &&
           AppendText(psz, PATH_BYTES, ".lnk");
}

static int TargetPath(const SetupShortcut &s, char *psz)
{
    psz[0] = '\0';
    return AppendText(psz, PATH_BYTES, Setup.szFolder) && AppendText(psz, PATH_BYTES, "\\") &&
           AppendCounted(psz, PATH_BYTES, s.target);
}

static HRESULT SaveLink(const WCHAR *pwszLink, const WCHAR *pwszTarget, const WCHAR *pwszFolder)
{
    IShellLinkW *pLink = NULL;
    HRESULT hr = CoCreateInstance(kClsidShellLink, NULL, CLSCTX_INPROC_SERVER, kIidShellLinkW,
                                  (void **)&pLink);
    if (FAILED(hr))
        return hr;
    IPersistFile *pFile = NULL;
    hr = pLink->SetPath(pwszTarget);
    if (SUCCEEDED(hr))
        hr = pLink->SetWorkingDirectory(pwszFolder);
    if (SUCCEEDED(hr))
        hr = pLink->QueryInterface(kIidPersistFile, (void **)&pFile);
    if (SUCCEEDED(hr)) {
        hr = pFile->Save(pwszLink, TRUE);
        pFile->Release();
    }
    pLink->Release();
    return hr;
}

// Whether the target begins with the installation folder and a separator,
// without regard to case, as Windows compares names.
static int IsInsideFolder(WCHAR *pwszTarget)
{
    static WCHAR wszFolder[MAX_PATH];
    if (!Utf8ToWide(Setup.szFolder, wszFolder, MAX_PATH))
        return 0;
    uint32_t cch = WideUnits(wszFolder);
    if (cch == 0 || WideUnits(pwszTarget) < cch ||
        (wszFolder[cch - 1] != '\\' && pwszTarget[cch] != '\\'))
        return 0;
    return SameNameUnits(pwszTarget, wszFolder, cch);
}

// Whether the existing shortcut pwszLink is ours: its target, as the shell
// link object reads it, lies in the installation folder. One it cannot read
// is not ours.
static int PointsIntoInstallation(const WCHAR *pwszLink)
{
    IShellLinkW *pLink = NULL;
    if (FAILED(CoCreateInstance(kClsidShellLink, NULL, CLSCTX_INPROC_SERVER, kIidShellLinkW,
                                (void **)&pLink)))
        return 0;
    static WCHAR wszTarget[MAX_PATH + 1];
    wszTarget[0] = 0;
    IPersistFile *pFile = NULL;
    HRESULT hr = pLink->QueryInterface(kIidPersistFile, (void **)&pFile);
    if (SUCCEEDED(hr)) {
        hr = pFile->Load(pwszLink, STGM_READ);
        pFile->Release();
    }
    if (SUCCEEDED(hr))
        hr = pLink->GetPath(wszTarget, MAX_PATH, NULL, 0);
    pLink->Release();
    wszTarget[MAX_PATH] = 0;
    return hr == S_OK && IsInsideFolder(wszTarget);
}

// Whether a shortcut file exists at pszLink and is not ours.
static int IsForeignShortcut(const char *pszLink, const WCHAR *pwszLink)
{
    return FsAttributes(pszLink) != INVALID_FILE_ATTRIBUTES && !PointsIntoInstallation(pwszLink);
}

static DWORD CreateOne(const SetupShortcut &s, char *pszLink)
{
    static char szTarget[PATH_BYTES];
    static WCHAR wszLink[MAX_PATH], wszTarget[MAX_PATH], wszFolder[MAX_PATH];
    if (!ShortcutPath(s, pszLink) || !TargetPath(s, szTarget) ||
        !Utf8ToWide(pszLink, wszLink, MAX_PATH) || !Utf8ToWide(szTarget, wszTarget, MAX_PATH) ||
        !Utf8ToWide(Setup.szFolder, wszFolder, MAX_PATH))
        return ERROR_FILENAME_EXCED_RANGE;
    if (IsForeignShortcut(pszLink, wszLink))
        return ERROR_FILE_EXISTS;
    HRESULT hr = SaveLink(wszLink, wszTarget, wszFolder);
    return SUCCEEDED(hr) ? 0 : (DWORD)hr;
}

// Every shortcut is tried; the first that failed is reported.
DWORD CreateShortcuts(char *pszFailedPath)
{
    pszFailedPath[0] = '\0';
    if (Setup.data.cShortcuts == 0)
        return 0;
    HRESULT hrInit = CoInitialize(NULL);
    DWORD dwFirstError = 0;
    const uint8_t *p = Setup.data.pShortcuts;
    for (uint32_t i = 0; i < Setup.data.cShortcuts; ++i) {
        SetupShortcut s;
        ReadShortcut(&p, &s);
        static char szLink[PATH_BYTES];
        DWORD dwError = CreateOne(s, szLink);
        if (dwError != 0 && dwFirstError == 0) {
            dwFirstError = dwError;
            AppendText(pszFailedPath, PATH_BYTES, szLink);
        }
    }
    if (SUCCEEDED(hrInit))
        CoUninitialize();
    return dwFirstError;
}

// Ours only; someone else's shortcut of the same name stays, unreported:
// it was never part of the installation.
void RemoveShortcuts()
{
    if (Setup.data.cShortcuts == 0)
        return;
    HRESULT hrInit = CoInitialize(NULL);
    const uint8_t *p = Setup.data.pShortcuts;
    for (uint32_t i = 0; i < Setup.data.cShortcuts; ++i) {
        SetupShortcut s;
        ReadShortcut(&p, &s);
        static char szLink[PATH_BYTES];
        static WCHAR wszLink[MAX_PATH];
        if (!ShortcutPath(s, szLink) || FsAttributes(szLink) == INVALID_FILE_ATTRIBUTES ||
            !Utf8ToWide(szLink, wszLink, MAX_PATH) || !PointsIntoInstallation(wszLink))
            continue;
        if (!FsDeleteFile(szLink))
            NoteKeptPath(szLink, "in use");
    }
    if (SUCCEEDED(hrInit))
        CoUninitialize();
}
