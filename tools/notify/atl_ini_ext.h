// The shown-message history "pmsg.dat" and the INI access class it is read
// and written through.
//
// "pmsg.dat" sits in the config folder and is shared with the notifications
// service in the client's process:
//
//   [msgid]
//   id_no[0]=5
//   id_no[1]=7
//
// The list is the run of keys id_no[0], id_no[1], ... up to the first one
// that is missing or reads as 0. The pop-up program adds the id of every
// message it shows at the index equal to the list's length; the service
// reads the list and compacts it. Both go through platform/config's profile
// functions: each access locks "pmsg.dat.lock" with flock, and a change is a
// read-modify-write replaced atomically (mode 0600) under one exclusive lock,
// so an id added here while the service rewrites the file is never lost, and
// counting the list and adding to it happen under the same lock.
//
// CAtlIniExt is the wide face of those functions: texts are UTF-16 and stored
// as UTF-8. Every operation does nothing with an empty path (reads give 0 or
// the empty text).
//
// Thread-safety: any thread; calls on one file are serialised by the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/config/ini_file.h"

namespace notify {

class CAtlIniExt {
 public:
  explicit CAtlIniExt(std::u16string path);

  // The value, cut to 299 characters; `default_value` when there is none.
  std::u16string GetString(const std::u16string& section,
                           const std::u16string& key,
                           const std::u16string& default_value) const;
  // False (nothing written) with an empty path or when the write fails.
  bool WriteString(const std::u16string& section,
                   const std::u16string& key,
                   const std::u16string& value) const;
  // The value as a decimal number (ReadHistoryNumber); `default_value` when
  // the key is missing.
  int32_t GetInt(const std::u16string& section,
                 const std::u16string& key,
                 int32_t default_value) const;
  bool WriteInt(const std::u16string& section,
                const std::u16string& key,
                int32_t value) const;
  // The whole file, read under one shared lock (a missing file is empty).
  bool Load(platform::ini_file* out) const;
  // One read-modify-write of the whole file under the exclusive lock.
  bool Update(const std::function<bool(platform::ini_file&)>& change) const;

  const std::u16string& path() const { return path_; }

 private:
  std::u16string path_;
};

// The C library's decimal reading (leading blanks, an optional sign, digits
// up to the first other character; 0 when there are none), with an overflow
// check: a number outside the 32-bit range reads as 0, which ends the list,
// so the next id written takes its place.
int32_t ReadHistoryNumber(std::string_view text);

// config folder + "/" + "pmsg.dat", as UTF-16.
std::u16string HistoryPath(const std::string& config_folder);

// The ids of the list, in index order, read in one piece.
std::vector<int32_t> LoadShownIds(const std::u16string& history_path);
// Adds `id` at the index equal to the list's length, counting and writing
// under one lock. False when the file could not be written (the id is lost:
// a later run shows the message again).
bool MarkMessageShown(const std::u16string& history_path, int32_t id);

}  // namespace notify
