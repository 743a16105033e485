#include "package_check.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include <libdeflate.h>

#include "block_decoder.h"
#include "file_io.h"
#include "file_system.h"
#include "include/archive_header.h"
#include "inflate/inflate.h"
#include "record_decoder.h"
#include "lzma_compress.h"
#include "setup_data.h"
#include "sha256.h"

namespace setupkit {

namespace fs = std::filesystem;

namespace {

// The default decode budget: what DEFLATE could give from the same bytes
// (a stored length of 258 for each 2 bits, at most 1,032 to 1), and a fixed
// allowance for the setups whose files are mostly one byte over and over.
constexpr uint64_t DEFLATE_MAX_RATIO = 1032;
constexpr uint64_t DECODE_ALLOWANCE = 1ull << 30;

std::string Text(CountedText t)
{
    return std::string(t.p, t.cch);
}

const char *SetupDataStatusText(int status)
{
    switch (status) {
    case SETUP_BAD_SIGNATURE: return "no RSDT signature";
    case SETUP_BAD_VERSION: return "a version this inspector does not read";
    case SETUP_TRUNCATED: return "a field or text runs past its end";
    case SETUP_BAD_HEADER: return "unknown flags, no volume, or a reserved field not 0";
    case SETUP_BAD_ENTRY: return "an entry with a kind, volume, size or path the engine refuses";
    case SETUP_TRAILING_BYTES: return "bytes after its last entry (version 4: after its digests)";
    case SETUP_BAD_DIGEST: return "a folder with a SHA-256 digest that is not zeros";
    case SETUP_BAD_BLOCK: return "a block (version 5) whose fields, place or files the engine refuses";
    default: return "refused";
    }
}

// The files of the set, opened as a record needs them. The decoder's volume
// change is a plain function, so it reaches the set through one pointer,
// set only while a record is decoded.
class VolumeSet {
public:
    VolumeSet(const PackageOptions &options, const SetupData &data, PackageReport &report)
        : options_(options), data_(data), report_(report)
    {
    }
    ~VolumeSet() { CloseAll(); }

    void Probe();
    // An open descriptor standing at the first byte of the record of
    // `size` bytes, or -1.
    int OpenAt(uint16_t volume, uint32_t offset, uint32_t size);
    void CloseAll();
    // A volume's file, open, for reading its records area by offset.
    int OpenArea(uint16_t volume) { return OpenVolume(volume); }
    uint64_t AreaStart(uint16_t volume) const
    {
        return volume == 0 ? options_.recordsStart : (uint64_t)VOLUME_HEADER_SIZE;
    }
    uint16_t Current() const { return current_; }
    bool NextWasMissing() const { return nextMissing_; }

    static int NextVolume(int32_t cbStreamLeft, int32_t cbWant);
    static VolumeSet *active;

private:
    std::string PathOf(uint16_t volume) const;
    int OpenVolume(uint16_t volume);
    bool RunsPastSetupRecords(int fd, uint32_t offset, uint32_t size) const;
    int CopyOfRecordStart(int fd, uint32_t offset);

