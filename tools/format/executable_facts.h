// What the inspector reads from a setup as a Windows executable, apart from
// the archive: its PE checksum, its security directory (a certificate table
// when signed), the manifest's requested execution level and the fixed
// version.
#pragma once

#include <optional>

#include "bytes.h"
#include "fixed_version.h"
#include "manifest_level.h"
#include "pe_headers.h"

namespace setupkit {

struct ExecutableFacts {
    std::optional<PeHeaders> pe;       // none: not a PE executable (an archive file)
    uint32_t storedChecksum = 0;
    uint32_t computedChecksum = 0;
    SecurityDirectory security;
    ManifestLevel manifest;
    std::optional<FixedVersions> fixedVersions;
};

// The headers' facts, from the whole file.
ExecutableFacts ReadExecutableFacts(ByteView file);

// The manifest's level and the fixed version, from the launcher's bytes
// only: a record stored uncompressed may hold another executable's.
void ReadLauncherFacts(ByteView launcher, ExecutableFacts &facts);

}  // namespace setupkit
