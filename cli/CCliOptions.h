// The command line of tarnwick-cli: its commands, their options and the exit
// codes, parsed into one plain record that the commands read.
#pragma once

#include <string>
#include <vector>

// Exit codes of every command (documented in cli/README.md and the man page).
enum tExitCode : int {
  ExitSuccess = 0,       // all requested work succeeded
  ExitDeviceFailed = 1,  // some device failed (or the work was interrupted)
  ExitUsage = 2,         // usage or input error: bad option, unreadable catalogue, bad address
  ExitNoDevice = 3,      // no matching device found
};

enum class tCommand { None, List, Contents, Update, Info, IpGet, IpSet, ForceIp, Doctor };

struct tCliOptions {
  tCommand command = tCommand::None;

  // Common to every command.
  std::string cataloguePath;  // empty: the catalogue built into the program
  std::string logPath;        // empty: no application log
  bool json = false;
  double waitSeconds = 3;
  // --mac-prefixes: the discovery filter's MAC prefixes ("00:1b:2c,02:54:51"
  // or "any"); empty: TQAPI_MAC_PREFIXES as the environment has it.
  std::string macPrefixes;

  // update
  bool all = false;
  std::vector<std::string> devices;  // --device values, then the positional ones
  bool recovery = false;             // update and info
  bool dryRun = false;
  int parallel = 1;
  double restartWaitSeconds = 30;

  // info, ip get, ip set
  std::string device;
  // ip set, force-ip
  std::string address;
  std::string mask;
  std::string gateway;  // empty: none
  bool dhcp = false;
  bool linkLocal = false;
  // force-ip
  std::string mac;
};

class CCliOptions {
 public:
  struct tParsed {
    bool run = false;  // false: print output and errors, then exit with exitCode
    int exitCode = ExitSuccess;
    std::string output;  // help or version text (standard output)
    std::string errors;  // what was wrong with the command line (standard error)
    tCliOptions options;
  };

  // Never exits and never prints: the caller decides where the texts go.
  // With --mac-prefixes, sets TQAPI_MAC_PREFIXES for the library, which reads
  // it when it is initialised.
  static tParsed Parse(int argc, const char* const* argv);
  // Whether a --mac-prefixes value reads as the library wants it: 3-byte hex
  // prefixes ("00:1b:2c", ':' or '-' between the bytes) separated by commas,
  // or "any".
  static bool MacPrefixesValid(const std::string& list);

  // "list", "ip get", ...: the command's words as typed.
  static std::string CommandName(tCommand command);
  // The project version the build was made from ("0.1.0").
  static std::string Version();
};
