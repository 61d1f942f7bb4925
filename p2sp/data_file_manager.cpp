/*
 * Takes a download's bytes from its writers to a data file on disk, and sees that file through
 * making, resizing, reopening and final naming. The first write builds a handler, which accepts
 * bytes even before there is a file; a file of known size is made by an asynchronous operation,
 * and its completion binds the handler to the path and saves the ".cfg". The record in
 * _cfgdata_info is what the ".cfg" holds, and its file size is compared with the task's to decide
 * when the file must be remade. A nonzero error code in the task status stops further writes.
 * Results reach the controller as posted messages.
 */
#include "p2sp/data_file_manager.h"

#include <sys/vfs.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/base/io_exception.h"
#include "common/base/vexal_assert.h"
#include "common/com_utility/setter.h"
#include "common/utils/file_ex.h"
#include "p2sp/asyn_file_device.h"
#include "p2sp/asyn_message_handler.h"
#include "p2sp/cfgfile_manager.h"
#include "p2sp/data_file_handler.h"
#include "p2sp/file_io_system.h"
#include "p2sp/plugin_services.h"
#include "p2sp/read_buffer.h"
#include "p2sp/task_parameters.h"
#include "p2sp/task_status.h"
#include "p2sp/temp_filename.h"
#include "platform/com/object.h"
#include "platform/text/utf.h"

namespace p2sp {

namespace {

constexpr uint32_t kFirstWriteMessage = 10;
constexpr uint32_t kDiskFullError = 112;
constexpr uint32_t kTakenError = 80;  // rename_file: the new name exists
constexpr uint64_t kFourGiB = 4294967296ull;
constexpr uint32_t kHashBlockSize = 4194304;
// Numbered names tried when a name is taken between the test and the move.
constexpr int kMoveAttempts = 64;

// Both suffixes go on the full path, not on each other: for "movie.bin" the data is in
// "movie.bin.qd" and the record in "movie.bin.cfg". Without use_temp_postfix the data goes to
// "movie.bin" itself, and the record's name stays the same.
const std::u16string kPartial = u".qd";
const std::u16string kCfg = u".cfg";

std::u16string name_of(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// The file at `path`, when a regular file is there, is removed; errors are
// swallowed.
void remove_if_file(const std::u16string& path) {
  std::error_code ec;
  const std::filesystem::path p(platform::utf16_to_utf8(path));
  // symlink_status does not follow a link, so a symbolic link at the path is left in place, as a
  // directory is.
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(p, ec)))
    std::filesystem::remove(p, ec);
}

}  // namespace

// The manager's ear at the file-I/O service; holds no reference to the
// manager, so a manager that goes while advised there is not kept alive.
class data_file_manager::writable_ear
    : public platform::com_object_root<IDataOutputEvents> {
 public:
  explicit writable_ear(data_file_manager* owner) : owner_(owner) {}
  void detach() { owner_ = nullptr; }
  HRESULT OnWritable() override { return owner_ ? owner_->OnWritable() : S_OK; }

 private:
  // Null once the manager has gone; a notice that still arrives is then answered with S_OK and
  // goes nowhere.
  data_file_manager* owner_;
};

data_file_manager::data_file_manager(task_status* info,
                                     task_parameters* parameters,
                                     asyn_message_handler* controller)
    : CUnknownMultiThread("data_file_manager"),
      _controller(controller),
      _parameters_ptr(parameters),
      _info_ptr(info),
      ear_(new writable_ear(this)) {
  ear_->AddRef();
  _cfgdata_info.origin_url = info->get_url_text();
}

data_file_manager::~data_file_manager() {
  // Detaching comes first, so that no notice from the service can enter a manager that is partly
  // torn down. The manager's own reference on the ear is given back only after the service was
  // told to forget it.
  ear_->detach();
  if (listening_ && file_io_system::instance())
    file_io_system::instance()->service()->UnadviseWritable(ear_);
  ear_->Release();
  release_file_objects();
  for (IDataOutputEvents* sink : sinks_)
    sink->Release();
}

void data_file_manager::release_cfg_file() {
  delete _cfg_file_ptr;
  _cfg_file_ptr = nullptr;
  if (_asyn_file_op_ptr) {
    release_operation(_asyn_file_op_ptr);
    _asyn_file_op_ptr = nullptr;
  }
}

void data_file_manager::release_handler() {
  // The handler goes before the buffer it was built on: its end clears the listeners it had set in
  // the buffer's transfer, so the buffer must still be alive then.
  delete _data_management_ptr;
  _data_management_ptr = nullptr;
  if (read_buffer_ptr) {
    read_buffer_ptr->Release();
    read_buffer_ptr = nullptr;
  }
}

void data_file_manager::release_file_objects() {
  // A stopped or torn down download resumes from all it had.
  if (_data_management_ptr)
    _data_management_ptr->save_cfg_if_changed(true);
  // The save above writes through this ".cfg" object, which the handler was only lent by pointer,
  // so the object may be deleted only now.
  release_cfg_file();
  release_handler();
}

