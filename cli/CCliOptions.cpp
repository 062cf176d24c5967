// Command-line parsing with CLI11: every command with its own --help, the
// common options on each of them, and the checks that tie options together.
#include "cli/CCliOptions.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#ifndef TARNWICK_VERSION
#error "TARNWICK_VERSION must carry the project version"
#endif

namespace {

// Help text shared by every DEVICE argument: update, info, ip get and ip set.
constexpr const char* deviceHelp =
    "A device: unique id (decimal, or hex with 0x), serial text (02-2152A-00042), MAC "
    "(02:54:51:00:00:01) or IPv4 address (169.254.1.1)";

// Shown under every help page; the exit codes listed are those of tExitCode.
constexpr const char* footer =
    "Devices are named by unique id (decimal, or hex with 0x), serial text, MAC or IPv4 "
    "address.\n"
    "\n"
    "Exit status:\n"
    "  0  all requested work succeeded\n"
    "  1  some device failed, or the work was interrupted\n"
    "  2  usage or input error (bad option, unreadable catalogue, bad address)\n"
    "  3  no matching device found\n"
    "\n"
    "Run 'tarnwick-cli COMMAND --help' for the options of one command.";

// The options every command takes. They exist on the program and on each
// command, bound to the same fields, so they may stand before or after the
// command's name and show in each command's --help.
void AddCommon(CLI::App& app, tCliOptions& o) {
  // Called for the program, each command and the ip group, each time binding to the same fields of
  // o.
  app.add_option("--catalogue", o.cataloguePath,
                 "Read the firmware catalogue from FILE instead of the one built in")
      ->type_name("FILE");
  app.add_option("--log", o.logPath, "Write the application log to FILE")->type_name("FILE");
  app.add_flag("--json", o.json,
               "Print one JSON document on standard output (messages go to standard error)");
  // description("") keeps CLI11 from adding the validator's own wording to the help line.
  app.add_option("--wait", o.waitSeconds, "Look for devices this long before acting (default 3)")
      ->type_name("SECONDS")
      ->check(CLI::NonNegativeNumber.description(""));
  app.add_option("--mac-prefixes", o.macPrefixes,
                 "Take devices whose MAC starts with one of these prefixes (00:1b:2c,02:54:51) "
                 "or any device (any); default 02:54:51 or TQAPI_MAC_PREFIXES")
      ->type_name("LIST")
      ->check(CLI::Validator(
          [](std::string& value) {
            // CLI11 treats an empty string from a validator as success and any other string as the
            // error shown to the user.
            return CCliOptions::MacPrefixesValid(value)
                       ? std::string()
                       : "'" + value +
                             "' is not a list of MAC prefixes such as 00:1b:2c,02:54:51, nor any";
          },
          "", "MacPrefixes"));
}

// Returns the new command so that the caller can add its own options to it.
CLI::App* AddCommand(CLI::App& app, const char* name, const char* description, tCliOptions& o) {
  CLI::App* command = app.add_subcommand(name, description);
  AddCommon(*command, o);
  return command;
}

std::string Problem(tCliOptions& o, std::vector<std::string>& positional) {
  // Positional devices are appended after the --device ones, so both forms can be mixed; the list
  // must then be empty exactly when --all is given.
  if (o.command == tCommand::Update) {
    o.devices.insert(o.devices.end(), positional.begin(), positional.end());
    if (o.all && !o.devices.empty())
      return "update: give either --all or the devices to load, not both.";
    if (!o.all && o.devices.empty())
      return "update: name the devices to load (DEVICE or --device DEVICE), or give --all.";
  }
  if (o.command == tCommand::IpSet) {
    const int modes = int(!o.address.empty()) + int(o.dhcp) + int(o.linkLocal);
    if (modes == 0)
      return "ip set: give a persistent ADDRESS and MASK, or --dhcp, or --link-local.";
    if (modes > 1)
      return "ip set: give only one of: a persistent ADDRESS and MASK, --dhcp, --link-local.";
    // Positionals fill in order, so a mask can only follow an address; only a missing mask needs a
    // check.
    if (!o.address.empty() && o.mask.empty())
      return "ip set: a persistent address needs its subnet MASK too (for example 255.255.0.0).";
  }
  // Empty means the options agree; the other commands need no cross-checks here.
  return "";
}

}  // namespace

