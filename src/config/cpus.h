// The CPUs this process may keep busy, for the default number of event loops: a loop per host
// core is far too many under `taskset`, in a container or in a unit with a CPU quota.
#pragma once

#include <optional>
#include <string>

namespace sondrel::config {

// The CPUs of the process's affinity mask, fewer when its cgroups' CPU quota allows less (a
// quota of 1.5 CPUs counts as 2); at least 1.
int usableCPUs();

// The CPU time the process's cgroups allow, in CPUs: the smallest quota of its cgroup and of
// every cgroup above it, cgroup v2 (cpu.max) or v1 (cpu.cfs_quota_us over cpu.cfs_period_us).
// Empty when none is set or the files cannot be read. The files are read under `root`, so that
// a test can stand a tree of its own in for /proc and /sys.
std::optional<double> cgroupCPULimit(const std::string& root = "");

}  // namespace sondrel::config
