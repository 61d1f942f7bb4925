// The move tool's command line: one text, "old folder ? new folder ?
// profile", split at every '?' into trimmed fields (empty ones kept).
//
// Refused (the tool then ends at once with exit code 0, showing nothing):
// other than three fields; an empty profile, or one that is not a plain
// folder name (a '/', "." or ".."); an old folder that is not an existing
// folder; a new folder that is empty or not absolute; one folder inside the
// other, either way; the same folder twice.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <vector>

namespace move_tool {

struct MoveArguments {
  std::string old_folder;
  std::string new_folder;
  std::string profile;
};

// The argument text of a command line: the arguments after the program,
// joined by single blanks.
std::string ArgumentText(const std::vector<std::string>& args);

// True and *out filled when `text` passes every check above.
bool ParseMoveArguments(const std::string& text, MoveArguments* out);

// True when `inner` lies below `outer`: after both are made absolute (and
// "." and ".." resolved), `inner` is longer, begins with `outer` with ASCII
// case ignored, and has a '/' right after it.
bool FolderContains(const std::string& outer, const std::string& inner);

}  // namespace move_tool