    const PackageOptions &options_;
    const SetupData &data_;
    PackageReport &report_;
    std::vector<int> open_;
    uint16_t current_ = 0;
    bool nextMissing_ = false;    // a record went on into a volume that is not there
};

VolumeSet *VolumeSet::active;

std::string VolumeSet::PathOf(uint16_t volume) const
{
    if (volume == 0)
        return options_.setupPath;
    return (fs::u8path(options_.setupPath).parent_path() / fs::u8path(Text(VolumeName(data_, volume)))).string();
}

// Every volume's presence, header and size, told once for the whole set.
void VolumeSet::Probe()
{
    for (uint16_t v = 0; v < data_.cVolumes; v++) {
        PackagedVolume volume;
        volume.name = v == 0 ? fs::u8path(options_.setupPath).filename().string() : Text(VolumeName(data_, v));
        PathFacts st;
        if (!StatPath(PathOf(v), st)) {
            report_.problems.push_back({"volume-missing", "the volume file " + PathOf(v) + " is missing"});
        } else if (v == 0) {
            volume.found = true;
            volume.recordsBytes = st.size > options_.recordsStart ? st.size - options_.recordsStart : 0;
            volume.recordsBytes = std::min<uint64_t>(volume.recordsBytes, data_.cbRecords0);
        } else {
            Bytes head(VOLUME_HEADER_SIZE);
            int fd = OpenForReading(PathOf(v));
            ssize_t got = fd >= 0 ? read(fd, head.data(), head.size()) : -1;
            if (fd >= 0)
                close(fd);
            head.resize(got > 0 ? (size_t)got : 0);
            VolumeHeader h = ReadVolumeHeader(head, st.size);
            if (!h.valid)
                report_.problems.push_back({"volume-foreign", "the volume file " + PathOf(v) + " " + h.problem});
            else if (h.setId != data_.dwSetId || h.number != v || h.count != data_.cVolumes)
                report_.problems.push_back(
                    {"volume-foreign", "the volume file " + PathOf(v) + " belongs to another setup or place (set id " +
                                           Hex(h.setId, 8) + ", volume " + std::to_string(h.number) + " of " +
                                           std::to_string(h.count) + "; this setup wants set id " +
                                           Hex(data_.dwSetId, 8) + ", volume " + std::to_string(v) + " of " +
                                           std::to_string(data_.cVolumes) + ")"});
            else
                volume.found = true;
            volume.recordsBytes = h.recordsBytes;
        }
        report_.volumes.push_back(volume);
    }
}

int VolumeSet::OpenVolume(uint16_t volume)
{
    if (volume >= report_.volumes.size() || !report_.volumes[volume].found)
        return -1;
    int fd = OpenForReading(PathOf(volume));
    if (fd >= 0)
        open_.push_back(fd);
    current_ = volume;
    nextMissing_ = false;
    return fd;
}

// Whether a record in the setup file runs on past its records area while
// bytes follow that area (a signature's certificate table): the decoder
// reads a file to its end before it asks for the next volume, so it would
// take those bytes for the record's. Every other record is read in place:
// the decoder never reads past a record's stated size.
bool VolumeSet::RunsPastSetupRecords(int fd, uint32_t offset, uint32_t size) const
{
    uint64_t end = options_.recordsStart + (uint64_t)data_.cbRecords0;
    PathFacts st;
    return (uint64_t)offset + size > data_.cbRecords0 && StatOpen(fd, st) && st.size > end;
}

// The part of that one record in the setup file, from its first byte to the
// records area's end, copied to a file of its own that ends there: at most
// one record's bytes, copied once.
int VolumeSet::CopyOfRecordStart(int fd, uint32_t offset)
{
    uint64_t from = options_.recordsStart + offset;
    uint64_t end = options_.recordsStart + (uint64_t)data_.cbRecords0;
    int cut = CreateScratchFile();
    std::vector<uint8_t> chunk(1 << 16);
    for (uint64_t done = from; cut >= 0 && done < end;) {
        long long got = ReadAt(fd, chunk.data(), (size_t)std::min<uint64_t>(chunk.size(), end - done), done);
        if (got <= 0 || write(cut, chunk.data(), (size_t)got) != got) {
            close(cut);
            cut = -1;
            break;
        }
        done += (uint64_t)got;
    }
    if (cut >= 0) {
        lseek(cut, 0, SEEK_SET);
        open_.push_back(cut);
    }
    return cut;
}

int VolumeSet::OpenAt(uint16_t volume, uint32_t offset, uint32_t size)
{
    int fd = OpenVolume(volume);
    if (fd < 0)
        return -1;
    if (volume == 0 && RunsPastSetupRecords(fd, offset, size))
        return CopyOfRecordStart(fd, offset);
    uint64_t start = volume == 0 ? options_.recordsStart : (uint64_t)VOLUME_HEADER_SIZE;
    lseek(fd, (off_t)(start + offset), SEEK_SET);
    return fd;
}

void VolumeSet::CloseAll()
{
    for (int fd : open_)
        close(fd);
    open_.clear();
}

// As the engine's DiskPrompt: a volume used up inside a record goes on in
// the next volume's records area; a look past a record's end (nothing left
// of it) is no reason to change volumes.
int VolumeSet::NextVolume(int32_t cbStreamLeft, int32_t)
{
    VolumeSet &set = *active;
    if (cbStreamLeft <= 0 || set.current_ + 1 >= set.data_.cVolumes)
        return 1;
    int fd = set.OpenVolume((uint16_t)(set.current_ + 1));
    if (fd < 0) {
        set.nextMissing_ = true;
        return 1;
    }
    InstallContextRecord &ctx = InstallContext;
    ctx.hfArchive = fd;
    ctx.dwVolumeBase = ctx.dwReadPos - VOLUME_HEADER_SIZE;
    return 0;
}

std::string Describe(const PackagedFile &f)
{
    return "the file \"" + f.path + "\" (record of " + std::to_string(f.recordSize) + " bytes at " +
           Hex(f.recordOffset) + " in volume " + std::to_string(f.volume) + ")";
}

// Why a decoded record is not the file the setup data describes, or "".
std::string Judge(const PackagedFile &f, const SpannedRecord &r)
{
    const DecodedRecord &d = r.decoded;
    if (d.writeFailed)
        return "could not be written: " + std::string(strerror(errno));
    if (d.tooLarge)
        return "decompresses to more than its " + std::to_string(f.size) + " bytes";
    if (d.result != INFLATE_OK)
        return "holds damaged DEFLATE data (the decoder stops after " + std::to_string(d.produced) + " of " +
               std::to_string(f.size) + " bytes" + (f.lastVolume != f.volume ? ", in volume " + std::to_string(f.lastVolume) : "") + ")";
    if (d.produced != f.size)
        return "decompresses to " + std::to_string(d.produced) + " bytes; the setup data says " + std::to_string(f.size);
    if (d.computedCrc != f.crc)
        return "gives CRC-32 " + Hex(d.computedCrc, 8) + "; the setup data says " + Hex(f.crc, 8);
    if (d.storedCrc != f.crc)
        return "has the CRC-32 " + Hex(d.storedCrc, 8) + " in its record; the setup data says " + Hex(f.crc, 8);
    if (!r.dataFilled)
        return "ends its DEFLATE data before its record's stated end";
    if (f.hasSha256 && d.sha256 != f.sha256)
        return "gives SHA-256 " + HexBytes({d.sha256.data(), d.sha256.size()}) + "; the setup data says " +
               HexBytes({f.sha256.data(), f.sha256.size()}) +
               " (the CRC-32 matches: the record was replaced)";
    return "";
}

class PackageChecker {
public:
    PackageChecker(const PackageOptions &options, const SetupData &data, PackageReport &report)
        : options_(options), data_(data), report_(report), volumes_(options, data, report),
          budgetLeft_(options.memoryBudget)
    {
    }
    void Run();

private:
    bool ChargeBookkeeping(const SetupEntry &e, uint32_t listed);
    bool MayRead(const PackagedFile &f);
    bool CheckFile(PackagedFile &f);
    bool StartsInside(const PackagedFile &f);
    SpannedRecord Decode(PackagedFile &f, int outputFd);
    void Extract(PackagedFile &f);
    std::string Destination(const PackagedFile &f) const;
    void ListBlocks();
    bool StartBlock(int b);
    void EndBlock(int b);
    size_t ReadPacked(uint8_t *p, size_t n);
    void CheckBlockFile(PackagedFile &f);
    bool DecodeBlockFile(PackagedFile &f, int outputFd);
    std::string DescribeBlock(int b) const;

