// data_file_manager: the owner of one download's files. One per task, made
// by the task controller and kept for the task's life. It
//   - takes every received range from the pipes (IDataOutput) and hands it
//     to the data file block handler (data_file_handler.h);
//   - tells the block dispatcher which ranges are still missing
//     (IUndownloadRangesGetter);
//   - decides the file's name, makes the data file (at its size, through the
//     frame, when the size is known; empty at once when it is not), reopens
//     a continued download from its ".cfg", and at the end cuts the file to
//     its size, deletes the ".cfg", drops the ".qd" postfix and applies the
//     naming rules, never replacing a file that is there;
//   - on a file failure deletes the download's files and reports the error.
//
// Messages to the controller's message handler (PostMessage unless noted):
//
//   10  (0, 0)        the first Write of the task (sent, not posted)
//   103 (1, 0)        the data file exists, is open and its state saved
//   103 (1, code)     a file failure: 10001 / 10002 reopening (the ".cfg" or
//                     data file missing / any other failure), 10003 disk full
//                     or the finish failed, 10004 any other failure making the
//                     file, 10005 a ".cfg" of a version not read, 10010 disk
//                     full making a file of 4 GiB or more on FAT
//   104 (results, 0)  computed block ids compared with newly given ones
//   105 (0, 0)        completion asked while no block handler exists
//   106 (0, 0)        the end at the received size while no handler exists
//
// Thread-safety: frame thread only. The task's file information and
// parameters take the task's lock themselves; the count is interlocked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/com_utility/UnknownBase.h"
#include "common/values/range_queue.h"
#include "interfaces/peerfetch.h"
#include "p2sp/asyn_io_handler.h"
#include "p2sp/cfgdata_info.h"
#include "p2sp/data_file_handler.h"

namespace p2sp {

class asyn_message_handler;
class cfgfile_manager;
class data_file_handler;
class read_buffer;
class task_parameters;
class task_status;

// Codes of the file failures.
enum data_file_error : int32_t {
  kFileCfgMissing = 10001,
  kFileReopenFailed = 10002,
  kFileDiskFull = 10003,
  kFileCreateFailed = 10004,
  kFileCfgVersion = 10005,
  kFileDiskFullFat32 = 10010,
  kFileDiskFullFat16 = 10011,
};

// The outcome of a size report (set_file_size).
enum size_report : int32_t {
  kSizeAccepted = 0,
  kSizeChanged = 1,
  kSizeConflict = 2,
  kSizeNotUsable = 3,
};

class data_file_manager : public asyn_io_handler,
                          public IDataOutput,
                          public IUndownloadRangesGetter,
                          public IDataOutputEvents,
                          public CUnknownMultiThread {
 public:
  // `info` and `parameters` are the task's (not owned); `controller` hears
  // the messages (not owned; may be null).
  data_file_manager(task_status* info,
                    task_parameters* parameters,
                    asyn_message_handler* controller);

  // The origin source's file name (UTF-8), for the extension rule of the
  // name decision. The task controller sets it from its source store.
  void set_origin_name_source(std::function<std::string()> source) {
    origin_name_ = std::move(source);
  }

  // asyn_io_handler: the create or resize operation finished.
  void on_operation_complete(asyn_io_operation* operation) override;
  virtual bool is_write_blocked();
  virtual void write(const byte_range& range,
                     const uint8_t* data,
                     const std::string& tag);
  virtual std::u16string get_full_path();
  virtual uint64_t get_file_size();
  virtual void release_file_objects();

  // The controller's operations.
  // Reopens the continued download from its ".cfg": 0 or an error code.
  int32_t continue_task();
  void prepare_file_for_start();
  // A source reported a size: a size_report value.
  int32_t set_file_size(uint64_t size, bool doubtful);
  void store_file_size(uint64_t size);
  void end_at_received_size();
  bool request_completion();
  // Every range is downloaded: the file gets its size and final name. False
  // (and 103 (1, 10003)) when that failed.
  bool finish_file();
  void reset_file_state();
  read_buffer* get_read_buffer(bool detach);
  void get_handler_ranges(range_queue& out);
  // The source's block ids (status 0: none, the reference is withdrawn).
  // The block ids a continued download loaded from its ".cfg", checked as
  // the reference allows (accepted at once without one): what a download
  // that was whole at its reopening completes from.
  void check_loaded_blocks();
  void set_block_hashes(int32_t status, const std::vector<bcid_entry>& hashes);
  void discard_ranges(const range_queue& ranges);
  // The block handler keeps only what `tag` delivered, block receivers of
  // other sources included.
  void keep_only_source(const std::string& tag);

  // Blocks under correction, for the error correction (each does nothing
  // without a block handler; data_file_handler.h).
  void add_pending_block(const byte_range& block);
  void drop_receivers_of(const byte_range& block);
  // Empties `out`, then lists the receivers collecting exactly `block`.
  void collect_receivers_of(const byte_range& block,
                            std::vector<data_file_handler::block_writer>* out);
  void commit_receivers();
  void drop_receivers(bool all);
  void check_complete();

  // For the controller's reports and tests.
  bool creating() const { return creating_; }
  // 100 while block ids given to the task are required, else 0.
  int32_t hash_mode() const { return hash_mode_; }
  cfgdata_info& record() { return _cfgdata_info; }
  data_file_handler* handler() const { return _data_management_ptr; }

  // IUnknown.
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return CUnknownMultiThread::AddRef(); }
  ULONG Release() override { return CUnknownMultiThread::Release(); }
  // IDataOutput.
  HRESULT Advise(IDataOutputEvents* sink) override;
  HRESULT Unadvise(IDataOutputEvents* sink) override;
  HRESULT Write(uint64_t position,
                uint64_t length,
                const uint8_t* data,
                uint32_t tag_length,
                const char* tag) override;
  HRESULT CanWrite() override;
  HRESULT GetFilePath(IWStringSetter* setter) override;
  // IUndownloadRangesGetter.
  HRESULT GetUndownloadRanges(IRangesSetter* setter,
                              uint64_t* file_size) override;
  // IDataOutputEvents: the file-I/O service takes data again.
  HRESULT OnWritable() override;

