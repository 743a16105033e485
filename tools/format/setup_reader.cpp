#include "setup_reader.h"

#include <algorithm>

#include "certificate_table.h"
#include "offset_marker.h"
#include "record_decoder.h"
#include "splash_bitmap.h"
#include "stream_record.h"
#include "setup_data.h"

namespace setupkit {

namespace {

struct StreamSlot {
    const char *label;
    int storedIndex;
    int declaredIndex;    // -1: the header declares no decompressed size
};
const StreamSlot kStreams[3] = {
    {"splash", SIZE_SPLASH_STREAM, SIZE_SPLASH},
    {"setup-data", SIZE_SETUP_DATA_STREAM, SIZE_SETUP_DATA},
    {"engine", SIZE_ENGINE_STREAM, -1},
};

class Inspector {
public:
    Inspector(ByteView file, const InspectOptions &options, Inspection &out)
        : file_(file), options_(options), out_(out), input_(file, options.path), budgetLeft_(options.memoryBudget),
          undeclaredLeft_(options.memoryBudget)
    {
    }

    void Run();

private:
    void ReadArchive();
    void CheckChecksum();
    bool SignedAfter(uint64_t archiveEnd) const;
    void CheckCertificateTable();
    void Report(const std::string &kind, const std::string &message) { out_.problems.push_back({kind, message}); }
    bool LocateHeader();
    bool ReadHeader();
    void CheckArchiveSize();
    bool ReadStreams();
    void ReadGivenRecords();
    void FindRecords(uint64_t pos);
    bool Fits(uint64_t offset, uint64_t size) const { return offset <= file_.size() && size <= file_.size() - offset; }
    void DecodeInto(StreamInfo &info, bool mustKeep);
    OutputSink SinkFor(StreamInfo &info, bool keep);
    std::optional<StreamInfo> PlainRecordAt(uint64_t pos);
    DecodedRecord ProbeRecord(uint64_t pos, uint32_t most);
    void KeepFoundRecord(StreamInfo &info);
    bool ChargeBookkeeping(uint64_t pos, int listed);
    std::optional<StreamInfo> LocalRecordAt(uint64_t pos);

    bool Local() const { return out_.header.flags & ARCHIVE_FLAG_LOCAL_HEADERS; }

