/*
 * Turns engine calls into lines of text and answers them without doing real work. An override
 * formats its arguments with the fmt overloads and passes them to record(), which puts the calling
 * thread in front and appends the line under lock_; a few queries skip that step. Answers come
 * mainly from fields a test has set, and lock_ does not cover those. The test then checks what
 * happened, and in which order, through calls() or calls_named().
 */
#include "engine/facade/test/recording_links.h"

#include <pthread.h>

#include "engine/core/ct_data.h"
#include "engine/database/file_journal_entry.h"
#include "platform/text/utf.h"

namespace engine {

namespace engine_test {

std::string fmt(const std::string& s) {
  return s;
}
// UTF-16 is logged as UTF-8, so expected lines can be ordinary string literals.
std::string fmt(const std::u16string& s) {
  return platform::utf16_to_utf8(s);
}
std::string fmt(const server_path& p) {
  return fmt(p.str());
}
// Joins with single spaces and puts none before the first element: {"/a", "/b"} gives "[/a /b]"
// and an empty list gives "[]". A space inside an element looks the same as the separator.
std::string fmt(const std::vector<std::u16string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i)
    out += (i ? " " : "") + fmt(v[i]);
  return out + "]";
}
std::string fmt(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i)
    out += (i ? " " : "") + v[i];
  return out + "]";
}
// The four values are joined without labels, so an expected line must keep this order. An empty
// value still leaves its space.
std::string fmt(const device_record& d) {
  return "{" + d.resolution + " " + d.mac + " " + d.client_version + " " +
         d.os_version + "}";
}
// Tells only whether a record is present; its contents do not reach the log.
std::string fmt(const ct_data& r) {
  return r.record() ? "record" : "no record";
}
// Only the path is shown, so two entries for one path with different states log alike.
std::string fmt(const file_journal_entry& e) {
  return fmt(e.path);
}
std::string fmt(bool b) {
  return b ? "true" : "false";
}
std::string fmt(int32_t v) {
  return std::to_string(v);
}
std::string fmt(uint32_t v) {
  return std::to_string(v);
}
std::string fmt(int64_t v) {
  return std::to_string(v);
}
std::string fmt(uint64_t v) {
  return std::to_string(v);
}
// std::to_string promotes the byte to int, so 5 logs as "5" and not as a control character.
std::string fmt(uint8_t v) {
  return std::to_string(v);
}
// Addresses change from run to run, so only null or not null is kept. The template in the header
// sends other pointer types here, which is why an out parameter logs as "ptr" and not as its
// contents. A bare string literal would go the same way.
std::string fmt(const void* p) {
  return p ? "ptr" : "null";
}

// The constructing thread counts as "frame" from here on, so the object has to be built on the
// test's thread.
recording_links::recording_links()
    : frame_thread_(std::this_thread::get_id()) {}

recording_links::~recording_links() = default;

// Returns a copy made under the lock, so the caller can walk it while other threads still add
// lines.
std::vector<std::string> recording_links::calls() const {
  std::lock_guard<std::mutex> hold(lock_);
  return calls_;
}

// Filters the copy that calls() returns. calls() takes lock_ itself and std::mutex is not
// recursive, so lock_ must not be held here.
std::vector<std::string> recording_links::calls_named(
    const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& c : calls()) {
    // The first ": " ends the thread name. In "frame: login(a)" it sits at 5, so the comparison
    // starts at 7 and the prefix "login(" matches there, while an "auto_login(" line does not.
    // Lines without ": ", which note() can add, are left out.
    size_t colon = c.find(": ");
    if (colon != std::string::npos &&
        c.compare(colon + 2, prefix.size(), prefix) == 0)
      out.push_back(c);
  }
  return out;
}

// Empties the log only. The answer fields and started_ keep their values, so a test can drop the
// setup calls and go on.
void recording_links::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  calls_.clear();
}

// No thread name is added, so calls_named() finds the line only if it carries its own ": ".
void recording_links::note(const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  calls_.push_back(line);
}

// The thread is worked out before lock_ is taken, so the lock covers just building and appending
// the line. A resume_sync() on the sync thread becomes "sync_thread: resume_sync()".
void recording_links::record(const char* name, const std::string& args) {
  std::string thread = "frame";
  if (std::this_thread::get_id() != frame_thread_) {
    // Linux limits thread names to 15 characters and a terminator, so 32 bytes are enough and a
    // longer name arrives cut short. Zeroing makes the buffer a valid empty string before the
    // lookup fills it.
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
    thread = buffer;
  }
  std::lock_guard<std::mutex> hold(lock_);
  calls_.push_back(thread + ": " + name + "(" + args + ")");
}

