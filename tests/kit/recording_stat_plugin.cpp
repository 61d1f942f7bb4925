// A statistics plugin for tests, built as "stat.so" in
// build/tests/recording_modules/ (never into build/bin): it registers the
// statistics service and, for each record it is handed, writes one line to
// "stat_records.txt" in its host's user-data folder:
//
//   <name>|<event>|<userid>|<frame or other thread>
//
// and the record's encoded form (ICtData::Encode) as one line to
// "stat_encoded.txt" beside it, so that a test, in-process or running a
// program, reads back exactly what reached the service, with every field,
// and on which thread.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "common/com_utility/module_exports.h"
#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "interfaces/framework.h"
#include "interfaces/stat.h"
#include "interfaces/surfload.h"
#include "platform/com/class_factory.h"
#include "platform/com/object.h"

namespace {

class recording_statistics : public platform::com_object_root<ICtStatistics> {
 public:
  recording_statistics(std::string path, IAsynFrame* frame)
      : path_(std::move(path)), frame_(frame) {}

  HRESULT AddPassiveSource(IStatObject*) override { return E_NOTIMPL; }
  HRESULT RemovePassiveSource(IStatObject*) override { return E_NOTIMPL; }
  HRESULT AddActiveSource(IStatObject*) override { return E_NOTIMPL; }
  HRESULT RemoveActiveSource(IStatObject*) override { return E_NOTIMPL; }
  HRESULT ReportSource(GUID, IStatObject*) override { return E_NOTIMPL; }
  HRESULT AddCtData(uint32_t name_length,
                    const char* name,
                    ICtData* record) override {
    std::string event, user;
    if (record) {
      CStringSetter e(event);
      record->GetEvent(&e);
      CStringSetter u(user);
      record->GetString(6, "userid", &u);
    }
    const bool on_frame = frame_ && frame_->IsInAsynFrameThread() == S_OK;
    const std::string line = std::string(name, name_length) + "|" + event +
                             "|" + user + "|" + (on_frame ? "frame" : "other") +
                             "\n";
    append(path_ + "stat_records.txt", line);
    std::string encoded;
    if (record) {
      CStringSetter setter(encoded);
      record->Encode(&setter);
    }
    append(path_ + "stat_encoded.txt", encoded + "\n");
    return S_OK;
  }

 private:
  static void append(const std::string& path, const std::string& text) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ssize_t n = ::write(fd, text.data(), text.size());
      (void)n;
      ::close(fd);
    }
  }

  std::string path_;  // the user-data folder, ending in a separator
  platform::com_ptr<IAsynFrame> frame_;
};

class recording_stat_plugin
    : public platform::com_object_root<IDownloadLibPlugin> {
 public:
  HRESULT GetReservedValue(uint32_t* value) override {
    *value = 0;
    return S_OK;
  }
  HRESULT Init(IDownloadLib* host) override {
    platform::com_ptr<ISetting> setting;
    if (FAILED(host->QueryService(SID_Setting, setting.put_void())))
      return E_FAIL;
    std::string folder;
    {
      CStringSetter setter(folder);
      setting_view::get_string(setting.get(), setting_name::kProfiles,
                               setting_name::kUserDataDir, &setter);
    }
    platform::com_ptr<IAsynFrame> frame;
    host->FindService(IAsynFrame::iid, frame.put_void());
    service_ = platform::make_com_object<recording_statistics>(
        folder, frame.get());
    host_ = host;
    return host->RegisterService(ICtStatistics::iid,
                                 static_cast<ICtStatistics*>(service_.get()));
  }
  HRESULT Uninit() override {
    if (host_)
      host_->UnregisterService(ICtStatistics::iid);
    service_.reset();
    host_.reset();
    return S_OK;
  }
  HRESULT CanUnload() override { return S_FALSE; }

 private:
  platform::com_ptr<IDownloadLib> host_;
  platform::com_ptr<recording_statistics> service_;
};

const platform::class_entry kClasses[] = {
    {CLSID_StatPlugin, platform::create_class_factory<recording_stat_plugin>},
};

}  // namespace

ZEMBRA_MODULE_CLASS_EXPORTS(kClasses)
