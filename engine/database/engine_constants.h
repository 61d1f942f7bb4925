// The engine's shared names and the few process-wide values that change at
// run time.
//
// The constants name what the engine creates in, or keeps out of, the sync
// folder, the lists its name filter and photo import test against, header
// names of its HTTP parsers, its pipe, the configuration keys of its
// databases, the registry location of the install channel and the content
// ids it declares for files made directly in the cloud. Lists are walked
// from the first entry to the last. Values are stored exactly as written.
//
// The process-wide values: the sync folder (a local path, empty until the
// dispatcher sets it), the server root ("/" while the journal exists), the
// frame cipher key (a deployment constant read from service.ini, empty by
// default) and the upload speed meter. The HTTP user agent is the request
// composers' own (common/asyn_io_frame/http_composer.h).
//
// Thread-safety: constants may be read from any thread. The sync folder and
// the server root are each replaced by publishing a complete new copy, so a
// reader on any thread sees the old or the new value whole. The speed meter
// has no lock: the upload pipeline's thread alone uses it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/utils/speed_calculator.h"
#include "engine/database/sync_path.h"

namespace engine {

// Names in the sync folder and the file-name filter.
inline constexpr char16_t share_marker_name[] = u".zembra";
inline constexpr char16_t cache_folder_name[] = u".zembra.cache";
inline constexpr std::array<std::u16string_view, 4> ignored_file_names = {
    u"desktop.ini", u"thumbs.db", u"pagefile.sys", u".zembra.cache"};
inline constexpr char16_t ignored_name_suffix[] = u"download.fcg";
// A large download's side files beside its target "name": the data until it
// is placed ("name.qd"), its partial file, state file and block signatures
// ("name.qd.qd", "name.qd.cfg", the folder "name.qd.sig").
inline constexpr std::array<std::u16string_view, 3> download_side_suffixes = {
    u".qd", u".qd.cfg", u".qd.sig"};
inline constexpr char16_t temp_name_prefix[] = u"~";
inline constexpr char16_t temp_extension[] = u".tmp";
inline constexpr char16_t office_owner_prefix[] = u"~$";
// The last entry is never matched: it is the length bound of the test (only
// names shorter than it are compared).
inline constexpr std::array<std::u16string_view, 26> reserved_names = {
    u"con",  u"aux",  u"nul",  u"prn",     u"com0",    u"com1", u"com2",
    u"com3", u"com4", u"com5", u"com6",    u"com7",    u"com8", u"com9",
    u"lpt0", u"lpt1", u"lpt2", u"lpt3",    u"lpt4",    u"lpt5", u"lpt6",
    u"lpt7", u"lpt8", u"lpt9", u".zembra", u"01234567"};

// Photo and video import.
inline constexpr std::array<std::u16string_view, 13> import_media_extensions = {
    u".jpg", u".jpeg", u".png", u".bmp",  u".avi", u".mp4", u".mov",
    u".3gp", u".flv",  u".mpg", u".mpeg", u".mts", u".wmv"};
inline constexpr std::array<std::string_view, 13> import_media_types = {
    "jpg", "jpeg", "png", "bmp",  "avi", "mp4", "mov",
    "3gp", "flv",  "mpg", "mpeg", "mts", "wmv"};
inline constexpr std::array<std::u16string_view, 3> camera_folder_names = {
    u"DCIM", u"Camera", u"Pictures"};

// Protocol texts and named objects.
inline constexpr char http_content_length[] = "Content-Length";
inline constexpr char http_transfer_encoding[] = "Transfer-Encoding";
inline constexpr char engine_pipe_prefix[] =
    "\\\\.\\pipe\\plexa_pipe{F29B02D3-BF52-4627-AF4F-F059AEFA872A}";
inline constexpr char userid_key[] = "userid";
inline constexpr char16_t engine_info_file_name[] = u"info.dat";
inline constexpr char16_t user_agent_file_name[] = u"base.ini";
inline constexpr char user_agent_section[] = "http";
inline constexpr char journal_initial_version[] = "0.0.0";

// Configuration keys of the file-cache database and the engine preferences.
inline constexpr char kSelectiveSyncIgnoreListKey[] =
    "selective_sync_ignore_list";
inline constexpr char kSelectiveSyncToUpdateListKey[] =
    "selective_sync_to_update_list";
inline constexpr char kFullCloudKey[] = "full_cloud";
inline constexpr char kRootVersionKey[] = "root_version_ldb";
// The older key of the root version, emptied once the old journal rows have
// moved to the journal.
inline constexpr char kOldRootVersionKey[] = "root_version";

// Install channel (HKEY_LOCAL_MACHINE).
inline constexpr char channel_registry_key[] =
    "SOFTWARE\\Zembra Network\\Zembra";
inline constexpr char channel_registry_key_wow64[] =
    "SOFTWARE\\Wow6432Node\\Zembra Network\\Zembra";
inline constexpr char default_channel[] = "10001";

// Content ids declared for a new cloud file (hex texts, decoded before use):
// kind 3 is declared with builtin_file_size bytes and these two ids, every
// other kind with 0 bytes, empty_file_gcid (the content id of a file with no
// blocks) and no MD5.
inline constexpr char builtin_file_gcid[] =
    "c79bd36644e3c8e1dbaefb85f116ed3419935fe0";
inline constexpr char builtin_file_md5[] = "3a55465b953b2b5becc5428669f97ce0";
inline constexpr char empty_file_gcid[] =
    "ffffffffffffffffffffffffffffffffffffffff";
inline constexpr int64_t builtin_file_size = 6324;
inline constexpr uint32_t builtin_file_kind = 3;

// The size, content id and MD5 (bytes) declared for a new cloud file of
// `kind`.
struct new_cloud_file_ids {
  int64_t size = 0;
  std::string gcid;
  std::string md5;
};
new_cloud_file_ids declare_new_cloud_file(uint32_t kind);

// The sync folder; empty until set.
local_path sync_root_path();
// Replaces the sync folder (one trailing "/" dropped, the root "/" kept).
// False, changing nothing, for an empty path.
bool set_sync_root_path(const local_path& path);

// "/" from the start; the journal sets it again when made and empties it when
// destroyed, so users running after that see an empty path.
server_path server_root_path();
void set_server_root_path(const server_path& path);

// The binary frames' cipher key: "frame_cipher_key" of section "plexa" in
// service.ini, empty when the file does not give one. Read once, on first
// use.
const std::string& frame_cipher_key();

// Bytes of the upload pipeline's transfers over a 5-second window (50 slots
// of 100 ms).
extern speed_calculator upload_speed_meter;

}  // namespace engine