// True when path is one of the folders or lies below one. The character just after the folder's
// length must be a slash, so "/a" covers "/a/b" but not "/ab". "/" needs its own case, since in
// "/x" the character at index 1 is already "x". Other folders have to be given without a trailing
// slash, and case matters.
bool recording_links::under_any(const std::u16string& path,
                                const std::set<std::u16string>& folders) {
  for (const std::u16string& f : folders) {
    if (path == f ||
        (path.size() > f.size() && path.compare(0, f.size(), f) == 0 &&
         (f == u"/" || path[f.size()] == u'/')))
      return true;
  }
  return false;
}

// Sets the flag that is_started() reports until dispatcher_stop() clears it; hash_pool_stop()
// leaves it as it is. The flag is atomic because it is read and written without lock_.
void recording_links::dispatcher_start() {
  record("dispatcher_start", "");
  started_ = true;
}

void recording_links::hash_pool_stop() {
  record("hash_pool_stop", "");
}

void recording_links::dispatcher_stop() {
  record("dispatcher_stop", "");
  started_ = false;
}

bool recording_links::is_started() {
  return started_;
}

void recording_links::attach_engine(CPlexa* a0) {
  record("attach_engine", fmt(a0));
}

void recording_links::start_io_thread(io_thread* a0, CPlexa* a1) {
  record("start_io_thread", fmt(a0) + ", " + fmt(a1));
}

void recording_links::set_io_thread_services(io_thread* a0,
                                             IUnknown* a1,
                                             IUnknown* a2) {
  record("set_io_thread_services", fmt(a0) + ", " + fmt(a1) + ", " + fmt(a2));
}

// AddRef gives the caller a reference of its own to release, while the field keeps its one.
// Without it the caller's Release would use up the reference the test still holds. The answer is
// null when the test has set no object.
IUnknown* recording_links::create_usb_import() {
  record("create_usb_import", "");
  return usb_import ? (usb_import->AddRef(), usb_import.get()) : nullptr;
}

void recording_links::destroy_command_handlers() {
  record("destroy_command_handlers", "");
}

void recording_links::auto_login(const std::string& a0,
                                 const std::string& a1,
                                 const device_record& a2) {
  record("auto_login", fmt(a0) + ", " + fmt(a1) + ", " + fmt(a2));
}

void recording_links::login(const std::string& a0,
                            const std::string& a1,
                            const std::string& a2,
                            const device_record& a3) {
  record("login", fmt(a0) + ", " + fmt(a1) + ", " + fmt(a2) + ", " + fmt(a3));
}

void recording_links::wake_login() {
  record("wake_login", "");
}

// The first argument shrinks to a yes or no, as in "report_client_record(no record, 3)".
void recording_links::report_client_record(const ct_data& a0, int32_t a1) {
  record("report_client_record", fmt(a0) + ", " + fmt(a1));
}

void recording_links::merge_account(uint32_t a0,
                                    uint32_t a1,
                                    uint32_t a2,
                                    uint32_t a3) {
  record("merge_account",
         fmt(a0) + ", " + fmt(a1) + ", " + fmt(a2) + ", " + fmt(a3));
}

void recording_links::active_site(uint64_t a0) {
  record("active_site", fmt(a0));
}

void recording_links::verify_account(const std::string& a0,
                                     const std::string& a1,
                                     const std::string& a2,
                                     const device_record& a3,
                                     uint64_t a4,
                                     uint8_t a5) {
  record("verify_account", fmt(a0) + ", " + fmt(a1) + ", " + fmt(a2) + ", " +
                               fmt(a3) + ", " + fmt(a4) + ", " + fmt(a5));
}

void recording_links::pause_sync(bool a0) {
  record("pause_sync", fmt(a0));
}

void recording_links::resume_sync() {
  record("resume_sync", "");
}

void recording_links::start_lan_sync(bool a0) {
  record("start_lan_sync", fmt(a0));
}

void recording_links::stop_lan_sync() {
  record("stop_lan_sync", "");
}

