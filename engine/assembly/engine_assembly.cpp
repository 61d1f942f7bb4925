#include "engine/assembly/engine_assembly.h"

#include <atomic>
#include <memory>

#include "common/asyn_io_frame/asyn_socket_device.h"
#include "engine/assembly/engine_command_results.h"
#include "engine/assembly/engine_dispatcher_links.h"
#include "engine/assembly/engine_io_thread_links.h"
#include "engine/assembly/engine_plexa_links.h"
#include "engine/assembly/engine_pref_store.h"
#include "engine/assembly/engine_usb_import.h"
#include "engine/facade/plexa_links.h"
#include "engine/protocol/sync_command_links.h"
#include "engine/update/update_agent.h"

namespace engine {

namespace {

// One object per installation; the members are built in dependency order
// and outlive every link that points at them.
struct assembly {
  engine_pref_store pref;
  engine_command_results results;
  engine_dispatcher_links dispatcher{&pref};
  engine_io_thread_links io{&results};
  engine_plexa_links plexa{&pref, &dispatcher};
  engine_usb_import_links usb_import;
  engine_usb_import_results usb_import_results;
};

std::unique_ptr<assembly> g_assembly;
std::atomic<bool> g_frame_waiting{false};

// True when links of someone else's (a test's recording ones) are installed:
// the plug-in then runs with those and installs nothing of its own.
bool foreign_links_installed() {
  plexa_links* current = &get_plexa_links();
  set_plexa_links(nullptr);
  plexa_links* neutral = &get_plexa_links();
  if (current == neutral)
    return false;
  set_plexa_links(current);
  return true;
}

}  // namespace

void engine_assembly::install() {
  if (g_assembly || foreign_links_installed())
    return;
  g_assembly = std::make_unique<assembly>();
  set_plexa_links(&g_assembly->plexa);
  set_io_thread_links(&g_assembly->io);
  set_usb_import_links(&g_assembly->usb_import);
  sync_command_links l = get_sync_command_links();
  l.dispatcher = &g_assembly->results;
  l.usb_import = &g_assembly->usb_import_results;
  set_sync_command_links(l);
}

void engine_assembly::join_engine() {
  if (!g_assembly)
    return;
  // The update agent is a singleton whose deletion goes on the engine
  // object's at-exit list, so it is made only once that list exists.
  sync_command_links l = get_sync_command_links();
  if (l.dispatcher != &g_assembly->results)
    return;
  l.updates = update_agent::GetInstance();
  set_sync_command_links(l);
}

void engine_assembly::remove() {
  if (!g_assembly)
    return;
  sync_command_links l = get_sync_command_links();
  if (l.dispatcher == &g_assembly->results) {
    l.dispatcher = nullptr;
    l.updates = nullptr;
    l.usb_import = nullptr;
    set_sync_command_links(l);
  }
  set_usb_import_links(nullptr);
  set_io_thread_links(nullptr);
  set_plexa_links(nullptr);
  // The engine-wide upload limit (create_speed_limit) is the frame's
  // object: let it go before the frame is unloaded.
  frame_client::set_process_upload_speed_limit(nullptr);
  g_assembly->pref.close();
  g_assembly.reset();
}

bool engine_assembly::installed() {
  return g_assembly != nullptr;
}

engine_io_thread_links* engine_assembly::io_links() {
  return g_assembly ? &g_assembly->io : nullptr;
}

}  // namespace engine

namespace engine {

void engine_assembly::set_frame_waiting(bool waiting) {
  g_frame_waiting.store(waiting);
}

bool engine_assembly::frame_waiting() {
  return g_frame_waiting.load();
}

}  // namespace engine
