/*
 * Keeps one process-wide table of call counts, keyed by module and method, behind a mutex.
 * Recording, listing and resetting all take that lock, and listing returns a copy that stays valid
 * afterwards.
 */
#include "engine/assembly/not_joined/not_joined.h"

#include <map>
#include <mutex>
#include <utility>

#include "platform/log/log.h"

namespace engine {
namespace {

struct registry {
  std::mutex lock;
  std::map<std::pair<std::string, std::string>, uint64_t> calls;
};

// Built on first use, so a call made during another file's static initialisation still finds a
// ready table.
registry& the_registry() {
  static registry r;
  return r;
}

}  // namespace

void not_joined(std::string_view module, std::string_view method) {
  registry& r = the_registry();
  bool first = false;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    // A new pair starts at 0 and is raised to 1 below; a known pair keeps its count. Only one
    // racing thread can see inserted as true, so only one logs.
    auto [it, inserted] = r.calls.try_emplace(
        std::make_pair(std::string(module), std::string(method)), 0);
    ++it->second;
    first = inserted;
  }
  // Logging happens outside the lock, so a slow log write does not hold up other callers.
  if (first) {
    std::string line = "not joined: ";
    line.append(method);
    line.append(" waits for the module ");
    line.append(module);
    ZLOG_WARNING(line);
  }
}

std::vector<not_joined_use> not_joined_uses() {
  registry& r = the_registry();
  std::lock_guard<std::mutex> guard(r.lock);
  std::vector<not_joined_use> out;
  out.reserve(r.calls.size());
  for (const auto& [key, calls] : r.calls)
    out.push_back(not_joined_use{key.first, key.second, calls});
  return out;
}

void reset_not_joined_uses() {
  registry& r = the_registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.calls.clear();
}

}  // namespace engine