void recording_links::sample_download_speed(bool a0) {
  record("sample_download_speed", fmt(a0));
}

void recording_links::sample_upload_speed(bool a0) {
  record("sample_upload_speed", fmt(a0));
}

void recording_links::post_banner_request() {
  record("post_banner_request", "");
}

// Only whether a0 is null is logged. The set is not read, kept or freed, so its contents cannot be
// checked through the log.
void recording_links::notify_operation_history(
    ::tagOPERATRION_HISTORY_SET* a0) {
  record("notify_operation_history", fmt(a0));
}

void recording_links::clear_history() {
  record("clear_history", "");
}

void recording_links::create_share_single_file_external(
    const std::u16string& a0,
    int32_t a1) {
  record("create_share_single_file_external", fmt(a0) + ", " + fmt(a1));
}

void recording_links::close_share_single_file_external(const std::string& a0,
                                                       int32_t a1,
                                                       bool a2) {
  record("close_share_single_file_external",
         fmt(a0) + ", " + fmt(a1) + ", " + fmt(a2));
}

void recording_links::set_config_path(const std::u16string& a0) {
  record("set_config_path", fmt(a0));
}

void recording_links::thumbnail_set_config_path(const std::u16string& a0) {
  record("thumbnail_set_config_path", fmt(a0));
}

// Reports success whatever the path is and opens nothing, so the caller takes its success branch.
// set_history_db_path() does the same.
bool recording_links::set_sync_db_path(const std::u16string& a0) {
  record("set_sync_db_path", fmt(a0));
  return true;
}

void recording_links::dbclick_set_folder(const std::u16string& a0) {
  record("dbclick_set_folder", fmt(a0));
}

void recording_links::activity_set_folder(const std::u16string& a0) {
  record("activity_set_folder", fmt(a0));
}

bool recording_links::set_history_db_path(const std::u16string& a0) {
  record("set_history_db_path", fmt(a0));
  return true;
}

void recording_links::set_sync_root(const std::u16string& a0) {
  record("set_sync_root", fmt(a0));
}

void recording_links::reset_file_info() {
  record("reset_file_info", "");
}

// Nothing is open here to close. The three close calls matter for their place in the log, which
// lets a test check the order in which they come.
void recording_links::close_pref_db() {
  record("close_pref_db", "");
}

void recording_links::close_sync_db() {
  record("close_sync_db", "");
}

void recording_links::close_history_db() {
  record("close_history_db", "");
}

void recording_links::clear_upsec() {
  record("clear_upsec", "");
}

void recording_links::start_sync() {
  record("start_sync", "");
}

void recording_links::reload_sel_sync_config(const std::u16string& a0) {
  record("reload_sel_sync_config", fmt(a0));
}

// Copies uploads_queued into pending_flag, the value upload_pending() returns. A change to
// uploads_queued therefore shows no effect until the next check: after setting it to true,
// upload_pending() still gives the old answer until this has run.
void recording_links::check_upload_queue() {
  record("check_upload_queue", "");
  pending_flag = uploads_queued;
}

bool recording_links::upload_pending() {
  return pending_flag;
}

// The call is logged even when there is no value to give. An unset ua returns false and leaves *a0
// untouched; a set one, even if empty, returns true. get_upsec() and get_zembra_path() follow the
// same pattern.
bool recording_links::get_ua(std::string* a0) {
  record("get_ua", fmt(a0));
  if (!ua)
    return false;
  *a0 = *ua;
  return true;
}

bool recording_links::get_upsec(std::string* a0) {
  record("get_upsec", fmt(a0));
  if (!upsec)
    return false;
  *a0 = *upsec;
  return true;
}

bool recording_links::get_zembra_path(std::u16string* a0) {
  record("get_zembra_path", fmt(a0));
  if (!zembra_path)
    return false;
  *a0 = *zembra_path;
  return true;
}

// Both pointers are written through after being logged, so neither may be null. The assignments
// replace what the caller's objects held and do not add to it.
void recording_links::copy_sync_file_state(std::vector<SyncFileDetails>* a0,
                                           std::u16string* a1) {
  record("copy_sync_file_state", fmt(a0) + ", " + fmt(a1));
  *a0 = sync_files;
  *a1 = sync_text;
}

void recording_links::copy_recent_files(std::vector<recent_sync_file>* a0) {
  record("copy_recent_files", fmt(a0));
  *a0 = recent;
}

