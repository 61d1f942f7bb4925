/*
 * Makes download tasks and judges what an earlier download left on disk. Both create calls end in
 * make_task, which turns counted texts into strings, parses the URLs and builds a CP2spTask; the
 * resuming one first has QueryDownload confirm that the side files are usable. The disk checks
 * share one pattern: find the ".cfg", find either the ".qd" or the finished file, then read the
 * ".cfg" and compare. Their answers are S_OK for a match, 1 for nothing usable and an error code
 * for a failure, so callers have to compare with 0 instead of using FAILED. Task events come back
 * through the raise methods, which pass them to the advised sinks.
 */
#include "p2sp/CP2spDownload.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/utils/file_ex.h"
#include "common/utils/hex_convert.h"
#include "common/utils/string_convert.h"
#include "common/values/url.h"
#include "p2sp/CP2spTask.h"
#include "p2sp/cfgfile_manager.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace p2sp {

namespace {

// Texts arrive as pointer and length and need no terminating zero. A null pointer gives an empty
// string whatever the length says.
std::string narrow(uint32_t length, const char* text) {
  return text ? std::string(text, length) : std::string();
}

// The length counts UTF-16 units, not bytes.
std::u16string wide(uint32_t length, const char16_t* text) {
  return text ? std::u16string(text, length) : std::u16string();
}

// The origin must be an http:// or https:// URL (the scheme in any case);
// a referrer that does not parse is taken as none.
bool parse_task_urls(const std::string& origin_text,
                     const std::string& referrer_text,
                     url_parts* origin,
                     url_parts* referrer) {
  if (!parse_url(origin_text, origin))
    return false;
  const int scheme = get_url_scheme(*origin);
  if (scheme != 0 && scheme != 3)
    return false;
  // An unusable referrer must not fail the task, and the reset drops whatever the failed parse may
  // have left in the fields.
  if (!parse_url(referrer_text, referrer))
    *referrer = url_parts();
  return true;
}

}  // namespace

CP2spDownload::CP2spDownload() : CUnknownMultiThread("CP2spDownload") {}

CP2spDownload::~CP2spDownload() = default;

// The suffix is added to the full name and does not replace the extension: "a.zip" gives
// "a.zip.cfg", so "a.zip" and "a.rar" in one directory keep separate state files.
std::u16string CP2spDownload::make_cfg_file_name(const std::u16string& path) {
  return path + u".cfg";
}

std::u16string CP2spDownload::make_temp_file_name(const std::u16string& path) {
  return path + u".qd";
}

