/*
 * Builds a task's settings from its two URLs and the global configuration, and prepares URLs for
 * the log. The constructor derives the public URL text and the tuning numbers once. Later access
 * to the URLs and cookie text copies whole values under the task's lock.
 */
#include "p2sp/task_parameters.h"

#include "common/dll_factory/setting.h"

namespace p2sp {

namespace {

uint32_t task_parameters_read_number(const char* section,
                                     const char* key,
                                     uint32_t fallback) {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  // Without a settings object the caller's fallback applies.
  return s ? s->GetNumber(section, key, fallback) : fallback;
}

}  // namespace

std::string url_for_log(const url_parts& url) {
  url_parts shown(url);
  // The query is part of the path here, so "/f.bin?k=1" is cut to "/f.bin", on a copy.
  const size_t query = shown.path.find('?');
  if (query != std::string::npos)
    shown.path.erase(query);
  return shown.to_string_without_user();
}

task_parameters::task_parameters(const url_parts& origin,
                                 const url_parts& referrer)
    : settings(lock), origin_(origin), referrer_(referrer) {
  url_text = origin_.to_string_without_user();
  // The default gives 256 << 10 = 262144 bytes.
  reasonable_size = static_cast<int32_t>(
      task_parameters_read_number("file_size", "reasonable_size", 256) << 10);
  dispatch_mode = task_parameters_read_number("dispatch", "mode", 0);
  requested_dispatch_mode = dispatch_mode;
}

void task_parameters::get_url(url_parts* out) {
  mutex_scoped_lock guard(lock);
  *out = origin_;
}

void task_parameters::get_referrer(url_parts* out) {
  mutex_scoped_lock guard(lock);
  *out = referrer_;
}

void task_parameters::set_cookie_text(const std::u16string& text) {
  mutex_scoped_lock guard(lock);
  cookie_text_ = text;
}

void task_parameters::get_cookie_text(std::u16string* out) {
  mutex_scoped_lock guard(lock);
  *out = cookie_text_;
}

}  // namespace p2sp
