// A small evaluator of numeric expressions in prefix call form, such as
// add(x,mul(2,y)): an atom ("rand", "GetTickCount", a variable name or a
// number literal other than 0) or name(first,second) with exactly two
// arguments, each again an expression. No blanks are allowed anywhere, and
// nothing may follow a complete expression ("add(1,2)x" and "5x" fail).
//
// Thread-safety: none; one owner at a time ("rand" uses the C library's
// shared generator).
#pragma once

#include <map>
#include <string>

class expression_evaluator {
 public:
  // Calls nested deeper than this fail instead of exhausting the stack.
  static constexpr int max_depth = 64;

  // True and `*value` when `text` is a valid expression; false otherwise
  // (`*value` is then unspecified). Nothing is thrown.
  bool evaluate(const std::string& text, double* value) const;

  // The variable's value, or null when there is none of that name (names
  // are compared exactly, case-sensitive).
  const double* find_variable(const std::string& name) const;
  void set_variable(const std::string& name, double value);

 private:
  bool evaluate_at(const std::string& text, int depth, double* value) const;

  std::map<std::string, double> variables_;
};
