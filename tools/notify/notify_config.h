// ZembraNotify's inputs: its command line and the message file "json.dat"
// that the notifications service leaves in the config folder.
//
// Command line (the text after the program name):
//
//   |pic_path = /opt/zembra/Resources/Images/ZembraNotify.png|config_path =
//   /home/ann/.config/Zembra Network/Zembra/User Data/1234
//
// The picture path is the text between the first "|pic_path = " and the
// first "|config_path = "; the config folder is everything after that.
// Nothing is trimmed or unquoted. The client hands the whole text over as one
// argument; a program started with several gets them joined by one blank.
//
// "json.dat" is "<user id>|<message document>": read whole, split at the
// first "|", and removed whether it could be used or not, so that a file is
// read at most once.
//
// Thread-safety: pure functions (LoadNotifyConfig touches only its file).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace notify {

inline constexpr std::string_view kPicPathMarker = "|pic_path = ";
inline constexpr std::string_view kConfigPathMarker = "|config_path = ";
// Appended to the config folder as it stands (no check for a separator
// already there: "/cfg/" gives "/cfg//json.dat", which is the same file).
inline constexpr std::string_view kMessageFileName = "/json.dat";
// A message file above this size is refused (and still removed): the service
// writes the few current messages of one user, never more than a few
// kilobytes.
inline constexpr size_t kMaxMessageFileSize = 1024 * 1024;

// argv[1..] joined by one blank: the text after the program name.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

// False when either marker is missing (the command line is rejected).
bool ParseNotifyCommandLine(std::string_view command_line,
                            std::string* picture_path,
                            std::string* config_folder);

// Splits the bytes of a message file at the first "|". False when there is
// none (or nothing at all).
bool SplitNotifyConfig(std::string_view content,
                       std::string* user_id,
                       std::string* json_text);

// Reads config folder + "/json.dat" and removes it (in every case, also when
// it could not be opened or used). False when it is missing, not a regular
// file, not owned by this process's user or writable by its group or
// others (messages only the user's own service wrote are shown), larger
// than kMaxMessageFileSize, empty or without the "|".
bool LoadNotifyConfig(const std::string& config_folder,
                      std::string* user_id,
                      std::string* json_text);

}  // namespace notify
