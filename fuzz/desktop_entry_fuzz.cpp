// The desktop files of other programs (client/finder/data/desktop_apps.h), read when
// the browser lists the programs that open a file: the "[Desktop Entry]"
// group and its Exec line made into the argument vector the program is
// started with. The first line of the input is taken as an Exec line as it
// is, and the second as the name of the file opened.
//
// The oracle: the file stands only where a field code stood alone. Expanded
// for a plain file and for the input's (or a hostile) one, the two vectors
// have the same length, and each argument is either the same in both (a
// literal of the entry) or exactly the file (or its file:// address) in
// each; the program itself never comes from the file.
#include <cstdint>
#include <string>
#include <vector>

#include "client/finder/data/desktop_apps.h"
#include "fuzz/fuzz_input.h"

namespace {

// The file:// address ExpandDesktopExec gives for %u.
std::string AddressOf(const std::string& file) {
  return ExpandDesktopExec("x %u", file).at(1);
}

void CheckFile(const std::string& exec, const std::string& file) {
  const std::string plain = "/a";
  if (file == plain)
    return;
  const std::vector<std::string> one = ExpandDesktopExec(exec, plain);
  const std::vector<std::string> other = ExpandDesktopExec(exec, file);
  FUZZ_CHECK(one.size() == other.size());
  for (size_t i = 0; i < one.size(); ++i) {
    if (one[i] == other[i])
      continue;  // a literal of the entry
    FUZZ_CHECK(i > 0);
    FUZZ_CHECK((one[i] == plain && other[i] == file) ||
               (one[i] == AddressOf(plain) && other[i] == AddressOf(file)));
  }
}

void CheckExec(const std::string& exec, const std::string& file) {
  CheckFile(exec, "/b c\t\"d\" 'e' %f $(f);`g`\\\n-h");
  if (!file.empty() && file[0] == '/')
    CheckFile(exec, file);
  // No field code and no quoting: the words of the line.
  if (exec.find_first_of("%\"") == std::string::npos) {
    std::vector<std::string> words;
    std::string word;
    for (char c : exec + " ") {
      if (c == ' ' || c == '\t') {
        if (!word.empty())
          words.push_back(word);
        word.clear();
      } else {
        word.push_back(c);
      }
    }
    FUZZ_CHECK(ExpandDesktopExec(exec, "/a") == words);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t end = text.find('\n');
  const std::string first = text.substr(0, end);
  std::string second;
  if (end != std::string::npos)
    second = text.substr(end + 1, text.find('\n', end + 1) - end - 1);
  CheckExec(first, second);
  DesktopApp app;
  if (ParseDesktopEntry(text, &app)) {
    FUZZ_CHECK(!app.name.empty() && !app.exec.empty());
    FUZZ_CHECK(!ExpandDesktopExec(app.exec, "/a").empty());
    CheckExec(app.exec, second);
  }
  return 0;
}
