/*
 * Fills the task's retry, wait and step numbers from the settings store once, then serves proxy
 * entries as copies made under the lock. Scheme codes are checked before the lock is taken, since
 * their bound is a constant, and a bad code returns before either side's entry is touched.
 */
#include "p2sp/resource_setting.h"

#include "common/dll_factory/setting.h"
#include "platform/log/log.h"

namespace p2sp {

namespace {

int32_t read_number(const char* section, const char* key, int32_t fallback) {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  if (!s)
    return fallback;
  // The store call takes its default as unsigned, so the fallback is cast on the way in and the
  // result is cast back.
  return static_cast<int32_t>(
      s->GetNumber(section, key, static_cast<uint32_t>(fallback)));
}

bool valid_scheme(int scheme) {
  if (scheme >= 0 && scheme < resource_setting::kProxyCount)
    return true;
  ZLOG_WARNING("resource_setting array index overflow");
  return false;
}

}  // namespace

resource_setting::resource_setting(mutex& lock) : lock_(lock) {
  // Read first because it is the default for the peers' step count: with 8 stored here and no
  // "p2p" step count, peers get 8 too.
  const int32_t step = read_number("socket_buffer", "time_step_count", 4);
  const int32_t peer_retries = read_number("p2p", "retry_times", 9);
  const int32_t peer_wait = read_number("p2p", "wait_seconds", 20);
  const int32_t peer_step = read_number("p2p", "step_count", step);
  retry_counts[resource_class_origin] = 36;
  retry_counts[resource_class_server] = 36;
  retry_counts[resource_class_peer] = peer_retries;
  wait_times[resource_class_origin] = 5;
  wait_times[resource_class_server] = 5;
  wait_times[resource_class_peer] = peer_wait;
  step_counts[resource_class_origin] = step;
  step_counts[resource_class_server] = step;
  step_counts[resource_class_peer] = peer_step;
}

HRESULT resource_setting::set_proxy(int scheme, const proxy_entry& entry) {
  if (!valid_scheme(scheme))
    return E_INVALIDARG;
  mutex_scoped_lock guard(lock_);
  proxies_[scheme] = entry;
  return S_OK;
}

HRESULT resource_setting::get_proxy(int scheme, proxy_entry* entry) {
  if (!valid_scheme(scheme))
    return E_INVALIDARG;
  mutex_scoped_lock guard(lock_);
  *entry = proxies_[scheme];
  return S_OK;
}

}  // namespace p2sp
