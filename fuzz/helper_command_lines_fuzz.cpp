// The helper programs' readings of outside text: the move tool's command
// line ("old ? new ? profile") and the launcher's version text, on any
// bytes. An accepted command line has a plain profile, an absolute new
// folder and neither folder inside the other; a version text is either
// answered as given or as four parts joined by dots.
#include <algorithm>
#include <string>

#include "fuzz/fuzz_input.h"
#include "tools/launcher/client_loader.h"
#include "tools/move_tool/move_arguments.h"
#include "tools/text/split_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const std::string text = in.bytes(in.size());

  // n delimiters give n + 1 trimmed pieces.
  const auto pieces = tools::SplitAndTrim(text, '?');
  FUZZ_CHECK(pieces.size() ==
             static_cast<size_t>(std::count(text.begin(), text.end(), '?')) + 1);
  for (const std::string& p : pieces)
    FUZZ_CHECK(p == tools::TrimWhitespace(p));

  move_tool::MoveArguments args;
  if (move_tool::ParseMoveArguments(text, &args)) {
    FUZZ_CHECK(pieces.size() == 3);
    FUZZ_CHECK(!args.profile.empty());
    FUZZ_CHECK(args.profile.find('/') == std::string::npos);
    FUZZ_CHECK(!args.new_folder.empty() && args.new_folder[0] == '/');
    FUZZ_CHECK(!move_tool::FolderContains(args.old_folder, args.new_folder));
    FUZZ_CHECK(!move_tool::FolderContains(args.new_folder, args.old_folder));
  }

  // A changed text is four parts joined by '.' (a part split off at ','
  // may hold dots of its own); a text of four plain numbers stays put.
  const std::string version = launcher::NormalizeVersionText(text);
  if (version != text)
    FUZZ_CHECK(std::count(version.begin(), version.end(), '.') >= 3);
  if (text.find_first_not_of("0123456789.") == std::string::npos &&
      std::count(text.begin(), text.end(), '.') == 3)
    FUZZ_CHECK(version == text);
  return 0;
}
