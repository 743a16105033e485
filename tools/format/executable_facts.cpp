/*
 * Collects what the inspector reports of a setup as a PE file: checksums and security directory
 * from the whole file, manifest level and fixed version from the launcher.
 */
#include "executable_facts.h"

#include "pe_checksum.h"

namespace setupkit {

ExecutableFacts ReadExecutableFacts(ByteView file)
{
    ExecutableFacts facts;
    facts.pe = FindPeHeaders(file);
    // A file with no PE headers keeps every other fact at its default.
    if (!facts.pe)
        return facts;
    facts.storedChecksum = Get32(&file[facts.pe->checksumAt]);
    facts.computedChecksum = PeChecksum(file, facts.pe->checksumAt);
    facts.security = ReadSecurityDirectory(file, *facts.pe);
    return facts;
}

void ReadLauncherFacts(ByteView launcher, ExecutableFacts &facts)
{
    facts.manifest = ReadExecutionLevel(launcher);
    facts.fixedVersions = ReadFixedVersions(launcher);
}

}  // namespace setupkit