    const PackageOptions &options_;
    const SetupData &data_;
    PackageReport &report_;
    VolumeSet volumes_;
    uint64_t budgetLeft_;
    uint64_t readingLeft_ = 0;    // of the set's records bytes, for the records checked
    uint64_t decodeLeft_ = 0;     // of the decode budget, for the blocks still to check
    // The block being decoded, and where its packed stream is read.
    std::unique_ptr<BlockDecoder> decoder_;
    std::string firstInBlock_;    // its first file's path
    uint16_t packedVolume_ = 0;
    uint64_t packedAt_ = 0;       // within that volume's records area
    int packedFd_ = -1;
};

// Each file listed costs RECORD_BOOKKEEPING and its path; the listing
// stops where the budget cannot pay for one more.
bool PackageChecker::ChargeBookkeeping(const SetupEntry &e, uint32_t listed)
{
    uint64_t cost = RECORD_BOOKKEEPING + e.path.cch;
    if (cost > budgetLeft_) {
        report_.problems.push_back(
            {"budget", "the files stop being listed and checked after " + std::to_string(listed) + " of " +
                           std::to_string(data_.cEntries) + ": each costs " + std::to_string(RECORD_BOOKKEEPING) +
                           " bytes of the memory budget and its path, and " + std::to_string(budgetLeft_) +
                           " are left (--memory-budget)"});
        return false;
    }
    budgetLeft_ -= cost;
    return true;
}

// Records of a sound set do not overlap, so checking them all reads the
// set's records once. Setup data whose records add up to more (the same
// bytes listed again and again) would make the time grow with the number
// of entries rather than with the set's size: the check stops once the
// bytes read (counted after each record) reach what the set holds.
bool PackageChecker::MayRead(const PackagedFile &f)
{
    if (readingLeft_ > 0)
        return true;
    report_.problems.push_back({"overlap", Describe(f) + " and the records before it add up to more bytes than the "
                                           "set's records areas hold: records overlap; the files from this one on "
                                           "are not checked"});
    return false;
}

void PackageChecker::Run()
{
    volumes_.Probe();
    for (const PackagedVolume &v : report_.volumes)
        readingLeft_ += v.found ? v.recordsBytes : 0;
    decodeLeft_ = options_.decodeBudget != 0 ? options_.decodeBudget
                                             : readingLeft_ * DEFLATE_MAX_RATIO + DECODE_ALLOWANCE;
    DecoderBuffers buffers;
    ListBlocks();
    const uint8_t *p = data_.pEntries;
    int block = -1;    // the block entry i lies in
    size_t nextBlock = 0;
    for (uint32_t i = 0; i < data_.cEntries; i++) {
        SetupEntry e;
        ReadEntry(&p, &e);
        if (!ChargeBookkeeping(e, i))
            break;
        if (nextBlock < report_.blocks.size() && report_.blocks[nextBlock].firstEntry == i) {
            block = (int)nextBlock++;
            firstInBlock_.clear();
            if (!StartBlock(block))
                break;
        }
        PackagedFile f;
        f.path = Text(e.path);
        f.folder = e.bKind == ENTRY_FOLDER;
        f.size = e.cbSize;
        f.crc = e.dwCrc;
        f.volume = f.lastVolume = e.iVolume;
        f.recordOffset = e.dwRecordOffset;
        f.recordSize = e.cbRecord;
        f.time = (uint64_t)e.dwTimeHigh << 32 | e.dwTimeLow;
        if (const uint8_t *digest = EntryDigest(data_, i); digest != nullptr && !f.folder) {
            f.hasSha256 = true;
            std::copy(digest, digest + SETUP_DIGEST_SIZE, f.sha256.begin());
        }
        f.intact = true;
        f.block = block;
        if (!f.folder && f.recordSize != 0 && !CheckFile(f))
            break;
        if (block >= 0 && !f.folder && f.size != 0)
            CheckBlockFile(f);
        if (!options_.extractTo.empty())
            Extract(f);
        report_.files.push_back(f);
        if (block >= 0 && i + 1 == report_.blocks[block].firstEntry + report_.blocks[block].entryCount) {
            EndBlock(block);
            block = -1;
        }
    }
    decoder_.reset();
}

void PackageChecker::ListBlocks()
{
    for (uint32_t b = 0; b < data_.cBlocks; b++) {
        SetupBlock sb;
        ReadBlock(data_, b, &sb);
        PackagedBlock pb;
        pb.method = sb.bMethod;
        pb.filter = sb.bFilter;
        pb.dictProperty = sb.bDictProperty;
        pb.dictionary = DictionarySize(sb.bDictProperty);
        pb.volume = sb.iVolume;
        pb.offset = sb.dwOffset;
        pb.packedSize = sb.cbPacked;
        pb.unpackedSize = sb.cbUnpacked;
        pb.firstEntry = sb.iFirstEntry;
        pb.entryCount = sb.cEntries;
        pb.decoderMemory = BlockDecoderMemory(sb.bDictProperty, sb.bFilter, sb.cbPacked, sb.cbUnpacked);
        report_.blocks.push_back(pb);
    }
}

std::string PackageChecker::DescribeBlock(int b) const
{
    const PackagedBlock &pb = report_.blocks[(size_t)b];
    return "block " + std::to_string(b) + " (LZMA2 stream of " + std::to_string(pb.packedSize) + " bytes at " +
           Hex(pb.offset) + " in volume " + std::to_string(pb.volume) + ", " + std::to_string(pb.unpackedSize) +
           " bytes of " + std::to_string(pb.entryCount) + " entries)";
}

// Opens the block's decoder, or tells why its files cannot be checked (they
// are then damaged); false when the check must stop (records overlap).
bool PackageChecker::StartBlock(int b)
{
    decoder_.reset();
    const PackagedBlock &pb = report_.blocks[(size_t)b];
    const PackagedVolume &v = report_.volumes[pb.volume];
    uint64_t allowed = options_.decoderMemory != 0 ? options_.decoderMemory : budgetLeft_;
    if (pb.decoderMemory > allowed) {
        report_.problems.push_back({"budget", DescribeBlock(b) + " needs " + std::to_string(pb.decoderMemory) +
                                                  " bytes of memory to decode (its window: the smaller of its " +
                                                  "dictionary and its size), more than the " +
                                                  std::to_string(allowed) +
                                                  " its decoder may take (--memory-budget): its "
                                                  "files are not checked"});
        return true;
    }
    if (pb.unpackedSize > decodeLeft_) {
        report_.problems.push_back({"budget", DescribeBlock(b) + " decodes to more than the " +
                                                  std::to_string(decodeLeft_) + " bytes left of --decode-budget "
                                                  "(by default 1,032 for each byte of the set's records, and "
                                                  "1 GiB): its files are not checked"});
        return true;
    }
    decodeLeft_ -= pb.unpackedSize;
    if (!v.found) {
        report_.problems.push_back({"volume-missing", DescribeBlock(b) + " cannot be checked: its volume " + v.name +
                                                          " is missing or foreign"});
        return true;
    }
    if (pb.offset >= v.recordsBytes) {
        report_.problems.push_back({"file-offset", DescribeBlock(b) + " starts past the end of its volume's " +
                                                       std::to_string(v.recordsBytes) + " bytes of records"});
        return true;
    }
    if (readingLeft_ == 0) {
        report_.problems.push_back({"overlap", DescribeBlock(b) + " and the records before it add up to more bytes "
                                               "than the set's records areas hold: records overlap; the files from "
                                               "this block on are not checked"});
        return false;
    }
    packedVolume_ = pb.volume;
    packedAt_ = pb.offset;
    packedFd_ = -1;
    decoder_ = std::make_unique<BlockDecoder>(pb.dictProperty, pb.filter, pb.packedSize,
                                              pb.unpackedSize,
                                              [this](uint8_t *p, size_t n) { return ReadPacked(p, n); });
    return true;
}

// The packed stream's next bytes, from its volume's records area on into
// the next volumes' as the engine reads them; 0 at a missing volume.
size_t PackageChecker::ReadPacked(uint8_t *p, size_t n)
{
    for (;;) {
        const PackagedVolume &v = report_.volumes[packedVolume_];
        if (packedAt_ < v.recordsBytes) {
            if (packedFd_ < 0)
                packedFd_ = volumes_.OpenArea(packedVolume_);
            if (packedFd_ < 0)
                return 0;
            size_t want = (size_t)std::min<uint64_t>(n, v.recordsBytes - packedAt_);
            long long got = ReadAt(packedFd_, p, want, volumes_.AreaStart(packedVolume_) + packedAt_);
            if (got <= 0)
                return 0;
            packedAt_ += (uint64_t)got;
            return (size_t)got;
        }
        if (packedVolume_ + 1 >= data_.cVolumes || !report_.volumes[packedVolume_ + 1].found)
            return 0;
        volumes_.CloseAll();
        packedFd_ = -1;
        packedVolume_++;
        packedAt_ = 0;
    }
}

// The file's bytes, the next of its block's stream, into outputFd (or
// nowhere); false when the stream itself broke (the decoder is let go: the
// block's later files are not checked).
bool PackageChecker::DecodeBlockFile(PackagedFile &f, int outputFd)
{
    Sha256 hash;
    Sha256Begin(&hash);
    uint32_t crc = 0;
    std::vector<uint8_t> chunk(1 << 16);
    for (uint32_t left = f.size; left > 0;) {
        uint32_t n = std::min<uint32_t>(left, (uint32_t)chunk.size());
        if (!decoder_->Read(chunk.data(), n)) {
            const PackagedBlock &pb = report_.blocks[(size_t)f.block];
            report_.problems.push_back(
                {"block", "the file \"" + firstInBlock_ + "\", the first of " + DescribeBlock(f.block) +
                              ": the block's stream itself is broken: it " + decoder_->Problem() +
                              (f.path != firstInBlock_ ? "; found while decoding the file \"" + f.path + "\"" : "") +
                              " (the engine stops there: this file and the block's later ones are damaged; " +
                              std::to_string(decoder_->Produced()) + " of the block's " +
                              std::to_string(pb.unpackedSize) + " bytes were decoded)"});
            readingLeft_ -= std::min(readingLeft_, decoder_->PackedRead());
            decoder_.reset();
            return false;
        }
        crc = libdeflate_crc32(crc, chunk.data(), n);
        Sha256Add(&hash, chunk.data(), n);
        if (outputFd >= 0 && write(outputFd, chunk.data(), n) != (ssize_t)n)
            throw ToolError("cannot write " + Destination(f) + ": " + strerror(errno));
        left -= n;
    }
    std::array<uint8_t, 32> digest;
    Sha256End(&hash, digest.data());
    std::string where = "the file \"" + f.path + "\" (in " + DescribeBlock(f.block) + ")";
    if (crc != f.crc)
        report_.problems.push_back({"file", where + " gives CRC-32 " + Hex(crc, 8) + "; the setup data says " +
                                                Hex(f.crc, 8) + " (the block's stream decodes: this file's bytes "
                                                "are wrong)"});
    else if (f.hasSha256 && digest != f.sha256)
        report_.problems.push_back({"file", where + " gives SHA-256 " + HexBytes({digest.data(), digest.size()}) +
                                                "; the setup data says " +
                                                HexBytes({f.sha256.data(), f.sha256.size()}) +
                                                " (the CRC-32 matches: the bytes were replaced)"});
    else
        f.intact = true;
    return true;
}

// A file whose bytes lie in the block being decoded: checked, and written
// under its path when extracting (the block is decoded once).
void PackageChecker::CheckBlockFile(PackagedFile &f)
{
    f.intact = false;
    if (firstInBlock_.empty())
        firstInBlock_ = f.path;
    if (!decoder_) {    // the block could not be opened or broke before: told once
        if (!options_.extractTo.empty())
            report_.notes.push_back("\"" + f.path + "\" not extracted: it is damaged");
        return;
    }
    int fd = -1;
    std::string destination, temp;
    if (!options_.extractTo.empty()) {
        destination = Destination(f);
        std::error_code ec;
        fs::create_directories(fs::u8path(destination).parent_path(), ec);
        if (ec)
            throw ToolError("cannot make the folder for " + destination + ": " + ec.message());
        temp = destination + ".partial-XXXXXX";
        fd = CreateUniqueFile(temp);
        if (fd < 0)
            throw ToolError("cannot create a file next to " + destination + ": " + strerror(errno));
    }
    DecodeBlockFile(f, fd);
    if (fd < 0)
        return;
    if (f.intact && f.time != 0)
        SetFileTime(fd, f.time);
    bool finished = FinishUniqueFile(fd, false);
    if (!f.intact) {
        RemoveFile(temp);
        report_.notes.push_back("\"" + f.path + "\" not extracted: it is damaged");
    } else if (!finished || RenameOver(temp, destination) != 0) {
        std::string why = strerror(errno);
        RemoveFile(temp);
        throw ToolError("cannot write " + destination + ": " + why);
    }
}

// After the block's last entry: its stream must end there, with its end
// byte the last of its packed size.
void PackageChecker::EndBlock(int b)
{
    if (!decoder_)
        return;
    PackagedBlock &pb = report_.blocks[(size_t)b];
    bool ended = decoder_->Finish();
    readingLeft_ -= std::min(readingLeft_, decoder_->PackedRead());
    if (!ended)
        report_.problems.push_back({"block", "the file \"" + firstInBlock_ + "\", the first of " + DescribeBlock(b) +
                                                 ": the block's stream itself is broken: it " + decoder_->Problem() +
                                                 " (the engine takes the installation back)"});
    pb.intact = ended;
    for (size_t k = report_.files.size(); ended && k-- > 0 && report_.files[k].block == b;)
        pb.intact = pb.intact && (report_.files[k].intact || report_.files[k].folder);
    decoder_.reset();
    volumes_.CloseAll();
}

bool PackageChecker::StartsInside(const PackagedFile &f)
{
    const PackagedVolume &v = report_.volumes[f.volume];
    if (!v.found) {
        report_.problems.push_back({"volume-missing", Describe(f) + " cannot be checked: its volume " + v.name +
                                                          " is missing or foreign"});
        return false;
    }
    if (f.recordOffset >= v.recordsBytes) {
        report_.problems.push_back({"file-offset", Describe(f) + " starts past the end of its volume's " +
                                                       std::to_string(v.recordsBytes) + " bytes of records"});
        return false;
    }
    return true;
}

SpannedRecord PackageChecker::Decode(PackagedFile &f, int outputFd)
{
    OutputSink sink;
    sink.fd = outputFd;
    sink.cap = (uint64_t)f.size + 1;
    int fd = volumes_.OpenAt(f.volume, f.recordOffset, f.recordSize);
    VolumeSet::active = &volumes_;
    SpannedRecord r = DecodeSpanned(fd, f.recordSize, options_.localHeaders, sink, VolumeSet::NextVolume);
    VolumeSet::active = nullptr;
    f.lastVolume = volumes_.Current();
    volumes_.CloseAll();
    return r;
}

// False when the check must stop: the records read add up to more than the set.
bool PackageChecker::CheckFile(PackagedFile &f)
{
    f.intact = false;
    if (!StartsInside(f))
        return true;
    if (!MayRead(f))
        return false;
    // Extraction decodes it again, into the file; checking alone keeps nothing.
    SpannedRecord decoded = Decode(f, -1);
    readingLeft_ -= std::min(readingLeft_, decoded.dataRead);
    std::string why = Judge(f, decoded);
    if (volumes_.NextWasMissing())
        why = "goes on into volume " + std::to_string(f.lastVolume + 1) + ", which is missing or foreign";
    if (why.empty())
        f.intact = true;
    else
        report_.problems.push_back({"file", Describe(f) + " " + why});
    return true;
}

std::string PackageChecker::Destination(const PackagedFile &f) const
{
    std::string relative = f.path;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return (fs::u8path(options_.extractTo) / fs::u8path(relative)).string();
}

// The setup data's paths passed the engine's own check (relative, no . or
// .. part), so every destination lies inside extractTo.
void PackageChecker::Extract(PackagedFile &f)
{
    if (f.block >= 0 && !f.folder && f.size != 0)
        return;    // written while its block was decoded (CheckBlockFile)
    std::string destination = Destination(f);
    std::error_code ec;
    fs::create_directories(f.folder ? fs::u8path(destination) : fs::u8path(destination).parent_path(), ec);
    if (ec)
        throw ToolError("cannot make the folder for " + destination + ": " + ec.message());
    if (f.folder)
        return;
    if (!f.intact) {
        report_.notes.push_back("\"" + f.path + "\" not extracted: it is damaged");
        return;
    }
    std::string temp = destination + ".partial-XXXXXX";
    int fd = CreateUniqueFile(temp);
    if (fd < 0)
        throw ToolError("cannot create a file next to " + destination + ": " + strerror(errno));
    bool written = f.recordSize == 0 || Judge(f, Decode(f, fd)).empty();
    if (written && f.time != 0)
        SetFileTime(fd, f.time);
    if (!FinishUniqueFile(fd, false) || !written || RenameOver(temp, destination) != 0) {
        std::string why = strerror(errno);
        RemoveFile(temp);
        throw ToolError("cannot write " + destination + (written ? ": " + why : ""));
    }
}

}  // namespace

VolumeHeader ReadVolumeHeader(const Bytes &head, uint64_t fileSize)
{
    VolumeHeader h;
    if (head.size() < VOLUME_HEADER_SIZE || !std::equal(head.begin(), head.begin() + 4, VOLUME_SIGNATURE)) {
        h.problem = "has no volume header (RVOL)";
        return h;
    }
    h.setId = Get32(&head[4]);
    h.number = Get16(&head[8]);
    h.count = Get16(&head[10]);
    h.recordsBytes = fileSize - VOLUME_HEADER_SIZE;
    if (h.number == 0 || h.number >= h.count)
        h.problem = "calls itself volume " + std::to_string(h.number) + " of " + std::to_string(h.count) +
                    " (volume files are 1 to the count less 1)";
    else if (Get32(&head[12]) != 0)
        h.problem = "has a reserved field that is not 0";
    h.valid = h.problem.empty();
    return h;
}

PackageReport CheckPackage(const Bytes &setupData, const PackageOptions &options)
{
    PackageReport report;
    SetupData data;
    int status = ParseSetupData(setupData.data(), (uint32_t)setupData.size(), &data);
    if (status != SETUP_OK) {
        report.problems.push_back({"setup-data", "the reference engine's setup data is damaged (" +
                                                     std::string(SetupDataStatusText(status)) +
                                                     "): the engine refuses it before installing anything"});
        return report;
    }
    report.product = Text(data.product);
    report.installFolder = Text(data.folder);
    report.followUp = Text(data.followUp);
    report.flags = data.dwFlags;
    report.setId = data.dwSetId;
    PackageChecker(options, data, report).Run();
    return report;
}

}  // namespace setupkit
