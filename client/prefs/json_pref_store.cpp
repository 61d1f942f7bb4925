#include "client/prefs/json_pref_store.h"

#include <algorithm>

#include "client/common/check.h"
#include "client/common/json_value.h"
#include "platform/base/message_loop.h"
#include "platform/error/win32_error.h"
#include "platform/fs/file_system.h"
#include "platform/fs/folders.h"

int ReadPrefFile(const std::string& path, std::string* out) {
  platform::file_system& fs = platform::current_file_system();
  std::unique_ptr<platform::readable_file> file;
  const uint32_t error = fs.open_for_read(path, &file);
  switch (error) {
    case platform::kErrorSuccess:
      break;
    case platform::kErrorFileNotFound:
    case platform::kErrorPathNotFound:
      return FILE_READ_NO_SUCH_FILE;
    case platform::kErrorAccessDenied:
      return FILE_READ_ACCESS_DENIED;
    case platform::kErrorSharingViolation:
    case platform::kErrorLockViolation:
      return FILE_READ_LOCKED;
    default:
      return FILE_READ_CANNOT_READ;
  }
  std::string text;
  char block[64 * 1024];
  for (uint64_t offset = 0;;) {
    size_t got = 0;
    if (file->read_at(offset, block, sizeof(block), &got) !=
        platform::kErrorSuccess)
      return FILE_READ_CANNOT_READ;
    text.append(block, got);
    offset += got;
    if (got < sizeof(block))
      break;
  }
  *out = std::move(text);
  return 0;
}

std::string ReplaceExtension(const std::string& path,
                             const std::string& extension) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const bool has_ext = dot != std::string::npos &&
                       (slash == std::string::npos || dot > slash + 1);
  return (has_ext ? path.substr(0, dot) : path) + "." + extension;
}

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

JsonPrefStore::JsonPrefStore(
    std::string path,
    std::shared_ptr<ZembraThread::MessageLoopProxy> file_proxy)
    : path_(std::move(path)),
      file_proxy_(file_proxy),
      prefs_(Value::CreateDictionary()),
      writer_(path_, file_proxy) {}

JsonPrefStore::~JsonPrefStore() {
  CommitPendingWrite();
}

void JsonPrefStore::AddObserver(PrefStore::Observer* observer) {
  observers_.push_back(observer);
}

void JsonPrefStore::RemoveObserver(PrefStore::Observer* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer),
                   observers_.end());
}

ReadResult JsonPrefStore::GetValue(const std::string& key,
                                   const Value** result) const {
  const Value* found = nullptr;
  if (!prefs_->GetPath(key, &found))
    return READ_NO_VALUE;
  if (result)
    *result = found;
  return READ_OK;
}

ReadResult JsonPrefStore::GetMutableValue(const std::string& key,
                                          Value** result) {
  return prefs_->GetMutablePath(key, result) ? READ_OK : READ_NO_VALUE;
}

void JsonPrefStore::ReportValueChanged(const std::string& key) {
  const std::vector<PrefStore::Observer*> observers = observers_;
  for (PrefStore::Observer* o : observers)
    o->OnPrefValueChanged(key);
  if (!read_only_)
    writer_.ScheduleWrite(this);
}

void JsonPrefStore::SetValue(const std::string& key,
                             std::unique_ptr<Value> value) {
  if (!ZDCHECK(value))
    return;
  const Value* old_value = nullptr;
  if (prefs_->GetPath(key, &old_value) && value->Equals(old_value))
    return;
  prefs_->SetPath(key, std::move(value));
  ReportValueChanged(key);
}

void JsonPrefStore::SetValueSilently(const std::string& key,
                                     std::unique_ptr<Value> value) {
  if (!ZDCHECK(value))
    return;
  const Value* old_value = nullptr;
  if (prefs_->GetPath(key, &old_value) && value->Equals(old_value))
    return;
  prefs_->SetPath(key, std::move(value));
  if (!read_only_)
    writer_.ScheduleWrite(this);
}

void JsonPrefStore::RemoveValue(const std::string& key) {
  if (prefs_->RemovePath(key))
    ReportValueChanged(key);
}

JsonPrefStore::ReadOutcome JsonPrefStore::ReadFile(const std::string& path) {
  ReadOutcome outcome;
  std::string text;
  const int code = ReadPrefFile(path, &text);
  if (code == 0) {
    outcome.value = JsonToValue(text, nullptr);
    if (!outcome.value) {
      const std::string bad = ReplaceExtension(path, "bad");
      const bool bad_existed = platform::path_exists(bad);
      outcome.error = bad_existed ? PREF_READ_ERROR_JSON_REPEAT
                                  : PREF_READ_ERROR_JSON_PARSE;
      platform::file_system& fs = platform::current_file_system();
      if (bad_existed)
        fs.remove_file(bad);
      fs.rename(path, bad);
    } else if (!outcome.value->IsType(Value::TYPE_DICTIONARY)) {
      outcome.error = PREF_READ_ERROR_JSON_TYPE;
    }
  } else {
    switch (code) {
      case FILE_READ_ACCESS_DENIED:
        outcome.error = PREF_READ_ERROR_ACCESS_DENIED;
        break;
      case FILE_READ_CANNOT_READ:
        outcome.error = PREF_READ_ERROR_FILE_OTHER;
        break;
      case FILE_READ_LOCKED:
        outcome.error = PREF_READ_ERROR_FILE_LOCKED;
        break;
      default:
        outcome.error = PREF_READ_ERROR_NO_FILE;
        break;
    }
  }
  outcome.no_dir = !platform::is_directory(FolderOf(path));
  return outcome;
}

