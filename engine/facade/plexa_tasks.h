// The waitable tasks of the engine object: small tasks a method runs on the
// sync thread or the history thread while its caller blocks
// (sync_thread::RunWaitableTask). Each does its work through the links
// object it was made with; a task that takes a folder holds its own copy and
// frees it with itself. Destroying a task releases the waiting caller,
// whether it ran or was dropped.
#pragma once

#include <memory>
#include <string>

#include "engine/core/worker_threads.h"
#include "engine/facade/plexa_links.h"

namespace engine {

// Base of the tasks below: the links they work through.
class plexa_task : public WaitableTask {
 public:
  explicit plexa_task(plexa_links* links) : links_(links) {}

 protected:
  plexa_links* const links_;
};

// A task with a folder (or root) of its own.
class plexa_folder_task : public plexa_task {
 public:
  plexa_folder_task(plexa_links* links, std::u16string folder)
      : plexa_task(links),
        folder_(std::make_unique<std::u16string>(std::move(folder))) {}

 protected:
  std::unique_ptr<std::u16string> folder_;
};

// sync: the configuration folder for the dispatcher, then for the
// thumbnail index kept there.
class CWTinit_cfg : public plexa_folder_task {
 public:
  using plexa_folder_task::plexa_folder_task;
  void Run() override {
    links_->set_config_path(*folder_);
    links_->thumbnail_set_config_path(*folder_);
  }
};

// sync: the database folder for the dispatcher's stores and journal, then
// for the two record stores that keep their files there.
class CWTinit_sync_db : public plexa_folder_task {
 public:
  using plexa_folder_task::plexa_folder_task;
  void Run() override {
    links_->set_sync_db_path(*folder_);
    links_->dbclick_set_folder(*folder_);
    links_->activity_set_folder(*folder_);
  }
};

// history: the database folder for the history store.
class CWTinit_history_db : public plexa_folder_task {
 public:
  using plexa_folder_task::plexa_folder_task;
  void Run() override { links_->set_history_db_path(*folder_); }
};

// sync: the sync root (trailing separators already stripped).
class CWTSetLinkpathTask : public plexa_folder_task {
 public:
  using plexa_folder_task::plexa_folder_task;
  void Run() override { links_->set_sync_root(*folder_); }
};

class CWTreset_file_info : public plexa_task {
 public:
  using plexa_task::plexa_task;
  void Run() override { links_->reset_file_info(); }
};

class CWTclose_pref_db : public plexa_task {
 public:
  using plexa_task::plexa_task;
  void Run() override { links_->close_pref_db(); }
};

class CWTclose_sync_db : public plexa_task {
 public:
  using plexa_task::plexa_task;
  void Run() override { links_->close_sync_db(); }
};

// history
class CWTclose_his_db : public plexa_task {
 public:
  using plexa_task::plexa_task;
  void Run() override { links_->close_history_db(); }
};

// sync: clears the stored "upsec" preference.
class CWTUpdateShadowPassword : public plexa_task {
 public:
  using plexa_task::plexa_task;
  void Run() override { links_->clear_upsec(); }
};

class CWTstart_file_ctrl : public plexa_task {
 public:
  using plexa_task::plexa_task;
  void Run() override { links_->start_sync(); }
};

class CWTreload_selsync_config : public plexa_task {
 public:
  CWTreload_selsync_config(plexa_links* links, std::u16string path)
      : plexa_task(links), path_(std::move(path)) {}
  void Run() override { links_->reload_sel_sync_config(path_); }

 private:
  const std::u16string path_;
};

// sync: has the upload dispatcher check its queues and keep the answer.
class CWTHaveUploadingTask : public plexa_task {
 public:
  using plexa_task::plexa_task;
  void Run() override { links_->check_upload_queue(); }
};

}  // namespace engine
