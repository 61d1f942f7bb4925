// Evaluation is a recursive descent over the text: a text with a "," is a
// call, found by scanning for the first "(", the "," at depth 1 and the ")"
// that closes depth 1; the two argument texts are evaluated first, then the
// function is applied. Calls deeper than max_depth fail, so crafted text
// cannot exhaust the stack.
#include "common/values/expression_evaluator.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/time/tick.h"

namespace {

// Truncated toward zero, the low 32 bits taken as an unsigned number
// (two's complement for negative values). False for a non-finite value,
// which has no integer part.
bool low32(double v, uint32_t* out) {
  if (!std::isfinite(v))
    return false;
  double m = std::fmod(std::trunc(v), 4294967296.0);
  if (m < 0)
    m += 4294967296.0;
  *out = static_cast<uint32_t>(m);
  return true;
}

bool apply(std::string_view name, double a, double b, double* out) {
  if (name == "add") {
    *out = a + b;
  } else if (name == "sub") {
    *out = a - b;
  } else if (name == "mul") {
    *out = a * b;
  } else if (name == "div") {
    if (std::trunc(b) == 0)
      return false;
    *out = a / b;
  } else if (name == "mod") {
    uint32_t x, y;
    if (!low32(a, &x) || !low32(b, &y) || y == 0)
      return false;
    *out = x % y;
  } else if (name == "max") {
    *out = a > b ? a : b;
  } else if (name == "min") {
    *out = a < b ? a : b;
  } else if (name == "and") {
    *out = (a > 0 && b > 0) ? 1 : 0;
  } else if (name == "or") {
    *out = (a > 0 || b > 0) ? 1 : 0;
  } else if (name == "cmp") {
    *out = a > b ? 1 : (a < b ? -1 : 0);
  } else if (name == "equal") {
    *out = a == b ? 1 : 0;
  } else if (name == "greater") {
    *out = a > b ? 1 : 0;
  } else if (name == "less") {
    *out = a < b ? 1 : 0;
  } else if (name == "log10") {
    *out = std::log10(a < 1 ? 1 : a);
  } else if (name == "pow") {
    *out = std::pow(a, b);
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool expression_evaluator::evaluate(const std::string& text,
                                    double* value) const {
  return evaluate_at(text, 0, value);
}

const double* expression_evaluator::find_variable(
    const std::string& name) const {
  auto it = variables_.find(name);
  return it == variables_.end() ? nullptr : &it->second;
}

void expression_evaluator::set_variable(const std::string& name, double value) {
  variables_[name] = value;
}

bool expression_evaluator::evaluate_at(const std::string& text,
                                       int depth,
                                       double* value) const {
  if (text.find(' ') != std::string::npos)
    return false;
  if (text.find(',') == std::string::npos) {
    if (text == "rand") {
      *value = std::rand();
    } else if (text == "GetTickCount") {
      *value = platform::tick_count();
    } else if (const double* v = find_variable(text)) {
      *value = *v;
    } else {
      // The whole text must be the number. A literal that reads as 0 is not
      // told apart from text that is no number at all: both fail.
      if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
      char* end = nullptr;
      *value = std::strtod(text.c_str(), &end);
      if (end != text.c_str() + text.size())
        return false;
      return *value != 0;
    }
    return true;
  }
  if (depth >= max_depth)
    return false;

  size_t open = std::string::npos, comma = std::string::npos,
         close = std::string::npos;
  int level = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    switch (text[i]) {
      case '(':
        if (open == std::string::npos)
          open = i;
        ++level;
        break;
      case ')':
        if (level == 1)
          close = i;
        --level;
        break;
      case ',':
        if (level == 1)
          comma = i;
        break;
    }
  }
  // The call must end the text: "add(1,2)junk" is no expression.
  if (open == std::string::npos || comma == std::string::npos ||
      close == std::string::npos || !(open < comma && comma < close) ||
      close + 1 != text.size())
    return false;

  double a, b;
  if (!evaluate_at(text.substr(open + 1, comma - open - 1), depth + 1, &a) ||
      !evaluate_at(text.substr(comma + 1, close - comma - 1), depth + 1, &b))
    return false;
  return apply(std::string_view(text).substr(0, open), a, b, value);
}
