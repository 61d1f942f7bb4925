#include "engine/usb_import/usb_import_dispatcher.h"

#include <dlfcn.h>
#include <unistd.h>

#include <new>

#include "engine/usb_import/jpeg_rotate.h"
#include "engine/usb_import/usb_import_links.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// Made and deleted on the sync thread; the pointer is read by the import
// thread's tasks too.
std::atomic<usb_import_dispatcher*> g_dispatcher{nullptr};

// Where Debian installs the rotation program.
constexpr char kSystemProgramFolder[] = "/usr/bin";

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

usb_import_dispatcher::usb_import_dispatcher()
    : task_thread("usb_import_dispatcher") {}

usb_import_dispatcher::~usb_import_dispatcher() {
  stop();
}

usb_import_dispatcher* usb_import_dispatcher::GetInstance() {
  usb_import_dispatcher* d = g_dispatcher.load();
  if (!d) {
    d = new usb_import_dispatcher;
    g_dispatcher.store(d);
  }
  return d;
}

void usb_import_dispatcher::DeleteInstance() {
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
  if (running_.exchange(true))
    return;
  if (!start())
    running_.store(false);
}

void usb_import_dispatcher::Stop() {
  running_.store(false);
  stop();
}

bool usb_import_dispatcher::PostTask(const platform::location& from,
                                     platform::closure work) {
  return post_task(from, std::move(work));
}

bool usb_import_dispatcher::SetHelperFolder(const std::u16string& folder) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    helper_folder_ = folder;
  }
  return ::access(platform::utf16_to_utf8(folder).c_str(), F_OK) == 0;
}

void usb_import_dispatcher::SetHelperFolderFromModule() {
  const std::string own = module_folder();
  const std::string program = own + "/" + kRotationProgram;
  const bool own_program = !own.empty() && ::access(program.c_str(), X_OK) == 0;
  SetHelperFolder(
      platform::utf8_to_utf16(own_program ? own : kSystemProgramFolder));
}

std::u16string usb_import_dispatcher::helper_folder() const {
  std::lock_guard<std::mutex> hold(lock_);
  return helper_folder_;
}

void usb_import_dispatcher::StartDeviceImport(
    const std::u16string& server_folder,
    std::unique_ptr<import_file_map> known_files,
    std::unique_ptr<import_file_map> device_files,
    const USB_DEVICE_ITEM& device) {
  current_device_ = device;
  get_usb_import_links().import_device(server_folder, std::move(known_files),
                                       std::move(device_files), device);
}

}  // namespace engine
