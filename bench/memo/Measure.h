#pragma once
// What a benchmark reads of its own process: elapsed and processor time,
// resident memory and its peak, and the machine's available memory.

#include <chrono>
#include <vector>

using Clock = std::chrono::steady_clock;

// Milliseconds since `from`.
double Ms(Clock::time_point from);
// Kilobytes of a field of /proc/self/status (VmRSS, VmHWM), -1 when unknown.
long StatusKb(const char* field);
// Kilobytes of a field of /proc/meminfo, -1 when unknown.
long MeminfoKb(const char* field);
// Processor time of this process so far, user and system, in ms.
double CpuMs();
// Lets the peak of the resident set start again from the present.
void ResetPeak();

double Median(std::vector<double> v);