PrefReadError JsonPrefStore::ReadPrefs() {
  if (path_.empty()) {
    initialized_ = true;
    read_only_ = true;
    const std::vector<PrefStore::Observer*> observers = observers_;
    for (PrefStore::Observer* o : observers)
      o->OnInitializationCompleted(true);
    return PREF_READ_ERROR_FILE_NOT_SPECIFIED;
  }
  ReadOutcome outcome = ReadFile(path_);
  const PrefReadError error = outcome.error;
  OnFileRead(std::move(outcome));
  return error;
}

void JsonPrefStore::ReadPrefsAsync(ReadErrorDelegate* error_delegate) {
  initialized_ = false;
  error_delegate_.reset(error_delegate);
  if (path_.empty()) {
    initialized_ = true;
    read_only_ = true;
    if (error_delegate_)
      error_delegate_->OnError(PREF_READ_ERROR_FILE_NOT_SPECIFIED);
    const std::vector<PrefStore::Observer*> observers = observers_;
    for (PrefStore::Observer* o : observers)
      o->OnInitializationCompleted(true);
    return;
  }
  platform::message_loop* loop = platform::message_loop::current();
  if (!ZDCHECK(loop) || !file_proxy_) {
    OnFileRead(ReadFile(path_));
    return;
  }
  // The read runs on FILE and reports back on this thread; the store lives
  // until the report ran (or was dropped with the loop).
  std::shared_ptr<JsonPrefStore> self = shared_from_this();
  std::shared_ptr<platform::task_runner> origin = loop->task_runner();
  const std::string path = path_;
  const bool posted = file_proxy_->PostTask(
      FROM_HERE_NAMED("`anonymous-namespace'::FileThreadDeserializer::Start"),
      [self, origin, path] {
        ZDCHECK(ZembraThread::CurrentlyOn(ZembraThread::FILE));
        auto outcome = std::make_shared<ReadOutcome>(ReadFile(path));
        origin->post_task(
            FROM_HERE_NAMED("`anonymous-namespace'::FileThreadDeserializer::"
                            "ReadFileAndReport"),
            [self, outcome] { self->OnFileRead(std::move(*outcome)); });
      });
  if (!posted)
    OnFileRead(ReadFile(path_));
}

void JsonPrefStore::OnFileRead(ReadOutcome outcome) {
  initialized_ = true;
  if (outcome.no_dir) {
    const std::vector<PrefStore::Observer*> observers = observers_;
    for (PrefStore::Observer* o : observers)
      o->OnInitializationCompleted(false);
    return;
  }
  switch (outcome.error) {
    case PREF_READ_ERROR_NONE:
      prefs_ = std::move(outcome.value);
      break;
    case PREF_READ_ERROR_JSON_PARSE:
    case PREF_READ_ERROR_NO_FILE:
    case PREF_READ_ERROR_JSON_REPEAT:
      break;
    case PREF_READ_ERROR_JSON_TYPE:
    case PREF_READ_ERROR_ACCESS_DENIED:
    case PREF_READ_ERROR_FILE_OTHER:
    case PREF_READ_ERROR_FILE_LOCKED:
    case PREF_READ_ERROR_FILE_NOT_SPECIFIED:
      read_only_ = true;
      break;
    default:
      ZNOTREACHED("Unknown error: " + std::to_string(outcome.error));
  }
  if (error_delegate_ && outcome.error != PREF_READ_ERROR_NONE)
    error_delegate_->OnError(outcome.error);
  const std::vector<PrefStore::Observer*> observers = observers_;
  for (PrefStore::Observer* o : observers)
    o->OnInitializationCompleted(true);
}

bool JsonPrefStore::WritePrefs() {
  std::string data;
  if (!SerializeData(&data))
    return false;
  if (writer_.HasPendingWrite() && !read_only_)
    writer_.WriteNow(data);
  return true;
}

void JsonPrefStore::CommitPendingWrite() {
  if (writer_.HasPendingWrite() && !read_only_)
    writer_.DoScheduledWrite();
}

bool JsonPrefStore::SerializeData(std::string* output) {
  std::unique_ptr<Value> copy = prefs_->DeepCopyWithoutEmptyChildren();
  if (!copy)
    copy = Value::CreateDictionary();
  return ValueToJson(*copy, output);
}
