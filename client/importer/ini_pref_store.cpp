/*
 * Maps the INI serializer's results onto FilePrefStore and collects JSON preferences for output. A
 * read goes through ReadFileAt, whose outcome the base turns into the dictionary that GetValue and
 * SerializeData work on. Edits stay in memory and schedule nothing by themselves, so the owner
 * must call WritePrefs or ScheduleWritePrefs to save them. JsonPrefWriter stands apart, with its
 * own dictionary and no reading.
 */
#include "client/importer/ini_pref_store.h"

#include "client/common/check.h"
#include "client/common/json_value.h"
#include "client/importer/ini_file_format.h"
#include "platform/base/message_loop.h"
#include "platform/fs/folders.h"
#include "platform/log/log.h"

IniPrefStore::IniPrefStore(
    std::string path,
    std::shared_ptr<ZembraThread::MessageLoopProxy> file_proxy)
    : FilePrefStore(std::move(path),
                    std::move(file_proxy),
                    /*write_on_change=*/false) {}

// The commit calls the virtual SerializeData, which still resolves to this class while this
// destructor runs.
IniPrefStore::~IniPrefStore() {
  CommitPendingWrite();
}

// The base's SetValue stores at the key itself, so an entry set there needs a "value" member to be
// found here. On a miss `result` is left as it was.
ReadResult IniPrefStore::GetValue(const std::string& key,
                                  const Value** result) const {
  const Value* entry = nullptr;
  const Value* value = nullptr;
  if (!prefs().GetPath(key, &entry) ||
      !entry->GetWithoutPathExpansion("value", &value))
    return READ_NO_VALUE;
  if (result)
    *result = value;
  return READ_OK;
}

IniPrefStore::ReadOutcome IniPrefStore::ReadFileAt(
    const std::string& path) const {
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
  // Checked after a good read too, because OnFileRead looks at this flag before the error.
  outcome.no_dir = !platform::is_directory(FolderOfPath(path));
  return outcome;
}

bool IniPrefStore::SerializeData(std::string* output) {
  IniStringValueSerializer serializer(output);
  std::unique_ptr<Value> copy = prefs().DeepCopy();
  return serializer.Serialize(*copy);
}

// Bypasses the writer, so a write already scheduled stays pending. A read-only store returns true
// with nothing written.
bool IniPrefStore::WritePrefs() {
  std::string data;
  if (!SerializeData(&data))
    return false;
  if (!ReadOnly())
    ImportantFileWriter::WriteFileAtomically(path(), data);
  return true;
}

void IniPrefStore::ScheduleWritePrefs() {
  if (!ReadOnly())
    writer().ScheduleWrite(this);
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

// True means the text was made; written_ holds whether it reached the disk.
bool JsonPrefWriter::Write() {
  std::unique_ptr<Value> copy = root_->DeepCopy();
  std::string text;
  if (!ValueToJson(*copy, &text))
    return false;
  written_ = ImportantFileWriter::WriteFileAtomically(path_, text);
  return true;
}
