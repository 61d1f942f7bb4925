// The run of ZembraNotify: crash-reporter registration, its own instance of
// the plugin host (with the plugins hopwire, tallomark and stat), the command
// line, "json.dat", the UI loop while pop-ups remain, and the orderly end.
// The exit code is always 0; with nothing usable to show the program waits
// 5000 ms and ends.
//
//   int main(int argc, char** argv) {
//     QApplication app(argc, argv);
//     notify::NotifyEnvironment env;
//     env.program_dir = get_exe_dir();
//     env.opener = platform::desktop_opener_path();
//     return notify::NotifyMain(notify::JoinCommandLine(args), env);
//   }
//
// The host keeps its settings and data in the folder "ZembraNotify.log/" of
// the user's application-data folder, apart from the client's host.
//
// Thread-safety: runs on the UI thread (the thread of the QApplication),
// which gets its message loop here; the host's frame thread is reached only
// through the statistics hand-off.
#pragma once

#include <functional>
#include <string>

#include "interfaces/framework.h"
#include "interfaces/surfload.h"
#include "platform/com/com.h"
#include "platform/module/module.h"

namespace platform {
class clock;
class message_loop;
}  // namespace platform

namespace notify {

// The plugins the notifier's host loads at its start.
inline constexpr char kNotifyPluginList[] =
    "hopwire.dll;{E3732DC9-1F77-44dc-A332-A686A8745F9E};"
    "tallomark.dll;{B86C153E-836B-489B-A333-930A7F22A1D4};"
    "stat.dll;{75CB3146-82EE-4c06-95DD-01B09FF38266};";
inline constexpr char kNotifyHostFolderName[] = "ZembraNotify.log/";

struct NotifyEnvironment {
  // The program's folder, ending in '/': surfload.so and faultcatch.so are
  // looked for here.
  std::string program_dir;
  // The desktop opener (xdg-open); empty when none is installed.
  std::string opener;
  // The clock of the UI thread's loop (the slide-in, the 100 ms and 5000 ms
  // waits); null: the process's clock.
  platform::clock* clock = nullptr;
  // Called on the UI thread once its message loop exists, before anything
  // is shown (tests drive the run from there).
  std::function<void(platform::message_loop*)> ui_loop_started;
};

// The host of the run: loaded from the program's folder, initialised with
// the plugin list, its frame fetched. Every failure leaves the run without a
// host (or without a frame): the pop-ups are shown all the same.
class NotifyHost {
 public:
  NotifyHost() = default;
  NotifyHost(const NotifyHost&) = delete;
  NotifyHost& operator=(const NotifyHost&) = delete;
  ~NotifyHost() { UnloadDownloadLibrary(); }

  void LoadDownloadLibrary(const std::string& program_dir);
  void UnloadDownloadLibrary();
  IDownloadLib* host() const { return host_.get(); }
  IAsynFrame* frame() const { return frame_.get(); }

 private:
  platform::module_handle module_ = nullptr;
  platform::com_ptr<IDownloadLib> host_;
  platform::com_ptr<IAsynFrame> frame_;
};

// "major.minor.build.revision" of the file, or empty without a version.
std::string GetProductVersionText(const std::string& path);
// Loads the crash layer faultcatch.so from the program's folder and
// registers the program with its RegisterCrash; the module (null when it
// did not load) is the queue's to free.
platform::module_handle RegisterNotifyCrashHandler(
    const std::string& program_dir);

int NotifyMain(const std::string& command_line, const NotifyEnvironment& env);

}  // namespace notify
