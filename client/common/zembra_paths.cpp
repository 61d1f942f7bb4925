/*
 * Turns numeric path keys into file system paths. PathService holds a table of providers, each
 * with a key range, and Get passes a key to the first one whose range covers it.
 * ZembraPathProvider is the client's own provider: it takes a base folder from the module's
 * location, the user's folders or the environment, adds a fixed suffix where needed and creates
 * some folders on the way. RegisterPathProvider must run before Get can answer the client's keys.
 */
#include "client/common/zembra_paths.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "client/common/app_folders.h"
#include "client/common/check.h"
#include "platform/fs/folders.h"
#include "platform/module/module.h"

namespace {

struct Registration {
  PathService::Provider provider;
  int start;
  int end;
};

std::mutex g_providers_lock;
std::vector<Registration> g_providers;  // guarded by g_providers_lock

// "/opt/x/lib.so" gives "/opt/x". A file directly under the root, or a name without a slash, gives
// "/", so the result is never empty.
std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/")
                                                  : path.substr(0, slash);
}

// The file of the module that holds this code (tavsync.so, or a test
// program that links the client's code).
std::string ModuleFile() {
  // Looks up the module by the address of a function compiled into it, so the answer follows this
  // code into whichever binary it is linked.
  return platform::module_path_of_address(
      reinterpret_cast<const void*>(&ZembraPathProvider));
}

// The developer tree: ZEMBRA_SOURCE_DIR when set.
std::string SourceRoot() {
  const char* root = std::getenv("ZEMBRA_SOURCE_DIR");
  // A relative path is ignored, since it would change meaning with the working directory. The
  // empty result means no developer tree.
  return root && root[0] == '/' ? std::string(root) : std::string();
}

bool AnswerCreated(const std::string& folder, std::string* result) {
  // A folder that already exists is accepted as it is, its permissions unchanged. `result` is set
  // only once the folder is there.
  if (!platform::is_directory(folder) && !platform::make_dir_chain(folder))
    return false;
  *result = folder;
  return true;
}

}  // namespace

bool ZembraPathProvider(int key, std::string* result) {
  std::string cur;
  switch (key) {
    case zembra::APP_FOLDER:
    case zembra::APP_FOLDER_ALIAS:
      cur = ModuleFile();
      if (cur.empty())
        return false;
      *result = Parent(cur);
      return true;
    case zembra::CLIENT_LIBRARY_FILE:
      cur = ModuleFile();
      if (cur.empty())
        return false;
      *result = cur;
      return true;
    case zembra::LOG_FOLDER:
      *result = "d:\\";
      return true;
    case zembra::RESOURCES_FOLDER:
      if (!ZembraPathProvider(zembra::APP_FOLDER, &cur))
        return false;
      *result = cur + "/resources";
      return true;
    case zembra::USER_DATA_FOLDER:
      if (!ZDCHECK(GetUserDataDirectory(&cur)))
        return false;
      return AnswerCreated(cur, result);
    case zembra::CRASH_REPORTS_FOLDER:
      // Asks for the user data folder through its own key, so that folder is created first, and a
      // failure there ends this answer too.
      if (!ZembraPathProvider(zembra::USER_DATA_FOLDER, &cur))
        return false;
      return AnswerCreated(cur + "/Crash Reports", result);
    case zembra::USER_DATA_TEMP_FOLDER:
    case zembra::LOCAL_STATE_FILE:
      // Only the base path is needed: neither the base nor the file or folder named here is
      // created or checked.
      if (!GetUserDataDirectory(&cur))
        return false;
      *result =
          cur + (key == zembra::LOCAL_STATE_FILE ? "/Local State" : "/Temp");
      return true;
    case zembra::DESKTOP_FOLDER:
      return GetUserDesktop(result);
    case zembra::DOCUMENTS_FOLDER:
      if (!GetUserDocumentsDirectory(&cur))
        return false;
      return AnswerCreated(cur, result);
    case zembra::DOWNLOADS_FALLBACK_FOLDER:
      return GetUserDownloadsDirectorySafe(result);
    case zembra::DOWNLOADS_FOLDER:
      return GetDefaultDownloadDirectory(result);
    case zembra::DEV_TEST_DATA_FOLDER:
    case zembra::DEV_TEST_TOOLS_FOLDER:
      cur = SourceRoot();
      if (cur.empty())
        return false;
      cur += key == zembra::DEV_TEST_DATA_FOLDER ? "/zembra/test/data"
                                                 : "/zembra/tools/test";
      if (!platform::is_directory(cur))
        return false;
      *result = cur;
      return true;
    case zembra::UPDATE_FOLDER:
      if (!GetUpdateDirectory(&cur))
        return false;
      return AnswerCreated(cur, result);
    default:
      return false;
  }
}

bool PathService::Get(int key, std::string* result) {
  Provider provider = nullptr;
  {
    // The lock covers only the search. The provider runs after it is released, so it may do slow
    // disk work or call PathService itself without blocking on this mutex.
    std::lock_guard<std::mutex> hold(g_providers_lock);
    for (const Registration& r : g_providers) {
      // The end is exclusive: with the range 1000 to 1016, key 1015 matches and 1016 does not. The
      // first match wins, and later providers are not tried even if it declines.
      if (key >= r.start && key < r.end) {
        provider = r.provider;
        break;
      }
    }
  }
  // Some cases hand their result pointer straight to a helper, so a local string takes the answer
  // and the caller's string stays unchanged on failure.
  std::string answer;
  if (!provider || !provider(key, &answer))
    return false;
  *result = answer;
  return true;
}

void PathService::RegisterProvider(Provider provider,
                                   int key_start,
                                   int key_end) {
  std::lock_guard<std::mutex> hold(g_providers_lock);
  // Appended without a check for overlap; a second entry for the same range is never reached.
  g_providers.push_back({provider, key_start, key_end});
}

void PathService::ResetForTesting() {
  std::lock_guard<std::mutex> hold(g_providers_lock);
  g_providers.clear();
}

void RegisterPathProvider() {
  PathService::RegisterProvider(&ZembraPathProvider, zembra::PATH_START,
                                zembra::PATH_END);
}