// Both accepted ids yield the same IP2sp pointer, and the caller owns the reference added here. On
// an unknown id the output is cleared, so no stale pointer is left behind.
HRESULT CP2spDownload::QueryInterface(REFIID riid, void** object) {
  if (!object)
    return E_POINTER;
  if (riid == IP2sp::iid || riid == IUnknown::iid) {
    *object = static_cast<IP2sp*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// The base class name is needed in the call: without it this override would call itself.
HRESULT CP2spDownload::Advise(IP2spEvents* sink) {
  return CEventsRaiser<IP2spEvents>::Advise(sink);
}

HRESULT CP2spDownload::Unadvise(IP2spEvents* sink) {
  return CEventsRaiser<IP2spEvents>::Unadvise(sink);
}

// Shared end of both create calls. They check and clear `task` beforehand, so it is used here
// without a test. Bad URLs are reported as E_FAIL before the directory and name are looked at.
HRESULT CP2spDownload::make_task(uint32_t origin_url_length,
                                 const char* origin_url,
                                 uint32_t referrer_length,
                                 const char* referrer,
                                 uint32_t cookie_length,
                                 const char16_t* cookie,
                                 const std::u16string& directory,
                                 const std::u16string& file_name,
                                 uint32_t content_id_length,
                                 const char* content_id,
                                 uint32_t file_size_low,
                                 uint32_t file_size_high,
                                 uint8_t continued,
                                 IP2spTask** task) {
  url_parts origin, referrer_url;
  if (!parse_task_urls(narrow(origin_url_length, origin_url),
                       narrow(referrer_length, referrer), &origin,
                       &referrer_url))
    return E_FAIL;
  // A new task may come without a name and takes one from its URL. A continued task must name the
  // existing file it goes on with.
  if (directory.empty() || (continued && file_name.empty()))
    return E_INVALIDARG;
  auto* created =
      new CP2spTask(this, narrow(content_id_length, content_id), origin,
                    referrer_url, wide(cookie_length, cookie), directory,
                    file_name, file_size_low, file_size_high, continued);
  // The query takes the caller's reference and the Release below gives back the creator's own. If
  // the query fails, that Release lets the new task go.
  const HRESULT hr =
      created->QueryInterface(IP2spTask::iid, reinterpret_cast<void**>(task));
  created->Release();
  return hr;
}

HRESULT CP2spDownload::CreateTask(uint32_t origin_url_length,
                                  const char* origin_url,
                                  uint32_t referrer_length,
                                  const char* referrer,
                                  uint32_t cookie_length,
                                  const char16_t* cookie,
                                  uint32_t directory_length,
                                  const char16_t* directory,
                                  uint32_t file_name_length,
                                  const char16_t* file_name,
                                  uint32_t content_id_length,
                                  const char* content_id,
                                  uint32_t file_size_low,
                                  uint32_t file_size_high,
                                  IP2spTask** task) {
  if (!task)
    return E_POINTER;
  *task = nullptr;
  return make_task(origin_url_length, origin_url, referrer_length, referrer,
                   cookie_length, cookie, wide(directory_length, directory),
                   wide(file_name_length, file_name), content_id_length,
                   content_id, file_size_low, file_size_high, 0, task);
}

HRESULT CP2spDownload::CreateTaskForFile(uint32_t origin_url_length,
                                         const char* origin_url,
                                         uint32_t referrer_length,
                                         const char* referrer,
                                         uint32_t cookie_length,
                                         const char16_t* cookie,
                                         uint32_t directory_length,
                                         const char16_t* directory,
                                         uint32_t file_name_length,
                                         const char16_t* file_name,
                                         uint32_t content_id_length,
                                         const char* content_id,
                                         uint32_t file_size_low,
                                         uint32_t file_size_high,
                                         IP2spTask** task) {
  if (!task)
    return E_POINTER;
  *task = nullptr;
  const std::u16string folder = wide(directory_length, directory);
  const std::u16string name = wide(file_name_length, file_name);
  // Directory and name are joined as they are, with no separator added, so the directory has to
  // end with one for the path to be right.
  const std::u16string path = folder + name;
  // The test is against 0 because QueryDownload answers 1 when there is nothing to resume, and
  // FAILED would take that for success.
  if (path.empty() ||
      QueryDownload(static_cast<uint32_t>(path.size()), path.data()) != 0)
    return E_FAIL;
  const HRESULT hr =
      make_task(origin_url_length, origin_url, referrer_length, referrer,
                cookie_length, cookie, folder, name, content_id_length,
                content_id, file_size_low, file_size_high, 1, task);
  return FAILED(hr) ? hr : S_OK;
}

// Answers S_OK when the download can be resumed or is finished, 1 when the files are absent or do
// not match, and E_FAIL when the ".cfg" cannot be read.
HRESULT CP2spDownload::QueryDownload(uint32_t path_length,
                                     const char16_t* path) {
  if (!path || path_length == 0)
    return E_INVALIDARG;
  const std::u16string p(path, path_length);
  const std::u16string cfg = make_cfg_file_name(p);
  const bool partial = path_exists(make_temp_file_name(p));
  if (!path_exists(cfg) || (!partial && !path_exists(p)))
    return 1;
  // The id, blocks and ranges are read just to prove that the ".cfg" is readable; the size alone
  // is used afterwards.
  std::string gcid;
  uint64_t size = 0;
  data_blocks blocks;
  range_queue undownloaded;
  if (read_cfg_file(gcid, cfg, size, &blocks, &undownloaded) != 0)
    return E_FAIL;
  // While a ".qd" exists the size is not compared, since the data is still partial. Without one, a
  // recorded size of 1000 needs a file of exactly 1000 bytes.
  return partial || finished_file_matches(p, size) ? S_OK : 1;
}

bool CP2spDownload::finished_file_matches(const std::u16string& path,
                                          uint64_t saved_size) {
  std::error_code ec;
  const std::filesystem::path file(platform::utf16_to_utf8(path));
  // A recorded size of 0 matches nothing, not even an empty file. The overloads taking `ec` report
  // errors through it instead of throwing.
  if (saved_size == 0 || !std::filesystem::is_regular_file(file, ec))
    return false;
  const uint64_t size = std::filesystem::file_size(file, ec);
  // The file can vanish between the two calls, so `ec` is tested before the size is believed.
  return !ec && size == saved_size;
}

HRESULT CP2spDownload::DeleteDownloadFiles(uint32_t path_length,
                                           const char16_t* path) {
  if (!path || path_length == 0)
    return E_INVALIDARG;
  const std::u16string p(path, path_length);
  // The ".cfg" goes first: if a later removal fails, QueryDownload already answers 1 for what
  // remains. The finished file at the path itself is deleted too.
  for (const std::u16string& name :
       {make_cfg_file_name(p), make_temp_file_name(p), p}) {
    // Missing files are skipped, so a call repeated after a failure carries on with what is left.
    if (!path_exists(name))
      continue;
    // The exception is turned into a result code here, so it does not cross the interface to the
    // caller.
    try {
      remove_file(name);
    } catch (const std::exception& e) {
      ZLOG_WARNING(std::string("peerfetch: ") + e.what());
      return E_FAIL;
    }
  }
  return S_OK;
}

HRESULT CP2spDownload::CheckResumeData(uint32_t path_length,
                                       const char16_t* path,
                                       uint32_t content_id_length,
                                       const char* content_id,
                                       uint32_t file_size_low,
                                       uint32_t file_size_high) {
  if (!path || path_length == 0)
    return E_INVALIDARG;
  const std::u16string p(path, path_length);
  const std::u16string cfg = make_cfg_file_name(p);
  const bool partial = path_exists(make_temp_file_name(p));
  if (!path_exists(cfg) || (!partial && !path_exists(p)))
    return 1;
  std::string gcid;
  uint64_t saved_size = 0;
  data_blocks blocks;
  range_queue undownloaded;
  if (read_cfg_file(gcid, cfg, saved_size, &blocks, &undownloaded) != 0)
    return E_FAIL;
  // From here on the files are usable, and the rest compares them with what the caller expects.
  if (!partial && !finished_file_matches(p, saved_size))
    return 1;
  // The id is compared in its 40-digit form; with any other length this test is passed over.
  // Raising the given digits to upper case makes the comparison ignore case.
  if (content_id && content_id_length == 40) {
    const std::string given =
        to_upper_ascii(std::string(content_id, content_id_length));
    // The ".cfg" holds the id as 20 raw bytes. If it has no id of that size, a given id counts as
    // a mismatch.
    const std::string stored =
        gcid.size() == 20 ? hex_encode_upper(gcid.data(), gcid.size()) : "";
    if (given != stored)
      return 1;
  }
  // Two zeros mean the caller states no size. Otherwise both halves must agree: 5368709120 bytes
  // are high 1 and low 1073741824.
  if (file_size_low != 0 || file_size_high != 0) {
    if (file_size_low != static_cast<uint32_t>(saved_size) ||
        file_size_high != static_cast<uint32_t>(saved_size >> 32))
      return 1;
  }
  return S_OK;
}

// The tasks of this service share this lock, so a slow sink also delays the events of the other
// tasks.
void CP2spDownload::raise_task_started(IP2spTask* task) {
  mutex_scoped_lock guard(object_lock());
  Fire(&IP2spEvents::OnTaskStarted, task);
}

void CP2spDownload::raise_task_ended(IP2spTask* task, int32_t code) {
  mutex_scoped_lock guard(object_lock());
  Fire(&IP2spEvents::OnTaskEnded, task, code);
}

}  // namespace p2sp