HRESULT data_file_manager::QueryInterface(REFIID riid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  // The class has several interface bases, so a plain cast to IUnknown would be ambiguous. COM
  // also wants the same IUnknown pointer on each query, hence the one fixed road through
  // IDataOutputEvents.
  if (riid == IID_IUnknown || riid == IDataOutputEvents::iid)
    *object = static_cast<IDataOutputEvents*>(this);
  else if (riid == IDataOutput::iid)
    *object = static_cast<IDataOutput*>(this);
  else if (riid == IUndownloadRangesGetter::iid)
    *object = static_cast<IUndownloadRangesGetter*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

// --- paths and messages ---------------------------------------------------

std::u16string data_file_manager::get_full_path() {
  return _info_ptr->file.get_full_path();
}

uint64_t data_file_manager::get_file_size() {
  return _info_ptr->file.get_file_size();
}

std::u16string data_file_manager::directory() {
  return _info_ptr->file.get_directory();
}

// Where the bytes live during the download. It is worked out anew at each call, so it follows a
// new file name at once; code that has to find the file under its former name uses current_path
// instead.
std::u16string data_file_manager::data_path() {
  return _parameters_ptr->use_temp_postfix ? get_full_path() + kPartial
                                           : get_full_path();
}

// For kCheckResultsMessage `first` is a heap pointer that belongs to the receiver once the message
// is posted. If there is no frame or sink, or posting fails, nobody else will free the list, so it
// is deleted here; callers must not touch it after the call.
void data_file_manager::post(uint32_t message,
                             uintptr_t first,
                             uintptr_t second) {
  IAsynFrame* frame = plugin_services::frame();
  IAsynMessageEvents* sink = _controller ? _controller->sink() : nullptr;
  const bool sent = frame && sink &&
                    SUCCEEDED(frame->PostMessage(sink, message, first, second));
  if (!sent && message == kCheckResultsMessage)
    delete reinterpret_cast<block_check_results*>(first);
}

// --- IDataOutput ----------------------------------------------------------

HRESULT data_file_manager::Advise(IDataOutputEvents* sink) {
  if (!sink)
    return E_POINTER;
  // The service is asked for notices only when the first sink comes. OnWritable empties sinks_ but
  // leaves listening_ set, so a sink that advises again does not advise the ear a second time.
  if (sinks_.empty() && !listening_ && file_io_system::instance())
    listening_ =
        SUCCEEDED(file_io_system::instance()->service()->AdviseWritable(ear_));
  if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) {
    sink->AddRef();
    sinks_.push_back(sink);
  }
  return S_OK;
}

HRESULT data_file_manager::Unadvise(IDataOutputEvents* sink) {
  IDataOutputEvents* found = nullptr;
  const auto it = std::find(sinks_.begin(), sinks_.end(), sink);
  if (it != sinks_.end()) {
    found = *it;
    sinks_.erase(it);
  }
  if (sinks_.empty() && listening_) {
    listening_ = false;
    if (file_io_system::instance())
      file_io_system::instance()->service()->UnadviseWritable(ear_);
  }
  // The list and the service are settled before this call, since releasing may destroy the sink
  // and run its code. A sink that was not in the list is no error.
  if (found)
    found->Release();
  return S_OK;
}

HRESULT data_file_manager::OnWritable() {
  // Each advise is good for one notice; the list is taken before the calls,
  // so a writer that is still blocked may advise again from inside its own.
  std::vector<IDataOutputEvents*> delivery;
  // The references taken in Advise move along with the pointers, so each sink stays alive until
  // its own call has returned and is released just after it.
  delivery.swap(sinks_);
  for (IDataOutputEvents* sink : delivery) {
    sink->OnWritable();
    sink->Release();
  }
  return S_OK;
}

HRESULT data_file_manager::Write(uint64_t position,
                                 uint64_t length,
                                 const uint8_t* data,
                                 uint32_t tag_length,
                                 const char* tag) {
  // The upper bound keeps the later narrowing to uint32_t exact. A zero length passes even without
  // data, because write() uses an empty write to get the file made.
  if (length > UINT32_MAX || (length && !data))
    return S_OK;  // no writer hands more than one buffer at once
  write(byte_range(position, length), data,
        tag_length && tag ? std::string(tag, tag_length) : std::string());
  return S_OK;
}

// After an error the answer stays "blocked" whatever the service says; with no service at all,
// writers are not held back.
bool data_file_manager::is_write_blocked() {
  if (_info_ptr->error.code != 0)
    return true;
  file_io_system* io = file_io_system::instance();
  return io && io->service()->CanTakeData() == 0;
}