    ByteView file_;
    const InspectOptions &options_;
    Inspection &out_;
    DecoderInput input_;
    uint64_t recordsEnd_ = 0;    // where looking for records stops: a certificate table or the file's end
    uint64_t budgetLeft_;        // of options_.memoryBudget, for the bytes kept
    uint64_t undeclaredLeft_;    // of options_.memoryBudget, for decoding records of no declared size
};

bool IsReferenceSetupData(const StreamInfo &setupData)
{
    const Bytes &d = setupData.data;
    return setupData.intact && d.size() >= 4 && std::equal(d.begin(), d.begin() + 4, SETUP_SIGNATURE);
}

std::string Describe(const StreamInfo &s)
{
    return "the " + s.label + " record (" + std::to_string(s.storedSize) + " bytes at " + Hex(s.offset) + ")";
}

void Inspector::Run()
{
    out_.fileSize = file_.size();
    out_.executable = ReadExecutableFacts(file_);
    const SecurityDirectory &table = out_.executable.security;
    recordsEnd_ = !table.Empty() && table.offset < file_.size() ? table.offset : file_.size();
    ReadArchive();
    CheckChecksum();
    out_.budgetLeft = budgetLeft_;
}

void Inspector::ReadArchive()
{
    if (!LocateHeader())
        return;
    bool complete = ReadHeader();
    if (out_.headerRead)
        CheckArchiveSize();
    if (!complete || !ReadStreams())
        return;
    if (!options_.records.empty())
        ReadGivenRecords();
    else if (IsReferenceSetupData(out_.streams[1]))
        out_.referenceSetupData = true;    // it lists the records itself
    else
        FindRecords(out_.streams.back().offset + out_.streams.back().storedSize);
    CheckCertificateTable();
}

// Signing tools rewrite the checksum too, so a stored one that disagrees
// means the file changed after the builder or the signer wrote it.
void Inspector::CheckChecksum()
{
    const ExecutableFacts &x = out_.executable;
    if (!x.pe)
        return;
    if (x.storedChecksum == 0)
        out_.notes.push_back("the PE checksum is 0 (not set); the file gives " + Hex(x.computedChecksum, 8));
    else if (x.storedChecksum != x.computedChecksum)
        Report("checksum", "the PE checksum is " + Hex(x.storedChecksum, 8) + " but the file gives " +
                               Hex(x.computedChecksum, 8) + ": it changed after it was written or signed (or an "
                               "older builder left the launcher's checksum)");
}

// What the launcher accepts as signed: a certificate table named by the
// security directory from the archive's end rounded up to 8 to the end of
// the file.
bool Inspector::SignedAfter(uint64_t archiveEnd) const
{
    const SecurityDirectory &t = out_.executable.security;
    return !t.Empty() && t.offset == CertificateAlignment(archiveEnd) &&
           (uint64_t)t.offset + t.size == file_.size();
}

std::string TableText(const SecurityDirectory &t)
{
    return "the certificate table (" + std::to_string(t.size) + " bytes at " + Hex(t.offset) + ")";
}

// Without a length check the archive ends where its records do; the table
// may follow bytes that are no record (the engine's own data).
void Inspector::CheckCertificateTable()
{
    const SecurityDirectory &t = out_.executable.security;
    uint32_t checked = out_.header.sizes[SIZE_ARCHIVE_FILE];
    if (t.Empty())
        return;
    uint64_t end = (uint64_t)t.offset + t.size;
    bool placed = checked != 0 ? SignedAfter(checked)
                               : t.offset >= out_.trailingOffset && t.offset % 8 == 0 && end == file_.size();
    if (placed) {
        out_.certificateTable = t;
        return;
    }
    if (checked != 0 && checked != file_.size())
        return;    // the length check's report names the table already
    std::string where = end > file_.size() ? "runs " + std::to_string(end - file_.size()) + " bytes past the end of the file"
                        : end < file_.size() ? "is followed by " + std::to_string(file_.size() - end) +
                                                   " bytes (appended after signing?)"
                                             : "starts inside the archive, which ends at " +
                                                   Hex(checked != 0 ? checked : out_.trailingOffset);
    Report("certificate", "the security directory names " + TableText(t) + ", which " + where);
}

bool Inspector::LocateHeader()
{
    std::vector<size_t> markers = FindMarkers(file_, file_.size());
    if (!markers.empty()) {
        // The launcher's marker comes first; compressed data may hold the
        // same four bytes by chance further on.
        out_.markerAt = markers[0];
        out_.storedOffset = StoredOffset(file_, markers[0]);
        out_.launcherOptions = StoredOptions(file_, markers[0]);
        // The launcher's own bytes: a record stored uncompressed may hold
        // another executable's version block or manifest.
        ByteView launcher(file_.data(), (size_t)std::min<uint64_t>(out_.storedOffset, file_.size()));
        for (int i = 0; i < VERSION_STRING_COUNT; i++)
            out_.versionStrings[i] = ReadVersionString(launcher, (VersionString)i);
        ReadLauncherFacts(launcher, out_.executable);
    }
    if (options_.offset) {
        out_.headerOffset = *options_.offset;
    } else if (out_.markerAt) {
        out_.headerOffset = out_.storedOffset;
    } else {
        Report("no-marker", "the file holds no offset marker (A4 E7 9D 72): it is not a setup executable "
                            "(for an archive file, give the header's offset)");
        return false;
    }
    return true;
}

bool Inspector::ReadHeader()
{
    if (!Fits(out_.headerOffset, HEADER_SIZE)) {
        Report("truncated", "the file is " + std::to_string(file_.size()) + " bytes and ends before the 92-byte header at " +
                                Hex(out_.headerOffset));
        return false;
    }
    out_.headerRead = true;
    const uint8_t *p = &file_[out_.headerOffset];
    if (!DecodeHeader(p, file_.size() - out_.headerOffset, &out_.header)) {
        Report("truncated", "the file ends inside the strings block (" + std::to_string(out_.header.strings.size()) + " of " +
                                std::to_string(p[offsetof(ArchiveHeader, cbStrings)]) + " bytes there)");
        return false;
    }
    out_.strings = SplitStringsBlock(out_.header.strings);
    if (!out_.strings)
        Report("strings", "the strings block (" + std::to_string(out_.header.strings.size()) +
                              " bytes) does not hold three NUL-terminated strings (font face, title, text)");
    if (out_.header.reserved != 0)
        out_.notes.push_back("the reserved header byte is " + Hex(out_.header.reserved, 2) + ", not 0");
    return true;
}

void Inspector::CheckArchiveSize()
{
    uint32_t expected = out_.header.sizes[SIZE_ARCHIVE_FILE];
    if (expected == 0)
        out_.notes.push_back("cbArchiveFile is 0: the launcher does not check the file's length");
    else if (expected != file_.size() && !SignedAfter(expected))
        Report("archive-size", "cbArchiveFile is " + std::to_string(expected) + " but the file is " +
                                   std::to_string(file_.size()) + " bytes (" +
                                   (expected > file_.size() ? "truncated?" : "bytes appended?") + ")" +
                                   (out_.executable.security.Empty()
                                        ? ""
                                        : ", and " + TableText(out_.executable.security) +
                                              " does not run from cbArchiveFile rounded up to 8 to the end of the "
                                              "file") +
                                   ": the launcher refuses it");
}

// A stream stops one byte past its declared size (that byte proves it too
// large), else past the memory budget; one that cannot be kept within what
// is left of the budget is still checked, without keeping it.
OutputSink Inspector::SinkFor(StreamInfo &info, bool keep)
{
    OutputSink sink;
    uint64_t limit = info.declaredSize ? (uint64_t)*info.declaredSize + 1 : UINT64_MAX;
    if (keep && info.declaredSize && *info.declaredSize > budgetLeft_) {
        Report("budget", Describe(info) + " declares " + std::to_string(*info.declaredSize) +
                             " bytes, more than the " + std::to_string(budgetLeft_) +
                             " left of the memory budget: it is checked but not kept (raise --memory-budget)");
        keep = false;
    }
    sink.keep = keep;
    sink.cap = std::min(limit, (keep ? budgetLeft_ : UINT64_MAX - 1) + 1);
    if (!info.declaredSize)
        sink.cap = std::min(sink.cap, undeclaredLeft_ + 1);
    return sink;
}

void Inspector::DecodeInto(StreamInfo &info, bool mustKeep)
{
    OutputSink sink = SinkFor(info, mustKeep || options_.keepData);
    DecodedRecord d = input_.Decode(info.offset, info.storedSize, Local(), sink);
    info.storedCrc = d.storedCrc;
    info.computedCrc = d.computedCrc;
    info.size = d.produced;
    info.data = std::move(d.data);
    if (sink.keep)
        budgetLeft_ -= std::min<uint64_t>(budgetLeft_, info.data.size());
    if (!info.declaredSize)
        undeclaredLeft_ -= std::min(undeclaredLeft_, info.size);
    if (Local() && Fits(info.offset, LOCAL_HEADER_SIZE)) {
        StreamLocalHeader lh = DecodeLocalHeader(&file_[info.offset]);
        if (Fits(info.offset + LOCAL_HEADER_SIZE, lh.cbName) && LOCAL_HEADER_SIZE + lh.cbName <= info.storedSize)
            info.name.assign(file_.begin() + info.offset + LOCAL_HEADER_SIZE,
                             file_.begin() + info.offset + LOCAL_HEADER_SIZE + lh.cbName);
    }
    if (d.dataArea == 0) {
        Report("size", Describe(info) + " is too small to hold any DEFLATE data");
        return;
    }
    if (d.tooLarge) {
        Report("too-large", Describe(info) + " decompresses to more than " + std::to_string(sink.cap - 1) +
                                (info.declaredSize && sink.cap - 1 == *info.declaredSize
                                     ? " bytes, its declared size"
                                     : " bytes, what is left of the memory budget, which also bounds the records "
                                       "of no declared size in all (--memory-budget)"));
        return;
    }
    if (d.result != 0) {
        Report("bad-data", Describe(info) + " holds damaged DEFLATE data (the decoder stops with code " +
                               std::to_string(d.result) + " after " + std::to_string(info.size) + " bytes)");
        return;
    }
    if (d.error == 2 || info.storedCrc != info.computedCrc) {
        Report("crc", Describe(info) + ": stored CRC-32 " + Hex(info.storedCrc, 8) + ", the data gives " +
                          Hex(info.computedCrc, 8));
        return;
    }
    info.intact = true;
    if (d.dataUsed != d.dataArea)
        Report("size", Describe(info) + ": its DEFLATE data ends " + std::to_string(d.dataArea - d.dataUsed) +
                           " bytes before the record does (a wrong stored size)");
}

bool Inspector::ReadStreams()
{
    uint64_t pos = out_.headerOffset + HEADER_SIZE + out_.header.strings.size();
    for (const StreamSlot &slot : kStreams) {
        StreamInfo info;
        info.label = slot.label;
        info.offset = pos;
        info.storedSize = out_.header.sizes[slot.storedIndex];
        if (slot.declaredIndex >= 0)
            info.declaredSize = out_.header.sizes[slot.declaredIndex];
        if (!Fits(pos, info.storedSize)) {
            Report("truncated", Describe(info) + " runs " + std::to_string(pos + info.storedSize - file_.size()) +
                                    " bytes past the end of the file (" + std::to_string(file_.size()) + " bytes)");
            out_.streams.push_back(std::move(info));
            return false;
        }
        info.present = info.storedSize > 0;
        // The splash and the setup data are kept to be checked themselves.
        if (info.present)
            DecodeInto(info, slot.declaredIndex >= 0);
        if (info.intact && info.declaredSize && info.size != *info.declaredSize)
            Report("size", "the " + info.label + " decompresses to " + std::to_string(info.size) +
                               " bytes; the header declares " + std::to_string(*info.declaredSize));
        pos += info.storedSize;
        out_.streams.push_back(std::move(info));
    }
    const StreamInfo &splash = out_.streams[0];
    bool splashWanted = !(out_.header.flags & ARCHIVE_FLAG_NO_SPLASH);
    if (splash.intact && splashWanted) {
        std::string why = DibProblem(splash.data);
        if (!why.empty())
            Report("splash", "the splash bitmap would not be drawn: " + why);
    } else if (!splash.present && splashWanted) {
        out_.notes.push_back("no splash bitmap, yet no-splash is not set: only a silent run (/S) or /M4 shows no splash");
    }
    if (!out_.streams[2].present)
        Report("size", "there is no engine stream (cbEngineStream 0)");
    return true;
}

void Inspector::ReadGivenRecords()
{
    int n = 0;
    for (const auto &[offset, size] : options_.records) {
        StreamInfo info;
        info.label = "record-" + std::to_string(++n);
        info.offset = offset;
        info.storedSize = size;
        if (!ChargeBookkeeping(offset, n - 1))
            break;
        if (!Fits(offset, size)) {
            Report("truncated", Describe(info) + " runs past the end of the file (" + std::to_string(file_.size()) + " bytes)");
        } else {
            info.present = true;
            DecodeInto(info, false);
        }
        out_.records.push_back(std::move(info));
    }
}

// A plain record ends 4 bytes after the byte in which its final block ends;
// only a matching CRC-32 there makes it a record.
std::optional<StreamInfo> Inspector::PlainRecordAt(uint64_t pos)
{
    uint64_t left = recordsEnd_ - pos;
    if (left <= TRAILER_SIZE)
        return std::nullopt;
    uint32_t cb = (uint32_t)std::min<uint64_t>(left, LARGEST_RECORD);
    DecodedRecord d = ProbeRecord(pos, cb);
    if (d.tooLarge)
        Report("budget", "the search for further records stops at " + Hex(pos) + ": what lies there decompresses to "
                         "more than the " + std::to_string(undeclaredLeft_) + " bytes left of the budget for records "
                         "of no declared size (--memory-budget)");
    if (d.result != 0 || d.tooLarge || d.dataUsed == 0 || d.dataUsed + TRAILER_SIZE > cb)
        return std::nullopt;
    undeclaredLeft_ -= std::min(undeclaredLeft_, d.produced);
    uint32_t crc = Get32(&file_[pos + d.dataUsed]);
    if (crc != d.computedCrc)
        return std::nullopt;
    StreamInfo info;
    info.offset = pos;
    info.storedSize = (uint32_t)d.dataUsed + TRAILER_SIZE;
    info.present = info.intact = true;
    info.storedCrc = info.computedCrc = crc;
    info.size = d.produced;
    return info;
}

// A plain record found by a search that kept nothing: its size is now known,
// so it is decoded once more to keep it, within the budget.
void Inspector::KeepFoundRecord(StreamInfo &info)
{
    if (!options_.keepData)
        return;
    if (info.size > budgetLeft_) {
        Report("budget", Describe(info) + " decompresses to " + std::to_string(info.size) + " bytes, more than the " +
                             std::to_string(budgetLeft_) + " left of the memory budget: it is checked but not kept "
                             "(raise --memory-budget)");
        return;
    }
    OutputSink keep;
    keep.keep = true;
    keep.cap = info.size;
    info.data = input_.Decode(info.offset, info.storedSize, false, keep).data;
    budgetLeft_ -= info.data.size();
}

// The record that may start at pos, decoded in a window that grows until
// what the decoder found no longer depends on it: the data ended, turned out
// bad or passed the output cap within the window's own bytes. Only a decoder
// that ran past the window's end draws filler bytes (and what it makes of
// them may pass the cap too). Decoding is deterministic, so a window that
// decides gives what the whole rest of the file would, and the work done in
// all is at most twice that of the last window.
DecodedRecord Inspector::ProbeRecord(uint64_t pos, uint32_t most)
{
    OutputSink probe;
    probe.cap = undeclaredLeft_ + 1;
    for (uint32_t window = std::min(FIRST_RECORD_WINDOW, most);;
         window = (uint32_t)std::min<uint64_t>(2ull * window, most)) {
        DecodedRecord d = input_.Decode(pos, window, false, probe);
        if (d.fillerBytes == 0 || window == most)
            return d;
    }
}

// Each record listed costs RECORD_BOOKKEEPING of the budget; the listing
// stops where the budget cannot pay for one more.
bool Inspector::ChargeBookkeeping(uint64_t pos, int listed)
{
    if (budgetLeft_ < RECORD_BOOKKEEPING) {
        Report("budget", "the records stop being listed at " + Hex(pos) + " after " + std::to_string(listed) +
                             ": each costs " + std::to_string(RECORD_BOOKKEEPING) +
                             " bytes of the memory budget to list, and " + std::to_string(budgetLeft_) +
                             " are left (--memory-budget)");
        return false;
    }
    budgetLeft_ -= RECORD_BOOKKEEPING;
    return true;
}

// A local-header record states its length: the header, name and compressed size.
std::optional<StreamInfo> Inspector::LocalRecordAt(uint64_t pos)
{
    if (!Fits(pos, LOCAL_HEADER_SIZE))
        return std::nullopt;
    StreamLocalHeader lh = DecodeLocalHeader(&file_[pos]);
    uint64_t size = (uint64_t)LOCAL_HEADER_SIZE + lh.cbName + lh.cbCompressed;
    if (lh.dwSignature != LOCAL_SIGNATURE || lh.cbExtra != 0 || size > LARGEST_RECORD)
        return std::nullopt;
    StreamInfo info;
    info.offset = pos;
    info.storedSize = (uint32_t)size;
    if (!Fits(pos, size)) {
        info.label = "record at " + Hex(pos);
        Report("truncated", Describe(info) + " runs past the end of the file (" + std::to_string(file_.size()) + " bytes)");
        return std::nullopt;
    }
    info.present = true;
    return info;
}

void Inspector::FindRecords(uint64_t pos)
{
    int n = 0;
    while (pos < recordsEnd_) {
        std::optional<StreamInfo> info = Local() ? LocalRecordAt(pos) : PlainRecordAt(pos);
        if (!info || !ChargeBookkeeping(pos, n))
            break;
        info->label = "record-" + std::to_string(++n);
        if (Local())
            DecodeInto(*info, false);
        else
            KeepFoundRecord(*info);
        pos += info->storedSize;
        out_.records.push_back(std::move(*info));
    }
    out_.trailingOffset = pos;
    out_.trailingBytes = recordsEnd_ > pos ? recordsEnd_ - pos : 0;
    bool padding = recordsEnd_ < file_.size() && recordsEnd_ == CertificateAlignment(pos);
    if (out_.trailingBytes && !padding)
        out_.notes.push_back(std::to_string(out_.trailingBytes) + " bytes at " + Hex(pos) +
                             " are not a stream record (the engine's own data, an appended signature, or a damaged "
                             "record: give the records' offsets and sizes to check them)");
}

}  // namespace

Inspection InspectSetup(ByteView file, const InspectOptions &options)
{
    Inspection out;
    Inspector(file, options, out).Run();
    return out;
}

}  // namespace setupkit
