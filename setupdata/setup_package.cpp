/*
 * Builds a setup package from checked items: the setup data block, the setup file's own records,
 * and any volume files that carry the rest. Pack first validates blocks, items, names and texts,
 * then joins every record and packed stream into one buffer in item order (Pieces), picks the
 * volume boundaries in that buffer (CutPieces), and writes the header, texts, entries, digests and
 * block descriptors with offsets relative to each volume's start. The joined buffer's CRC-32
 * becomes the set id that the header and every volume header repeat. Volume files copy their
 * slices out of the joined buffer before it is cut down to the setup file's part.
 */
#include "setup_package.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include <libdeflate.h>

#include "setup_data.h"
#include "sha256.h"
#include "upper_case.h"

namespace setupdata {

using setupkit::Append16;
using setupkit::Append32;

namespace {

// Writes a counted text: a 16-bit length, then the bytes with no terminator; a text too long for
// that length is refused rather than truncated.
void PutText(Bytes &b, const std::string &text, const char *what)
{
    if (text.size() > 0xFFFF)
        throw ToolError(std::string(what) + " is longer than 65535 bytes");
    Append16(b, (uint32_t)text.size());
    b.insert(b.end(), text.begin(), text.end());
}

// What lies in the records areas, in order: an item's record or a block's
// packed stream. A volume may end only inside [dataStart, dataEnd), or at
// either end of the piece; a packed stream's data is all of it.
struct Piece {
    // Points into an item's record or a block's packed stream, so the items and blocks must
    // outlive the piece.
    const Bytes *bytes;
    uint32_t dataStart;
    uint32_t dataEnd;
    const std::string *name;    // the item's path, or the block's first item's
};

// Whether a volume may end q bytes into a piece (see VolumeCuts).
bool AllowedCut(uint64_t q, const Piece &piece)
{
    // Cutting at either edge of the piece is always allowed, so the backward search in CutPieces
    // stops at q = 0 at the latest.
    uint64_t length = piece.bytes->size();
    if (q == 0 || q == length)
        return true;
    // With a trailer after the data, a cut must fall strictly inside the data; otherwise dataStart
    // itself is also allowed, and for a packed stream (dataStart 0, dataEnd its size) that means
    // every offset.
    if (piece.dataEnd < length)    // plain form: the trailer follows the data
        return piece.dataStart < q && q < piece.dataEnd;
    return piece.dataStart <= q && q < piece.dataEnd;
}

// The records and packed streams in the order of the items they hold; a
// block's stream stands where its first item is. Blocks were checked to be
// in order and apart (CheckBlocks).
std::vector<Piece> Pieces(const std::vector<PackItem> &items, const std::vector<PackBlock> &blocks)
{
    // Walks items and blocks together with one index into each, which works only because the
    // blocks come sorted by first item and do not overlap.
    std::vector<Piece> pieces;
    size_t b = 0;
    for (size_t i = 0; i < items.size(); i++) {
        // A block's stream comes before its first item's own record; items inside a block have no
        // record (CheckBlocks), so nothing is written twice.
        if (b < blocks.size() && blocks[b].firstItem == i) {
            const Bytes &packed = blocks[b].packed;
            pieces.push_back({&packed, 0, (uint32_t)packed.size(), &items[i].path});
            b++;
        }
        if (!items[i].record.empty())
            pieces.push_back({&items[i].record, items[i].dataStart, items[i].dataEnd, &items[i].path});
    }
    return pieces;
}

// Returns the offsets in the joined records at which volumes 1, 2 and so on start; an empty result
// means a single volume, and a volume size of 0 asks for exactly that.
std::vector<uint64_t> CutPieces(const std::vector<Piece> &pieces, uint64_t volumeSize, uint64_t firstVolumeSize)
{
    std::vector<uint64_t> cuts;
    if (volumeSize == 0)
        return cuts;
    if (volumeSize < MIN_VOLUME_SIZE)
        throw ToolError("the volume size is below " + std::to_string(MIN_VOLUME_SIZE) + " bytes");
    // start is where the current volume begins, pos where the current piece begins, both counted
    // in joined record bytes only, without any headers.
    uint64_t start = 0, pos = 0;
    for (const Piece &piece : pieces) {
        uint64_t length = piece.bytes->size();
        // Cut wherever the volume fills up inside this piece, moving each
        // cut back to a place the decompressor can cross.
        for (;;) {
            // Only the first volume, while no cut exists yet, may have its own size. Example: room
            // 1000 and pieces of 600 and 700 bytes; the first fits because 0 + 1000 >= 600, the
            // second would end at 1300, so q = 1000 - 600 = 400 is moved back to an allowed place
            // and volume 1 starts at 600 + q.
            uint64_t room = cuts.empty() && firstVolumeSize != 0 ? firstVolumeSize : volumeSize;
            if (start + room >= pos + length)
                break;
            uint64_t q = start + room - pos;
            while (!AllowedCut(q, piece))
                --q;
            // Only the setup file may hold no record at all.
            bool emptyFirst = cuts.empty() && pos + q == 0;
            // A cut that does not move past the current volume's start would leave that volume
            // empty, and the loop would never end; only a first cut at 0 is allowed.
            if (pos + q <= start && !emptyFirst)
                throw ToolError("the volume size " + std::to_string(volumeSize) + " is too small for the record of \"" +
                                *piece.name + "\"");
            start = pos + q;
            cuts.push_back(start);
        }
        pos += length;
    }
    return cuts;
}

// Stops at the first sequence DecodeUtf8 rejects; an empty text counts as UTF-8.
bool IsUtf8(const std::string &text)
{
    uint32_t i = 0, c;
    while (i < text.size()) {
        if (!DecodeUtf8(text.data(), (uint32_t)text.size(), &i, &c))
            return false;
    }
    return true;
}

void CheckText(const std::string &text, const char *what)
{
    if (!IsUtf8(text))
        throw ToolError(std::string(what) + " is not UTF-8 text");
}

// The name Windows compares: each code point of the Basic Multilingual Plane
// upper-cased (upper_case.h), the others as they are; the path's UTF-8 was
// checked before.
std::u32string WindowsFold(const std::string &path)
{
    // Stops at the first malformed sequence, which cannot happen once the path has passed
    // CheckItems or CheckText. Example: "Readme.txt" and "README.TXT" fold to the same string.
    std::u32string folded;
    uint32_t i = 0, c;
    while (i < path.size() && DecodeUtf8(path.data(), (uint32_t)path.size(), &i, &c))
        folded.push_back(c <= 0xFFFF ? UpperCase(c) : (char32_t)c);
    return folded;
}

bool HasDigest(const PackItem &item)
{
    // An all-zero array counts as no digest, which is also what a folder must carry.
    return std::any_of(item.sha256.begin(), item.sha256.end(), [](uint8_t b) { return b != 0; });
}

// Which items lie in a block; throws for a block the engine would refuse.
std::vector<bool> CheckBlocks(const std::vector<PackItem> &items, const std::vector<PackBlock> &blocks,
                              uint16_t version)
{
    std::vector<bool> inBlock(items.size());
    // Blocks are checked against version 4 because Pack writes version 5 only by adding blocks to
    // a version 4 layout.
    if (!blocks.empty() && version != SETUP_DATA_VERSION)
        throw ToolError("blocks of files compressed together need setup data version " +
                        std::to_string((int)SETUP_DATA_VERSION_BLOCKS) + "; version " + std::to_string(version) +
                        " holds records only (compress with DEFLATE)");
    // nextFree is the first item after the previous block; a block starting below it overlaps that
    // block or is out of order.
    uint64_t nextFree = 0;
    for (const PackBlock &b : blocks) {
        std::string which = "the block at item " + std::to_string(b.firstItem);
        if (b.method != BLOCK_METHOD_LZMA2 || b.filter > BLOCK_FILTER_X86_CALLS || b.dictProperty > BLOCK_DICT_PROPERTY_MAX)
            throw ToolError(which + " has a method, filter or dictionary the engine does not know");
        if (b.packed.empty() || b.packed.size() > UINT32_MAX)
            throw ToolError(which + " has a packed stream of " + std::to_string(b.packed.size()) +
                            " bytes (1 to 4 GiB - 1)");
        // The end is summed in 64 bits so that a huge itemCount cannot wrap around and pass the
        // range check.
        if (b.itemCount == 0 || b.firstItem < nextFree || (uint64_t)b.firstItem + b.itemCount > items.size())
            throw ToolError(which + " is empty, overlaps the block before it or runs past the items");
        uint64_t unpacked = 0;
        for (uint32_t i = b.firstItem; i < b.firstItem + b.itemCount; i++) {
            const PackItem &item = items[i];
            if (!item.record.empty())
                throw ToolError("the file \"" + item.path + "\" lies in a block and has a record");
            inBlock[i] = true;
            // Folders count no bytes; a block of folders or empty files alone comes to 0 and is
            // refused below.
            unpacked += item.folder ? 0 : item.size;
        }
        if (unpacked == 0 || unpacked > UINT32_MAX)
            throw ToolError(which + " holds " + std::to_string(unpacked) + " bytes of files (1 to 4 GiB - 1)");
        nextFree = (uint64_t)b.firstItem + b.itemCount;
    }
    return inBlock;
}

void CheckItems(const std::vector<PackItem> &items, const std::vector<bool> &inBlock, uint16_t version)
{
    // Only versions 3 and 4 are written; version 5 is not asked for here but produced by Pack when
    // blocks exist.
    if (version != SETUP_DATA_VERSION && version != SETUP_DATA_VERSION_3)
        throw ToolError("the setup data is written in version " + std::to_string((int)SETUP_DATA_VERSION) + " or " +
                        std::to_string((int)SETUP_DATA_VERSION_3) + ", not " + std::to_string(version));
    for (size_t i = 0; i < items.size(); i++) {
        const PackItem &item = items[i];
        std::string refusal = PathRefusal(item.path);
        if (!refusal.empty())
            throw ToolError("\"" + item.path + "\" cannot be installed: " + refusal);
        if ((item.attributes & ~ENTRY_ATTRIBUTES_KNOWN) != 0 || (item.folder && item.attributes != 0))
            throw ToolError("\"" + item.path + "\" has attributes the engine does not keep");
        if (item.folder && !item.record.empty())
            throw ToolError("the folder \"" + item.path + "\" has a record");
        // A non-empty file needs either its own record or a place in a block; inBlock comes from
        // CheckBlocks, so that must run first.
        if (!item.folder && item.size != 0 && item.record.empty() && !inBlock[i])
            throw ToolError("the file \"" + item.path + "\" has no record");
        if (!item.record.empty() && (item.dataStart > item.dataEnd || item.dataEnd > item.record.size()))
            throw ToolError("the record of \"" + item.path + "\" has no valid data area");
        // Empty files are exempt because PutDigests writes the digest of zero bytes for them
        // whatever item.sha256 holds.
        if (version == SETUP_DATA_VERSION && item.size != 0 && !HasDigest(item))
            throw ToolError("the file \"" + item.path + "\" has no SHA-256");
        if (item.folder && HasDigest(item))
            throw ToolError("the folder \"" + item.path + "\" has a SHA-256");
    }
}

// Version 4: every entry's digest after the last entry; a folder's is zeros.
void PutDigests(Bytes &d, const std::vector<PackItem> &items)
{
    // Computed once, on the first call: the SHA-256 of zero bytes, written for every empty file.
    static const std::array<uint8_t, 32> empty = FileDigest(nullptr, 0);
    for (const PackItem &item : items) {
        // A folder's digest is item.sha256, which CheckItems required to be all zeros.
        const std::array<uint8_t, 32> &digest = !item.folder && item.size == 0 ? empty : item.sha256;
        d.insert(d.end(), digest.begin(), digest.end());
    }
}

std::string VolumeName(const std::string &stem, size_t k)
{
    char number[16];
    // Numbers from k + 1 with three digits: Pack passes k = 1 for the first volume file, giving
    // stem + ".002".
    snprintf(number, sizeof number, ".%03zu", k + 1);
    return stem + number;
}

}  // namespace

// Feeds the data in pieces of at most UINT32_MAX bytes, since Sha256Add takes a 32-bit length.
std::array<uint8_t, 32> FileDigest(const uint8_t *data, size_t size)
{
    Sha256 hash;
    Sha256Begin(&hash);
    for (size_t done = 0; done < size;) {
        uint32_t chunk = (uint32_t)std::min<size_t>(size - done, UINT32_MAX);
        Sha256Add(&hash, data + done, chunk);
        done += chunk;
    }
    std::array<uint8_t, 32> digest;
    Sha256End(&hash, digest.data());
    return digest;
}

std::string PathRefusal(const std::string &path)
{
    // Checks against the current version's rules, so paths must be UTF-8; a size above UINT32_MAX
    // is clamped and then refused for its length.
    switch (CheckPath(path.data(), (uint32_t)std::min<size_t>(path.size(), UINT32_MAX), SETUP_DATA_VERSION)) {
    case PATH_OK:
        return "";
    case PATH_BAD_LENGTH:
        return "a path is 1 to " + std::to_string((int)SETUP_PATH_MAX) + " bytes long";
    case PATH_EMPTY_PART:
        return "it is absolute or has an empty part (a leading, trailing or doubled \\)";
    case PATH_DOT_PART:
        return "it has a . or .. part";
    case PATH_FORBIDDEN_CHAR:
        return "it holds a character Windows refuses in names (: * ? \" < > |, / or a control "
               "character), or a drive";
    case PATH_DEVICE_NAME:
        return "a part is a device name on Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, "
               "CONOUT$, with any extension)";
    case PATH_TRAILING_DOT:
        return "a part ends in a dot or a space, which Windows drops";
    case PATH_BAD_UTF8:
        return "it is not UTF-8 text";
    }
    // Reached only for a value outside the enumeration.
    return "it is not a path the engine accepts";
}

std::vector<uint64_t> VolumeCuts(const std::vector<PackItem> &items, uint64_t volumeSize, uint64_t firstVolumeSize)
{
    // Without blocks every piece is an item's record, so these are the same cuts Pack would choose
    // for records alone.
    return CutPieces(Pieces(items, {}), volumeSize, firstVolumeSize);
}

std::vector<uint64_t> VolumeCuts(const std::vector<PackItem> &items, const std::vector<PackBlock> &blocks,
                                 uint64_t volumeSize, uint64_t firstVolumeSize)
{
    CheckBlocks(items, blocks, SETUP_DATA_VERSION);
    return CutPieces(Pieces(items, blocks), volumeSize, firstVolumeSize);
}

// The id names a registry key; a shortcut's name a file, its target an
// installed file.
static void CheckProduct(const PackProduct &settings)
{
    // The product's name, folder and follow-up are checked by Pack; this checks the texts of the
    // product entry and its shortcuts.
    CheckText(settings.publisher, "the publisher");
    CheckText(settings.version, "the product version");
    const std::string &id = settings.productId;
    // An empty id is allowed: it means no uninstaller and no entry, and then no rule here applies.
    if (!id.empty() && (id.size() > PRODUCT_ID_MAX || id.find('\\') != std::string::npos ||
                        !PathRefusal(id).empty()))
        throw ToolError("the product id \"" + id + "\" cannot name a registry key: one name of at most " +
                        std::to_string((int)PRODUCT_ID_MAX) + " bytes, no \\ and none of the characters a file name refuses");
    if (settings.shortcuts.size() > SHORTCUTS_MAX)
        throw ToolError("more than " + std::to_string((int)SHORTCUTS_MAX) + " shortcuts");
    for (const PackShortcut &s : settings.shortcuts) {
        // A shortcut name must be one component, so a backslash is refused before the path rules,
        // which would accept it as a separator.
        std::string refusal = s.name.find('\\') != std::string::npos ? "it holds a \\" : PathRefusal(s.name);
        if (!refusal.empty())
            throw ToolError("the shortcut name \"" + s.name + "\" cannot be used: " + refusal);
        refusal = PathRefusal(s.target);
        if (!refusal.empty())
            throw ToolError("the shortcut target \"" + s.target + "\" cannot be used: " + refusal);
    }
}

std::string NameClashRefusal(const std::vector<std::string> &paths, bool fUninstaller)
{
    // Folded once, on the first call; compared with each path only when an uninstaller will be
    // written.
    static const std::u32string uninstaller = WindowsFold("UNINSTALL.EXE");
    std::unordered_map<std::u32string, const std::string *> seen;
    for (const std::string &path : paths) {
        std::u32string folded = WindowsFold(path);
        if (fUninstaller && folded == uninstaller)
            return "\"" + path + "\" is the name of the uninstaller that a product with an id installs in its "
                   "folder's root; rename it";
        // On a clash the map keeps the first path seen, so the message names both in input order.
        auto [at, added] = seen.emplace(std::move(folded), &path);
        if (!added)
            return "\"" + *at->second + "\" and \"" + path + "\" are one name on Windows, which does not tell "
                   "upper from lower case; rename one";
    }
    return "";
}

namespace {

// Writes the 32-byte descriptor: method, filter, dictionary, a zero byte, 16-bit volume, 16 zero
// bits, offset, packed size, unpacked size, first item, item count, and 32 zero bits.
void PutBlock(Bytes &d, const PackBlock &b, size_t volume, uint32_t offset, uint32_t unpacked)
{
    d.push_back(b.method);
    d.push_back(b.filter);
    d.push_back(b.dictProperty);
    d.push_back(0);
    Append16(d, (uint32_t)volume);
    Append16(d, 0);
    Append32(d, offset);
    Append32(d, (uint32_t)b.packed.size());
    Append32(d, unpacked);
    Append32(d, b.firstItem);
    Append32(d, b.itemCount);
    Append32(d, 0);
}

}  // namespace

Package Pack(const std::vector<PackItem> &items, const PackSettings &settings, const PackProduct &product,
             const std::vector<PackBlock> &blocks)
{
    // Blocks are checked first because CheckItems needs to know which items have their bytes in a
    // block.
    std::vector<bool> inBlock = CheckBlocks(items, blocks, settings.version);
    CheckItems(items, inBlock, settings.version);
    std::vector<std::string> paths;
    for (const PackItem &item : items)
        paths.push_back(item.path);
    // The uninstaller's name is reserved only when an uninstaller will be written: a product id is
    // given and the no-uninstaller flag is clear.
    const bool fUninstaller = !product.productId.empty() && !(settings.flags & FLAG_NO_UNINSTALLER);
    if (std::string refusal = NameClashRefusal(paths, fUninstaller); !refusal.empty())
        throw ToolError(refusal);
    CheckText(settings.product, "the product's name");
    CheckText(settings.folder, "the installation folder");
    CheckText(settings.followUp, "the follow-up command");
    CheckProduct(product);
    const std::vector<Piece> pieces = Pieces(items, blocks);
    Bytes joined;
    uint64_t total = 0;
    for (const Piece &piece : pieces)
        total += piece.bytes->size();
    // Record offsets and volume 0's records size are written as 32 bits, so the whole joined
    // buffer must fit in them.
    if (total > UINT32_MAX)
        throw ToolError("the records come to more than 4 GiB");
    joined.reserve(total);
    // Where each piece starts in the joined records.
    std::unordered_map<const Bytes *, uint64_t> at;
    for (const Piece &piece : pieces) {
        at[piece.bytes] = joined.size();
        joined.insert(joined.end(), piece.bytes->begin(), piece.bytes->end());
    }
    std::vector<uint64_t> starts = CutPieces(pieces, settings.volumeSize, settings.firstVolumeSize);
    // Volume 0 starts at 0, so starts[k] is volume k's start and count is the number of volumes,
    // stored in 16 bits.
    starts.insert(starts.begin(), 0);
    if (starts.size() > 0xFFFF)
        throw ToolError("more than 65535 volumes");
    if (starts.size() > 1 && settings.volumeStem.empty())
        throw ToolError("volumes need a file name stem");
    // The set id is the CRC-32 of all the records, so volumes of another build of the same setup
    // carry another id.
    const uint32_t setId = libdeflate_crc32(0, joined.data(), joined.size());
    const size_t count = starts.size();
    for (size_t k = 1; k < count; k++) {
        std::string name = VolumeName(settings.volumeStem, k), refusal = PathRefusal(name);
        if (!refusal.empty())
            throw ToolError("the volume file \"" + name + "\" cannot be used: " + refusal);
    }
    std::vector<uint64_t> ends(starts.begin() + 1, starts.end());
    ends.push_back(joined.size());
    // Finds the last volume starting at or before pos. Example: starts {0, 600, 1400} and pos 700
    // give index 1.
    auto volumeOf = [&](uint64_t pos) { return (size_t)(std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin() - 1); };

    Package package;
    Bytes &d = package.setupData;
    d.insert(d.end(), {'R', 'S', 'D', 'T'});
    // Writing blocks turns a version 4 layout into version 5, the only version that adds the block
    // count and descriptors after the digests.
    Append16(d, blocks.empty() ? settings.version : (uint16_t)SETUP_DATA_VERSION_BLOCKS);
    Append16(d, SETUP_HEADER_SIZE);
    Append32(d, settings.flags);
    Append32(d, setId);
    Append32(d, (uint32_t)items.size());
    Append16(d, (uint32_t)count);
    Append16(d, 0);
    // ends[0] is the size of volume 0's records, the records area that the setup file holds.
    Append32(d, (uint32_t)ends[0]);   // where volume 0's records end
    PutText(d, settings.product, "the product's name");
    PutText(d, settings.folder, "the installation folder");
    PutText(d, settings.followUp, "the follow-up command");
    PutText(d, product.productId, "the product id");
    PutText(d, product.publisher, "the publisher");
    PutText(d, product.version, "the product version");
    for (size_t k = 1; k < count; k++)
        PutText(d, VolumeName(settings.volumeStem, k), "a volume name");
    Append16(d, (uint32_t)product.shortcuts.size());
    for (const PackShortcut &s : product.shortcuts) {
        d.push_back(s.desktop ? SHORTCUT_DESKTOP : SHORTCUT_PROGRAMS);
        PutText(d, s.name, "a shortcut's name");
        PutText(d, s.target, "a shortcut's target");
    }

    for (const PackItem &item : items) {
        // Entries without a record, folders, empty files and files in blocks alike, get volume 0
        // and offset 0.
        uint64_t pos = item.record.empty() ? 0 : at[&item.record];
        size_t v = item.record.empty() ? 0 : volumeOf(pos);
        d.push_back(item.folder ? ENTRY_FOLDER : ENTRY_FILE);
        d.push_back(item.attributes);
        Append16(d, (uint32_t)v);
        Append32(d, item.size);
        Append32(d, item.crc);
        Append32(d, item.record.empty() ? 0 : (uint32_t)(pos - starts[v]));
        Append32(d, (uint32_t)item.record.size());
        // The 64-bit FILETIME is split into low and high halves.
        Append32(d, (uint32_t)item.time);
        Append32(d, (uint32_t)(item.time >> 32));
        Append16(d, (uint32_t)item.path.size());
        d.insert(d.end(), item.path.begin(), item.path.end());
    }
    // Digests come after the last entry and before the block descriptors, in the entries' order.
    if (settings.version == SETUP_DATA_VERSION)
        PutDigests(d, items);
    if (!blocks.empty()) {
        Append32(d, (uint32_t)blocks.size());
        for (const PackBlock &b : blocks) {
            // Every block's stream was placed in joined, so the lookup always finds it.
            uint64_t pos = at[&b.packed];
            size_t v = volumeOf(pos);
            uint64_t unpacked = 0;
            for (uint32_t i = b.firstItem; i < b.firstItem + b.itemCount; i++)
                unpacked += items[i].folder ? 0 : items[i].size;
            PutBlock(d, b, v, (uint32_t)(pos - starts[v]), (uint32_t)unpacked);
        }
    }

    for (size_t k = 1; k < count; k++) {
        // Each volume file is a 16-byte header, "RVOL", set id, its index, the volume count and a
        // zero word, followed by its slice of the joined records.
        VolumeFile volume{VolumeName(settings.volumeStem, k), {'R', 'V', 'O', 'L'}};
        Append32(volume.data, setId);
        Append16(volume.data, (uint32_t)k);
        Append16(volume.data, (uint32_t)count);
        Append32(volume.data, 0);
        volume.data.insert(volume.data.end(), joined.begin() + (ptrdiff_t)starts[k], joined.begin() + (ptrdiff_t)ends[k]);
        package.volumes.push_back(std::move(volume));
    }
    // The setup file's records are the joined records' start: kept in place
    // rather than copied (they can be most of the setup's size).
    joined.resize(ends[0]);
    // The shrink happens only after every volume slice has been copied out, since those bytes are
    // dropped here.
    joined.shrink_to_fit();
    package.records = std::move(joined);
    return package;
}

}  // namespace setupdata
