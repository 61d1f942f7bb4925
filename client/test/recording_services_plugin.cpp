// A plugin module for the engine front end's tests: it stands in for the
// notifications plugin (its class id, so the host's table loads it as
// "notifications.so") and also publishes a photo-import service, both of
// which only record the calls they get. Each call appends one line to the
// file named by ZEMBRA_TEST_SERVICE_LOG, so the test reads the order of the
// front end's calls after the module is gone.
//
// With ZEMBRA_TEST_RAISE_EVENTS set, the services also raise events on a
// thread of their own once a sink is there, as the real services do: the
// photo import an import's start, two progress texts and its end when it is
// started (Init), the notifications service its incremental figures when the
// sink is advised. The thread is joined before the sink is let go.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "common/com_utility/module_exports.h"
#include "interfaces/notifications.h"
#include "interfaces/plexa.h"
#include "interfaces/surfload.h"
#include "platform/com/class_factory.h"
#include "platform/com/object.h"

namespace {

bool RaiseEvents() {
  return ::getenv("ZEMBRA_TEST_RAISE_EVENTS") != nullptr;
}

// An event's text, freed as soon as the event returns.
class EventText {
 public:
  explicit EventText(const char16_t* t) : text_(SysAllocString(t)) {}
  ~EventText() { SysFreeString(text_); }
  BSTR get() const { return text_; }

 private:
  BSTR text_;
};

void Record(const std::string& line) {
  const char* path = ::getenv("ZEMBRA_TEST_SERVICE_LOG");
  if (!path)
    return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  const std::string text = line + "\n";
  [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
}

class RecordingUsbImport : public platform::com_object_root<IUsbImport> {
 public:
  HRESULT AddEventSink(IUsbImportEvents* sink) override {
    if (sink_)
      return E_UNEXPECTED;
    sink_ = sink;
    Record("usb: AddEventSink");
    return S_OK;
  }
  HRESULT RemoveEventSink(IUsbImportEvents* sink) override {
    if (raiser_.joinable())
      raiser_.join();
    if (!sink_ || sink_.get() != sink)
      return E_UNEXPECTED;
    sink_.reset();
    Record("usb: RemoveEventSink");
    return S_OK;
  }
  HRESULT Init() override {
    Record("usb: Init");
    if (RaiseEvents() && sink_ && !raiser_.joinable())
      raiser_ = std::thread([sink = sink_] {
        sink->OnImportStart(EventText(u"{\"count\":2}").get());
        sink->OnImportProgress(EventText(u"{\"done\":1}").get());
        sink->OnImportProgress(EventText(u"{\"done\":2}").get());
        sink->OnImportComplete(EventText(u"{\"result\":0}").get());
      });
    return S_OK;
  }
  HRESULT Uninit() override {
    if (raiser_.joinable())
      raiser_.join();
    Record("usb: Uninit");
    return S_OK;
  }
  HRESULT StartImport(const char16_t*) override { return S_OK; }
  HRESULT StopImport(uint32_t) override { return S_OK; }
  HRESULT IgnoreImport(const char16_t*) override { return S_OK; }
  HRESULT ScanUsbDevice() override { return S_OK; }
  HRESULT SetImportDirectory(const char16_t*) override { return S_OK; }
  HRESULT SetImportFlag(int32_t) override { return S_OK; }
  HRESULT Reserved(int32_t) override { return S_OK; }

 private:
  platform::com_ptr<IUsbImportEvents> sink_;
  std::thread raiser_;
};

class RecordingNotifications
    : public platform::com_object_root<INotifications> {
 public:
  HRESULT Advise(INotificationsEvents* sink) override {
    if (sink_)
      return E_UNEXPECTED;
    sink_ = sink;
    Record("notifications: Advise");
    if (RaiseEvents())
      raiser_ = std::thread([sink = sink_] {
        sink->OnGetIncrementalData(0, 5, 6);
        sink->OnGetIncrementalData(7, 0, 0);
      });
    return S_OK;
  }
  HRESULT Unadvise(INotificationsEvents* sink) override {
    if (raiser_.joinable())
      raiser_.join();
    if (!sink_ || sink_.get() != sink)
      return E_UNEXPECTED;
    sink_.reset();
    Record("notifications: Unadvise");
    return S_OK;
  }
  HRESULT SetUserInfo(int32_t,
                      const char*,
                      int32_t,
                      const char*,
                      BSTR) override {
    return S_OK;
  }
  HRESULT Reserved() override { return S_OK; }
  HRESULT Start() override {
    Record("notifications: Start");
    return S_OK;
  }
  HRESULT FetchNotification(int32_t, const char*, uint32_t, uint32_t) override {
    return S_OK;
  }
  HRESULT SetServer(int32_t, const char*, int32_t) override { return S_OK; }

 private:
  platform::com_ptr<INotificationsEvents> sink_;
  std::thread raiser_;
};

class RecordingPlugin : public platform::com_object_root<IDownloadLibPlugin> {
 public:
  HRESULT GetReservedValue(uint32_t* value) override {
    *value = 0;
    return S_OK;
  }
  HRESULT Init(IDownloadLib* host) override {
    host_ = host;
    notifications_ = platform::make_com_object<RecordingNotifications>();
    usb_ = platform::make_com_object<RecordingUsbImport>();
    host_->RegisterService(SID_Notifications,
                           static_cast<INotifications*>(notifications_.get()));
    host_->RegisterService(SID_UsbImport, static_cast<IUsbImport*>(usb_.get()));
    Record("plugin: Init");
    return S_OK;
  }
  HRESULT Uninit() override {
    if (host_) {
      host_->UnregisterService(SID_Notifications);
      host_->UnregisterService(SID_UsbImport);
    }
    notifications_.reset();
    usb_.reset();
    host_.reset();
    Record("plugin: Uninit");
    return S_OK;
  }
  HRESULT CanUnload() override { return S_OK; }

 private:
  platform::com_ptr<IDownloadLib> host_;
  platform::com_ptr<RecordingNotifications> notifications_;
  platform::com_ptr<RecordingUsbImport> usb_;
};

const platform::class_entry kClasses[] = {
    {CLSID_NotificationsPlugin,
     platform::create_class_factory<RecordingPlugin>},
};

}  // namespace

ZEMBRA_MODULE_CLASS_EXPORTS(kClasses)