bool recording_links::deleted_cache_clearing() {
  return cache_clearing;
}

int64_t recording_links::deleted_cache_size() {
  return deleted_size;
}

int64_t recording_links::cloud_cache_size() {
  return cloud_size;
}

bool recording_links::has_selective_sync_ignore_list() {
  record("has_selective_sync_ignore_list", "");
  return has_ignore_list;
}

void recording_links::remove_upload_path(const server_path& a0, bool a1) {
  record("remove_upload_path", fmt(a0) + ", " + fmt(a1));
}

void recording_links::refresh_path_icon(const server_path& a0) {
  record("refresh_path_icon", fmt(a0));
}

void recording_links::request_thumbnail(const std::u16string& a0, int32_t a1) {
  record("request_thumbnail", fmt(a0) + ", " + fmt(a1));
}

void recording_links::cancel_download(const server_path& a0) {
  record("cancel_download", fmt(a0));
}

void recording_links::clear_pending_download(const server_path& a0) {
  record("clear_pending_download", fmt(a0));
}

void recording_links::clear_deleted_cache() {
  record("clear_deleted_cache", "");
}

void recording_links::clear_cloud_cache() {
  record("clear_cloud_cache", "");
}

void recording_links::get_stored_thumbnail(const server_path& a0, int32_t a1) {
  record("get_stored_thumbnail", fmt(a0) + ", " + fmt(a1));
}

// Looks the path up in excluded, where a folder stands for everything below it too: "/a" makes
// "/a/b" ignored. a1 has no influence on the answer.
bool recording_links::is_ignored_by_selective_sync(const server_path& a0,
                                                   bool a1) {
  (void)a1;
  return under_any(a0.str(), excluded);
}

// A fixed answer, not worked out from excluded; a test that needs the two to agree has to set
// both.
bool recording_links::contains_excluded_folder(const server_path& a0) {
  record("contains_excluded_folder", fmt(a0));
  return contains_excluded;
}

// Exact match only, unlike the lookup in excluded: with "/a" in cloud_items, "/a/b" is not a cloud
// item unless it is listed itself.
bool recording_links::is_cloud_item(const server_path& a0) {
  return cloud_items.count(a0.str()) != 0;
}

// Passes this object to split_by_cloud_items instead of giving a prepared answer, and writes no
// line of its own.
void recording_links::split_cloud_and_local(
    const std::vector<std::u16string>& a0,
    std::vector<std::u16string>* a1,
    std::vector<std::u16string>* a2) {
  split_by_cloud_items(*this, a0, a1, a2);
}

bool recording_links::cloud_listing_ready() {
  return listing_ready;
}

// Gives the same listing for whatever entry is asked about; the path in the log tells which one it
// was. a1 must not be null, and its old contents are replaced.
void recording_links::build_cloud_listing(const file_journal_entry& a0,
                                          std::vector<cloud_item>* a1) {
  record("build_cloud_listing", fmt(a0) + ", " + fmt(a1));
  *a1 = listing;
}

void recording_links::get_sel_sync_list(uint32_t a0) {
  record("get_sel_sync_list", fmt(a0));
}

void recording_links::get_sel_sync_path_list(const std::u16string& a0,
                                             uint32_t a1) {
  record("get_sel_sync_path_list", fmt(a0) + ", " + fmt(a1));
}

// A list counts as one bracketed argument: 1 with {"/a", "/b"} logs as "set_sel_sync(1, [/a /b])".
void recording_links::set_sel_sync(int32_t a0, std::vector<std::u16string> a1) {
  record("set_sel_sync", fmt(a0) + ", " + fmt(a1));
}

void recording_links::convert_to_cloud_file(int32_t a0,
                                            std::vector<std::u16string> a1) {
  record("convert_to_cloud_file", fmt(a0) + ", " + fmt(a1));
}

void recording_links::convert_to_sync_file(int32_t a0,
                                           std::vector<std::u16string> a1) {
  record("convert_to_sync_file", fmt(a0) + ", " + fmt(a1));
}

void recording_links::delete_cloud_files(std::vector<std::u16string> a0) {
  record("delete_cloud_files", fmt(a0));
}

void recording_links::cache_cloud_files(std::vector<std::u16string> a0,
                                        const std::u16string& a1) {
  record("cache_cloud_files", fmt(a0) + ", " + fmt(a1));
}

