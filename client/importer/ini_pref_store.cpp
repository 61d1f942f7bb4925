#include "client/importer/ini_pref_store.h"

#include <algorithm>

#include "client/common/check.h"
#include "client/common/json_value.h"
#include "client/importer/ini_file_format.h"
#include "platform/base/message_loop.h"
#include "platform/fs/folders.h"
#include "platform/log/log.h"

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

IniPrefStore::IniPrefStore(
    std::string path,
    std::shared_ptr<ZembraThread::MessageLoopProxy> file_proxy)
    : path_(std::move(path)),
      file_proxy_(file_proxy),
      prefs_(Value::CreateDictionary()),
      writer_(path_, file_proxy) {}

IniPrefStore::~IniPrefStore() {
  CommitPendingWrite();
}

void IniPrefStore::AddObserver(PrefStore::Observer* observer) {
  observers_.push_back(observer);
}

void IniPrefStore::RemoveObserver(PrefStore::Observer* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer),
                   observers_.end());
}

ReadResult IniPrefStore::GetValue(const std::string& key,
                                  const Value** result) const {
  const Value* entry = nullptr;
  const Value* value = nullptr;
  if (!prefs_->GetPath(key, &entry) ||
      !entry->GetWithoutPathExpansion("value", &value))
    return READ_NO_VALUE;
  if (result)
    *result = value;
  return READ_OK;
}

ReadResult IniPrefStore::GetMutableValue(const std::string& key,
                                         Value** result) {
  return prefs_->GetMutablePath(key, result) ? READ_OK : READ_NO_VALUE;
}

void IniPrefStore::ReportValueChanged(const std::string& key) {
  const std::vector<PrefStore::Observer*> observers = observers_;
  for (PrefStore::Observer* o : observers)
    o->OnPrefValueChanged(key);
}

void IniPrefStore::SetValue(const std::string& key,
                            std::unique_ptr<Value> value) {
  if (!ZDCHECK(value))
    return;
  const Value* old_value = nullptr;
  if (prefs_->GetPath(key, &old_value) && value->Equals(old_value))
    return;
  prefs_->SetPath(key, std::move(value));
  ReportValueChanged(key);
}

void IniPrefStore::SetValueSilently(const std::string& key,
                                    std::unique_ptr<Value> value) {
  if (!ZDCHECK(value))
    return;
  const Value* old_value = nullptr;
  if (prefs_->GetPath(key, &old_value) && value->Equals(old_value))
    return;
  prefs_->SetPath(key, std::move(value));
}

void IniPrefStore::RemoveValue(const std::string& key) {
  if (prefs_->RemovePath(key))
    ReportValueChanged(key);
}

IniPrefStore::ReadOutcome IniPrefStore::ReadFile(const std::string& path) {
  ReadOutcome outcome;
  IniFileValueSerializer serializer(path);
  int code = 0;
  std::string message;
  outcome.value = serializer.Deserialize(&code, &message);
  if (!outcome.value) {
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
      case FILE_READ_NO_SUCH_FILE:
        outcome.error = PREF_READ_ERROR_NO_FILE;
        break;
      case IniFileFormat::PARSE_BAD_SECTION:
      case IniFileFormat::PARSE_OUTSIDE_SECTION:
        // A parse error gives a null value: a file of the wrong type.
        outcome.error = PREF_READ_ERROR_JSON_TYPE;
        break;
      default:
        outcome.error = PREF_READ_ERROR_JSON_PARSE;
    }
    if (code >= FILE_READ_ACCESS_DENIED) {
      platform::log_write(platform::log_level::info, __FILE__, __LINE__,
                          "Error while loading INI file: " + message);
    }
  }
  outcome.no_dir = !platform::is_directory(FolderOf(path));
  return outcome;
}

void IniPrefStore::TellObservers(bool succeeded) {
  const std::vector<PrefStore::Observer*> observers = observers_;
  for (PrefStore::Observer* o : observers)
    o->OnInitializationCompleted(succeeded);
}

PrefReadError IniPrefStore::ReadPrefs() {
  if (path_.empty()) {
    initialized_ = true;
    read_only_ = true;
    if (error_delegate_)
      error_delegate_->OnError(PREF_READ_ERROR_FILE_NOT_SPECIFIED);
    TellObservers(true);
    return PREF_READ_ERROR_FILE_NOT_SPECIFIED;
  }
  ReadOutcome outcome = ReadFile(path_);
  const PrefReadError error = outcome.error;
  OnFileRead(std::move(outcome));
  return error;
}

void IniPrefStore::ReadPrefsAsync(ReadErrorDelegate* error_delegate) {
  error_delegate_.reset(error_delegate);
  platform::message_loop* loop = platform::message_loop::current();
  if (path_.empty() || !loop || !file_proxy_) {
    ReadPrefs();
    return;
  }
  std::shared_ptr<IniPrefStore> self = shared_from_this();
  std::shared_ptr<platform::task_runner> origin = loop->task_runner();
  const std::string path = path_;
  const bool posted = file_proxy_->PostTask(
      FROM_HERE_NAMED("FileThreadDeserializer::Start"), [self, origin, path] {
        ZDCHECK(ZembraThread::CurrentlyOn(ZembraThread::FILE));
        auto outcome = std::make_shared<ReadOutcome>(ReadFile(path));
        origin->post_task(
            FROM_HERE_NAMED("FileThreadDeserializer::ReadFileAndReport"),
            [self, outcome] { self->OnFileRead(std::move(*outcome)); });
      });
  if (!posted)
    ReadPrefs();
}

void IniPrefStore::OnFileRead(ReadOutcome outcome) {
  initialized_ = true;
  if (outcome.no_dir) {
    TellObservers(false);
    return;
  }
  switch (outcome.error) {
    case PREF_READ_ERROR_NONE:
      prefs_ = std::move(outcome.value);
      break;
    case PREF_READ_ERROR_JSON_PARSE:
    case PREF_READ_ERROR_NO_FILE:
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
  if (outcome.error != PREF_READ_ERROR_NONE && error_delegate_)
    error_delegate_->OnError(outcome.error);
  TellObservers(true);
}

bool IniPrefStore::SerializeData(std::string* output) {
  IniStringValueSerializer serializer(output);
  std::unique_ptr<Value> copy = prefs_->DeepCopy();
  return serializer.Serialize(*copy);
}

bool IniPrefStore::WritePrefs() {
  std::string data;
  if (!SerializeData(&data))
    return false;
  if (!read_only_)
    ImportantFileWriter::WriteFileAtomically(path_, data);
  return true;
}

void IniPrefStore::ScheduleWritePrefs() {
  if (!read_only_)
    writer_.ScheduleWrite(this);
}

void IniPrefStore::CommitPendingWrite() {
  if (writer_.HasPendingWrite() && !read_only_)
    writer_.DoScheduledWrite();
}

JsonPrefWriter::JsonPrefWriter(std::string path)
    : path_(std::move(path)), root_(Value::CreateDictionary()) {}

JsonPrefWriter::~JsonPrefWriter() = default;

void JsonPrefWriter::SetValue(const std::string& name,
                              std::unique_ptr<Value> value) {
  if (!ZDCHECK(value))
    return;
  const Value* old_value = nullptr;
  if (root_->GetPath(name, &old_value) && value->Equals(old_value))
    return;
  root_->SetPath(name, std::move(value));
}

bool JsonPrefWriter::Write() {
  std::unique_ptr<Value> copy = root_->DeepCopy();
  std::string text;
  if (!ValueToJson(*copy, &text))
    return false;
  written_ = ImportantFileWriter::WriteFileAtomically(path_, text);
  return true;
}
