#include "engine/protocol/sync_command_links.h"

#include <mutex>

#include "engine/database/install_values.h"

namespace engine {

namespace {

std::mutex& links_lock() {
  static std::mutex m;
  return m;
}
// An object, not a pointer kept for ever: the engine module is unloaded
// while the process runs on, and what it allocated must go with it.
sync_command_links& links() {
  static sync_command_links l;
  return l;
}

}  // namespace

void set_sync_command_links(const sync_command_links& value) {
  std::lock_guard hold(links_lock());
  links() = value;
}

sync_command_links get_sync_command_links() {
  std::lock_guard hold(links_lock());
  return links();
}

std::string sync_channel_text() {
  std::function<std::string()> channel = get_sync_command_links().channel;
  return channel ? channel() : read_channel_from_registry();
}

}  // namespace engine
