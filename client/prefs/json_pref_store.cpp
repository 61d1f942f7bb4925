/*
 * Loads JSON preferences from disk, sets an unparsable file aside and saves the values back as
 * JSON. ReadFile takes the text from ReadPrefFile, parses it and maps failures to the error codes
 * by which FilePrefStore::OnFileRead decides whether the store may write. Changes schedule writes
 * through the base, and WritePrefs brings a pending one forward.
 */
#include "client/prefs/json_pref_store.h"

#include <algorithm>

#include "client/common/check.h"
#include "client/common/json_value.h"
#include "platform/base/message_loop.h"
#include "platform/error/win32_error.h"
#include "platform/fs/file_system.h"
#include "platform/fs/folders.h"

// Returns 0 or a FILE_READ_ code. `out` is set on success alone, so a read that fails midway
// leaves it untouched.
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
    // A short block marks the end. A file of 150000 bytes takes reads of 65536, 65536 and 18928;
    // one of exactly 65536 needs a second read that gets 0.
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
  // After a slash, the dot must lie past the first character of the file name. With "bad",
  // "dir/a.json" gives "dir/a.bad", but "dir/.prefs" gives "dir/.prefs.bad" and "a.b/prefs" gives
  // "a.b/prefs.bad".
  const bool has_ext = dot != std::string::npos &&
                       (slash == std::string::npos || dot > slash + 1);
  return (has_ext ? path.substr(0, dot) : path) + "." + extension;
}

JsonPrefStore::JsonPrefStore(
    std::string path,
    std::shared_ptr<ZembraThread::MessageLoopProxy> file_proxy)
    : FilePrefStore(std::move(path),
                    std::move(file_proxy),
                    /*write_on_change=*/true) {}

JsonPrefStore::~JsonPrefStore() {
  CommitPendingWrite();
}

ReadResult JsonPrefStore::GetValue(const std::string& key,
                                   const Value** result) const {
  const Value* found = nullptr;
  if (!prefs().GetPath(key, &found))
    return READ_NO_VALUE;
  if (result)
    *result = found;
  return READ_OK;
}

JsonPrefStore::ReadOutcome JsonPrefStore::ReadFile(const std::string& path) {
  ReadOutcome outcome;
  std::string text;
  const int code = ReadPrefFile(path, &text);
  if (code == 0) {
    outcome.value = JsonToValue(text, nullptr);
    if (!outcome.value) {
      const std::string bad = ReplaceExtension(path, "bad");
      // Must be asked before the rename below creates that file: an earlier bad copy is what tells
      // a repeat from a first parse failure.
      const bool bad_existed = platform::path_exists(bad);
      outcome.error = bad_existed ? PREF_READ_ERROR_JSON_REPEAT
                                  : PREF_READ_ERROR_JSON_PARSE;
      platform::file_system& fs = platform::current_file_system();
      if (bad_existed)
        fs.remove_file(bad);
      fs.rename(path, bad);
    } else if (!outcome.value->IsType(Value::TYPE_DICTIONARY)) {
      // The file is not moved aside here; this error makes the store read-only instead.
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
  outcome.no_dir = !platform::is_directory(FolderOfPath(path));
  return outcome;
}

// With no write pending nothing is sent, yet the result is true as long as the values serialize.
bool JsonPrefStore::WritePrefs() {
  std::string data;
  if (!SerializeData(&data))
    return false;
  if (writer().HasPendingWrite() && !ReadOnly())
    writer().WriteNow(data);
  return true;
}

bool JsonPrefStore::SerializeData(std::string* output) {
  // Empty children are left out of the file but stay in memory. A null copy is replaced by an
  // empty dictionary, since ValueToJson is given a dereferenced value.
  std::unique_ptr<Value> copy = prefs().DeepCopyWithoutEmptyChildren();
  if (!copy)
    copy = Value::CreateDictionary();
  return ValueToJson(*copy, output);
}
