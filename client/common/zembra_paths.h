// The client's path keys and the provider that answers them.
//
//   std::string local_state;
//   if (PathService::Get(zembra::LOCAL_STATE_FILE, &local_state)) ...
//
// The start-up registers ZembraPathProvider with PathService once
// (RegisterPathProvider); PathService asks it for keys 1000 to 1016. Keys
// whose folder is created when missing (USER_DATA_FOLDER, CRASH_REPORTS_FOLDER,
// DOCUMENTS_FOLDER, UPDATE_FOLDER) are answered only when the folder exists
// or could be made (0700, with its missing parents); DEV_TEST_* keys only
// when their folder exists; the others as soon as their base is known.
// See docs/client_base.md for the table.
//
// Thread-safety: any thread; the provider table is guarded by a lock.
#pragma once

#include <string>

namespace zembra {

enum PathKeys {
  PATH_START = 1000,
  APP_FOLDER = PATH_START,    // folder of the client library
  LOG_FOLDER,                 // 1001: the fixed text "d:\"
  USER_DATA_FOLDER,           // 1002
  CRASH_REPORTS_FOLDER,       // 1003
  DESKTOP_FOLDER,             // 1004
  RESOURCES_FOLDER,           // 1005
  DOCUMENTS_FOLDER,           // 1006
  DOWNLOADS_FALLBACK_FOLDER,  // 1007
  DOWNLOADS_FOLDER,           // 1008
  USER_DATA_TEMP_FOLDER,      // 1009
  APP_FOLDER_ALIAS,           // 1010
  CLIENT_LIBRARY_FILE,        // 1011
  LOCAL_STATE_FILE,           // 1012
  DEV_TEST_DATA_FOLDER,       // 1013
  DEV_TEST_TOOLS_FOLDER,      // 1014
  UPDATE_FOLDER,              // 1015
  PATH_END                    // 1016: not answered
};

}  // namespace zembra

// Answers one key; false for a key it does not know or a folder that cannot
// be found or made.
bool ZembraPathProvider(int key, std::string* result);

// The toolkit's path service, reduced to what the client asks of it.
class PathService {
 public:
  using Provider = bool (*)(int key, std::string* result);
  // The answer of the registered provider; false when none is registered or
  // it has no answer.
  static bool Get(int key, std::string* result);
  static void RegisterProvider(Provider provider, int key_start, int key_end);
  // Forgets the providers (tests).
  static void ResetForTesting();
};

// Registers ZembraPathProvider for keys 1000-1016 (start-up, once).
void RegisterPathProvider();
