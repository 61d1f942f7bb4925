/*
 * Passes the engine object's calls on to the sync dispatcher singleton, except that the activity
 * folder goes to the activities store. On the way it reshapes arguments where the two sides
 * differ: 32-bit halves are joined into 64-bit ids, device fields are packed into a login_extra
 * whose ownership moves to the dispatcher, and arguments without a counterpart are dropped. The
 * class keeps no state of its own and does no queueing here, so each call enters the dispatcher on
 * the caller's thread.
 */
#include "engine/dispatcher/dispatcher_plexa_links.h"

#include "engine/core/ct_data.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/push/activities_store.h"

namespace engine {

namespace {

// Looked up on each call instead of being cached, so the links object holds no pointer that could
// outlive the instance.
sync_dispatcher* dispatcher() {
  return sync_dispatcher::GetInstance();
}

}  // namespace

void dispatcher_plexa_links::dispatcher_start() {
  dispatcher()->start();
}

void dispatcher_plexa_links::dispatcher_stop() {
  dispatcher()->stop();
}

bool dispatcher_plexa_links::is_started() {
  return dispatcher()->is_started();
}

// Hands over a plain pointer, so the engine must be detached with a null one before it is
// released.
void dispatcher_plexa_links::attach_engine(CPlexa* engine) {
  dispatcher()->set_facade(engine);
}

// The device record is not forwarded here, unlike in login, which passes on four of its fields.
void dispatcher_plexa_links::auto_login(const std::string& account,
                                        const std::string& refresh_token,
                                        const device_record&) {
  dispatcher()->auto_login(account, refresh_token);
}

void dispatcher_plexa_links::login(const std::string& user_name,
                                   const std::string& password,
                                   const std::string& captcha,
                                   const device_record& device) {
  // The values are matched to login_extra's fields by position, so their order here must follow
  // its declaration. verify_account builds the same set.
  auto extra = std::make_unique<login_extra>(login_extra{
      device.resolution, device.mac, device.client_version, device.os_version});
  dispatcher()->login(user_name, password, captcha, std::move(extra));
}

void dispatcher_plexa_links::report_client_record(const ct_data& record,
                                                  int32_t flag) {
  // The dispatcher works on a copy, so anything it adds to the record stays out of the caller's.
  // Any non-zero flag asks for the sweep.
  ct_data copy(record);
  dispatcher()->report_client_statistics(copy, flag != 0);
}

void dispatcher_plexa_links::merge_account(uint32_t first_low,
                                           uint32_t first_high,
                                           uint32_t second_low,
                                           uint32_t second_high) {
  // Each half is widened before the shift, since shifting a 32-bit value by 32 is undefined. A
  // high half of 1 and a low half of 2 give 0x100000002.
  dispatcher()->merge_account(
      (static_cast<uint64_t>(first_high) << 32) | first_low,
      (static_cast<uint64_t>(second_high) << 32) | second_low);
}

void dispatcher_plexa_links::active_site(uint64_t value) {
  dispatcher()->active_site(value);
}

void dispatcher_plexa_links::verify_account(const std::string& user_name,
                                            const std::string& password,
                                            const std::string& third,
                                            const device_record& device,
                                            uint64_t value,
                                            uint8_t flag) {
  auto extra = std::make_unique<login_extra>(login_extra{
      device.resolution, device.mac, device.client_version, device.os_version});
  dispatcher()->verify_account(user_name, password, third, std::move(extra),
                               value, flag);
}

void dispatcher_plexa_links::notify_operation_history(
    ::tagOPERATRION_HISTORY_SET* set) {
  // A null set is dropped here and does not reach the dispatcher.
  if (set)
    dispatcher()->notify_operation_history(set);
}

void dispatcher_plexa_links::pause_sync(bool flag) {
  dispatcher()->pause_sync(flag);
}

void dispatcher_plexa_links::start_lan_sync(bool flag) {
  dispatcher()->start_lan_sync(flag);
}

void dispatcher_plexa_links::stop_lan_sync() {
  dispatcher()->stop_lan_sync();
}

void dispatcher_plexa_links::sample_download_speed(bool) {
  // The flag is ignored and 0 is passed whatever the caller gave; the upload sample does the same.
  dispatcher()->sample_download_speed(0);
}

void dispatcher_plexa_links::sample_upload_speed(bool) {
  dispatcher()->sample_upload_speed(0);
}

void dispatcher_plexa_links::set_config_path(const std::u16string& folder) {
  dispatcher()->init_cfg(folder);
}

bool dispatcher_plexa_links::set_sync_db_path(const std::u16string& folder) {
  return dispatcher()->init_sync_db(folder);
}

bool dispatcher_plexa_links::set_history_db_path(const std::u16string& folder) {
  return dispatcher()->init_history_db(folder);
}

void dispatcher_plexa_links::activity_set_folder(const std::u16string& folder) {
  activities_store::GetInstance()->set_folder(folder);
}

void dispatcher_plexa_links::copy_sync_file_state(
    std::vector<SyncFileDetails>* files,
    std::u16string* text) {
  dispatcher()->copy_sync_file_list(files, text);
}

void dispatcher_plexa_links::copy_recent_files(
    std::vector<recent_sync_file>* out) {
  dispatcher()->copy_recent_files(out);
}

}  // namespace engine
