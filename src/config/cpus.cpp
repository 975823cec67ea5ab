#include "config/cpus.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

namespace sondrel::config {
namespace {

std::vector<std::string> words(const std::string& line, char separator) {
  std::vector<std::string> result;
  std::istringstream in(line);
  for (std::string word; std::getline(in, word, separator);) result.push_back(word);
  return result;
}

std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> result;
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::optional<double> number(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// Quota over period, when both read and the quota is not "max" (v2) or negative (v1).
std::optional<double> ratio(std::string_view quota, std::string_view period) {
  const auto q = number(quota);
  const auto p = number(period);
  if (!q || !p || *q <= 0 || *p <= 0) return std::nullopt;
  return *q / *p;
}

std::optional<double> v2Limit(const std::string& dir) {
  const std::vector<std::string> max = lines(dir + "/cpu.max");
  if (max.empty()) return std::nullopt;
  const std::vector<std::string> fields = words(max.front(), ' ');
  if (fields.size() != 2) return std::nullopt;
  return ratio(fields[0], fields[1]);
}

std::optional<double> v1Limit(const std::string& dir) {
  const std::vector<std::string> quota = lines(dir + "/cpu.cfs_quota_us");
  const std::vector<std::string> period = lines(dir + "/cpu.cfs_period_us");
  if (quota.empty() || period.empty()) return std::nullopt;
  return ratio(quota.front(), period.front());
}

// A cgroup file system that holds the CPU controller, from one line of /proc/self/mountinfo:
// "36 25 0:31 /root /mount/point rw - cgroup cgroup rw,cpu,cpuacct".
struct CgroupMount {
  bool v2 = false;
  std::string root;  // the cgroup the mount shows at its mount point
  std::string mountPoint;
};

std::optional<CgroupMount> cgroupMount(const std::string& line) {
  const std::vector<std::string> fields = words(line, ' ');
  const auto dash = std::find(fields.begin(), fields.end(), "-");
  if (fields.size() < 5 || std::distance(dash, fields.end()) < 4) return std::nullopt;
  const std::string& type = dash[1];
  const std::vector<std::string> options = words(dash[3], ',');
  const bool v1 =
      type == "cgroup" && std::find(options.begin(), options.end(), "cpu") != options.end();
  if (type != "cgroup2" && !v1) return std::nullopt;
  return CgroupMount{.v2 = type == "cgroup2", .root = fields[3], .mountPoint = fields[4]};
}

// The process's cgroup in the v2 hierarchy ("0::/path") or in the v1 one that holds the CPU
// controller ("4:cpu,cpuacct:/path"), from /proc/self/cgroup.
std::optional<std::string> cgroupPath(const std::vector<std::string>& cgroups, bool v2) {
  for (const std::string& line : cgroups) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::vector<std::string> names = words(controllers, ',');
    const bool match =
        v2 ? line.starts_with("0::") : std::find(names.begin(), names.end(), "cpu") != names.end();
    if (match) return line.substr(second + 1);
  }
  return std::nullopt;
}

// The smallest limit from the process's cgroup up to the top of the mount.
std::optional<double> mountLimit(const std::string& root, const CgroupMount& mount,
                                 const std::string& path) {
  // A container with a cgroup namespace of its own sees its cgroup as the mount's root;
  // without one, the mount shows the host's tree and the path leads down to ours.
  std::string below = path;
  if (mount.root != "/") below = path.starts_with(mount.root) ? path.substr(mount.root.size()) : "";
  const std::string top = root + mount.mountPoint;
  std::string dir = top + below;
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  std::optional<double> smallest;
  for (;;) {
    const auto limit = mount.v2 ? v2Limit(dir) : v1Limit(dir);
    if (limit && (!smallest || *limit < *smallest)) smallest = limit;
    if (dir.size() <= top.size()) break;
    dir.erase(dir.rfind('/'));
  }
  return smallest;
}

int affinityCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

std::optional<double> cgroupCPULimit(const std::string& root) {
  const std::vector<std::string> cgroups = lines(root + "/proc/self/cgroup");
  std::optional<double> smallest;
  for (const std::string& line : lines(root + "/proc/self/mountinfo")) {
    const auto mount = cgroupMount(line);
    if (!mount) continue;
    const auto path = cgroupPath(cgroups, mount->v2);
    if (!path) continue;
    const auto limit = mountLimit(root, *mount, *path);
    if (limit && (!smallest || *limit < *smallest)) smallest = limit;
  }
  return smallest;
}

int usableCPUs() {
  const int cpus = affinityCPUs();
  // A loop that may run only part of a CPU's time still serves: round up, not down.
  if (const auto limit = cgroupCPULimit()) {
    return std::clamp(static_cast<int>(std::ceil(*limit)), 1, cpus);
  }
  return cpus;
}

}  // namespace sondrel::config
