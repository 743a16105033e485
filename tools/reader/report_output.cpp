/*
 * Renders an Inspection and a PackageReport in two ways: as aligned text lines for people and as
 * nlohmann::json objects for programs, both read from the same structures without changing them.
 * The JSON side carries values the text leaves out, such as computed CRC-32s, declared sizes, the
 * raw strings block and the trailing bytes. Text taken from the file passes through
 * QuotedEscaping, so control characters and quotes appear as \xNN, while paths keep their
 * backslashes. The text inspection ends without a verdict line, which the caller prints for the
 * whole set.
 */
#include "report_output.h"

#include <cstring>

#include "format/command_line.h"
#include "format/offset_marker.h"

using namespace setupkit;

namespace {

// Control characters, quotes and the characters in `alsoEscaped` as \xNN.
std::string QuotedEscaping(const std::string &s, const char *alsoEscaped)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        // NUL is caught by c < 0x20 before strchr, which would match the terminator for 0. Bytes
        // from 0x80 up pass unchanged so UTF-8 stays readable, and a tab shows as \x09.
        if (c < 0x20 || c == '"' || strchr(alsoEscaped, c)) {
            char esc[8];
            // Room for the four characters of \xNN and the terminator.
            snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

// Backslashes are escaped too, so a stored backslash prints as \x5C; QuotedPath leaves them as
// they are for paths.
std::string Quoted(const std::string &s)
{
    return QuotedEscaping(s, "\\");
}

// A path as installed, its backslashes as they are.
// A block's filter byte as reports name it.
const char *FilterName(uint8_t filter)
{
    // Values 1 and 2 get names; any other value, 0 included, prints as none.
    return filter == 1 ? "x86" : filter == 2 ? "x86-calls" : "none";
}

std::string QuotedPath(const std::string &s)
{
    return QuotedEscaping(s, "");
}

// Gives every problem the same object shape in both the inspection JSON and the package JSON.
nlohmann::json ProblemJson(const Problem &p)
{
    return {{"kind", p.kind}, {"message", p.message}};
}

// Joins the parts with single spaces; an empty list gives an empty string.
std::string Joined(const std::vector<std::string> &parts)
{
    std::string out;
    for (const std::string &p : parts)
        out += (out.empty() ? "" : " ") + p;
    return out;
}

// Writes two lowercase digits per byte with no separator, so 0x0A, 0xFF gives 0aff.
std::string HexBytes(const uint8_t *p, size_t n)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(two, sizeof two, "%02x", p[i]);
        out += two;
    }
    return out;
}

// Label, offset and stored size print for every stream. A stream marked absent ends there with
// (none); the others add the decompressed size, the stored CRC-32 and ok or DAMAGED, then any
// name.
void PrintStream(FILE *out, const StreamInfo &s)
{
    fprintf(out, "  %-12s at %-10s stored %10u", s.label.c_str(), Hex(s.offset).c_str(), s.storedSize);
    if (!s.present) {
        fprintf(out, "  (none)\n");
        return;
    }
    fprintf(out, "  size %10llu  crc32 %s %s", (unsigned long long)s.size, Hex(s.storedCrc, 8).c_str(),
            s.intact ? "ok" : "DAMAGED");
    if (!s.name.empty())
        fprintf(out, "  name %s", Quoted(s.name).c_str());
    fprintf(out, "\n");
}

// Size and both CRC-32 values appear only for a present stream, and declared_size only when the
// reader recorded one.
nlohmann::json StreamJson(const StreamInfo &s)
{
    nlohmann::json j = {{"label", s.label},     {"offset", s.offset},       {"stored_size", s.storedSize},
                        {"present", s.present}, {"intact", s.intact}};
    if (s.present) {
        j["size"] = s.size;
        j["stored_crc32"] = Hex(s.storedCrc, 8);
        j["computed_crc32"] = Hex(s.computedCrc, 8);
    }
    if (s.declaredSize)
        j["declared_size"] = *s.declaredSize;
    if (!s.name.empty())
        j["name"] = s.name;
    return j;
}

