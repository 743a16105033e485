/*
 * Takes a signed launcher's certificate table off its end, after checking that the security
 * directory names a table lying past the directory entry and running to the file's last byte.
 */
#include "certificate_table.h"

namespace setupkit {

void RemoveCertificateTable(Bytes &exe)
{
    std::optional<PeHeaders> pe = FindPeHeaders(exe);
    if (!pe)
        throw ToolError("the launcher has no PE headers (not a Windows executable)");
    SecurityDirectory table = ReadSecurityDirectory(exe, *pe);
    if (table.Empty())
        return;
    uint64_t end = (uint64_t)table.offset + table.size;
    if (table.offset == 0 || table.offset < *pe->securityEntryAt || end != exe.size())
        throw ToolError("the launcher's security directory names a certificate table of " +
                        std::to_string(table.size) + " bytes at " + Hex(table.offset) + ", but the file is " +
                        std::to_string(exe.size()) + " bytes: a signed file's table runs to its end");
    // Truncating drops the table; zeroing both words of the entry leaves the file unsigned.
    exe.resize(table.offset);
    Put32(&exe[*pe->securityEntryAt], 0);
    Put32(&exe[*pe->securityEntryAt + 4], 0);
}

}  // namespace setupkit
