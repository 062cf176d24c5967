// Firewall rules that would drop the answers of cameras (UDP from port
// 3956), as far as this computer lets them be read: "nft list ruleset" and
// "iptables-save", when the tools exist and may run.
#pragma once

#include <string>
#include <vector>

class CFirewallCheck {
 public:
  struct tReport {
    std::vector<std::string> read;      // tools whose rules were read
    std::vector<std::string> unread;    // "nft: not installed", "iptables-save: not permitted"
    std::vector<std::string> findings;  // rules or policies that may drop camera answers
  };

  // Runs the tools (each with a time limit) and reads their rules.
  static tReport Run();

  // What an nft ruleset or iptables-save text holds that may drop the
  // cameras' answers: a drop or reject naming port 3956, or an input chain
  // that drops by default without accepting port 3956.
  static std::vector<std::string> NftFindings(const std::string& ruleset);
  static std::vector<std::string> IptablesFindings(const std::string& rules);
};
