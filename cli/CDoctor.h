// "doctor": the checks people otherwise make by hand when no camera shows
// up or recovery mode catches nothing — adapters, reverse-path filtering,
// firewall rules, the recovery port, discovery, and devices whose address
// lies outside their adapter's subnet — each with a plain remedy.
#pragma once

#include <string>
#include <vector>

#include "cli/CCliContext.h"

class CDoctor {
 public:
  enum class tResult { Ok, Problem, Unknown };
  struct tCheck {
    std::string name;  // key in the JSON document
    std::string title;
    tResult result = tResult::Ok;
    std::string text;
    std::string remedy;  // empty when nothing is to be done
  };

  static int Run(CCliContext& context);
  // "[ OK ]  Title: text" and the indented remedy.
  static std::string CheckText(const tCheck& check);
  static std::string ResultKey(tResult result);
};