  // Deletes the ".cfg" and the data file of the download at `path` (the
  // partial file when `partial`), each where it is a file; a folder of
  // either name stays. Failures are swallowed.
  static void delete_download_files(const std::u16string& path, bool partial);

 protected:
  ~data_file_manager() override;

 private:
  class writable_ear;
  class file_create_operation;

  void prepare_file();
  bool needs_prepare();
  void decide_file_name();
  void make_name_unique();
  void create_data_file();
  void recreate_data_file();
  void update_record();
  void start_file_operation(bool resize);
  void open_in_handler();
  void fail(int32_t code);
  int32_t reopen_from_cfg();
  void release_cfg_file();
  void release_handler();
  void new_handler();
  std::u16string data_path();
  std::u16string directory();
  // Moves the file at `from` into the folder under `name`, or the first free
  // numbered name after it when that is taken meanwhile; the name used.
  std::u16string move_to_free_name(const std::u16string& from,
                                   const std::u16string& name);
  void post(uint32_t message, uintptr_t first, uintptr_t second);
  int32_t disk_full_code();

  asyn_message_handler* _controller;
  cfgfile_manager* _cfg_file_ptr = nullptr;
  task_parameters* _parameters_ptr;
  task_status* _info_ptr;
  data_file_handler* _data_management_ptr = nullptr;
  bool reset_done = false;
  cfgdata_info _cfgdata_info;
  asyn_io_operation* _asyn_file_op_ptr = nullptr;
  uint64_t op_size_ = 0;  // the size the pending operation was started for
  bool creating_ = false;
  std::u16string current_path;
  bool size_doubtful = false;
  read_buffer* read_buffer_ptr = nullptr;  // one reference
  std::vector<IDataOutputEvents*> sinks_;  // one reference each
  writable_ear* ear_;                      // one reference
  bool listening_ = false;                 // ear_ advised at the service
  bool first_write_pending = true;
  int32_t hash_mode_ = 0;
  std::function<std::string()> origin_name_;
};

}  // namespace p2sp
