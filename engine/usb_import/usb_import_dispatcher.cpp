/*
 * Runs device imports on a thread of its own and carries the importers' reports back to the sync
 * thread. A device enters through StartDeviceImport, which prepares the staging folder and passes
 * both file maps to the links object; ImportDisk and ImportCamera set up the matching importer
 * singleton and run or start it. The Notify functions go the other way: they copy their arguments
 * into closures posted to the sync thread, where sync_usb_info_mgr receives them. The running flag
 * and the helper folder are static, so they outlive a single dispatcher object.
 */
#include "engine/usb_import/usb_import_dispatcher.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <new>
#include <system_error>

#include "engine/content_manager/journal_paths.h"
#include "engine/core/ct_data.h"
#include "engine/database/engine_constants.h"
#include "engine/database/sync_path.h"
#include "engine/usb_import/jpeg_rotate.h"
#include "engine/usb_import/sync_usb_info_mgr.h"
#include "engine/usb_import/usb_camera_import.h"
#include "engine/usb_import/usb_collection_mgr.h"
#include "engine/usb_import/usb_device_base.h"
#include "engine/usb_import/usb_import_links.h"
#include "engine/usb_import/usb_mass_storage_import.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// Made and deleted on the sync thread; the pointer is read by the import
// thread's tasks too.
std::atomic<usb_import_dispatcher*> g_dispatcher{nullptr};

// Where Debian installs the rotation program.
constexpr char kSystemProgramFolder[] = "/usr/bin";

// dladdr finds the loaded module that contains this function's own address, so the answer is the
// folder of the library or executable the engine was linked into. A failed lookup, or a path
// without a slash, gives an empty string.
std::string module_folder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&module_folder), &info) ||
      !info.dli_fname)
    return {};
  std::string path = info.dli_fname;
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::atomic<bool> usb_import_dispatcher::running_{false};
std::mutex usb_import_dispatcher::lock_;
std::u16string usb_import_dispatcher::helper_folder_;

usb_import_dispatcher::usb_import_dispatcher()
    : task_thread("usb_import_dispatcher") {}

usb_import_dispatcher::~usb_import_dispatcher() {
  // The thread has to end here: current_device_ and ec_ are destroyed before the base class
  // destructor runs, and a task still at work could use them.
  stop();
}

usb_import_dispatcher* usb_import_dispatcher::GetInstance() {
  // Load and store are separate steps, so this relies on being called on the sync thread; two
  // threads at once could each make an object.
  usb_import_dispatcher* d = g_dispatcher.load();
  if (!d) {
    d = new usb_import_dispatcher;
    g_dispatcher.store(d);
  }
  return d;
}

void usb_import_dispatcher::DeleteInstance() {
  // The pointer is taken out before the stop, so exists() already answers false while the thread
  // is being waited for, and a second call finds null.
  usb_import_dispatcher* d = g_dispatcher.exchange(nullptr);
  if (!d)
    return;
  d->Stop();
  delete d;
}

bool usb_import_dispatcher::exists() {
  return g_dispatcher.load() != nullptr;
}

void usb_import_dispatcher::Start() {
  // The exchange tests and sets in one step. The flag is up before the thread starts, so its first
  // task already sees import_running() true; a failed start takes the flag back.
  if (running_.exchange(true))
    return;
  if (!start())
    running_.store(false);
}

void usb_import_dispatcher::Stop() {
  // Cleared before the wait: an importer polling the flag ends early, and stop() then has less to
  // wait for.
  running_.store(false);
  stop();
}

bool usb_import_dispatcher::PostTask(const platform::location& from,
                                     platform::closure work) {
  return post_task(from, std::move(work));
}

bool usb_import_dispatcher::SetHelperFolder(const std::u16string& folder) {
  {
    // The lock covers just the assignment; the check below works on the argument. The folder is
    // stored even when the answer is false.
    std::lock_guard<std::mutex> hold(lock_);
    helper_folder_ = folder;
  }
  return ::access(platform::utf16_to_utf8(folder).c_str(), F_OK) == 0;
}

void usb_import_dispatcher::SetHelperFolderFromModule() {
  const std::string own = module_folder();
  const std::string program = own + "/" + kRotationProgram;
  // With an empty module folder the program path would point into the root folder, hence the first
  // test. X_OK asks for a program that can be run, so a file without execute permission also leads
  // to the system folder.
  const bool own_program = !own.empty() && ::access(program.c_str(), X_OK) == 0;
  SetHelperFolder(
      platform::utf8_to_utf16(own_program ? own : kSystemProgramFolder));
}

