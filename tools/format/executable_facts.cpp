#include "executable_facts.h"

#include "pe_checksum.h"

namespace setupkit {

ExecutableFacts ReadExecutableFacts(const Bytes &file)
{
    ExecutableFacts facts;
    facts.pe = FindPeHeaders(file);
    if (!facts.pe)
        return facts;
    facts.storedChecksum = Get32(&file[facts.pe->checksumAt]);
    facts.computedChecksum = PeChecksum(file, facts.pe->checksumAt);
    facts.security = ReadSecurityDirectory(file, *facts.pe);
    facts.manifest = ReadExecutionLevel(file);
    facts.fixedVersions = ReadFixedVersions(file);
    return facts;
}

}  // namespace setupkit
