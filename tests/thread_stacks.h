// Every thread's stack in this process, read by gdb, for a test that finds a thread that stopped
// answering: a failure then says where each one waits. Empty when gdb is missing or cannot
// attach; bounded in time either way.
#pragma once

#include <cstdio>
#include <string>

#include <sys/prctl.h>
#include <unistd.h>

inline std::string ThreadStacks()
{
#ifdef PR_SET_PTRACER
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);  // a child may attach where Yama says only a parent
#endif
    const std::string cmd = "timeout -s KILL 60 gdb -nx -batch -p " + std::to_string(getpid()) +
                            " -ex 'set pagination off' -ex 'thread apply all bt 25' 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0 && out.size() < 200000)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}