// The answer is the value itself, 1 or 0. Both count as success for SUCCEEDED, so a caller has to
// compare the number.
HRESULT data_file_manager::CanWrite() {
  return is_write_blocked() ? 0 : 1;
}

HRESULT data_file_manager::GetFilePath(IWStringSetter* setter) {
  if (!setter)
    return E_POINTER;
  const std::u16string path = get_full_path();
  setter->Set(static_cast<uint32_t>(path.size()), path.data());
  return S_OK;
}

HRESULT data_file_manager::GetUndownloadRanges(IRangesSetter* setter,
                                               uint64_t* file_size) {
  const uint64_t size = get_file_size();
  if (file_size)
    *file_size = size;
  if (!setter)
    return E_POINTER;
  range_queue missing;
  // With a known size of 1000 and [0,300) received, the answer is [300,1000). Without a handler
  // nothing is subtracted and the whole file counts as missing. An unknown size gives one
  // open-ended range from 0, and a known size of 0 gives none.
  if (_info_ptr->file.size_known) {
    if (size)
      missing.add_range(byte_range(0, size));
    if (_data_management_ptr) {
      range_queue done;
      _info_ptr->file.get_ranges(&done);
      missing.subtract(done);
    }
  } else {
    missing.add_range(byte_range(0, byte_range::open_length));
  }
  const range_array a = range_queue_to_array(missing);
  setter->Set(a.count, a.ranges);
  return S_OK;
}

// The first-write notice goes out before anything else, even when an error is already recorded.
// The error is tested after it, so one recorded while the notice is handled still stops these
// bytes.
void data_file_manager::write(const byte_range& range,
                              const uint8_t* data,
                              const std::string& tag) {
  if (first_write_pending) {
    if (_parameters_ptr->is_continued_task)
      _info_ptr->state = 2;
    IAsynFrame* frame = plugin_services::frame();
    if (frame && _controller && _controller->sink())
      frame->SendMessage(_controller->sink(), kFirstWriteMessage, 0, 0);
    first_write_pending = false;
  }
  if (_info_ptr->error.code != 0)
    return;
  if (!_data_management_ptr) {
    // A continued task must pick up its old file, or its saved ranges would be lost. After
    // reset_file_state there is nothing to pick up, and reset_done sends the task to an empty
    // handler like a new one.
    if (_parameters_ptr->is_continued_task && !reset_done) {
      const int32_t code = reopen_from_cfg();
      if (code != 0) {
        // Nowhere to put the bytes: the task hears why.
        _info_ptr->error.code = code;
        post(kFileMessage, 1, static_cast<uintptr_t>(code));
        return;
      }
    } else {
      new_handler();
    }
  }
  // This may only start the making of the file. The bytes below go to the handler all the same,
  // and it is bound to the path when the operation completes. A failure inside shows only in the
  // error code, so that is tested again.
  prepare_file();
  if (_info_ptr->error.code != 0 || !_data_management_ptr)
    return;
  if (range.length == 0) {
    // An empty write carries no data but has by now caused the handler and the file to be made,
    // which is how an empty download gets its file. It is allowed only at position 0.
    const uint64_t pos = range.position;
    VEXAL_ASSERT(pos == 0);
    return;
  }
  _data_management_ptr->write(range, data, static_cast<uint32_t>(range.length),
                              tag);
}

// No path is given here: the handler starts without a file and gets its path and ".cfg" later
// through bind().
void data_file_manager::new_handler() {
  _data_management_ptr = new data_file_handler(
      _controller, &_info_ptr->file, _cfgdata_info, get_read_buffer(false));
}

// --- making the file ------------------------------------------------------

bool data_file_manager::needs_prepare() {
  // While an operation runs, nothing new may start; a size that changes meanwhile is dealt with at
  // its completion. An existing file needs work only when its size has left the record's, say 1200
  // against 1000. A file not yet made waits for a name, a directory and a size that is not
  // doubtful, though task type 1 accepts a doubtful one.
  if (!_data_management_ptr || creating_)
    return false;
  task_file_info& file = _info_ptr->file;
  if (file.file_exists)
    return file.get_file_size() != _cfgdata_info.file_size;
  return !file.get_file_name().empty() && !file.get_directory().empty() &&
         (!size_doubtful || _parameters_ptr->task_type == 1);
}

void data_file_manager::prepare_file() {
  if (!needs_prepare())
    return;
  // The path is kept before the name can change, because recreate_data_file has to find the
  // existing file and its ".cfg" there. It is taken again at the end, since the name may have
  // become a numbered one.
  current_path = get_full_path();
  decide_file_name();
  if (_info_ptr->file.file_exists)
    recreate_data_file();
  else
    create_data_file();
  current_path = get_full_path();
}

void data_file_manager::prepare_file_for_start() {
  // An origin-only task checks no block ids: the list goes.
  if (_parameters_ptr->task_type == 1) {
    _cfgdata_info.reference.set_required(false);
    _cfgdata_info.reference.mark_cleared();
    drop_receivers(true);
  }
  prepare_file();
}

