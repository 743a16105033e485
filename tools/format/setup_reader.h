// Reading a setup executable (or an archive file) back: the header, the
// strings, every stream record decompressed by the launcher's own decoder
// with its CRC-32 verified, and a precise account of any damage.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "executable_facts.h"
#include "header_codec.h"
#include "version_strings.h"

namespace setupkit {

// What one record costs the inspector besides its kept bytes: its entry in
// the listing and in the report (text or JSON, the larger). Charged to the
// memory budget for every record listed, so that a file of a million empty
// records stops the listing, not the machine; bench/inspector_bench
// measures the real figure against it.
constexpr uint64_t RECORD_BOOKKEEPING = 1536;

// The first look for a further record decodes a window of this many bytes; a
// record that does not end within it is looked at again in a window twice
// as large. The last window is less than twice the record and the windows
// before it add up to less than the last, so a search over N records of S
// bytes in all reads at most 4 S + 2 N times this, not N full input buffers.
constexpr uint32_t FIRST_RECORD_WINDOW = 64;

struct Problem {
    std::string kind;       // no-marker, truncated, strings, archive-size, bad-data, crc,
                            // too-large, size, splash, certificate, checksum
    std::string message;
};

struct StreamInfo {
    std::string label;
    uint64_t offset = 0;
    uint32_t storedSize = 0;
    std::string name;                     // local-header form
    bool present = false;                 // stored size above 0 and within the file
    bool intact = false;                  // decoded completely and the CRC-32 matches
    uint32_t storedCrc = 0;
    uint32_t computedCrc = 0;
    std::optional<uint32_t> declaredSize; // what the header says it decompresses to
    uint64_t size = 0;                    // decompressed bytes
    Bytes data;                           // kept: the splash, the setup data, the rest only when asked
};

struct InspectOptions {
    std::optional<uint64_t> offset;    // the header's file offset; none: find the marker
    // Further records at (offset, stored size); empty: look for them after
    // the engine stream.
    std::vector<std::pair<uint64_t, uint32_t>> records;
    // The file the bytes came from, read by the decoder in place of a copy.
    std::string path;
    // Whether the engine's and the further records' bytes are kept (for
    // extraction); the splash and the setup data always are, to be checked.
    bool keepData = true;
    // At most this many decompressed bytes are kept in all. A stream is
    // stopped one byte past its declared size, or past this budget when the
    // header declares none (the engine, further records).
    uint64_t memoryBudget = 64ull << 20;
};

struct Inspection {
    uint64_t fileSize = 0;
    std::optional<size_t> markerAt;
    uint32_t storedOffset = 0;
    uint32_t launcherOptions = 0;       // the word after the stored offset
    ExecutableFacts executable;
    // The certificate table where signing puts it: after the archive, at a
    // multiple of 8, to the end of the file.
    std::optional<SecurityDirectory> certificateTable;
    uint64_t headerOffset = 0;
    bool headerRead = false;
    HeaderFields header;
    std::optional<std::array<std::string, 3>> strings;
    std::array<std::optional<std::string>, VERSION_STRING_COUNT> versionStrings;
    std::vector<StreamInfo> streams;    // splash, setup data, engine
    std::vector<StreamInfo> records;    // further records (none looked for when the setup data is the reference engine's)
    bool referenceSetupData = false;    // the setup data is the reference engine's (setupdata/FORMAT.md)
    uint64_t trailingOffset = 0;
    uint64_t trailingBytes = 0;         // after the last record, not a record
    std::vector<Problem> problems;      // damage: the launcher would fail or refuse
    std::vector<std::string> notes;     // worth knowing, not damage
    uint64_t budgetLeft = 0;            // of InspectOptions::memoryBudget, for the package check's listing

    bool Ok() const { return problems.empty(); }
};

Inspection InspectSetup(ByteView file, const InspectOptions &options);

}  // namespace setupkit
