// Volumes: the records may continue from the setup file into volume files
// that lie beside it (setupdata/FORMAT.md). SeekRecord places the archive file at the
// start of a record; DiskPrompt, which the decompressor calls when a volume
// file is used up in the middle of a record, opens the next one. A volume
// that is missing is asked for (insert the disk, or locate the file), except
// in silent mode, where the installation fails with EXIT_VOLUME_MISSING.
//
// Version 2 of the setup data gives the size of volume 0's records area: a
// signed setup file holds its certificate table after it, which the
// decompressor must never take for a record's bytes. The one record that
// goes on from volume 0 into volume 1 is then handed over through a copy of
// its first part (CopyRecordStart), which ends where the area ends.
#include "engine.h"

#include <commdlg.h>

struct VolumeState {
    HFILE hfSetup;            // the launcher's archive file: volume 0
    uint32_t dwRecordsStart;  // file offset of volume 0's records area
    uint64_t cbSetupFile;     // the size of that file
    int iCurrent;             // the volume now in hfArchive
    char szFolder[PATH_BYTES];  // UTF-8; where volume files are looked for, ends in '\\' or is empty
};

enum { COPY_CHUNK = 65536 };
static VolumeState Volumes;

enum OpenResult { OPENED, MISSING, NOT_OURS };
enum Answer { ANSWER_RETRY, ANSWER_LOCATED, ANSWER_GIVE_UP };

uint32_t Read32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The folder part of a path (into PATH_BYTES), separator included; "" when
// there is none.
static void FolderOf(const char *pszPath, char *pszFolder)
{
    uint32_t cchFolder = 0;
    for (uint32_t i = 0; pszPath[i] != '\0'; ++i) {
        if (pszPath[i] == '\\' || pszPath[i] == '/' || pszPath[i] == ':')
            cchFolder = i + 1;
    }
    for (uint32_t i = 0; i < cchFolder && i < PATH_BYTES - 1; ++i)
        pszFolder[i] = pszPath[i];
    pszFolder[cchFolder < PATH_BYTES ? cchFolder : PATH_BYTES - 1] = '\0';
}

int VolumesBegin()
{
    InstallContextRecord &c = *Setup.pContext;
    Volumes.hfSetup = c.hfArchive;
    // MirelMain is called with the archive file standing right after the
    // engine library: the first record area begins there.
    Volumes.dwRecordsStart = (uint32_t)_llseek(c.hfArchive, 0, FILE_CURRENT);
    Volumes.iCurrent = 0;
    char szAnsi[PATH_BYTES];
    FolderOf(c.pszArchivePath, szAnsi);
    if (!AnsiToUtf8(szAnsi, Volumes.szFolder, sizeof Volumes.szFolder))
        Volumes.szFolder[0] = '\0';
    DWORD dwHigh = 0;
    DWORD dwLow = GetFileSize((HANDLE)(intptr_t)c.hfArchive, &dwHigh);
    Volumes.cbSetupFile = (uint64_t)dwHigh << 32 | dwLow;
    if (Setup.data.nVersion != SETUP_DATA_VERSION_1 &&
        Volumes.cbSetupFile < (uint64_t)Volumes.dwRecordsStart + Setup.data.cbRecords0)
        return EXIT_DAMAGED;
    return 0;
}

int RecordMeetsAppendedBytes(const SetupEntry &e)
{
    const SetupData &d = Setup.data;
    if (d.nVersion == SETUP_DATA_VERSION_1 || e.iVolume != 0 || d.cVolumes < 2)
        return 0;
    // The reader checked that the record starts inside the area.
    uint64_t qwAreaEnd = (uint64_t)Volumes.dwRecordsStart + d.cbRecords0;
    return e.cbRecord > d.cbRecords0 - e.dwRecordOffset && Volumes.cbSetupFile > qwAreaEnd;
}

int CopyRecordStart(const SetupEntry &e, HANDLE hTo)
{
    HFILE hf = Volumes.hfSetup;
    uint32_t cbLeft = Setup.data.cbRecords0 - e.dwRecordOffset;
    uint8_t *pb = (uint8_t *)HeapAlloc(GetProcessHeap(), 0, COPY_CHUNK);
    if (pb == NULL) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return EXIT_WRITE_FAILED;
    }
    int r = 0;
    _llseek(hf, (LONG)(Volumes.dwRecordsStart + e.dwRecordOffset), FILE_BEGIN);
    while (r == 0 && cbLeft > 0) {
        UINT cb = cbLeft < (uint32_t)COPY_CHUNK ? cbLeft : (uint32_t)COPY_CHUNK;
        DWORD cbDone = 0;
        if (_lread(hf, pb, cb) != cb)
            r = EXIT_DAMAGED;
        else if (!WriteFile(hTo, pb, cb, &cbDone, NULL) || cbDone != cb)
            r = EXIT_WRITE_FAILED;
        cbLeft -= cb;
    }
    DWORD dwError = GetLastError();
    HeapFree(GetProcessHeap(), 0, pb);
    SetFilePointer(hTo, 0, NULL, FILE_BEGIN);
    SetLastError(dwError != 0 ? dwError : ERROR_DISK_FULL);
    return r;
}

