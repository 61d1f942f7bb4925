/*
 * Splits an argument list into program, switches and plain arguments, and joins them again. Names
 * are lowered when stored and when looked up, so matching is a plain comparison, while values keep
 * their case. Switches and arguments sit in separate lists, so rebuilding puts the switches first,
 * whatever their mix was in the input.
 */
#include "client/common/command_line.h"

#include "platform/fs/whole_file.h"

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

CommandLine::CommandLine(const std::vector<std::string>& argv) {
  if (argv.empty())
    return;
  program_ = argv[0];
  bool switches_end = false;
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // Only the first bare "--" is dropped; a later one is kept as an argument.
    if (!switches_end && a == "--") {
      switches_end = true;
      continue;
    }
    // Zero marks a plain argument. A lone "-" is too short for a switch and stays an argument.
    size_t prefix = 0;
    if (!switches_end && a.size() > 2 && a.compare(0, 2, "--") == 0)
      prefix = 2;
    else if (!switches_end && a.size() > 1 && a[0] == '-' && a[1] != '-')
      prefix = 1;
    if (prefix == 0) {
      args_.push_back(a);
      continue;
    }
    // Splits at the first '=' only: "--a=b=c" gives the name "a" and the value "b=c".
    const size_t eq = a.find('=', prefix);
    if (eq == std::string::npos)
      switches_.emplace_back(Lower(a.substr(prefix)), std::string());
    else
      switches_.emplace_back(Lower(a.substr(prefix, eq - prefix)),
                             a.substr(eq + 1));
  }
}

CommandLine CommandLine::ForCurrentProcess() {
  std::string text;
  if (!platform::read_whole_file("/proc/self/cmdline", &text))
    return CommandLine();
  std::vector<std::string> argv;
  size_t start = 0;
  // Each argument ends in a zero byte. An empty one shows as two zeros in a row and is kept, while
  // the final zero adds no extra entry because start then equals the size.
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos)
      end = text.size();
    argv.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return CommandLine(argv);
}

bool CommandLine::HasSwitch(std::string_view name) const {
  const std::string key = Lower(name);
  for (const auto& s : switches_) {
    if (s.first == key)
      return true;
  }
  return false;
}

// The first match wins: "--a=1 --a=2" gives "1". A missing switch and one without a value both
// give an empty string; HasSwitch tells them apart.
std::string CommandLine::GetSwitchValue(std::string_view name) const {
  const std::string key = Lower(name);
  for (const auto& s : switches_) {
    if (s.first == key)
      return s.second;
  }
  return std::string();
}

void CommandLine::AppendSwitch(const std::string& name) {
  switches_.emplace_back(Lower(name), std::string());
}

std::vector<std::string> CommandLine::SwitchesAndArgs() const {
  std::vector<std::string> out;
  // An empty value is written without '=', so "--name=" comes back as "--name", which parses to
  // the same pair.
  for (const auto& s : switches_)
    out.push_back(s.second.empty() ? "--" + s.first
                                   : "--" + s.first + "=" + s.second);
  // The separator keeps an argument such as "-x" from being read as a switch when the list is
  // parsed again.
  if (!args_.empty())
    out.push_back("--");
  for (const std::string& a : args_)
    out.push_back(a);
  return out;
}

std::vector<std::string> CommandLine::argv() const {
  std::vector<std::string> out = {program_};
  for (std::string& a : SwitchesAndArgs())
    out.push_back(std::move(a));
  return out;
}