// A target name wins over everything. Otherwise mode 1 keeps the task's name, which must not be
// empty, and the other modes look at the suggested name first and the task's own second.
void data_file_manager::decide_file_name() {
  task_file_info& file = _info_ptr->file;
  if (!_cfgdata_info.target_name.empty()) {
    file.set_file_name(_cfgdata_info.target_name);
    return;
  }
  if (_parameters_ptr->file_name_mode == 1) {
    VEXAL_ASSERT(_info_ptr->file.get_file_name() != u"");
    return;
  }
  const std::u16string name = !_cfgdata_info.suggested_name.empty()
                                  ? _cfgdata_info.suggested_name
                                  : file.get_file_name();
  if (name.empty())
    return;
  const std::u16string url_ext =
      origin_name_ ? temp_filename::file_extension(
                         platform::utf8_to_utf16(origin_name_()))
                   : std::u16string();
  const std::u16string ext = temp_filename::file_extension(name);
  // The origin's extension is added, not swapped in: if "xyz" is not a known extension and the
  // origin name is "a.zip", "movie.xyz" becomes "movie.xyz.zip". A known extension is left alone.
  if (!temp_filename::is_known_file_extension(ext) && !url_ext.empty() &&
      url_ext != ext)
    file.set_file_name(name + u"." + url_ext);
}

void data_file_manager::make_name_unique() {
  task_file_info& file = _info_ptr->file;
  const std::u16string old_name = file.get_file_name();
  const std::u16string name = temp_filename::unique_file_name(
      directory(), old_name, _parameters_ptr->use_temp_postfix != 0);
  // The target name has to follow the numbered name. Otherwise decide_file_name would bring the
  // taken name back, and finish_file would see a difference and move the file once more.
  if (old_name == _cfgdata_info.target_name)
    _cfgdata_info.target_name = name;
  file.set_file_name(name);
}

void data_file_manager::update_record() {
  // Zero stands for an unknown size, and reopen_from_cfg reads it that way. Bringing the record
  // level with the task is also what makes needs_prepare stop asking for a new file.
  _cfgdata_info.file_size =
      _info_ptr->file.size_known ? _info_ptr->file.get_file_size() : 0;
  _cfgdata_info.origin_url = _parameters_ptr->url_text;
  // The ".cfg" names the content the data belongs to: a later start with
  // the same content id and size continues from it (CheckResumeData), any
  // other start deletes it. Without the id there no download that was given
  // one could ever be continued.
  if (_info_ptr->has_content_id)
    _cfgdata_info.gcid.assign(
        reinterpret_cast<const char*>(_info_ptr->content_id),
        sizeof _info_ptr->content_id);
  else
    _cfgdata_info.gcid.clear();
}

void data_file_manager::start_file_operation(bool resize) {
  uint32_t block = 4096;
  if (IAsynFrame* frame = plugin_services::frame()) {
    uint32_t b = 0;
    if (SUCCEEDED(frame->GetBlockSize(&b)) && b)
      block = b;
  }
  const uint64_t size = get_file_size();
  // Disk space is asked for in whole blocks: 10000 bytes with 4096-byte blocks leave a remainder
  // of 1808, so 10000 + 4096 - 1808 = 12288 are allocated. finish_file cuts the file back to its
  // exact length.
  const uint64_t allocation = size % block ? size + block - size % block : size;
  if (!_asyn_file_op_ptr)
    _asyn_file_op_ptr = new_operation(0);
  // The size is remembered as it was at the start, because the task's size may change while the
  // operation runs; its completion compares the two.
  op_size_ = size;
  _info_ptr->file.file_exists = 0;
  creating_ = true;
  if (resize)
    resize_file(allocation, data_path(), _asyn_file_op_ptr);
  else
    create_file(allocation, data_path(), _asyn_file_op_ptr);
}

// Saving the ".cfg" at once means a restart finds a record even before any data is written, as
// reopen_from_cfg needs one. creating_ is cleared last, so no second preparation can begin in
// between.
void data_file_manager::open_in_handler() {
  _info_ptr->file.file_exists = 1;
  _data_management_ptr->bind(data_path(), _cfg_file_ptr, true);
  _data_management_ptr->save_cfg();
  creating_ = false;
}

void data_file_manager::create_data_file() {
  try {
    _info_ptr->state = 1;
    make_name_unique();
    delete _cfg_file_ptr;
    _cfg_file_ptr = new cfgfile_manager(get_full_path() + kCfg);
    update_record();
    // With a known size the work ends in on_operation_complete, which binds the handler and posts
    // the result. With an unknown size there is nothing to allocate, so an empty file is made and
    // bound right here.
    if (_info_ptr->file.size_known) {
      start_file_operation(false);
      return;
    }
    asyn_file_device device;
    device.open(data_path(), asyn_file_device::mode_create_always, false);
    device.close();
    open_in_handler();
    post(kFileMessage, 1, 0);
  } catch (const file_exception& e) {
    fail(e.code() == kDiskFullError ? kFileDiskFull : kFileCreateFailed);
  }
}

