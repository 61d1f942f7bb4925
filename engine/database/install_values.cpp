/*
 * Reads text values from the installer's registry key and hands the user's speed limits to the
 * objects that apply them. Both readers share one key opener and one value reader, and differ in
 * what a missing key gives. Neither setter stores its limit, so one set before its target exists
 * is dropped.
 */
#include "engine/database/install_values.h"

#include "common/asyn_io_frame/asyn_socket_device.h"
#include "engine/core/engine_plugin_host.h"
#include "engine/database/engine_constants.h"
#include "interfaces/framework.h"
#include "interfaces/surfload.h"
#include "platform/registry/registry.h"

namespace engine {

namespace {

constexpr size_t kValueCapacity = 64;

// The first of the two install keys that opens.
bool open_install_key(platform::registry_key* key) {
  // The twin is tried when the first key fails to open, not when a value is missing from it.
  return key->open(platform::registry_hive::local_machine,
                   channel_registry_key) ||
         key->open(platform::registry_hive::local_machine,
                   channel_registry_key_wow64);
}

std::string read_value(const platform::registry_key& key, const char* name) {
  std::string value;
  // Every result but ok becomes an empty text, so callers cannot tell a missing value from one too
  // long.
  if (key.query_string(name, kValueCapacity, &value) !=
      platform::registry_read::ok) {
    return std::string();
  }
  // The reader takes the text up to the first zero byte.
  return value.substr(0, value.find('\0'));
}

}  // namespace

std::string read_channel_from_registry() {
  platform::registry_key key;
  if (!open_install_key(&key))
    return default_channel;
  return read_value(key, "Channel");
}

std::string read_install_registry_value(const std::string& name) {
  if (name.empty())
    return std::string();
  platform::registry_key key;
  if (!open_install_key(&key))
    return std::string();
  return read_value(key, name.c_str());
}

void set_upload_speed_limit(uint32_t bytes_per_second) {
  if (ISpeedLimit* limit = frame_client::process_upload_speed_limit())
    limit->SetLimit(bytes_per_second);
}

void set_download_speed_limit(uint32_t bytes_per_second) {
  IDownloadLib* host = get_engine_plugin_host();
  if (!host)
    return;
  // Looked up on each call, so a replaced host is followed and no reference is kept.
  platform::com_ptr<ISpeedLimit> limit;
  if (host->QueryService(SID_GlobalDownloadSpeedLimit, limit.put_void()) !=
          S_OK ||
      !limit) {
    return;
  }
  limit->SetLimit(bytes_per_second);
}

}  // namespace engine