// A level needs exactly one <requestedExecutionLevel tag. None and several each get their own
// text, and a single tag whose level was not read is reported as outside the builder's slot.
std::string LevelText(const ManifestLevel &m)
{
    if (m.tags == 0)
        return "none (no manifest with <requestedExecutionLevel)";
    if (m.tags > 1)
        return "unknown (<requestedExecutionLevel occurs " + std::to_string(m.tags) + " times)";
    return m.level ? *m.level : "unknown (not the builder's slot)";
}

// Any bit outside LAUNCHER_OPTION_BITS makes the whole word suspect, so the redirection bit is
// then not interpreted.
std::string OptionsText(uint32_t options)
{
    if (options & ~LAUNCHER_OPTION_BITS)
        return Hex(options, 8) + "  unknown bits: a launcher without the options word?";
    return Hex(options, 8) + (options & LAUNCHER_OPTION_NO_REDIRECTION ? "  redirection refused" : "  redirection allowed");
}

// Prints nothing for a file that is not a PE image.
void PrintExecutable(FILE *out, const Inspection &in)
{
    const ExecutableFacts &x = in.executable;
    if (!x.pe)
        return;
    fprintf(out, "%-16s %s\n", "execution level", LevelText(x.manifest).c_str());
    if (x.fixedVersions)
        fprintf(out, "%-16s file %s, product %s\n", "fixed version", VersionText(x.fixedVersions->file).c_str(),
                VersionText(x.fixedVersions->product).c_str());
    fprintf(out, "%-16s %s", "PE checksum", Hex(x.storedChecksum, 8).c_str());
    if (x.storedChecksum == x.computedChecksum)
        fprintf(out, " ok\n");
    else
        fprintf(out, " (the file gives %s)\n", Hex(x.computedChecksum, 8).c_str());
    // Three cases: a certificate table the inspection placed after the archive, running to the end
    // of the file; a security directory that names something else; or none at all.
    if (in.certificateTable)
        fprintf(out, "%-16s %u bytes at %s, to the end of the file\n", "certificate table", in.certificateTable->size,
                Hex(in.certificateTable->offset).c_str());
    else if (!x.security.Empty())
        fprintf(out, "%-16s %u bytes at %s named, not after the archive to the end of the file\n", "certificate table", x.security.size,
                Hex(x.security.offset).c_str());
    else
        fprintf(out, "%-16s none (not signed)\n", "certificate table");
}

// execution_level is null unless exactly one tag was found and its level read; the text report
// explains the other cases instead.
nlohmann::json ExecutableJson(const Inspection &in)
{
    const ExecutableFacts &x = in.executable;
    nlohmann::json j = {{"pe_checksum", {{"stored", Hex(x.storedChecksum, 8)},
                                         {"computed", Hex(x.computedChecksum, 8)},
                                         {"ok", x.storedChecksum == x.computedChecksum}}},
                        {"security_directory", {{"offset", x.security.offset}, {"size", x.security.size}}},
                        {"execution_level", x.manifest.tags == 1 && x.manifest.level ? nlohmann::json(*x.manifest.level)
                                                                                     : nlohmann::json(nullptr)}};
    // certificate_table is null when none was found after the archive; the raw security directory
    // stays in security_directory either way.
    j["certificate_table"] = in.certificateTable ? nlohmann::json{{"offset", in.certificateTable->offset},
                                                                  {"size", in.certificateTable->size}}
                                                 : nlohmann::json(nullptr);
    if (x.fixedVersions)
        j["fixed_version"] = {{"file", VersionText(x.fixedVersions->file)},
                              {"product", VersionText(x.fixedVersions->product)}};
    return j;
}

}  // namespace

