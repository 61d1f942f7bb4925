// task_parameters: what the caller of a download task asked for and the
// tuning the task runs with. Built by the task object from the origin and
// referrer URLs; lives and dies with the task.
//
// Two settings are read once per task, when its parameters are built (a
// changed setting applies to tasks made afterwards):
//   "file_size"/"reasonable_size"  KiB, default 256; kept in bytes (shifted
//                                  left by 10, unclamped): the size below
//                                  which an HTML answer counts as an error
//                                  page
//   "dispatch"/"mode"              default 0; both dispatch modes start there
//
// The task's URL text never holds the origin's user name or password: it is
// shown and logged. Logs take url_for_log(), which leaves the query out as
// well (it may carry an access token).
//
// Thread-safety: the URLs and the cookie text are read and written only
// through the accessors, under `lock`; `settings` shares that lock. The
// numeric fields are read and written without it, by the task object and,
// on the frame thread, by its controller.
#pragma once

#include <cstdint>
#include <string>

#include "common/com_utility/mutex.h"
#include "common/values/url.h"
#include "p2sp/resource_setting.h"

namespace p2sp {

// Scheme, host, port and path of the URL, without user information or
// query: the form in which URLs go to the log.
std::string url_for_log(const url_parts& url);

class task_parameters {
 public:
  task_parameters(const url_parts& origin, const url_parts& referrer);
  virtual ~task_parameters() = default;

  void get_url(url_parts* out);
  void get_referrer(url_parts* out);
  void set_cookie_text(const std::u16string& text);
  void get_cookie_text(std::u16string* out);

  // Declared first: `settings` is built with it.
  mutex lock;

  uint8_t is_continued_task = 0;
  uint8_t saved_files_present = 0;
  uint8_t use_temp_postfix = 1;
  // Set for a download given its content id: its ".cfg" stays beside the
  // finished file (the record that every block and the content id were
  // checked) until the owner, having taken the file, removes it.
  uint8_t keep_record_when_finished = 0;
  uint32_t dispatch_mode = 0;
  uint32_t requested_dispatch_mode = 0;
  uint32_t query_limit = 0;
  int32_t task_type = 0;  // 0 multi-source, 1 origin only, 10 peer-to-server
  int32_t source_value = 5;
  int32_t reasonable_size = 0;  // bytes
  int32_t file_name_mode = 1;
  std::string url_text;  // the origin without user information
  std::string user_agent;
  resource_setting settings;

 private:
  url_parts origin_;            // guarded by lock
  url_parts referrer_;          // guarded by lock
  std::u16string cookie_text_;  // guarded by lock
};

}  // namespace p2sp
