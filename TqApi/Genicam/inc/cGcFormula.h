// The arithmetic of converter and swiss-knife features: numbers, named
// variables, parentheses, unary minus, * / %, + -, << >>, & and |, with the
// usual precedence. That is all the descriptions the library meets use.
#pragma once

#include <functional>
#include <string>

#include "TqApi/runtime/StatusCode.h"

class cGcFormula {
 public:
  // Gives the value of a variable; any status but StatusOk ends the
  // evaluation.
  using Lookup = std::function<StatusCode(const std::string& name, long double& value)>;

  // StatusOk with `result`; StatusArgument for a text that is not a formula
  // (or nests too deep), StatusRejected for a division by zero, or what the
  // lookup returned.
  static StatusCode Evaluate(const std::string& text, const Lookup& lookup, long double& result);
};