// Prints in a fixed order: size, marker, executable facts, version strings, header, streams,
// further records, notes and damage lines. Sections whose data the inspection did not get are left
// out.
void PrintInspection(FILE *out, const std::string &path, const Inspection &in)
{
    fprintf(out, "%s: %llu bytes\n", path.c_str(), (unsigned long long)in.fileSize);
    // The marker's lines, the launcher options included, appear only when a marker was found.
    if (in.markerAt) {
        fprintf(out, "marker at %s, stored archive offset %s\n", Hex(*in.markerAt).c_str(), Hex(in.storedOffset).c_str());
        fprintf(out, "%-16s %s\n", "launcher options", OptionsText(in.launcherOptions).c_str());
    }
    PrintExecutable(out, in);
    for (int i = 0; i < VERSION_STRING_COUNT; i++) {
        if (in.versionStrings[i])
            fprintf(out, "%-16s %s\n", VERSION_SLOTS[i].key, Quoted(*in.versionStrings[i]).c_str());
    }
    if (in.headerRead) {
        const HeaderFields &h = in.header;
        fprintf(out, "header at %s\n", Hex(in.headerOffset).c_str());
        fprintf(out, "  flags        %s  %s\n", Hex(h.flags, 8).c_str(), Joined(FlagNames(h.flags)).c_str());
        fprintf(out, "  colors       start %d,%d,%d  change %d,%d,%d\n", h.colors[0], h.colors[1], h.colors[2],
                h.colors[3], h.colors[4], h.colors[5]);
        fprintf(out, "  header extra %s\n", HexBytes(h.extra.data(), h.extra.size()).c_str());
        fprintf(out, "  font         charset %u, %u points\n", h.charSet, h.pointSize);
        fprintf(out, "  strings      %zu bytes\n", h.strings.size());
        if (in.strings) {
            // The three decoded strings, in the order the inspection stores them.
            const char *names[3] = {"font face", "title", "text"};
            for (int i = 0; i < 3; i++)
                fprintf(out, "    %-10s %s\n", names[i], Quoted((*in.strings)[i]).c_str());
        }
        fprintf(out, "  sizes\n");
        // All sixteen size fields print by index and SizeName, whatever their values.
        for (int i = 0; i < 16; i++)
            fprintf(out, "    %2d %-18s %u\n", i, SizeName(i).c_str(), h.sizes[i]);
    }
    if (!in.streams.empty())
        fprintf(out, "streams\n");
    for (const StreamInfo &s : in.streams)
        PrintStream(out, s);
    if (!in.records.empty())
        fprintf(out, "further records\n");
    for (const StreamInfo &s : in.records)
        PrintStream(out, s);
    for (const std::string &note : in.notes)
        fprintf(out, "note: %s\n", note.c_str());
    for (const Problem &p : in.problems)
        fprintf(out, "DAMAGE (%s): %s\n", p.kind.c_str(), p.message.c_str());
}