void recording_links::check_conflict(std::vector<std::u16string> a0,
                                     const std::u16string& a1) {
  record("check_conflict", fmt(a0) + ", " + fmt(a1));
}

void recording_links::add_cloud_file(const server_path& a0, int32_t a1) {
  record("add_cloud_file", fmt(a0) + ", " + fmt(a1));
}

// Returned by value, so changes the caller makes do not reach the field. pending_list and
// pending_set are separate, and filling one does not fill the other.
std::vector<std::u16string> recording_links::pending_delete_list() {
  return pending_list;
}

// Hands out a pointer into this object, so edits made through it show up in pending_set, and it is
// valid only while this object lives. No lock guards the set. Null, given while has_pending_set is
// false, is a different answer from an empty set.
std::set<server_path>* recording_links::pending_delete_set() {
  return has_pending_set ? &pending_set : nullptr;
}

// The do_ calls are logged and nothing more: no request goes out and no reply comes back, so a
// test has to deliver any result itself.
void recording_links::do_get_web_login_url() {
  record("do_get_web_login_url", "");
}

void recording_links::stop_tasks_for_quit() {
  record("stop_tasks_for_quit", "");
}

void recording_links::set_https_enabled(bool a0) {
  record("set_https_enabled", fmt(a0));
}

void recording_links::do_get_shared_list() {
  record("do_get_shared_list", "");
}

void recording_links::do_share_accept(uint64_t a0, int32_t a1) {
  record("do_share_accept", fmt(a0) + ", " + fmt(a1));
}

// Only the third argument is bracketed, as in "do_share_invite(/a, b, [c d])".
void recording_links::do_share_invite(const std::u16string& a0,
                                      const std::u16string& a1,
                                      const std::vector<std::u16string>& a2) {
  record("do_share_invite", fmt(a0) + ", " + fmt(a1) + ", " + fmt(a2));
}

void recording_links::do_send_phone_code(const std::string& a0) {
  record("do_send_phone_code", fmt(a0));
}

void recording_links::do_register_phone(const std::string& a0,
                                        const std::string& a1,
                                        const std::string& a2) {
  record("do_register_phone", fmt(a0) + ", " + fmt(a1) + ", " + fmt(a2));
}

void recording_links::do_account_details(uint64_t a0) {
  record("do_account_details", fmt(a0));
}

void recording_links::reconnect_transfers() {
  record("reconnect_transfers", "");
}

void recording_links::do_send_phone_sms(const std::string& a0,
                                        int32_t a1,
                                        const std::string& a2) {
  record("do_send_phone_sms", fmt(a0) + ", " + fmt(a1) + ", " + fmt(a2));
}

void recording_links::do_share_folder_link(const std::u16string& a0) {
  record("do_share_folder_link", fmt(a0));
}

// The list comes first, so {"/a", "/b"} and "/c" log as "do_move_node([/a /b], /c)".
// do_copy_node() differs only in the name it logs.
void recording_links::do_move_node(const std::vector<std::u16string>& a0,
                                   const std::u16string& a1) {
  record("do_move_node", fmt(a0) + ", " + fmt(a1));
}

void recording_links::do_copy_node(const std::vector<std::u16string>& a0,
                                   const std::u16string& a1) {
  record("do_copy_node", fmt(a0) + ", " + fmt(a1));
}

void recording_links::do_delete_node(const std::vector<std::u16string>& a0) {
  record("do_delete_node", fmt(a0));
}

void recording_links::do_rename_node(const std::u16string& a0,
                                     const std::u16string& a1) {
  record("do_rename_node", fmt(a0) + ", " + fmt(a1));
}

void recording_links::do_add_cloud_dir(const std::string& a0) {
  record("do_add_cloud_dir", fmt(a0));
}

// This list holds std::string, so it goes through the other vector overload, which skips the UTF-8
// conversion but gives the same "[a b]" form.
void recording_links::do_search_node(const std::vector<std::string>& a0,
                                     const std::string& a1) {
  record("do_search_node", fmt(a0) + ", " + fmt(a1));
}

void recording_links::do_get_login_captcha(const std::string& a0, int32_t a1) {
  record("do_get_login_captcha", fmt(a0) + ", " + fmt(a1));
}

}  // namespace engine_test

}  // namespace engine
