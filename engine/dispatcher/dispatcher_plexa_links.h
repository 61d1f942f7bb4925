// dispatcher_plexa_links: the sync dispatcher's share of the engine object's
// links (plexa_links): the sync thread's start and stop, the engine pointer
// the events go through, the sign-in hand-offs, the account's merge and
// verification requests, the operation history's reading, pause, LAN sync, the
// speed samples, the client's statistics records, the three set-up tasks and
// the two lists the client copies out. Every other link keeps its neutral
// answer; the links object the engine installs derives from this one.
//
// Thread-safety: as plexa_links says for each member.
#pragma once

#include "engine/facade/plexa_links.h"

namespace engine {

class dispatcher_plexa_links : public plexa_links {
 public:
  void dispatcher_start() override;
  void dispatcher_stop() override;
  bool is_started() override;
  void attach_engine(CPlexa* engine) override;

  void auto_login(const std::string& account,
                  const std::string& refresh_token,
                  const device_record& device) override;
  void login(const std::string& user_name,
             const std::string& password,
             const std::string& captcha,
             const device_record& device) override;
  void report_client_record(const ct_data& record, int32_t flag) override;
  // The account's active site, merge and verification requests.
  void merge_account(uint32_t first_low,
                     uint32_t first_high,
                     uint32_t second_low,
                     uint32_t second_high) override;
  void active_site(uint64_t value) override;
  void verify_account(const std::string& user_name,
                      const std::string& password,
                      const std::string& third,
                      const device_record& device,
                      uint64_t value,
                      uint8_t flag) override;
  // History thread.
  void notify_operation_history(::tagOPERATRION_HISTORY_SET* set) override;
  void pause_sync(bool flag) override;
  void start_lan_sync(bool flag) override;
  void stop_lan_sync() override;
  void sample_download_speed(bool flag) override;
  void sample_upload_speed(bool flag) override;

  void set_config_path(const std::u16string& folder) override;
  bool set_sync_db_path(const std::u16string& folder) override;
  bool set_history_db_path(const std::u16string& folder) override;
  // The notices store keeps its database in the account's folder.
  void activity_set_folder(const std::u16string& folder) override;

  void copy_sync_file_state(std::vector<SyncFileDetails>* files,
                            std::u16string* text) override;
  void copy_recent_files(std::vector<recent_sync_file>* out) override;
};

}  // namespace engine