void VolumesEnd()
{
    InstallContextRecord &c = *Setup.pContext;
    if (Volumes.iCurrent != 0)
        _lclose(c.hfArchive);
    c.hfArchive = Volumes.hfSetup;
    Volumes.iCurrent = 0;
}

static int IsOurVolume(HFILE hf, int iVolume)
{
    uint8_t ab[VOLUME_HEADER_SIZE];
    if (_lread(hf, ab, sizeof ab) != sizeof ab)
        return 0;
    return ab[0] == 'R' && ab[1] == 'V' && ab[2] == 'O' && ab[3] == 'L' &&
           Read32(ab + 4) == Setup.data.dwSetId && (ab[8] | ab[9] << 8) == iVolume &&
           (ab[10] | ab[11] << 8) == Setup.data.cVolumes;
}

static OpenResult TryOpen(const char *pszPath, int iVolume, HFILE *phf)
{
    HANDLE h = FsCreateFile(pszPath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE)
        return MISSING;
    HFILE hf = (HFILE)(intptr_t)h;
    if (!IsOurVolume(hf, iVolume)) {
        _lclose(hf);
        return NOT_OURS;
    }
    *phf = hf;
    return OPENED;
}

// The file dialog, starting in the folder where the volume was looked for.
// It is the ANSI one: names it cannot show exactly are shown as near as the
// code page allows, and the file chosen comes back converted.
// Not inlined, as AskForVolume: together with OpenVolume's buffers their
// frames would pass the page that is safe without stack probes.
__attribute__((noinline)) static int LocateVolume(const char *pszNameUtf8, char *pszLocated)
{
    char szName[MAX_PATH], szFolder[MAX_PATH], szPath[MAX_PATH];
    if (!Utf8ToAnsi(pszNameUtf8, szName, sizeof szName, 0) ||
        !Utf8ToAnsi(Volumes.szFolder, szFolder, sizeof szFolder, 0))
        return 0;
    const char *pszName = szName;
    char *pszPath = szPath;
    char szFilter[MAX_PATH * 2 + 32] = "";
    AppendText(szFilter, MAX_PATH, pszName);
    uint32_t cch = TextLength(szFilter) + 1;
    for (const char *p = pszName;; ++p) {
        szFilter[cch++] = *p;
        if (*p == '\0')
            break;
    }
    const char szAll[] = "All files\0*.*\0";
    for (uint32_t i = 0; i < sizeof szAll; ++i)
        szFilter[cch++] = szAll[i];
    pszPath[0] = '\0';
    AppendText(pszPath, MAX_PATH, pszName);
    OPENFILENAMEA ofn;
    FillBytes(&ofn, 0, sizeof ofn);
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = Setup.pContext->hwndMain;
    ofn.lpstrFilter = szFilter;
    ofn.lpstrFile = pszPath;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrInitialDir = szFolder[0] != '\0' ? szFolder : NULL;
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    return GetOpenFileNameA(&ofn) != 0 && AnsiToUtf8(szPath, pszLocated, PATH_BYTES);
}

// Yes is the default: after inserting the disk the user only presses Enter.
__attribute__((noinline)) static Answer AskForVolume(const char *pszName, OpenResult why,
                                                    char *pszLocated)
{
    char szText[PATH_BYTES * 2 + 256] = "";
    AppendText(szText, sizeof szText, why == NOT_OURS ? "The file " : "The volume file ");
    AppendText(szText, sizeof szText, pszName);
    AppendText(szText, sizeof szText,
               why == NOT_OURS ? " does not belong to this setup.\n\n"
                               : " is needed to go on, but it is not in ");
    if (why != NOT_OURS) {
        // The folder without its last separator, which reads badly before the full stop.
        char szShown[PATH_BYTES] = "the current folder";
        uint32_t cch = TextLength(Volumes.szFolder);
        if (cch != 0) {
            szShown[0] = '\0';
            AppendText(szShown, sizeof szShown, Volumes.szFolder);
            if (cch > 3 && szShown[cch - 1] == '\\')
                szShown[cch - 1] = '\0';
        }
        AppendText(szText, sizeof szText, szShown);
        AppendText(szText, sizeof szText, ".\n\n");
    }
    AppendText(szText, sizeof szText,
               "Insert the disk that holds it and choose Yes, choose No to locate the file "
               "yourself, or Cancel to stop the installation.");
    int n = AskUser(Setup.pContext->hwndMain, szText,
                    MB_YESNOCANCEL | MB_ICONEXCLAMATION | MB_DEFBUTTON1);
    // Only Cancel gives up: any other answer (Yes, or the IDOK that a box
    // closed by automation returns under Wine) looks again.
    if (n == IDCANCEL)
        return ANSWER_GIVE_UP;
    if (n == IDNO)
        return LocateVolume(pszName, pszLocated) ? ANSWER_LOCATED : ANSWER_RETRY;
    return ANSWER_RETRY;
}

