#include "config/cpus.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "support/one_cpu.h"

namespace sondrel::config {
namespace {

namespace fs = std::filesystem;

// A stand-in for /proc/self and /sys/fs/cgroup: each file with its content.
class FakeRoot {
 public:
  explicit FakeRoot(const std::map<std::string, std::string>& files) {
    std::string pattern = (fs::temp_directory_path() / "sondrel-cpus-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    for (const auto& [path, content] : files) {
      const fs::path file = dir_.string() + path;
      fs::create_directories(file.parent_path());
      std::ofstream(file) << content;
    }
  }
  ~FakeRoot() { fs::remove_all(dir_); }
  std::string path() const { return dir_.string(); }

 private:
  fs::path dir_;
};

constexpr const char* kV2Mount = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
constexpr const char* kV1Mount =
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n";

TEST(CgroupCPULimit, ReadsTheSmallestQuotaOnTheWayUp) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"v2, a container's own cgroup namespace",
       {{"/proc/self/mountinfo", kV2Mount},
        {"/proc/self/cgroup", "0::/\n"},
        {"/sys/fs/cgroup/cpu.max", "200000 100000\n"}},
       2.0},
      {"v2, no quota",
       {{"/proc/self/mountinfo", kV2Mount},
        {"/proc/self/cgroup", "0::/\n"},
        {"/sys/fs/cgroup/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"v2, a unit under a slice that allows less than the unit",
       {{"/proc/self/mountinfo", kV2Mount},
        {"/proc/self/cgroup", "0::/system.slice/sondreld.service\n"},
        {"/sys/fs/cgroup/system.slice/cpu.max", "50000 100000\n"},
        {"/sys/fs/cgroup/system.slice/sondreld.service/cpu.max", "150000 100000\n"}},
       0.5},
      {"v2, a fraction",
       {{"/proc/self/mountinfo", kV2Mount},
        {"/proc/self/cgroup", "0::/a\n"},
        {"/sys/fs/cgroup/a/cpu.max", "150000 100000\n"}},
       1.5},
      {"v1, the host's view of a pod",
       {{"/proc/self/mountinfo", kV1Mount},
        {"/proc/self/cgroup", "5:memory:/other\n4:cpu,cpuacct:/kubepods/pod1/c1\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/kubepods/pod1/c1/cpu.cfs_quota_us", "200000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/kubepods/pod1/c1/cpu.cfs_period_us", "100000\n"}},
       2.0},
      {"v1, a container that sees its cgroup as the mount's root",
       {{"/proc/self/mountinfo",
         "33 32 0:30 /kubepods/pod1/c1 /sys/fs/cgroup/cpu ro - cgroup cgroup rw,cpu\n"},
        {"/proc/self/cgroup", "4:cpu:/kubepods/pod1/c1\n"},
        {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "100000\n"},
        {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
       1.0},
      {"v1, no quota",
       {{"/proc/self/mountinfo", kV1Mount},
        {"/proc/self/cgroup", "4:cpu,cpuacct:/\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1 without the cpu controller",
       {{"/proc/self/mountinfo",
         "36 32 0:33 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"},
        {"/proc/self/cgroup", "4:memory:/\n"},
        {"/sys/fs/cgroup/memory/cpu.cfs_quota_us", "100000\n"},
        {"/sys/fs/cgroup/memory/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"unreadable contents",
       {{"/proc/self/mountinfo", kV2Mount + std::string("garbage\n")},
        {"/proc/self/cgroup", "0::/\n"},
        {"/sys/fs/cgroup/cpu.max", "lots\n"}},
       std::nullopt},
      {"no cgroup file system", {{"/proc/self/mountinfo", ""}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const FakeRoot root(c.files);
    EXPECT_EQ(cgroupCPULimit(root.path()), c.want) << c.name;
  }
}

// The mask is the calling thread's, which a server started from it inherits.
TEST(UsableCPUs, FollowTheAffinityMask) {
  int all = 0;
  {
    const testing::OnOneCPU pinned;
    all = CPU_COUNT(&pinned.saved());
    EXPECT_EQ(usableCPUs(), 1);
  }
  EXPECT_LE(usableCPUs(), all);
  EXPECT_GE(usableCPUs(), 1);
}

}  // namespace
}  // namespace sondrel::config
