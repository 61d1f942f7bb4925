// The process's command line: the program, switches ("--name" or
// "--name=value"; "-name" alike) and the other arguments, in order. Switch
// names match without regard to ASCII letter case; "--" ends the switches.
//
//   CommandLine cl = CommandLine::ForCurrentProcess();
//   if (cl.HasSwitch("restart_by_yourself")) ...
//
// Thread-safety: a value; the process's own is read from /proc/self/cmdline.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CommandLine {
 public:
  CommandLine() = default;
  explicit CommandLine(const std::vector<std::string>& argv);

  // /proc/self/cmdline; empty when it cannot be read.
  static CommandLine ForCurrentProcess();

  const std::string& program() const { return program_; }
  void set_program(const std::string& program) { program_ = program; }
  bool HasSwitch(std::string_view name) const;
  std::string GetSwitchValue(std::string_view name) const;
  void AppendSwitch(const std::string& name);
  const std::vector<std::string>& args() const { return args_; }

  // program, then the switches ("--name" or "--name=value") in their order,
  // then the arguments.
  std::vector<std::string> argv() const;
  // argv() without the program.
  std::vector<std::string> SwitchesAndArgs() const;

 private:
  std::string program_;
  std::vector<std::pair<std::string, std::string>> switches_;  // lower-case
  std::vector<std::string> args_;
};
