// file_io_system: the download manager's one handle on the host's file-I/O
// service (module stashwell, interfaces/stashwell.h), through which every
// download's data file is written and read. The plugin's start makes it
// around the service it found and its stop destroys it; until then
// instance() is null and the transfers that need it report a failed file.
//
//   file_io_system::create(service);     // the plugin's start
//   file_io_system* io = file_io_system::instance();
//   io->service()->WriteFile(...);
//   file_io_system::destroy();           // the plugin's stop
//
// Thread-safety: create and destroy on the frame thread, while no transfer
// uses the instance; the service itself may be called from any thread.
#pragma once

#include "interfaces/stashwell.h"
#include "platform/com/com.h"

namespace p2sp {

class file_io_system {
 public:
  // Replaces the instance with one around `service` (a reference is held);
  // a null service destroys it.
  static void create(IFileIoSystem* service);
  static void destroy();
  static file_io_system* instance();

  IFileIoSystem* service() const { return service_.get(); }

 private:
  explicit file_io_system(IFileIoSystem* service) : service_(service) {}

  platform::com_ptr<IFileIoSystem> service_;
};

}  // namespace p2sp
