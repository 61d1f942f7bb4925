// Seams that wait for the USB import manager (photos imported from a
// device into the sync folder). Only its scan worker is in the engine; the
// import's own texts and its server information are not kept anywhere yet.
#include "engine/assembly/engine_tree_links.h"
#include "engine/assembly/not_joined/not_joined.h"

#include <string>

namespace engine {

namespace {
constexpr char kModule[] = "usb_import";
}  // namespace

std::string engine_tree_links::import_text(const server_path&) {
  not_joined(kModule, "tree_links::import_text");
  return {};
}

void engine_tree_links::refresh_usb_server_info() {
  not_joined(kModule, "tree_links::refresh_usb_server_info");
}

}  // namespace engine
