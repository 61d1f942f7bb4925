/*
 * Binds the file information and the source table to the record's lock, which also guards the URL
 * text.
 */
#include "p2sp/task_status.h"

namespace p2sp {

task_status::task_status() : file(&lock), sources(lock) {}

void task_status::set_url_text(const std::string& text) {
  mutex_scoped_lock guard(lock);
  url_text_ = text;
}

std::string task_status::get_url_text() {
  mutex_scoped_lock guard(lock);
  return url_text_;
}

}  // namespace p2sp