// Here intact reflects the archive alone; Inspect overwrites it with the verdict that includes the
// package check.
nlohmann::json InspectionJson(const std::string &path, const Inspection &in)
{
    nlohmann::json j = {{"file", path}, {"file_size", in.fileSize}, {"intact", in.Ok()}};
    if (in.markerAt) {
        j["marker_offset"] = *in.markerAt;
        j["stored_archive_offset"] = in.storedOffset;
        j["launcher_options"] = {{"value", in.launcherOptions},
                                 {"no_redirection", (in.launcherOptions & LAUNCHER_OPTION_NO_REDIRECTION) != 0}};
    }
    if (in.executable.pe)
        j["executable"] = ExecutableJson(in);
    // Always an object, empty when no version string was read, so readers need not test for the
    // key.
    nlohmann::json version = nlohmann::json::object();
    for (int i = 0; i < VERSION_STRING_COUNT; i++) {
        if (in.versionStrings[i])
            version[VERSION_SLOTS[i].key] = *in.versionStrings[i];
    }
    j["version_strings"] = version;
    if (in.headerRead) {
        const HeaderFields &h = in.header;
        nlohmann::json header = {{"offset", in.headerOffset},
                                 {"reserved", h.reserved},
                                 {"flags", h.flags},
                                 {"flag_names", FlagNames(h.flags)},
                                 {"colors", h.colors},
                                 {"header_extra", HexBytes(h.extra.data(), h.extra.size())},
                                 {"charset", h.charSet},
                                 {"point_size", h.pointSize},
                                 {"strings_block", HexBytes(h.strings.data(), h.strings.size())}};
        // Keys join the index, a colon and SizeName(i), so the sizes appear twice: as a plain
        // array under sizes and by name under size_names.
        nlohmann::json sizes = nlohmann::json::object();
        for (int i = 0; i < 16; i++)
            sizes[std::to_string(i) + ":" + SizeName(i)] = h.sizes[i];
        header["sizes"] = h.sizes;
        header["size_names"] = sizes;
        if (in.strings)
            header["strings"] = {{"font_face", (*in.strings)[0]}, {"title", (*in.strings)[1]}, {"text", (*in.strings)[2]}};
        j["header"] = header;
    }
    j["streams"] = JsonArray(in.streams, StreamJson);
    j["records"] = JsonArray(in.records, StreamJson);
    // Trailing bytes are reported in JSON only; the text report has no line for them.
    j["trailing"] = {{"offset", in.trailingOffset}, {"size", in.trailingBytes}};
    j["notes"] = in.notes;
    j["problems"] = JsonArray(in.problems, ProblemJson);
    return j;
}

// Prints the package summary, then each volume with whether its file was found, each block with
// its files, and every file, followed by notes and damage lines.
void PrintPackage(FILE *out, const PackageReport &p)
{
    fprintf(out, "reference engine setup data\n");
    fprintf(out, "  product        %s\n", Quoted(p.product).c_str());
    fprintf(out, "  install folder %s\n", QuotedPath(p.installFolder).c_str());
    fprintf(out, "  follow-up      %s\n", Quoted(p.followUp).c_str());
    fprintf(out, "  flags          %s  set id %s\n", Hex(p.flags, 8).c_str(), Hex(p.setId, 8).c_str());
    for (size_t v = 0; v < p.volumes.size(); v++)
        fprintf(out, "  volume %-3zu %-24s %s, %llu bytes of records\n", v, Quoted(p.volumes[v].name).c_str(),
                p.volumes[v].found ? "found" : "MISSING", (unsigned long long)p.volumes[v].recordsBytes);
    if (!p.blocks.empty())
        fprintf(out, "blocks (%zu)\n", p.blocks.size());
    for (size_t b = 0; b < p.blocks.size(); b++) {
        const PackagedBlock &k = p.blocks[b];
        // The last entry is firstEntry + entryCount - 1, so a block with first entry 4 and 3
        // entries shows entries 4 to 6.
        fprintf(out, "  %-7s %zu: %s, filter %s, dictionary %llu (byte %u), %u bytes packed at %u:%s, %u unpacked, "
                     "entries %u to %u\n",
                k.intact ? "ok" : "DAMAGED", b, k.method == 1 ? "LZMA2" : "unknown method",
                FilterName(k.filter), (unsigned long long)k.dictionary, k.dictProperty, k.packedSize,
                k.volume, Hex(k.offset).c_str(), k.unpackedSize, k.firstEntry, k.firstEntry + k.entryCount - 1);
        // Files are matched to blocks by index, so each block lists its own files right below it.
        for (const PackagedFile &f : p.files) {
            if (f.block == (int)b)
                fprintf(out, "            %s\n", QuotedPath(f.path).c_str());
        }
    }
    fprintf(out, "files (%zu)\n", p.files.size());
    for (const PackagedFile &f : p.files) {
        if (f.folder) {
            fprintf(out, "  %-6s %10s %10s %-13s %s\n", "folder", "", "", "", QuotedPath(f.path).c_str());
            continue;
        }
        // A file in a block with a non-zero size shows block N. Otherwise, a zero record size
        // shows -, and any other file shows its volume and record offset.
        std::string where = f.block >= 0 && f.size != 0 ? "block " + std::to_string(f.block)
                            : f.recordSize == 0 ? "-" : std::to_string(f.volume) + ":" + Hex(f.recordOffset);
        // A record that runs on into later volumes adds its last volume, so volume 0 through 2
        // shows as 0:offset-2.
        if (f.lastVolume != f.volume)
            where += "-" + std::to_string(f.lastVolume);
        fprintf(out, "  %-6s %10u %10s %-13s %s\n", f.intact ? "ok" : "DAMAGED", f.size, Hex(f.crc, 8).c_str(),
                where.c_str(), QuotedPath(f.path).c_str());
        // The SHA-256 line follows only when the file carries one.
        if (f.hasSha256)
            fprintf(out, "  %-6s sha256 %s\n", "", HexBytes({f.sha256.data(), f.sha256.size()}).c_str());
    }
    for (const std::string &note : p.notes)
        fprintf(out, "note: %s\n", note.c_str());
    for (const Problem &problem : p.problems)
        fprintf(out, "DAMAGE (%s): %s\n", problem.kind.c_str(), problem.message.c_str());
}

