// The file-I/O system plugin: publishes the file-I/O service under
// SID_FileIoSystem so that plugins whose Init requires it can start. Its
// transfer operations come with the download pipeline that uses them.
//
// Threads: Init and Uninit on the frame thread.
#include "interfaces/stashwell.h"
#include "common/com_utility/module_exports.h"
#include "interfaces/surfload.h"
#include "platform/com/class_factory.h"
#include "plugins/service_plugin.h"

namespace {

class file_io_system : public platform::com_object_root<IFileIoSystem> {};

class file_io_plugin : public service_plugin {
 public:
  file_io_plugin() : service_plugin(SID_FileIoSystem) {}
  HRESULT Init(IDownloadLib* host) override {
    auto service = platform::make_com_object<file_io_system>();
    return publish(host, static_cast<IFileIoSystem*>(service.get()));
  }
};

const platform::class_entry kClasses[] = {
    {CLSID_FileIoSystemPlugin, platform::create_class_factory<file_io_plugin>},
};

}  // namespace

ZEMBRA_MODULE_CLASS_EXPORTS(kClasses)