bool CCliOptions::MacPrefixesValid(const std::string& list) {
  // isxdigit gets an unsigned char, as std::isxdigit requires for bytes above 127.
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  // Removes spaces and tabs at both ends; an all-blank entry becomes empty and is refused below.
  auto trim = [](std::string s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
  };
  size_t start = 0;
  while (true) {
    const size_t comma = list.find(',', start);
    // For the last entry comma is npos, and substr with npos takes the rest of the list.
    std::string entry = trim(list.substr(start, comma == std::string::npos ? comma : comma - start));
    std::string lower = entry;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // An entry is three hex byte pairs with one separator, ':' or '-', used in both places:
    // "00:1b:2c" and "00-1b-2c" pass, "00:1b-2c" does not. "any" passes in any case, as "ANY".
    const bool prefix = entry.size() == 8 && (entry[2] == ':' || entry[2] == '-') &&
                        entry[5] == entry[2] && hex(entry[0]) && hex(entry[1]) &&
                        hex(entry[3]) && hex(entry[4]) && hex(entry[6]) && hex(entry[7]);
    // An empty list, an empty entry such as the one after the trailing comma in "02:54:51,", or
    // any malformed entry makes the whole list invalid.
    if (!prefix && lower != "any") return false;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

std::string CCliOptions::Version() {
  // TARNWICK_VERSION comes from the build; the #error above stops compiling when it is missing.
  return TARNWICK_VERSION;
}

std::string CCliOptions::CommandName(tCommand command) {
  switch (command) {
    case tCommand::List:
      return "list";
    case tCommand::Contents:
      return "contents";
    case tCommand::Update:
      return "update";
    case tCommand::Info:
      return "info";
    case tCommand::IpGet:
      return "ip get";
    case tCommand::IpSet:
      return "ip set";
    case tCommand::ForceIp:
      return "force-ip";
    case tCommand::Doctor:
      return "doctor";
    // None falls through to the empty string returned after the switch.
    case tCommand::None:
      break;
  }
  return "";
}

CCliOptions::tParsed CCliOptions::Parse(int argc, const char* const* argv) {
  tParsed parsed;
  tCliOptions& o = parsed.options;
  std::vector<std::string> positional;

  CLI::App app{
      "tarnwick-cli loads new firmware into GigE Vision cameras of the Tarnwick family, and\n"
      "finds, inspects and configures them on the network. It uses the firmware catalogue\n"
      "built into the program (or one given with --catalogue).",
      "tarnwick-cli"};
  app.set_version_flag("--version", "tarnwick-cli " + Version(), "Print the version and exit");
  // Exactly one command is required; without one CLI11 raises a parse error, which is caught
  // below.
  app.require_subcommand(1);
  app.footer(footer);
  AddCommon(app, o);

  CLI::App* list =
      AddCommand(app, "list",
                 "List every device found: unique id, serial, MAC, address, mode, the firmware the "
                 "catalogue holds for it and the firmware it runs",
                 o);

  CLI::App* contents =
      AddCommand(app, "contents", "Show the catalogue's firmware: model, part and version", o);

  CLI::App* update = AddCommand(
      app, "update", "Load the catalogue's firmware into the chosen devices, one sequence each", o);
  update->add_flag("--all", o.all, "Load every device found that the catalogue has firmware for");
  // expected(1) with allow_extra_args(false) makes each --device take one word, so "--device A B"
  // leaves B for the positional list; TakeAll keeps every repeated --device.
  update->add_option("-d,--device", o.devices, std::string(deviceHelp) + "; repeatable")
      ->type_name("DEVICE")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // Positional devices are collected apart and merged into o.devices by Problem.
  update->add_option("devices", positional, "More devices, as for --device")->type_name("DEVICE");
  update->add_flag("--recovery", o.recovery,
                   "Catch devices in their boot loader while waiting: turn them off and on "
                   "again when told");
  update->add_flag("--dry-run", o.dryRun, "Show what would be loaded, and load nothing");
  update->add_option("--parallel", o.parallel, "Load up to N devices at once (default 1)")
      ->type_name("N")
      ->check(CLI::Range(1, 64).description(""));
  update
      ->add_option("--restart-wait", o.restartWaitSeconds,
                   "After a load, wait this long for the camera to run again (default 30)")
      ->type_name("SECONDS")
      ->check(CLI::NonNegativeNumber.description(""));

  CLI::App* info = AddCommand(
      app, "info",
      "Show one device: its list entry, its configuration block and, in its boot loader, its "
      "information block (reading that block ends recovery mode: the device restarts)",
      o);
  info->add_option("device", o.device, deviceHelp)->type_name("DEVICE")->required();
  info->add_flag("--recovery", o.recovery,
                 "Catch the device in its boot loader while waiting: turn it off and on again "
                 "when told");

  CLI::App* ip = app.add_subcommand("ip", "Show or change a camera's IP settings");
  // The ip group needs get or set; it is not in the commands table below, only its two subcommands
  // are.
  ip->require_subcommand(1);
  AddCommon(*ip, o);
  CLI::App* ipGet = AddCommand(*ip, "get", "Show a running camera's IP settings", o);
  ipGet->add_option("device", o.device, deviceHelp)->type_name("DEVICE")->required();
  CLI::App* ipSet = AddCommand(
      *ip, "set",
      "Change a running camera's IP settings: a persistent ADDRESS and MASK (and GATEWAY), or "
      "--dhcp, or --link-local",
      o);
  ipSet->add_option("device", o.device, deviceHelp)->type_name("DEVICE")->required();
  // These three positionals are optional here; Problem decides which combination of them and the
  // flags is allowed.
  ipSet->add_option("address", o.address, "Persistent IPv4 address")->type_name("ADDRESS");
  ipSet->add_option("mask", o.mask, "Its subnet mask (255.255.0.0)")->type_name("MASK");
  ipSet->add_option("gateway", o.gateway, "Its gateway (none when left out)")->type_name("GATEWAY");
  ipSet->add_flag("--dhcp", o.dhcp, "Take the address from a DHCP server");
  ipSet->add_flag("--link-local", o.linkLocal, "Take a link-local address (169.254.x.x)");

  CLI::App* forceIp = AddCommand(
      app, "force-ip",
      "Give the device with this MAC an address until its next restart, wherever its subnet "
      "is",
      o);
  forceIp->add_option("mac", o.mac, "The device's MAC (02:54:51:00:00:01)")
      ->type_name("MAC")
      ->required();
  // For force-ip, CLI11 requires the address and mask; only the gateway may be left out.
  forceIp->add_option("address", o.address, "IPv4 address to take")
      ->type_name("ADDRESS")
      ->required();
  forceIp->add_option("mask", o.mask, "Its subnet mask")->type_name("MASK")->required();
  forceIp->add_option("gateway", o.gateway, "Its gateway (none when left out)")
      ->type_name("GATEWAY");

  CLI::App* doctor = AddCommand(
      app, "doctor",
      "Check this computer for what keeps cameras from being found or loaded, with a remedy "
      "for each problem",
      o);

  // CLI11 would only say that a command is missing; name the word instead.
  for (int i = 1; i < argc; ++i) {
    // Looks for the first word that is not an option, skipping the value word after each common
    // option that takes one.
    const std::string word = argv[i];
    // Only the separate form "--log FILE" takes the next word; "--log=FILE" starts with '-' and is
    // skipped on its own.
    if (word == "--catalogue" || word == "--log" || word == "--wait" || word == "--mac-prefixes") {
      ++i;
      continue;
    }
    if (word.empty() || word[0] == '-') continue;
    // The predicate keeps every subcommand, so names holds all top-level commands, ip among them.
    const auto names = app.get_subcommands([](const CLI::App*) { return true; });
    const bool known = std::any_of(names.begin(), names.end(), [&](const CLI::App* command) {
      return command->get_name() == word;
    });
    if (!known) {
      parsed.errors = "'" + word +
                      "' is not a command of tarnwick-cli: use list, contents, update, info, ip, "
                      "force-ip or doctor.\nRun with --help for more information.\n";
      parsed.exitCode = ExitUsage;
      return parsed;
    }
    // Only the first such word is checked; later words are device names, addresses and other
    // positionals.
    break;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    std::ostringstream out;
    std::ostringstream err;
    // app.exit writes help or version text to out and errors to err instead of the terminal; code
    // 0 marks --help or --version, which count as success.
    const int code = app.exit(error, out, err);
    parsed.output = out.str();
    parsed.errors = err.str();
    parsed.exitCode = code == 0 ? ExitSuccess : ExitUsage;
    return parsed;
  }

  const std::pair<CLI::App*, tCommand> commands[] = {
      {list, tCommand::List},       {contents, tCommand::Contents}, {update, tCommand::Update},
      {info, tCommand::Info},       {ipGet, tCommand::IpGet},       {ipSet, tCommand::IpSet},
      {forceIp, tCommand::ForceIp}, {doctor, tCommand::Doctor}};
  // Only the command that was parsed sets o.command; "ip" on its own never gets here, because
  // require_subcommand makes CLI11 refuse it.
  for (const auto& [app, command] : commands)
    if (app->parsed()) o.command = command;

  if (const std::string problem = Problem(o, positional); !problem.empty()) {
    parsed.errors = problem + "\nRun with --help for more information.\n";
    parsed.exitCode = ExitUsage;
    return parsed;
  }
  // The library reads its prefixes from the environment when it starts.
  if (!o.macPrefixes.empty()) setenv("TQAPI_MAC_PREFIXES", o.macPrefixes.c_str(), 1);
  // run is set only after every check has passed; each early return leaves it false.
  parsed.run = true;
  return parsed;
}
