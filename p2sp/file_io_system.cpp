/*
 * Keeps the module's single instance in a global: create goes through destroy first, so an old
 * instance never leaks.
 */
#include "p2sp/file_io_system.h"

namespace p2sp {

namespace {
file_io_system* g_instance = nullptr;
}  // namespace

void file_io_system::create(IFileIoSystem* service) {
  destroy();
  if (service)
    g_instance = new file_io_system(service);
}

void file_io_system::destroy() {
  delete g_instance;
  g_instance = nullptr;
}

file_io_system* file_io_system::instance() {
  return g_instance;
}

}  // namespace p2sp