void data_file_manager::recreate_data_file() {
  try {
    // An unchanged path is this download's own file, and a uniqueness test would take it for a
    // foreign one. Only a new name has to be checked against what is in the directory.
    if (current_path != get_full_path())
      make_name_unique();
    const bool partial = _parameters_ptr->use_temp_postfix != 0;
    const std::u16string old_path =
        partial ? current_path + kPartial : current_path;
    const std::u16string new_path = data_path();
    // The handler must let go of the ".cfg" object before it is deleted. The old ".cfg" file then
    // goes too, as it records the former size and maybe the former name.
    if (_data_management_ptr)
      _data_management_ptr->forget_cfg();
    delete _cfg_file_ptr;
    _cfg_file_ptr = nullptr;
    remove_file(current_path + kCfg);
    _cfg_file_ptr = new cfgfile_manager(get_full_path() + kCfg);
    if (old_path != new_path)
      rename_file(old_path, new_path);
    update_record();
    if (_info_ptr->file.size_known) {
      start_file_operation(true);
      return;
    }
    remove_file(new_path);
    asyn_file_device device;
    device.open(new_path, asyn_file_device::mode_create_always, false);
    device.close();
    open_in_handler();
  } catch (const file_exception& e) {
    fail(e.code() == kDiskFullError ? kFileDiskFull : kFileCreateFailed);
  }
}

int32_t data_file_manager::disk_full_code() {
  if (get_file_size() < kFourGiB)
    return kFileDiskFull;
  // FAT volumes cannot hold a file of 4 GiB or more at all.
  struct statfs fs {};
  // The file system is asked only for sizes that FAT could not hold. With an empty directory, or
  // when statfs fails, the plain disk-full code is given.
  const std::string dir = platform::utf16_to_utf8(directory());
  constexpr long kMsdosMagic = 0x4d44;
  if (!dir.empty() && statfs(dir.c_str(), &fs) == 0 &&
      static_cast<long>(fs.f_type) == kMsdosMagic)
    return kFileDiskFullFat32;
  return kFileDiskFull;
}

void data_file_manager::on_operation_complete(asyn_io_operation* operation) {
  VEXAL_ASSERT(operation->kind == operation_kind_file_create ||
               operation->kind == operation_kind_file_resize);
  VEXAL_ASSERT(_asyn_file_op_ptr == operation);
  int32_t error = 0;
  uint32_t bytes = 0;
  const bool ok = operation->get_result(&error, &bytes);
  // What is still needed is read out before the operation is released. The pointer must be null
  // before the branches below, since a restart makes a new operation only when none is held.
  const uint64_t size = op_size_;
  release_operation(operation);
  _asyn_file_op_ptr = nullptr;
  if (ok && size == get_file_size()) {
    VEXAL_ASSERT((_data_management_ptr != NULL));
    open_in_handler();
    post(kFileMessage, 1, 0);
  } else if (ok) {
    // The size changed during the operation: a file made for 1000 bytes is now wanted with 1200.
    // It is marked as existing and sent through recreate_data_file, which starts a resize; the
    // controller hears nothing until that one ends.
    creating_ = false;
    _info_ptr->file.file_exists = 1;
    recreate_data_file();
  } else {
    fail(static_cast<uint32_t>(error) == kDiskFullError ? disk_full_code()
                                                        : kFileCreateFailed);
  }
}

// The one way out for a failed file. The received ranges are cleared because the file that held
// them is deleted, so keeping them would claim bytes that are gone. The handler itself stays, but
// the error code keeps write() from reaching it.
void data_file_manager::fail(int32_t code) {
  _info_ptr->error.code = code;
  _info_ptr->file.clear_ranges();
  _info_ptr->file.file_exists = 0;
  creating_ = false;
  release_cfg_file();
  // The service's file goes before its path is removed.
  if (read_buffer_ptr)
    read_buffer_ptr->close();
  delete_download_files(get_full_path(), _parameters_ptr->use_temp_postfix);
  post(kFileMessage, 1, static_cast<uintptr_t>(code));
}

// With `partial` only the ".qd" file and the ".cfg" go; a file under the plain name is not
// touched.
void data_file_manager::delete_download_files(const std::u16string& path,
                                              bool partial) {
  remove_if_file(path + kCfg);
  remove_if_file(partial ? path + kPartial : path);
}

// --- continuing -----------------------------------------------------------

int32_t data_file_manager::continue_task() {
  VEXAL_ASSERT(_parameters_ptr->is_continued_task);
  return reopen_from_cfg();
}

