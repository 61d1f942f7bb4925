#include "engine/database/engine_constants.h"

#include <memory>
#include <mutex>

#include "common/utils/hex_convert.h"
#include "platform/config/service_ini.h"

namespace engine {

namespace {

// Each value is replaced whole: writers publish a new copy, readers take a
// reference to the copy that was current. A plain lock guards the pointer:
// the standard library's atomic shared_ptr (GCC 12) ends a load by releasing
// its internal lock with relaxed order, so that load's read of the pointer
// is not ordered before the next store's write (ThreadSanitizer reports it
// when the scan worker reads the sync root while the sync thread sets it).
template <typename T>
class published {
 public:
  explicit published(T initial)
      : value_(std::make_shared<const T>(std::move(initial))) {}
  T get() const {
    std::shared_ptr<const T> current;
    {
      std::lock_guard<std::mutex> hold(lock_);
      current = value_;
    }
    return *current;
  }
  void set(T value) {
    std::shared_ptr<const T> next = std::make_shared<const T>(std::move(value));
    std::lock_guard<std::mutex> hold(lock_);
    value_.swap(next);  // the old copy goes once the lock is released
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const T> value_;  // guarded by lock_
};

published<local_path>& sync_root() {
  static published<local_path> value{local_path()};
  return value;
}

published<server_path>& server_root() {
  static published<server_path> value{server_path(u"/")};
  return value;
}

std::string decode_hex(const char* hex) {
  std::string text(hex);
  std::string bytes(text.size() / 2, '\0');
  hex_to_bytes_checked(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(),
                       text);
  return bytes;
}

}  // namespace

speed_calculator upload_speed_meter(50, 100);

new_cloud_file_ids declare_new_cloud_file(uint32_t kind) {
  new_cloud_file_ids ids;
  if (kind == builtin_file_kind) {
    ids.size = builtin_file_size;
    ids.gcid = decode_hex(builtin_file_gcid);
    ids.md5 = decode_hex(builtin_file_md5);
  } else {
    ids.gcid = decode_hex(empty_file_gcid);
  }
  return ids;
}

local_path sync_root_path() {
  return sync_root().get();
}

bool set_sync_root_path(const local_path& path) {
  if (path.empty())
    return false;
  std::u16string text = path.str();
  if (text.size() > 1 && text.back() == u'/')
    text.pop_back();
  sync_root().set(local_path(std::move(text)));
  return true;
}

server_path server_root_path() {
  return server_root().get();
}

void set_server_root_path(const server_path& path) {
  server_root().set(path);
}

const std::string& frame_cipher_key() {
  static const std::string key =
      platform::service_ini_value("plexa", "frame_cipher_key", "");
  return key;
}

}  // namespace engine