// 0 with *phf open past the volume header, or an exit code.
static int OpenVolume(int iVolume, HFILE *phf)
{
    char szName[PATH_BYTES] = "";
    AppendSetupText(szName, sizeof szName, VolumeName(Setup.data, iVolume));
    char szPath[PATH_BYTES] = "";
    if (!AppendText(szPath, sizeof szPath, Volumes.szFolder) ||
        !AppendText(szPath, sizeof szPath, szName))
        return EXIT_VOLUME_MISSING;
    for (;;) {
        OpenResult r = TryOpen(szPath, iVolume, phf);
        if (r == OPENED)
            return 0;
        if (Setup.fSilent)
            return r == NOT_OURS ? EXIT_DAMAGED : EXIT_VOLUME_MISSING;
        char szLocated[PATH_BYTES];
        Answer a = AskForVolume(szName, r, szLocated);
        if (CheckCancel())
            return EXIT_CANCELLED;
        if (a == ANSWER_GIVE_UP)
            return EXIT_VOLUME_MISSING;
        if (a == ANSWER_LOCATED) {
            // Later volumes are looked for beside the one the user found.
            szPath[0] = '\0';
            AppendText(szPath, sizeof szPath, szLocated);
            FolderOf(szLocated, Volumes.szFolder);
        }
    }
}

static int SelectVolume(int iVolume)
{
    InstallContextRecord &c = *Setup.pContext;
    if (iVolume == Volumes.iCurrent)
        return 0;
    HFILE hf = Volumes.hfSetup;
    if (iVolume != 0) {
        int r = OpenVolume(iVolume, &hf);
        if (r != 0)
            return r;
    }
    if (Volumes.iCurrent != 0)
        _lclose(c.hfArchive);
    c.hfArchive = hf;
    Volumes.iCurrent = iVolume;
    return 0;
}

int SeekRecord(int iVolume, uint32_t dwOffset)
{
    int r = SelectVolume(iVolume);
    if (r != 0)
        return r;
    uint32_t dwStart = iVolume == 0 ? Volumes.dwRecordsStart : (uint32_t)VOLUME_HEADER_SIZE;
    // _llseek takes a signed offset: a record beyond 2 GiB is no record.
    if (dwOffset > 0x7FFFFFFFu - dwStart)
        return EXIT_DAMAGED;
    _llseek(Setup.pContext->hfArchive, (LONG)(dwStart + dwOffset), FILE_BEGIN);
    return 0;
}

// A block's packed stream is read by the engine itself (blocks.cpp), from
// where SeekRecord put the archive file: volume 0 gives the bytes of its
// records area, a volume file those up to its end, and then the next
// volume goes on. *pcbRead is 0 only after the last volume's last byte.
int ReadOnward(uint8_t *pb, uint32_t cb, uint32_t *pcbRead)
{
    *pcbRead = 0;
    for (;;) {
        HFILE hf = Setup.pContext->hfArchive;
        uint32_t cbAsk = cb;
        if (Volumes.iCurrent == 0) {
            // VolumesBegin checked that the area lies inside the file.
            uint64_t qwEnd = (uint64_t)Volumes.dwRecordsStart + Setup.data.cbRecords0;
            uint64_t qwAt = (uint32_t)_llseek(hf, 0, FILE_CURRENT);
            uint64_t qwLeft = qwAt < qwEnd ? qwEnd - qwAt : 0;
            if (qwLeft < cbAsk)
                cbAsk = (uint32_t)qwLeft;
        }
        UINT cbRead = cbAsk != 0 ? _lread(hf, pb, cbAsk) : 0;
        if (cbRead == (UINT)HFILE_ERROR)
            return EXIT_DAMAGED;
        if (cbRead != 0) {
            *pcbRead = cbRead;
            return 0;
        }
        if (Volumes.iCurrent + 1 >= Setup.data.cVolumes)
            return 0;
        int r = SelectVolume(Volumes.iCurrent + 1);
        if (r != 0)
            return r;
    }
}

// cbStreamLeft 0: the decoder looked past a record's last byte, which is
// no reason to change volumes. Otherwise the volume file ended inside a
// record, which goes on in the next volume's records area.
extern "C" int WINAPI DiskPrompt(int32_t cbStreamLeft, int32_t)
{
    InstallContextRecord &c = *Setup.pContext;
    if (cbStreamLeft <= 0)
        return 1;
    int r = Volumes.iCurrent + 1 < Setup.data.cVolumes ? SelectVolume(Volumes.iCurrent + 1)
                                                        : EXIT_DAMAGED;
    if (r == 0) {
        // The decompressor resumes at dwReadPos - dwVolumeBase.
        c.dwVolumeBase = c.dwReadPos - VOLUME_HEADER_SIZE;
        return 0;
    }
    if (r == EXIT_DAMAGED)
        Stop.fVolumeDamaged = 1;
    else if (r == EXIT_VOLUME_MISSING)
        Stop.fVolumeMissing = 1;
    c.fAbort = 1;
    return 1;
}
