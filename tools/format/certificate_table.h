// The certificate table that signing appends to an executable: named by the
// security directory, by file offset, and by Authenticode's rule the last
// thing in the file. The table itself is not covered by the signature; the
// bytes before it, the archive included, are.
#pragma once

#include <optional>

#include "bytes.h"
#include "pe_headers.h"

namespace setupkit {

// Signing tools start the table at a multiple of 8 from the file's start,
// padding the file with zeros first.
inline uint64_t CertificateAlignment(uint64_t end)
{
    return (end + 7) & ~(uint64_t)7;
}

// Takes a signed launcher's certificate table off its end and clears the
// security directory; leaves an unsigned one as it is. Refuses a table that
// is not where signing puts it (at the end of the file), and a file that is
// not a PE executable.
void RemoveCertificateTable(Bytes &exe);

}  // namespace setupkit
