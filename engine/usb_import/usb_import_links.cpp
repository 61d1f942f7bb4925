/*
 * Holds the process-wide pointer to the links object in use; installing null puts the standalone
 * object back, so the getter dereferences without a check.
 */
#include "engine/usb_import/usb_import_links.h"

#include <atomic>

#include "engine/usb_import/neutral_usb_import_links.h"

namespace engine {

namespace {

neutral_usb_import_links g_standalone;
std::atomic<usb_import_links*> g_links{&g_standalone};

}  // namespace

usb_import_links::~usb_import_links() = default;

usb_import_links& get_usb_import_links() {
  return *g_links.load();
}

void set_usb_import_links(usb_import_links* links) {
  g_links.store(links ? links : &g_standalone);
}

}  // namespace engine
