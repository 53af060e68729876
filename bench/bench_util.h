// Helpers of the benches: scratch directories, statistics, and what the process uses (resident
// memory, CPU time) over a case.
#pragma once

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// A new scratch directory under $TMPDIR (else /tmp), named for the bench, removed with what it
// holds when the program exits; empty when it cannot be made.
inline std::string MakeBenchScratch(const std::string& name)
{
    static std::vector<std::string> made;
    const char* base = getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/" + name + "-XXXXXX";
    if (!mkdtemp(&t[0]))
        return std::string();
    if (made.empty())
        std::atexit([] {
            std::error_code ec;
            for (const std::string& d : made)
                std::filesystem::remove_all(d, ec);
        });
    made.push_back(t);
    return t;
}

// The worst repetition beside the median and mean: with --benchmark_repetitions, each case
// also reports "_max", the slowest repetition's time per iteration.
inline void WithWorst(benchmark::internal::Benchmark* b)
{
    b->ComputeStatistics("max", [](const std::vector<double>& v) {
        return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    });
}

// CPU seconds of the calling thread: for the paired cases, which time both sides in every
// iteration so that each repetition's ratio is taken under the same machine load.
inline double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU seconds of the whole process, all threads.
inline double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The process's resident memory in MB, from /proc/self/statm; 0 when it cannot be read.
inline double ResidentMB()
{
    long pages = 0, resident = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Milliseconds from t0 until now on the steady clock.
inline double MsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// CPU seconds of this process's live threads by name, numbered pools ("llvmpipe-3") summed
// under their common name: what each stage of a pipeline costs, read from /proc.
inline std::map<std::string, double> ThreadCpuByName()
{
    std::map<std::string, double> out;
    DIR* d = opendir("/proc/self/task");
    if (!d)
        return out;
    const double tick = double(sysconf(_SC_CLK_TCK));
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string path = std::string("/proc/self/task/") + e->d_name + "/stat";
        FILE* f = fopen(path.c_str(), "r");
        if (!f)
            continue;
        char buf[1024] = {0};
        const size_t n = fread(buf, 1, sizeof buf - 1, f);
        fclose(f);
        const std::string stat(buf, n);
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::string name = stat.substr(open + 1, close - open - 1);
        const size_t dash = name.rfind('-');
        if (dash != std::string::npos && dash + 1 < name.size() &&
            std::all_of(name.begin() + long(dash) + 1, name.end(), [](char c) { return std::isdigit(uint8_t(c)); }))
            name.resize(dash);
        // Fields after the name: state is the 3rd, utime the 14th and stime the 15th.
        unsigned long utime = 0, stime = 0;
        if (sscanf(stat.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) == 2)
            out[name] += double(utime + stime) / tick;
    }
    closedir(d);
    return out;
}

// after - before, per name (threads that ended in between are lost).
inline std::map<std::string, double> CpuSince(const std::map<std::string, double>& before)
{
    std::map<std::string, double> out = ThreadCpuByName();
    for (auto& [name, seconds] : out) {
        auto it = before.find(name);
        if (it != before.end())
            seconds -= it->second;
    }
    return out;
}
