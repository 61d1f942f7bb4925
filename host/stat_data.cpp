/*
 * Holds text values in a map of sections, with a digest kept beside each stored value, and moves
 * the whole map to and from one enciphered file. Stores go through store_locked and mark the map
 * dirty; reads go through FindText, which recomputes the digest. LoadFile has to run before
 * pending changes can be saved, because it sets the path. Functions ending in _locked expect the
 * caller to hold lock_.
 */
#include "host/stat_data.h"

#include <vector>

#include "host/archive.h"
#include "host/counted_instance.h"
#include "host/setting.h"
#include "host/stat_cipher.h"
#include "host/text_number.h"
#include "platform/fs/whole_file.h"
#include "platform/log/log.h"

namespace host {

namespace {

// Fixed in every build that reads or writes the file.
constexpr char kDigestSalt[] = "zembra-stat-salt";
static_assert(sizeof(kDigestSalt) - 1 == 16);

counted_instance<stat_data> g_stat_data_store;

// TextOr already covers a missing setting; the length test also turns away a present one, so a
// 15-character key is logged and replaced by the 16-character fallback instead of reaching the
// cipher.
std::string key_or_default(setting* s, const char* key, const char* fallback) {
  std::string v = s->TextOr("stat_data", key, fallback);
  if (v.size() != 16) {
    ZLOG_WARNING(std::string("stat_data.") + key +
                 " is not 16 characters long; the default stands");
    return fallback;
  }
  return v;
}

// The size test comes first because front() and back() are undefined on an empty view. "[]" counts
// as a header and gives a section with an empty name.
bool is_header(std::string_view k) {
  return k.size() >= 2 && k.front() == '[' && k.back() == ']';
}

}  // namespace

stat_data::stat_data(const std::string& file_key, const std::string& value_key)
    : file_key_(file_key), value_key_(value_key) {}

stat_data::~stat_data() {
  SaveFile();
}

stat_data* stat_data::acquire() {
  return g_stat_data_store.acquire([] {
    setting* s = setting::acquire();
    auto* store =
        new stat_data(key_or_default(s, "file_key", kDefaultDataFileKey),
                      key_or_default(s, "value_key", kDefaultStatValueKey));
    setting::release();
    return store;
  });
}

void stat_data::release() {
  g_stat_data_store.release();
}

stat_data* stat_data::instance() {
  return g_stat_data_store.get();
}

bool stat_data::is_storable_key(std::string_view key) {
  // A header-shaped key would read back as a section header.
  return !key.empty() && !is_header(key);
}

std::string stat_data::value_digest(std::string_view value,
                                    std::string_view key) {
  // The order salt, value, key is part of the file format: changing it would make values already
  // on disk fail verification. Hashing the key too means a value and digest moved together to
  // another key no longer match.
  std::string input(kDigestSalt);
  input += value;
  input += key;
  return stat_sha1_hex(input);
}

void stat_data::store_locked(std::string_view section,
                             std::string_view key,
                             std::string_view value) {
  std::string s(section), k(key);
  sections_[s][k] = std::string(value);
  // Value and digest change under the same lock, so a reader cannot see one without the other.
  // Storing "v" under "s", "k" fills sections_["s"]["k"] and sections_["s_e"]["k"].
  sections_[s + "_e"][k] = value_digest(value, key);
  dirty_ = true;
}

bool stat_data::StoreText(std::string_view section,
                          std::string_view key,
                          std::string_view value) {
  if (!is_storable_key(key))
    return false;
  mutex_scoped_lock guard(lock_);
  store_locked(section, key, value);
  return true;
}

bool stat_data::StoreInt(std::string_view section,
                         std::string_view key,
                         int32_t value) {
  return StoreText(section, key, int32_to_text(value));
}

bool stat_data::StoreInt64(std::string_view section,
                           std::string_view key,
                           int64_t value) {
  return StoreText(section, key, int64_to_text(value));
}

std::optional<std::string> stat_data::FindText(std::string_view section,
                                               std::string_view key) {
  mutex_scoped_lock guard(lock_);
  auto sec = sections_.find(std::string(section));
  if (sec == sections_.end())
    return std::nullopt;
  auto entry = sec->second.find(std::string(key));
  if (entry == sec->second.end())
    return std::nullopt;
  // Stays empty when the twin section or its entry is missing; a SHA-1 in hex has 40 digits, so
  // the comparison below then fails and the value reads as absent.
  std::string digest;
  auto dsec = sections_.find(std::string(section) + "_e");
  if (dsec != sections_.end()) {
    auto d = dsec->second.find(std::string(key));
    if (d != dsec->second.end())
      digest = d->second;
  }
  if (digest != value_digest(entry->second, key))
    return std::nullopt;
  return entry->second;
}

std::string stat_data::TextOr(std::string_view section,
                              std::string_view key,
                              const std::string& fallback) {
  auto v = FindText(section, key);
  return v ? *v : fallback;
}

int32_t stat_data::IntOr(std::string_view section,
                         std::string_view key,
                         int32_t fallback) {
  auto v = FindText(section, key);
  // The fallback covers an absent or unverified value only; verified text goes to text_to_int32
  // whatever it holds.
  return v ? text_to_int32(*v) : fallback;
}

bool stat_data::Erase(std::string_view section, std::string_view key) {
  mutex_scoped_lock guard(lock_);
  auto sec = sections_.find(std::string(section));
  if (sec == sections_.end())
    return false;
  if (sec->second.erase(std::string(key)) == 0)
    return false;
  auto dsec = sections_.find(std::string(section) + "_e");
  if (dsec != sections_.end())
    dsec->second.erase(std::string(key));
  dirty_ = true;
  return true;
}

std::string stat_data::encipher_value(const std::string& text) const {
  return stat_encipher(text, value_key_);
}

std::string stat_data::decipher_value(const std::string& text) const {
  return stat_decipher(text, value_key_);
}

std::string stat_data::serialize(const sections& data) const {
  archive_writer body;
  auto put = [&](const std::string& text) {
    body.write_string(text.empty() ? text : stat_encipher(text, file_key_));
  };
  // Digest twins are ordinary sections here and get no special treatment. A section without
  // entries is written as a bare header and is gone after a load, since parse_file creates a
  // section only when it stores an entry.
  for (const auto& [name, entries] : data) {
    put("[" + name + "]");
    for (const auto& [key, value] : entries) {
      put(key);
      put(value);
    }
  }
  archive_writer file;
  file.write_string(stat_md5(body.bytes()));
  return file.bytes() + body.bytes();
}

bool stat_data::parse_file(const std::string& file, sections* out) const {
  sections parsed;
  try {
    archive_reader reader(file.data(), file.size());
    std::string digest = reader.read_string();
    std::string_view body(reinterpret_cast<const char*>(reader.position()),
                          reader.remaining());
    if (digest.size() != 16 || digest != stat_md5(body))
      return false;
    auto next = [&]() {
      std::string s = reader.read_string();
      return s.empty() ? s : stat_decipher(s, file_key_);
    };
    std::string current = "[global]";
    while (reader.remaining() > 0) {
      std::string key = next();
      bool ended = false;
      // Headers can follow one another when a section is empty: after "[u]", "[v]", "k", "x" the
      // entry lands in "v". The ended flag is needed because a file may close with a header, and
      // break leaves only this inner loop.
      while (is_header(key)) {
        current = key.substr(1, key.size() - 2);
        if (reader.remaining() == 0) {
          ended = true;
          break;
        }
        key = next();
      }
      if (ended)
        break;
      if (key.empty())
        return false;
      std::string value = next();
      // The value has been read already, which keeps the reader at the next key. The twin
      // "day_once_e" contains "_once" too, so digests are skipped with their values.
      if (current.find("_once") != std::string::npos)
        continue;
      parsed[current][key] = value;
    }
  } catch (const archive_exception_insufficient_read&) {
    return false;
  }
  *out = std::move(parsed);
  return true;
}

void stat_data::LoadFile(const std::string& folder) {
  mutex_scoped_lock guard(lock_);
  // folder is joined as it stands and must end with its separator.
  path_ = folder + kStatDataFileName;
  dirty_ = false;
  std::string file;
  // A missing, unreadable or empty file leaves the store as it is.
  if (!platform::read_whole_file(path_, &file) || file.empty())
    return;
  sections parsed;
  if (parse_file(file, &parsed)) {
    for (auto& [name, entries] : parsed)
      for (auto& [key, value] : entries)
        sections_[name][key] = value;
    return;
  }
  ZLOG_WARNING("the statistics data file is damaged; its values are dropped");
  sections_.clear();
  // Without the flag save_locked would return early and leave the damaged file in place; if the
  // write fails, the flag stays set for a later save.
  dirty_ = true;
  save_locked();
}

bool stat_data::SaveFile() {
  mutex_scoped_lock guard(lock_);
  return save_locked();
}

bool stat_data::save_locked() {
  if (!dirty_)
    return true;
  if (path_.empty())
    return false;
  std::string bytes;
  try {
    bytes = serialize(sections_);
  } catch (const std::exception&) {
    return false;
  }
  // A crash or a full disk leaves either the old file or the new one whole.
  if (!platform::write_file_atomic(path_, bytes)) {
    ZLOG_WARNING("the statistics data file could not be written");
    return false;
  }
  dirty_ = false;
  return true;
}

std::string stat_data::file_path() {
  mutex_scoped_lock guard(lock_);
  return path_;
}

bool stat_data::dirty() {
  mutex_scoped_lock guard(lock_);
  return dirty_;
}

stat_data::sections stat_data::snapshot() {
  mutex_scoped_lock guard(lock_);
  return sections_;
}

}  // namespace host