std::u16string usb_import_dispatcher::helper_folder() {
  std::lock_guard<std::mutex> hold(lock_);
  return helper_folder_;
}

void usb_import_dispatcher::StartDeviceImport(
    const std::u16string& server_folder,
    std::unique_ptr<import_file_map> known_files,
    std::unique_ptr<import_file_map> device_files,
    const USB_DEVICE_ITEM& device) {
  const std::u16string staging = staging_folder(sync_root_path().str());
  // A staging folder that cannot be made makes each copy into it fail.
  if (!is_directory(staging))
    std::filesystem::create_directories(platform::utf16_to_utf8(staging), ec_);
  current_device_ = device;
  get_usb_import_links().import_device(server_folder, std::move(known_files),
                                       std::move(device_files), device);
}

void usb_import_dispatcher::ImportDisk(const std::u16string& server_folder,
                                       const import_file_map& known_files,
                                       const import_file_map& device_files,
                                       const USB_DEVICE_ITEM& device) {
  local_path target;
  server_to_local_path(server_path(server_folder), &target);
  usb_mass_storage_import* disk = usb_mass_storage_import::GetInstance();
  disk->init(staging_folder(sync_root_path().str()), target.str(), known_files,
             device_files, device);
  disk->run();
}

void usb_import_dispatcher::ImportCamera(const std::u16string& server_folder,
                                         const import_file_map& known_files,
                                         const import_file_map& device_files,
                                         const USB_DEVICE_ITEM& device) {
  local_path target;
  server_to_local_path(server_path(server_folder), &target);
  usb_camera_import* camera = usb_camera_import::GetInstance();
  // init comes before Start, because the ticks that Start sets off work on the folders and maps
  // given here.
  camera->init(staging_folder(sync_root_path().str()), target.str(),
               known_files, device_files, device);
  camera->Start();
}

std::u16string usb_import_dispatcher::staging_folder(
    const std::u16string& sync_root) {
  return join_path(sync_root, u".zembra.cache/.ipt");
}

void usb_import_dispatcher::NotifyTotalFileCnt(uint32_t count,
                                               uint64_t total_size) {
  get_usb_import_links().post_to_sync(
      FROM_HERE_NAMED("usb_import_dispatcher::NotifyTotalFileCnt"),
      [count, total_size] {
        sync_usb_info_mgr::GetInstance()->OnTotalFileCnt(count, total_size);
      });
}

void usb_import_dispatcher::NotifyAddNewFile(const import_file_item& item) {
  // The item is captured by value: the task runs later on another thread, when the caller's
  // reference may be gone.
  get_usb_import_links().post_to_sync(
      FROM_HERE_NAMED("usb_import_dispatcher::NotifyAddNewFile"),
      [item] { sync_usb_info_mgr::GetInstance()->OnAddNewFile(item); });
}

void usb_import_dispatcher::NotifyCheckExistFile(uint64_t size) {
  get_usb_import_links().post_to_sync(
      FROM_HERE_NAMED("usb_import_dispatcher::NotifyCheckExistFile"),
      [size] {
        // Goes through the progress call with the size alone; the name argument stays empty.
        sync_usb_info_mgr::GetInstance()->OnFileProgress(size,
                                                         std::u16string());
      });
}

void usb_import_dispatcher::NotifyImportComplete(
    const std::vector<import_file_item>& items,
    uint32_t count,
    bool device_present) {
  // No rotation program outlives its call (each is waited for with a
  // time-out and its own process ended by id), so none is left to end here.
  auto list = std::make_shared<std::unique_ptr<std::vector<import_file_item>>>(
      items.empty() ? nullptr
                    : std::make_unique<std::vector<import_file_item>>(items));
  // A lambda holding the unique_ptr itself could not be copied, but one holding a shared_ptr to it
  // can. Running the task moves the vector out, so it is meant to run once; a second run would
  // hand over null.
  get_usb_import_links().post_to_sync(
      FROM_HERE_NAMED("usb_import_dispatcher::NotifyImportComplete"),
      [list, count, device_present] {
        sync_usb_info_mgr::GetInstance()->OnDeviceImportComplete(
            std::move(*list), count, device_present);
      });
  // Leaving here also leaves the statistic uncleared, so what it has gathered stays for a later
  // import that does bring in files.
  if (count == 0)
    return;
  auto record = std::make_unique<ct_data>();
  if (report_and_clear_usb_import_statistic(*record))
    get_usb_import_links().send_statistics(std::move(record));
}

}  // namespace engine
