// Reading firewall rule sets for what may drop the cameras' answers.
#include <gtest/gtest.h>

#include "cli/CFirewallCheck.h"

namespace {

// NftFindings reads the text of an nft rule set and returns one sentence per finding; only the
// first finding is checked for its fragment.
TEST(FirewallCheckTest, NftRuleSets) {
  struct tCase {
    const char* name;
    const char* ruleset;
    size_t findings;
    const char* says;
  };
  // Only input-hook chains count. A drop policy is a finding unless a rule accepts UDP source port
  // 3956, and an explicit drop of that port is quoted with its table and chain. The output chain
  // and the empty rule set give no findings.
  const tCase cases[] = {
      {"empty", "", 0, ""},
      {"accepting input",
       "table inet filter {\n\tchain input {\n\t\ttype filter hook input priority filter; policy "
       "accept;\n\t}\n}\n",
       0, ""},
      {"dropping input without a port rule",
       "table inet filter {\n\tchain input {\n\t\ttype filter hook input priority filter; policy "
       "drop;\n\t\tct state established,related accept\n\t}\n}\n",
       1, "inet filter chain input drops incoming packets by default"},
      {"dropping input that accepts port 3956",
       "table inet filter {\n\tchain input {\n\t\ttype filter hook input priority filter; policy "
       "drop;\n\t\tudp sport 3956 accept\n\t}\n}\n",
       0, ""},
      {"a rule dropping the port",
       "table ip cams {\n\tchain in {\n\t\ttype filter hook input priority 0; policy accept;\n"
       "\t\tudp sport 3956 drop\n\t}\n}\n",
       1, "ip cams chain in: udp sport 3956 drop"},
      {"an output chain dropping by default",
       "table inet filter {\n\tchain output {\n\t\ttype filter hook output priority filter; "
       "policy drop;\n\t}\n}\n",
       0, ""},
  };
  for (const tCase& c : cases) {
    const auto findings = CFirewallCheck::NftFindings(c.ruleset);
    ASSERT_EQ(findings.size(), c.findings) << c.name;
    if (c.findings > 0) {
      EXPECT_NE(findings[0].find(c.says), std::string::npos) << findings[0];
    }
  }
}

// For iptables-save text only the *filter table counts. An INPUT DROP policy is a finding, and so
// is a final unconditional -j REJECT under an ACCEPT policy; both are worded "drops by default".
// Accepting sport 3956 cancels the policy finding, a DROP rule for the port is quoted, and a DROP
// policy in *nat gives no finding.
TEST(FirewallCheckTest, IptablesRules) {
  struct tCase {
    const char* name;
    const char* rules;
    size_t findings;
    const char* says;
  };
  const tCase cases[] = {
      {"accepting", "*filter\n:INPUT ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\nCOMMIT\n", 0, ""},
      {"dropping policy", "*filter\n:INPUT DROP [0:0]\n-A INPUT -i lo -j ACCEPT\nCOMMIT\n", 1,
       "INPUT drops by default"},
      {"dropping policy with the port accepted",
       "*filter\n:INPUT DROP [0:0]\n-A INPUT -p udp -m udp --sport 3956 -j ACCEPT\nCOMMIT\n", 0,
       ""},
      {"a final catch-all",
       "*filter\n:INPUT ACCEPT [0:0]\n-A INPUT -j REJECT --reject-with "
       "icmp-port-unreachable\nCOMMIT\n",
       1, "INPUT drops by default"},
      {"a rule dropping the port",
       "*filter\n:INPUT ACCEPT [0:0]\n-A INPUT -p udp -m udp --sport 3956 -j DROP\nCOMMIT\n", 1,
       "-A INPUT -p udp -m udp --sport 3956 -j DROP"},
      {"the nat table's policy", "*nat\n:INPUT DROP [0:0]\nCOMMIT\n", 0, ""},
  };
  for (const tCase& c : cases) {
    const auto findings = CFirewallCheck::IptablesFindings(c.rules);
    ASSERT_EQ(findings.size(), c.findings) << c.name;
    if (c.findings > 0) {
      EXPECT_NE(findings[0].find(c.says), std::string::npos) << findings[0];
    }
  }
}

}  // namespace