// Builds the same package as PrintPackage, with each block's files collected into its own array
// and the decoder memory added.
nlohmann::json PackageJson(const PackageReport &p)
{
    nlohmann::json j = {{"product", p.product},      {"install_folder", p.installFolder},
                        {"follow_up", p.followUp},   {"flags", p.flags},
                        {"set_id", Hex(p.setId, 8)}, {"intact", p.Ok()}};
    j["volumes"] = JsonArray(p.volumes, [](const PackagedVolume &v) {
        return nlohmann::json{{"name", v.name}, {"found", v.found}, {"records_bytes", v.recordsBytes}};
    });
    j["files"] = nlohmann::json::array();
    for (const PackagedFile &f : p.files) {
        // Folders carry only path, kind, intact and block; the size, CRC-32, placement and time
        // fields belong to files.
        nlohmann::json file = {{"path", f.path}, {"kind", f.folder ? "folder" : "file"}, {"intact", f.intact}};
        if (!f.folder) {
            file.update({{"size", f.size},
                         {"crc32", Hex(f.crc, 8)},
                         {"volume", f.volume},
                         {"last_volume", f.lastVolume},
                         {"record_offset", f.recordOffset},
                         {"record_size", f.recordSize},
                         {"time", f.time}});
            if (f.hasSha256)
                file["sha256"] = HexBytes({f.sha256.data(), f.sha256.size()});
        }
        // A negative block index becomes null rather than a number.
        file["block"] = f.block >= 0 ? nlohmann::json(f.block) : nlohmann::json(nullptr);
        j["files"].push_back(file);
    }
    j["blocks"] = nlohmann::json::array();
    for (size_t b = 0; b < p.blocks.size(); b++) {
        const PackagedBlock &k = p.blocks[b];
        nlohmann::json files = nlohmann::json::array();
        for (const PackagedFile &f : p.files) {
            if (f.block == (int)b)
                files.push_back(f.path);
        }
        j["blocks"].push_back({{"method", k.method == 1 ? "lzma2" : "unknown"},
                               {"filter", FilterName(k.filter)},
                               {"dictionary", k.dictionary},
                               {"dictionary_byte", k.dictProperty},
                               {"volume", k.volume},
                               {"offset", k.offset},
                               {"packed_size", k.packedSize},
                               {"unpacked_size", k.unpackedSize},
                               {"first_entry", k.firstEntry},
                               {"entry_count", k.entryCount},
                               {"decoder_memory", k.decoderMemory},
                               {"intact", k.intact},
                               {"files", files}});
    }
    j["notes"] = p.notes;
    j["problems"] = JsonArray(p.problems, ProblemJson);
    return j;
}
