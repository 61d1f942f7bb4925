// The desktop files of other programs (client/finder/data/desktop_apps.h), read when
// the browser lists the programs that open a file: the "[Desktop Entry]"
// group and its Exec line made into the argument vector the program is
// started with. The first line of the input is also taken as an Exec line
// as it is. The file handed on stays one argument whatever it holds: the
// number of arguments does not depend on it, and without a field code the
// arguments do not either.
#include <cstdint>
#include <string>
#include <vector>

#include "client/finder/data/desktop_apps.h"
#include "fuzz/fuzz_input.h"

namespace {

void CheckExec(const std::string& exec) {
  const std::string plain = "/a";
  const std::string hostile = "/b c\t\"d\" 'e' %f $(f);g\\";
  const std::vector<std::string> one = ExpandDesktopExec(exec, plain);
  const std::vector<std::string> other = ExpandDesktopExec(exec, hostile);
  FUZZ_CHECK(one.size() == other.size());
  if (exec.find('%') == std::string::npos)
    FUZZ_CHECK(one == other);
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
    FUZZ_CHECK(one == words);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckExec(text.substr(0, text.find('\n')));
  DesktopApp app;
  if (ParseDesktopEntry(text, &app)) {
    FUZZ_CHECK(!app.name.empty() && !app.exec.empty());
    CheckExec(app.exec);
  }
  return 0;
}
