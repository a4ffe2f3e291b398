#pragma once
// The processes under this one or another (for benchmarks that measure a
// whole process tree): their ids, names, CPU time and memory, read from /proc.

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace support {

struct TreeProcess {
  int pid = 0;
  std::string name;         // /proc/<pid>/comm
  double cpu_seconds = 0;   // user + system time so far, all its threads
};

// `root` (this process unless told) and every descendant that is still running.
inline std::vector<TreeProcess> process_tree(int root = getpid()) {
  struct Stat {
    int ppid = 0;
    double cpu = 0;
  };
  std::map<int, Stat> stats;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  if (DIR* proc = opendir("/proc")) {
    while (dirent* e = readdir(proc)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      // After the name: state ppid pgrp session tty tpgid flags minflt
      // cminflt majflt cmajflt utime stime ...
      std::istringstream rest(line.substr(close + 2));
      std::string state;
      long long ppid = 0, skip = 0, utime = 0, stime = 0;
      rest >> state >> ppid;
      for (int i = 0; i < 9; ++i) rest >> skip;
      rest >> utime >> stime;
      stats[pid] = Stat{static_cast<int>(ppid), static_cast<double>(utime + stime) / ticks};
    }
    closedir(proc);
  }
  std::set<int> tree = {root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, s] : stats)
      if (tree.count(s.ppid) && tree.insert(pid).second) grew = true;
  }
  std::vector<TreeProcess> out;
  for (int pid : tree) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    TreeProcess p;
    p.pid = pid;
    std::getline(comm, p.name);
    p.cpu_seconds = stats.count(pid) ? stats[pid].cpu : 0;
    out.push_back(std::move(p));
  }
  return out;
}

// The X session's own processes run under the test or benchmark too; they
// are not part of the application.
inline bool session_process(const std::string& name) {
  return name == "Xvfb" || name == "openbox" || name == "xcompmgr" || name == "dbus-daemon" || name == "setpriv";
}

// The proportional set size of one process in MB (pages it shares with
// others counted in part), 0 when it is gone.
inline double pss_mb(int pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  while (rollup >> key) {
    if (key == "Pss:") {
      double kb = 0;
      rollup >> kb;
      return kb / 1024.0;
    }
    rollup.ignore(1 << 12, '\n');
  }
  return 0;
}

// The PSS of `root` and its descendants in MB, leaving out those that
// `skipped` names (a test's own X server, bus, ...).
inline double tree_pss_mb(int root, const std::function<bool(const std::string&)>& skipped = {}) {
  double mb = 0;
  for (const TreeProcess& p : process_tree(root))
    if (!skipped || !skipped(p.name)) mb += pss_mb(p.pid);
  return mb;
}

// The machine's load average over the last minute: benchmark figures are
// only as quiet as the machine.
inline double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

// A descendant of `root` with that command name, if one runs.
inline std::optional<int> descendant_named(int root, const std::string& name) {
  for (const TreeProcess& p : process_tree(root))
    if (p.pid != root && p.name == name) return p.pid;
  return std::nullopt;
}

}  // namespace support
