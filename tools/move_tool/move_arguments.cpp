/*
 * Turns the joined command line into a checked MoveArguments. ParseMoveArguments splits the text
 * and tests the fields one after another. FolderContains and SameFolder compare paths by the
 * normal form that Absolute gives them, so "." and ".." or a closing slash cannot hide a nesting.
 */
#include "tools/move_tool/move_arguments.h"

#include <strings.h>

#include <filesystem>

#include "platform/fs/folders.h"
#include "tools/text/split_fields.h"

namespace move_tool {

namespace {

std::string Absolute(const std::string& path) {
  std::error_code ec;
  std::string text =
      std::filesystem::absolute(path, ec).lexically_normal().string();
  // Normalizing can leave a closing slash: "/t/Sync/inner/.." becomes "/t/Sync/". The size test
  // keeps the root "/" whole.
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return text;
}

bool SameFolder(const std::string& a, const std::string& b) {
  return Absolute(a) == Absolute(b) || platform::same_file(a, b);
}

}  // namespace

std::string ArgumentText(const std::vector<std::string>& args) {
  std::string text;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i)
      text += ' ';
    text += args[i];
  }
  return text;
}

bool FolderContains(const std::string& outer, const std::string& inner) {
  const std::string a = Absolute(outer);
  const std::string b = Absolute(inner);
  // The length test comes first, so b[a.size()] is a real character. With "/t/Sync" and
  // "/t/Sync2/x" that character is '2', so the answer is false.
  return b.size() > a.size() &&
         ::strncasecmp(a.data(), b.data(), a.size()) == 0 &&
         (b[a.size()] == '/' || a == "/");
}

bool ParseMoveArguments(const std::string& text, MoveArguments* out) {
  const std::vector<std::string> fields = tools::SplitAndTrim(text, '?');
  if (fields.size() != 3)
    return false;
  const std::string& old_folder = fields[0];
  const std::string& new_folder = fields[1];
  const std::string& profile = fields[2];
  if (profile.empty() || profile.find('/') != std::string::npos ||
      profile == "." || profile == "..")
    return false;
  if (!platform::is_directory(old_folder))
    return false;
  if (new_folder.empty() || new_folder[0] != '/')
    return false;
  if (FolderContains(old_folder, new_folder) ||
      FolderContains(new_folder, old_folder) ||
      SameFolder(old_folder, new_folder))
    return false;
  // Written only after the last check, so a refusal leaves *out as it was.
  out->old_folder = old_folder;
  out->new_folder = new_folder;
  out->profile = profile;
  return true;
}

}  // namespace move_tool