// Returns 0 or the code of the failure and posts nothing, so telling the controller is the
// caller's part. No ".cfg" object may be held on entry, which is why the failing branches release
// it. A missing data file gets the same code as a missing ".cfg": neither is of use without the
// other.
int32_t data_file_manager::reopen_from_cfg() {
  VEXAL_ASSERT(NULL == _cfg_file_ptr);
  const std::u16string cfg_path = get_full_path() + kCfg;
  if (!path_exists(cfg_path))
    return kFileCfgMissing;
  _cfg_file_ptr = new cfgfile_manager(cfg_path);
  const int32_t loaded = _cfg_file_ptr->load(_cfgdata_info);
  if (loaded != 0) {
    release_cfg_file();
    return loaded == kCfgVersionRefused ? kFileCfgVersion : kFileReopenFailed;
  }
  if (_cfgdata_info.origin_status == 2)
    _parameters_ptr->task_type = 10;
  else if (_cfgdata_info.origin_status == 3)
    _parameters_ptr->task_type = 1;
  task_file_info& file = _info_ptr->file;
  file.size_known = _cfgdata_info.file_size != 0;
  file.set_file_size(_cfgdata_info.file_size);
  // Only bytes that came from the origin itself mark the data as started. From then on
  // set_file_size refuses to change a known size.
  const range_queue* origin =
      _cfgdata_info.written_ranges.find(_cfgdata_info.origin_url);
  if (origin && origin->total_length() != 0)
    _info_ptr->data_started = 1;
  release_handler();
  // A download finished before its owner took the file: the file goes back
  // under its data name, and the task completes from the record.
  if (_parameters_ptr->use_temp_postfix && !path_exists(data_path()) &&
      path_exists(get_full_path())) {
    try {
      rename_file(get_full_path(), data_path());
    } catch (const file_exception&) {
      release_cfg_file();
      return kFileReopenFailed;
    }
  }
  if (!path_exists(data_path())) {
    release_cfg_file();
    return kFileCfgMissing;
  }
  _data_management_ptr =
      new data_file_handler(_controller, &file, _cfgdata_info,
                            get_read_buffer(false), data_path(), _cfg_file_ptr);
  // The constructor opens the file and counts the saved ranges but can return no code, so the
  // failure has to be asked for.
  if (_data_management_ptr->open_failed()) {
    release_cfg_file();
    return kFileReopenFailed;
  }
  file.file_exists = 1;
  current_path = get_full_path();
  return 0;
}

// --- sizes ----------------------------------------------------------------

void data_file_manager::store_file_size(uint64_t size) {
  // A size of 0 is stored without being marked as known, and a size already marked as known stays
  // so.
  _info_ptr->file.set_file_size(size);
  if (size)
    _info_ptr->file.size_known = 1;
}

int32_t data_file_manager::set_file_size(uint64_t size, bool doubtful) {
  task_file_info& file = _info_ptr->file;
  const uint64_t current = file.get_file_size();
  const bool known = file.size_known != 0;
  if (_parameters_ptr->task_type != 1 && hash_mode_ == 100 && size != current)
    return kSizeConflict;
  // Zero is always too small to trust. Any other size must be doubtful as well as below both
  // limits: with a reasonable size of 1000000, a doubtful 500 counts as small, while 500 from a
  // source without doubt does not.
  const bool small =
      size == 0 || (size < kFourGiB &&
                    size < static_cast<uint64_t>(
                               std::max(0, _parameters_ptr->reasonable_size)) &&
                    doubtful);
  // This flag holds back the making of the file in needs_prepare. Where a small size is refused in
  // favour of the current one, the flag is cleared again, or the refused size would go on blocking
  // the file.
  size_doubtful = small;
  if (!file.file_exists && !creating_) {
    if (!small) {
      if (known && size == current)
        return kSizeAccepted;
      const bool changed = known && current != size;
      store_file_size(size);
      return changed ? kSizeChanged : kSizeAccepted;
    }
    if (_parameters_ptr->task_type != 1)
      return kSizeNotUsable;
    if (known && current != size) {
      size_doubtful = false;
      return kSizeConflict;
    }
    if (!known)
      store_file_size(size);
    return kSizeAccepted;
  }
  if (size == current)
    return kSizeAccepted;
  if (small) {
    size_doubtful = false;
    return kSizeConflict;
  }
  if (known && _info_ptr->data_started)
    return kSizeConflict;
  // Only the number changes here. The record still has the old size, so the next prepare_file
  // resizes the file; if an operation is under way, its completion sees the difference.
  store_file_size(size);
  return kSizeChanged;
}

void data_file_manager::end_at_received_size() {
  store_file_size(_info_ptr->file.received_length());
  // The record is set together with the task's size. Were it left behind, needs_prepare would see
  // two sizes and have the file remade at the next write.
  _cfgdata_info.file_size = _info_ptr->file.get_file_size();
  if (_data_management_ptr)
    _data_management_ptr->on_size_known();
  else
    post(kCompleteMessage, 0, 0);
}

