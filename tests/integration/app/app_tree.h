#pragma once
// The application's process tree by kind of process (the application, the
// recognition helper, the web and network processes), for the benchmarks
// that count what the whole tree spends.

#include <cstdio>
#include <map>
#include <string>

#include "support/process_tree.h"

namespace live_world {

inline std::string kind_of(const support::TreeProcess& p, int application) {
  if (p.pid == application) return "application";
  if (p.name == "vision-ocr") return "helper";
  if (p.name.rfind("WebKitWebProces", 0) == 0) return "web";
  if (p.name.rfind("WebKitNetworkPr", 0) == 0) return "network";
  return p.name;
}

// CPU seconds so far of the tree under `application`, by kind.
inline std::map<std::string, double> cpu_by_kind(int application) {
  std::map<std::string, double> out;
  for (const auto& p : support::process_tree(application)) out[kind_of(p, application)] += p.cpu_seconds;
  return out;
}

// What the tree spent between two readings of cpu_by_kind, `seconds`
// apart: in all and by kind, as % of one core ("  helper 95.10%" for each
// kind, with `decimals` places).
struct TreeShare {
  double percent = 0;
  std::string by_kind;
};
inline TreeShare tree_share(const std::map<std::string, double>& before, const std::map<std::string, double>& after,
                            double seconds, int decimals = 2) {
  TreeShare out;
  double total = 0;
  for (const auto& [kind, cpu] : after) {
    const auto was = before.find(kind);
    const double used = cpu - (was != before.end() ? was->second : 0.0);
    total += used;
    char one[64];
    std::snprintf(one, sizeof one, "  %s %.*f%%", kind.c_str(), decimals, 100.0 * used / seconds);
    out.by_kind += one;
  }
  out.percent = 100.0 * total / seconds;
  return out;
}

}  // namespace live_world
