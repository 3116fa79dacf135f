/*
 * Reads memory figures from /proc and CPU time from getrusage, and measures wall time with Clock.
 * ResetPeak before a step makes a later VmHWM read that step's peak.
 */
#include "bench/memo/Measure.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Kilobytes of a field of a file shaped like /proc/meminfo.
long FieldKb(const char* file, const char* field)
{
    std::ifstream in(file);
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::atol(line.c_str() + n + 1);
    return -1;
}

}  // namespace

double Ms(Clock::time_point from)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

long StatusKb(const char* field)
{
    return FieldKb("/proc/self/status", field);
}

long MeminfoKb(const char* field)
{
    return FieldKb("/proc/meminfo", field);
}

double CpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void ResetPeak()
{
    // Writing 5 resets the peak resident set to the current one.
    std::ofstream("/proc/self/clear_refs") << "5";
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // The copied vector leaves the caller's order alone. An even count takes the upper middle:
    // {1,2,3,4} gives 3.
    return v[v.size() / 2];
}
