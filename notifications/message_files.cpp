#include "notifications/message_files.h"

#include <algorithm>
#include <cctype>

#include "platform/config/ini_file.h"
#include "platform/config/profile_file.h"
#include "platform/fs/whole_file.h"

namespace notifications {

namespace {

constexpr char kSection[] = "msgid";
// What one read of a value keeps, as the profile reader's buffer did.
constexpr size_t kValueBuffer = 300;

std::string trimmed_folder(const std::string& folder) {
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/')
    f.pop_back();
  return f;
}

std::string join(const std::string& folder, const char* name) {
  if (folder.empty())
    return std::string();
  const std::string f = trimmed_folder(folder);
  return f == "/" ? f + name : f + "/" + name;
}

std::vector<int32_t> history_from(const platform::ini_file& ini) {
  std::vector<int32_t> ids;
  for (size_t i = 0;; ++i) {
    const std::string* v = ini.find(kSection, history_key(i));
    const int32_t id = v ? decimal_int32(*v) : 0;
    if (id == 0)
      return ids;
    ids.push_back(id);
  }
}

// The history's match of one message: the low 32 bits of a numeric "msgid";
// 0 (never in a history) for anything else.
int32_t history_id_of(const document& message) {
  if (!message.is_object())
    return 0;
  auto it = message.find("msgid");
  if (it == message.end() || !it->is_number())
    return 0;
  return static_cast<int32_t>(
      static_cast<uint32_t>(member_uint64(message, "msgid")));
}

// Removes from `doc` the messages whose id `handled` holds; the ids taken
// out, in the order met.
std::vector<int32_t> remove_handled(document& doc,
                                    const std::vector<int32_t>& handled) {
  std::vector<int32_t> kept;
  document& messages = message_array(doc);
  for (size_t i = 0; i < messages.size();) {
    if (!messages[i].is_object())
      messages[i] = document::object();
    const int32_t id = history_id_of(messages[i]);
    if (id != 0 &&
        std::find(handled.begin(), handled.end(), id) != handled.end()) {
      messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(i));
      kept.push_back(id);
    } else {
      ++i;
    }
  }
  return kept;
}

}  // namespace

std::string CAtlIniExt::GetString(std::string_view section,
                                  std::string_view key,
                                  std::string_view fallback) const {
  if (path_.empty())
    return std::string();
  std::optional<std::string> v =
      platform::profile_get_string(path_, section, key);
  std::string text = v ? std::move(*v) : std::string(fallback);
  if (text.size() > kValueBuffer - 1)
    text.resize(kValueBuffer - 1);
  return text;
}

int CAtlIniExt::WriteString(std::string_view section,
                            std::string_view key,
                            std::string_view value) const {
  if (path_.empty())
    return 0;
  return platform::profile_write_string(path_, section, key, value) ? 1 : 0;
}

int32_t CAtlIniExt::GetInt(std::string_view section,
                           std::string_view key,
                           int32_t fallback) const {
  if (path_.empty())
    return 0;
  return decimal_int32(GetString(section, key, std::to_string(fallback)));
}

int CAtlIniExt::WriteInt(std::string_view section,
                         std::string_view key,
                         int32_t value) const {
  return WriteString(section, key, std::to_string(value));
}

std::string json_dat_path(const std::string& folder) {
  return join(folder, "json.dat");
}

std::string pmsg_dat_path(const std::string& folder) {
  return join(folder, "pmsg.dat");
}

bool write_notify_config(const std::string& folder,
                         const std::string& user_id,
                         const std::string& json_text) {
  const std::string path = json_dat_path(folder);
  if (path.empty())
    return false;
  return platform::write_file_atomic(path, user_id + "|" + json_text, 0600);
}

std::string history_key(size_t index) {
  return "id_no[" + std::to_string(index) + "]";
}

std::vector<int32_t> handled_history::read_history() const {
  std::vector<int32_t> ids;
  if (path_.empty())
    return ids;
  platform::ini_file ini;
  if (!platform::profile_load(path_, &ini))
    return ids;
  return history_from(ini);
}

void handled_history::write_history(const std::vector<int32_t>& ids) const {
  if (path_.empty())
    return;
  platform::profile_update(path_, [&](platform::ini_file& ini) {
    for (size_t i = 0; i < ids.size(); ++i)
      ini.set(kSection, history_key(i), std::to_string(ids[i]));
    return true;
  });
}

size_t handled_history::prune(document& doc) {
  if (path_.empty())
    return message_array(doc).size();
  if (!first_prune_) {
    remove_handled(doc, read_history());
    return message_array(doc).size();
  }
  first_prune_ = false;
  // Read, prune and rewrite under one exclusive lock: the file afterwards
  // holds exactly the ids that matched a message now.
  const bool done = platform::profile_update(path_, [&](platform::ini_file&
                                                            ini) {
    const std::vector<int32_t> kept = remove_handled(doc, history_from(ini));
    ini = platform::ini_file();
    ini.add_section(kSection);
    for (size_t i = 0; i < kept.size(); ++i)
      ini.set(kSection, history_key(i), std::to_string(kept[i]));
    return true;
  });
  if (!done)
    remove_handled(doc, read_history());
  return message_array(doc).size();
}

}  // namespace notifications
