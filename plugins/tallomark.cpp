// The peer-identity plugin: a stable 16-byte peer id for this user's
// installation, made from the system's random source on first use and kept
// in the file "peer_id" (32 hexadecimal digits) in the host's user-data folder
// (the setting "profiles"/"user_data_dir"). The id is not a secret; the file
// is private to the user (0600) all the same.
//
// Threads: Init and Uninit on the frame thread; GetPeerId from any thread (the
// id does not change once Init has set it).
#include <sys/random.h>

#include <fstream>
#include <string>

#include "common/com_utility/module_exports.h"
#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "common/utils/hex_convert.h"
#include "interfaces/surfload.h"
#include "interfaces/tallomark.h"
#include "platform/com/class_factory.h"
#include "platform/fs/whole_file.h"
#include "plugins/service_plugin.h"

namespace {

bool is_peer_id(const std::string& text) {
  if (text.size() != 32)
    return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
      return false;
  return true;
}

// The stored id, or a new one written beside it (temporary file, then
// rename). Empty when no random bytes could be had.
std::string load_or_make_peer_id(const std::string& folder) {
  const std::string path = folder + "peer_id";
  {
    std::ifstream in(path);
    std::string text;
    if (in && std::getline(in, text) && is_peer_id(text))
      return text;
  }
  uint8_t bytes[16];
  if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes)))
    return std::string();
  std::string id = hex_encode_upper(bytes, sizeof(bytes));
  if (!folder.empty())
    platform::write_file_atomic(path, id + "\n");
  return id;
}

class peer_id_service : public platform::com_object_root<IDownloadLibPeerId> {
 public:
  explicit peer_id_service(std::string id) : id_(std::move(id)) {}
  HRESULT GetPeerId(IStringSetter* setter) override {
    if (!setter)
      return E_POINTER;
    return setter->Set(static_cast<uint32_t>(id_.size()), id_.data());
  }

 private:
  const std::string id_;
};

class peer_id_plugin : public service_plugin {
 public:
  peer_id_plugin() : service_plugin(SID_DownloadLibPeerId) {}
  HRESULT Init(IDownloadLib* host) override {
    std::string folder;
    platform::com_ptr<ISetting> setting;
    if (SUCCEEDED(host->QueryService(SID_Setting, setting.put_void()))) {
      CStringSetter setter(folder);
      setting_view::get_string(setting.get(), setting_name::kProfiles,
                               setting_name::kUserDataDir, &setter);
    }
    std::string id = load_or_make_peer_id(folder);
    if (id.empty())
      return E_FAIL;
    auto service = platform::make_com_object<peer_id_service>(id);
    return publish(host, static_cast<IDownloadLibPeerId*>(service.get()));
  }
};

const platform::class_entry kClasses[] = {
    {CLSID_PeerIdPlugin, platform::create_class_factory<peer_id_plugin>},
};

}  // namespace

ZEMBRA_MODULE_CLASS_EXPORTS(kClasses)
