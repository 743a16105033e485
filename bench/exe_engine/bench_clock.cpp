// The clock the runs are timed by, and the median of their times: one for
// every decoder the benchmark engine measures.
#include "bench_engine.h"

#include <stdlib.h>

// Under Wine the engine is a Linux process of its own, and the thread's CPU
// clock (Linux's clock_gettime(CLOCK_THREAD_CPUTIME_ID), nanoseconds of the
// CPU time this thread has used) is read by a direct 32-bit system call:
// unlike the wall clock it does not count the time other processes take
// the CPU from the benchmark, so a loaded machine gives the same figures.
// Windows has no such clock at this resolution (its thread times advance in
// scheduler ticks); there the wall clock is used.
static bool UnderWine()
{
    HMODULE hNtdll = GetModuleHandleA("ntdll.dll");
    return hNtdll && GetProcAddress(hNtdll, "wine_get_version");
}

static bool ThreadClockSeconds(double *pSeconds)
{
#if defined(__i386__)
    enum : int { LINUX_I386_CLOCK_GETTIME = 265, CLOCK_THREAD_CPUTIME_ID = 3 };
    struct {
        int32_t tv_sec;
        int32_t tv_nsec;
    } ts;
    int r;
    __asm__ volatile("int $0x80"
                     : "=a"(r)
                     : "a"(LINUX_I386_CLOCK_GETTIME), "b"(CLOCK_THREAD_CPUTIME_ID), "c"(&ts)
                     : "memory");
    if (r != 0)
        return false;
    *pSeconds = ts.tv_sec + ts.tv_nsec / 1e9;
    return true;
#else
    (void)pSeconds;
    return false;
#endif
}

bool ThreadClockInUse()
{
    static int state;    // 0: not yet asked, 1: in use, 2: not available
    double s;
    if (!state)
        state = UnderWine() && ThreadClockSeconds(&s) ? 1 : 2;
    return state == 1;
}

double Seconds()
{
    double s;
    if (ThreadClockInUse() && ThreadClockSeconds(&s))
        return s;
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return (double)count.QuadPart / (double)frequency.QuadPart;
}

static int CompareDoubles(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

double Median(double *p, int n)
{
    qsort(p, n, sizeof *p, CompareDoubles);
    return n % 2 ? p[n / 2] : (p[n / 2 - 1] + p[n / 2]) / 2;
}