// The result is false in both cases; the real answer is the flushed message that comes later.
// While the file is still being made no flush is asked for, so this call leads to no message.
bool data_file_manager::request_completion() {
  if (creating_)
    return false;
  // What block receivers hold goes to the file before it closes.
  commit_receivers();
  if (_data_management_ptr)
    _data_management_ptr->request_flush();
  else
    post(kFlushedMessage, 0, 0);
  return false;
}

// --- finishing ------------------------------------------------------------

std::u16string data_file_manager::move_to_free_name(
    const std::u16string& from,
    const std::u16string& name) {
  const std::u16string dir = directory();
  std::u16string candidate = name;
  for (int attempt = 0;; ++attempt) {
    try {
      rename_file(from, dir + candidate);
      return candidate;
    } catch (const file_exception& e) {
      // Taken since the free-name test: the next free name, never over it.
      if (e.code() != kTakenError || attempt + 1 >= kMoveAttempts)
        throw;
      // The search starts from the wanted name each time, not from the last candidate, so numbers
      // do not pile up on one another.
      candidate = temp_filename::unique_file_name(dir, name, true);
      // The search calls the name free although the move was refused for it. Another try would
      // fail the same way, so the error is passed on.
      if (candidate == name)
        throw;
    }
  }
}

// Everything that holds the file lets go before its length and name are touched: first the ".cfg"
// object, then the handler, then the read buffer's file. On failure the handler is already gone,
// and the caller gets false along with a posted message.
bool data_file_manager::finish_file() {
  try {
    std::u16string c = get_full_path();
    const bool partial = _parameters_ptr->use_temp_postfix != 0;
    const std::u16string b = partial ? c + kPartial : c;
    const std::u16string task_name = _info_ptr->file.get_file_name();
    release_cfg_file();
    // The handler goes and the service writes out and closes the file.
    delete _data_management_ptr;
    _data_management_ptr = nullptr;
    if (read_buffer_ptr)
      read_buffer_ptr->close();
    std::error_code ec;
    // The file was allocated in whole blocks, so its tail is cut off here: a 10000-byte download
    // goes from 12288 bytes back to 10000.
    std::filesystem::resize_file(platform::utf16_to_utf8(b), get_file_size(),
                                 ec);
    if (ec)
      throw file_exception("set file length error",
                           static_cast<uint32_t>(ec.value()));
    // Kept, the ".cfg" says the file under the task's own name is whole and
    // checked: a restart before the owner took it completes from the two.
    const std::u16string record = c + kCfg;
    const bool keep_record = _parameters_ptr->keep_record_when_finished != 0;
    if (!keep_record)
      remove_file(record);
    std::u16string name;
    if (partial) {
      // The final name, or the first free numbered one when it is taken.
      const std::u16string wanted =
          path_exists(c)
              ? temp_filename::unique_file_name(directory(), name_of(c), true)
              : name_of(c);
      name = move_to_free_name(b, wanted);
    } else {
      name = name_of(c);
    }
    // From here `c` is where the file really lies, which may be a numbered name. The moves below
    // start from it.
    c = directory() + name;
    const std::u16string task_ext = temp_filename::file_extension(task_name);
    if (!_cfgdata_info.target_name.empty() &&
        _cfgdata_info.target_name != name) {
      name = temp_filename::unique_file_name(directory(),
                                             _cfgdata_info.target_name, true);
      name = move_to_free_name(c, name);
      _cfgdata_info.target_name = name;
    } else if (_parameters_ptr->file_name_mode == 1) {
      bool move_due = false;
      std::u16string moved = name;
      const std::u16string& suggested = _cfgdata_info.suggested_name;
      // The suggested name gives the stem, and the file keeps its own extension: with "movie.mp4"
      // and the suggestion "Film.mkv", where "mkv" is a known extension, the result is "Film.mp4".
      // An unknown one is taken as part of the stem, so "Film.v2" gives "Film.v2.mp4".
      if (!suggested.empty() && suggested != name) {
        move_due = true;
        const std::u16string name_ext = temp_filename::file_extension(name);
        moved = temp_filename::is_known_file_extension(
                    temp_filename::file_extension(suggested))
                    ? temp_filename::strip_file_extension(suggested) + u"." +
                          name_ext
                    : suggested + u"." + name_ext;
      }
      if (temp_filename::file_extension(moved) != task_ext) {
        moved =
            temp_filename::is_known_file_extension(
                temp_filename::file_extension(moved))
                ? temp_filename::strip_file_extension(moved) + u"." + task_ext
                : moved + u"." + task_ext;
        move_due = true;
      }
      // Without a change of name no move is made; the uniqueness test would otherwise find the
      // file itself and give it a number.
      if (move_due) {
        moved = temp_filename::unique_file_name(directory(), moved, true);
        name = move_to_free_name(c, moved);
      }
    }
    // The task learns the name only after the moves have succeeded, and it is the name really
    // used, numbered or not.
    _info_ptr->file.set_file_name(name);
    // Under another name the record names no file: it goes.
    if (keep_record && directory() + name != record.substr(
                                               0, record.size() - kCfg.size()))
      remove_if_file(record);
    return true;
  } catch (const std::exception&) {
    post(kFileMessage, 1, kFileDiskFull);
    return false;
  }
}

