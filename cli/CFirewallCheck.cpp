// Reading firewall rules. The reading is deliberately simple: it points at
// rules worth a look, it does not evaluate the rule set.
#include "cli/CFirewallCheck.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "cli/CInterrupt.h"

namespace {

// The port is kept as text because every rule below is matched as text: any line containing these
// four characters counts as naming the port.
constexpr const char* portText = "3956";
// One limit for a whole tool run, not for each read: the deadline is fixed once, before the first
// poll.
constexpr int toolTimeoutMs = 5000;

bool Has(const std::string& line, const char* word) {
  return line.find(word) != std::string::npos;
}

// Strips leading spaces and tabs and trailing spaces, tabs and carriage returns, so "  chain input
// {\r" becomes "chain input {". A line of only blanks gives "", which matches none of the prefixes
// the readers test.
std::string Trimmed(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = line.find_last_not_of(" \t\r");
  return line.substr(first, last - first + 1);
}

// The tool's path: PATH first, then the system folders a user's PATH may lack.
std::string Find(const std::string& tool) {
  // The fixed folders go after PATH, so a tool found on PATH wins. An empty entry, from "::" or an
  // unset PATH, is skipped rather than tried as "/tool". The result is "" when no candidate is
  // executable.
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::istringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + tool;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Runs `program` with `args`; its standard output in `output`. The exit
// status, or -1 when it could not run or had to be stopped.
int RunTool(const std::string& program, const std::vector<std::string>& args, std::string& output) {
  int pipeFds[2];
  // With close-on-exec, the tool keeps neither pipe end after execv. The dup2 copy on standard
  // output does not carry the flag, so that copy stays open in the tool.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // The char pointers point into the strings of argv, so argv must stay alive until execv, which
  // it does in both processes after fork.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return -1;
  }
  if (pid == 0) {
    // The tool must not inherit the blocked Ctrl-C of this program.
    sigprocmask(SIG_UNBLOCK, &CInterrupt::Signals(), nullptr);
    dup2(pipeFds[1], STDOUT_FILENO);
    // The tool's error messages go to /dev/null so they do not mix into this program's output; if
    // that open fails, standard error stays inherited.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    execv(program.c_str(), cargv.data());
    // _exit runs no atexit handlers and flushes no stdio buffers copied from the parent; the
    // parent then reads 127 as the exit status.
    _exit(127);
  }
  // The parent must close its write end, or read would never see end-of-file after the tool exits.
  close(pipeFds[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(toolTimeoutMs);
  bool timedOut = false;
  char buffer[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    // The time left is recomputed on every pass, so EINTR retries and partial reads never extend
    // the 5000 ms limit.
    const int r = poll(&p, 1, int(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // Only a poll that returns 0 counts as a timeout; a poll error ends reading without killing
      // the tool.
      timedOut = r == 0;
      break;
    }
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 bytes is end-of-file, meaning the tool closed its output; it ends the loop
    // normally.
    if (n <= 0) break;
    output.append(buffer, size_t(n));
  }
  close(pipeFds[0]);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A tool stopped by a signal or killed at the deadline gives -1, which ReadWith reports as "did
  // not finish".
  if (timedOut || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Each tool ends in exactly one of three lists. It goes to unread when it is not found or does not
// exit with 0. It goes to read when it succeeds, and its findings are then prefixed with the tool
// name.
void ReadWith(const std::string& tool, const std::vector<std::string>& args,
              std::vector<std::string> (*findings)(const std::string&),
              CFirewallCheck::tReport& report) {
  const std::string program = Find(tool);
  if (program.empty()) {
    report.unread.push_back(tool + ": not installed");
    return;
  }
  std::string output;
  const int status = RunTool(program, args, output);
  if (status != 0) {
    report.unread.push_back(
        tool + (status < 0 ? ": did not finish"
                           : ": not permitted (exit status " + std::to_string(status) + ")"));
    return;
  }
  report.read.push_back(tool);
  for (const std::string& finding : findings(output))
    report.findings.push_back(tool + ": " + finding);
}

}  // namespace

CFirewallCheck::tReport CFirewallCheck::Run() {
  tReport report;
  // Both tools are always tried: a missing nft does not stop the iptables-save reading.
  ReadWith("nft", {"list", "ruleset"}, NftFindings, report);
  ReadWith("iptables-save", {}, IptablesFindings, report);
  return report;
}

// Findings are tracked per chain, and a chain ends at the next table or chain header, at a lone
// "}", or at the end of the text. For example, "chain input {" and then "type filter hook input
// priority 0; policy drop;" set inputDrops. A later "udp sport 3956 accept" sets acceptsPort, so
// the chain produces no policy finding.
std::vector<std::string> CFirewallCheck::NftFindings(const std::string& ruleset) {
  std::vector<std::string> findings;
  std::istringstream lines(ruleset);
  std::string line;
  std::string table;
  std::string chain;
  bool inputDrops = false;
  bool acceptsPort = false;
  auto endChain = [&] {
    if (!chain.empty() && inputDrops && !acceptsPort)
      findings.push_back(table + " chain " + chain +
                         " drops incoming packets by default and accepts nothing from port 3956");
    chain.clear();
    inputDrops = false;
    acceptsPort = false;
  };
  while (std::getline(lines, line)) {
    const std::string rule = Trimmed(line);
    if (rule.rfind("table ", 0) == 0) {
      endChain();
      // The name runs from after "table " up to " {", so "table inet filter {" gives "inet
      // filter"; without " {" the rest of the line is taken.
      table = rule.substr(
          6, rule.find(" {") == std::string::npos ? std::string::npos : rule.find(" {") - 6);
    } else if (rule.rfind("chain ", 0) == 0) {
      endChain();
      chain = rule.substr(
          6, rule.find(" {") == std::string::npos ? std::string::npos : rule.find(" {") - 6);
    } else if (Has(rule, "hook input") && Has(rule, "policy drop")) {
      inputDrops = true;
    } else if (Has(rule, portText)) {
      if (Has(rule, "accept")) acceptsPort = true;
      if (Has(rule, "drop") || Has(rule, "reject"))
        findings.push_back(table + " chain " + chain + ": " + rule);
    } else if (rule == "}" && !chain.empty()) {
      endChain();
    }
  }
  // This reports a chain still open when the text ends.
  endChain();
  return findings;
}

// The text comes in iptables-save blocks: "*filter", then ":INPUT DROP [0:0]", then "-A INPUT ..."
// lines, then "COMMIT". Only the filter table can give the policy finding. A drop naming the port
// is reported from the INPUT chain of any table.
std::vector<std::string> CFirewallCheck::IptablesFindings(const std::string& rules) {
  std::vector<std::string> findings;
  std::istringstream lines(rules);
  std::string line;
  std::string table;
  bool inputDrops = false;
  bool acceptsPort = false;
  auto endTable = [&] {
    if (table == "filter" && inputDrops && !acceptsPort)
      findings.push_back("INPUT drops by default and accepts nothing from port 3956");
    inputDrops = false;
    acceptsPort = false;
  };
  while (std::getline(lines, line)) {
    const std::string rule = Trimmed(line);
    if (rule.rfind("*", 0) == 0) {
      endTable();
      // The table name follows the "*", so "*filter" gives "filter". The name stays set after
      // COMMIT until the next "*" line.
      table = rule.substr(1);
    } else if (rule == "COMMIT") {
      // endTable resets both flags, so the final endTable after the loop does not report the same
      // table a second time.
      endTable();
    } else if (rule.rfind(":INPUT DROP", 0) == 0) {
      inputDrops = true;
    } else if (rule.rfind("-A INPUT", 0) == 0) {
      const bool drops = Has(rule, "-j DROP") || Has(rule, "-j REJECT");
      if (Has(rule, portText)) {
        if (Has(rule, "-j ACCEPT")) acceptsPort = true;
        // The rule is reported as written, for example "-A INPUT -p udp --sport 3956 -j DROP".
        if (drops) findings.push_back(rule);
      } else if (drops &&
                 (rule == "-A INPUT -j DROP" || rule.rfind("-A INPUT -j REJECT", 0) == 0)) {
        // A final catch-all works like a dropping policy.
        inputDrops = true;
      }
    }
  }
  endTable();
  return findings;
}
