/*
 * Carries one run of the notifier from start to exit code. NotifyMain registers the crash layer,
 * loads a plugin host, reads the command line and configuration, then either shows pop-ups or just
 * waits before quitting. The queue receives raw host and frame pointers that NotifyHost owns, so
 * the queue has to be destroyed before the host is unloaded. Failing to load the crash layer or
 * the host does not stop the run.
 */
#include "tools/notify/notify_main.h"

#include <QCoreApplication>
#include <QEvent>

#include "client/common/locale_pack.h"
#include "client/common/ui_message_pump.h"
#include "common/com_utility/module_utility.h"
#include "common/utils/app_path.h"
#include "common/utils/ui_locale.h"
#include "platform/base/message_loop.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"
#include "tools/notify/atl_ini_ext.h"
#include "tools/notify/notify_config.h"
#include "tools/notify/notify_queue.h"

namespace notify {

namespace {

constexpr char kHostFile[] = "surfload.so";
constexpr char kCrashLayerFile[] = "faultcatch.so";
constexpr char16_t kProgramName[] = u"ZembraNotify.exe";
// The crash layer's registration: program name, version and two texts.
using RegisterCrashFn = void (*)(const char16_t*,
                                 const char16_t*,
                                 const char16_t*,
                                 const char16_t*);

// With an empty list ShowNext only posts the delayed quit, so the pump still has to run to reach
// it.
void RunNotifyLoop(platform::message_loop* loop) {
  UiMessagePump pump(loop);
  NotifyQueue::Instance()->ShowNext();
  pump.Run();
  // Windows closed on the way out go now, not with the process.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

// An early return keeps what was already obtained: after a failed object creation module_ stays
// set while host_ is null, and UnloadDownloadLibrary copes with that mix.
void NotifyHost::LoadDownloadLibrary(const std::string& program_dir) {
  module_ = platform::load_module(program_dir + kHostFile);
  if (!module_) {
    ZLOG_WARNING("no host: " + platform::last_module_error());
    return;
  }
  if (!create_object_from_module(module_, CLSID_DownloadLib, IDownloadLib::iid,
                                 host_.put_void())) {
    ZLOG_WARNING("surfload.so makes no host object");
    return;
  }
  const std::string base =
      get_app_data_dir(true, false) + kNotifyHostFolderName;
  // The lengths are passed explicitly; sizeof counts the terminating zero of the list, hence the
  // minus one.
  host_->Init(sizeof(kNotifyPluginList) - 1, kNotifyPluginList,
              static_cast<uint32_t>(base.size()), base.data(), 0, "");
  host_->QueryService(IAsynFrame::iid, frame_.put_void());
}

// The frame and host objects run code from the module, so both are released before it is freed.
// Each member is cleared, which makes the destructor's second call do nothing.
void NotifyHost::UnloadDownloadLibrary() {
  frame_.reset();
  if (host_) {
    host_->Uninit();
    host_.reset();
  }
  if (module_) {
    platform::free_module(module_);
    module_ = nullptr;
  }
}

std::string GetProductVersionText(const std::string& path) {
  return make_version_string(path);
}

platform::module_handle RegisterNotifyCrashHandler(
    const std::string& program_dir) {
  platform::module_handle module =
      platform::load_module(program_dir + kCrashLayerFile);
  if (!module)
    return nullptr;  // runs without crash reporting
  auto reg = reinterpret_cast<RegisterCrashFn>(
      platform::module_symbol(module, "RegisterCrash"));
  // Without the symbol nothing is registered, yet the loaded module is still returned so that the
  // queue frees it.
  if (reg) {
    const std::u16string version = platform::utf8_to_utf16(
        GetProductVersionText(program_dir + "ZembraNotify"));
    reg(kProgramName, version.c_str(), u"", u"");
  }
  return module;
}

int NotifyMain(const std::string& command_line, const NotifyEnvironment& env) {
  // The pop-up's own texts in the user interface's language, from the packs
  // beside the program (built-in Chinese texts without them).
  LoadLocalePack(env.program_dir + "locales", ui_locale::UiLocale());
  NotifyQueue* queue = NotifyQueue::Instance();
  queue->SetCrashModule(RegisterNotifyCrashHandler(env.program_dir));
  NotifyHost host;
  host.LoadDownloadLibrary(env.program_dir);
  {
    platform::message_loop loop(env.clock ? *env.clock
                                          : platform::current_clock());
    if (env.ui_loop_started)
      env.ui_loop_started(&loop);
    std::string picture_path, config_folder, user_id, json_text;
    // The order matters: the first call fills config_folder, which the second one reads.
    bool ok =
        ParseNotifyCommandLine(command_line, &picture_path, &config_folder) &&
        LoadNotifyConfig(config_folder, &user_id, &json_text);
    if (ok) {
      // ParseMessages reads the shown ids from this path, so it must be set first.
      queue->SetHistoryPath(HistoryPath(config_folder));
      ok = queue->ParseMessages(json_text);
    }
    if (ok) {
      NotifyServices services;
      services.host = host.host();
      services.frame = host.frame();
      services.opener = env.opener;
      queue->Load(config_folder, picture_path, user_id, services);
      RunNotifyLoop(&loop);
    } else {
      // Posted before run(), since nothing else here would end the loop.
      PostQuit(kQuitWaitMs);
      loop.run();
    }
  }
  NotifyQueue::DestroyInstance();
  host.UnloadDownloadLibrary();
  return 0;
}

}  // namespace notify