// --- the rest of the controller's operations ------------------------------

void data_file_manager::reset_file_state() {
  // Unlike in release_file_objects, nothing is saved first, because the data is being given up.
  delete _data_management_ptr;
  _data_management_ptr = nullptr;
  release_cfg_file();
  if (read_buffer_ptr) {
    read_buffer_ptr->Release();
    read_buffer_ptr = nullptr;
  }
  _info_ptr->file.clear_ranges();
  _cfgdata_info.written_ranges = ranges_by_source();
  _cfgdata_info.reference.mark_cleared();
  _cfgdata_info.accepted_bcids.clear();
  _cfgdata_info._bcid_calculator.stop();
  // Makes the next write() start with an empty handler, even for a continued task, instead of
  // reading the old ".cfg" again.
  reset_done = true;
}

// With `detach` the manager forgets the buffer without releasing it, so its reference passes to
// the caller, who must release it. The next call makes a new buffer.
read_buffer* data_file_manager::get_read_buffer(bool detach) {
  if (!read_buffer_ptr)
    read_buffer_ptr = new read_buffer;
  read_buffer* buffer = read_buffer_ptr;
  if (detach) {
    buffer->detach();
    read_buffer_ptr = nullptr;
  }
  return buffer;
}

void data_file_manager::get_handler_ranges(range_queue& out) {
  if (_data_management_ptr)
    _data_management_ptr->get_verified_ranges(out);
}

void data_file_manager::set_block_hashes(
    int32_t status,
    const std::vector<bcid_entry>& hashes) {
  hash_mode_ = status;
  reference_bcids& reference = _cfgdata_info.reference;
  reference.set_required(status != 0);
  // A nonzero status with an empty list leaves the reference required but empty: computed blocks
  // then wait unverified and the download cannot complete until hashes arrive or status 0
  // withdraws the demand.
  reference.fill(status != 0 ? 100 : 0,
                 hashes.empty() ? nullptr : hashes.data(),
                 static_cast<uint32_t>(hashes.size()), kHashBlockSize);
  if (!_data_management_ptr)
    return;
  if (status == 0) {
    _data_management_ptr->withdraw_reference();
    return;
  }
  // Blocks whose ids were computed before the list came have had no comparison yet, so they are
  // checked now.
  check_loaded_blocks();
}

void data_file_manager::check_loaded_blocks() {
  if (!_data_management_ptr)
    return;
  // Ownership of the list goes to post(), which frees it if it cannot be sent. An empty result is
  // freed here, and the controller is not troubled with it.
  auto* results = new block_check_results;
  _data_management_ptr->check_calculated(*results);
  if (results->empty())
    delete results;
  else
    post(kCheckResultsMessage, reinterpret_cast<uintptr_t>(results), 0);
}

void data_file_manager::discard_ranges(const range_queue& ranges) {
  if (!ranges.empty() && _data_management_ptr)
    _data_management_ptr->discard(ranges);
}

void data_file_manager::keep_only_source(const std::string& tag) {
  if (!_data_management_ptr)
    return;
  // Two places hold other sources' data: the ranges already accepted and the receivers that still
  // collect blocks. Both have to be cleared, or a later commit could bring rejected data back.
  _data_management_ptr->keep_only_source(tag);
  _data_management_ptr->drop_receivers_except(tag);
}

void data_file_manager::add_pending_block(const byte_range& block) {
  if (_data_management_ptr)
    _data_management_ptr->add_pending_block(block);
}

void data_file_manager::drop_receivers_of(const byte_range& block) {
  if (_data_management_ptr)
    _data_management_ptr->drop_receivers_of(block);
}

void data_file_manager::collect_receivers_of(
    const byte_range& block,
    std::vector<data_file_handler::block_writer>* out) {
  // Clearing first makes the result empty when there is no handler, rather than leaving what the
  // caller had in it.
  out->clear();
  if (_data_management_ptr)
    *out = _data_management_ptr->receivers_of(block);
}

void data_file_manager::commit_receivers() {
  if (_data_management_ptr && _data_management_ptr->has_block_receivers())
    _data_management_ptr->commit_receivers();
}

void data_file_manager::drop_receivers(bool all) {
  if (_data_management_ptr)
    _data_management_ptr->drop_receivers(all);
}

void data_file_manager::check_complete() {
  if (_data_management_ptr)
    _data_management_ptr->check_complete();
}

}  // namespace p2sp
