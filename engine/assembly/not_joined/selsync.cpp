// Seams that wait for selective sync's upkeep (which cloud folders stay off
// the disk, kept up as folders are renamed and the user changes the set).
// Until it is in the engine nothing counts as excluded here; the scan reads
// the stored ignore list itself.
#include "engine/assembly/engine_dispatcher_links.h"
#include "engine/assembly/engine_file_icon_links.h"
#include "engine/assembly/not_joined/not_joined.h"

namespace engine {

namespace {
constexpr char kModule[] = "selsync";
}  // namespace

bool engine_file_icon_links::is_ignored_by_selective_sync(const server_path&,
                                                          bool) {
  not_joined(kModule, "file_icon_links::is_ignored_by_selective_sync");
  return false;
}

bool engine_dispatcher_links::excluded_by_selective_sync(const server_path&,
                                                         bool) {
  not_joined(kModule, "dispatcher_links::excluded_by_selective_sync");
  return false;
}

bool engine_dispatcher_links::entry_ignored_by_selective_sync(
    const server_path&,
    const std::vector<std::u16string>&) {
  not_joined(kModule, "dispatcher_links::entry_ignored_by_selective_sync");
  return false;
}

void engine_dispatcher_links::stop_selective_sync() {
  not_joined(kModule, "dispatcher_links::stop_selective_sync");
}

}  // namespace engine
