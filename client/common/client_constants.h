// Process-wide constants and shared globals of the client library: constant
// texts and tables, and the few containers several areas share. They are
// built before the client starts (static initialisation) and go when the
// library unloads; nothing here is written out.
//
// Thread-safety: the constants may be read anywhere. The containers belong
// to the UI thread, except the pending icon-refresh paths, which carry their
// own lock (ClientGlobals::icon_refresh_lock).
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace client_constants {

// Install channel lookup.
extern const char kChannelKey[];       // "SOFTWARE\Zembra Network\Zembra"
extern const char kChannelKeyWow64[];  // its Wow6432Node twin
extern const char kDefaultChannel[];   // "10001"

// Sync name filters (lower case).
extern const char16_t kDownloadMarkerName[];  // "download.fcg"
extern const char16_t kTempNamePrefix[];      // "~"
extern const char16_t kOfficeLockPrefix[];    // "~$"
extern const char16_t kTempExtension[];       // ".tmp"
extern const char16_t kHiddenFolderName[];    // ".zembra"
extern const char16_t kCacheFolderName[];     // ".zembra.cache"
// The 5 ignored names and the 27 invalid names, in their fixed order.
extern const std::vector<std::u16string> kIgnoredNames;
extern const std::vector<std::u16string> kInvalidNames;
// The extensions the browser's data provider puts into the ignored set.
extern const std::vector<std::u16string> kIgnoredExtensionDefaults;

// The clipboard format of file descriptors in drag and drop.
extern const char kFileGroupDescriptorFormat[];  // "FileGroupDescriptorW"

}  // namespace client_constants

// The shared containers, empty at start. Their owners fill and drain them.
struct ClientGlobals {
  // Lower-case extensions with their dot; filled once by the browser's data
  // provider from kIgnoredExtensionDefaults.
  std::set<std::u16string> ignored_extensions;
  // The folder pickers' last choices.
  std::u16string finder_last_folder;
  std::u16string upload_last_folder;
  // The notifier's configuration text, appended to its command line.
  std::u16string notifier_config;
  // Icon refresh: the sync root of the upward walk and the pending paths.
  std::u16string icon_refresh_root;
  std::mutex icon_refresh_lock;
  std::vector<std::u16string> icon_refresh_paths;  // guarded by the lock
  // The skin's folder and archive name.
  std::string skin_folder;
  std::u16string skin_archive_name;
};

// The one instance, alive from library load to unload.
ClientGlobals& client_globals();
