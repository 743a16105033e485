// The builder's compression on every core: jobs of known cost (bytes), each
// thread taking the costliest job not yet taken, so that a large one started
// last does not leave the other cores idle while it runs alone. Each job
// writes its result at its own index: the output does not depend on the
// number of threads or their order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace setupkit {

struct WorkProgress {
    uint64_t bytesDone;   // as the jobs reported them
    uint64_t total;       // the jobs' costs summed
    size_t finished;
    size_t count;
};

// "compressing: P% (D of T MiB, F of N <what>)".
std::string ProgressLine(const WorkProgress &p, const char *what);

// The threads `threads` stands for: itself, or one for each core when 0.
size_t WorkerCount(int64_t threads);

// Runs job(i, done) for every cost's index on `threads` threads (0: one for
// each core); a job calls done(n) for n more bytes of its work. report is
// called on the calling thread each time a job reports or finishes. The
// first exception a job throws stops the others from starting and is
// thrown again here once every thread has ended.
void RunLargestFirst(const std::vector<uint64_t> &costs, int64_t threads,
                     const std::function<void(size_t, const std::function<void(uint64_t)> &)> &job,
                     const std::function<void(const WorkProgress &)> &report);

}  // namespace setupkit
