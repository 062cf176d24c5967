// tarnwick-cli: the command line read, the command run, its exit code
// returned. Everything else lives in the command classes.
#include <cstdio>
#include <cstring>
#include <exception>

#include "cli/CCliContext.h"
#include "cli/CCliOptions.h"
#include "cli/CContentsCommand.h"
#include "cli/CDoctor.h"
#include "cli/CInfoCommand.h"
#include "cli/CIpCommand.h"
#include "cli/CListCommand.h"
#include "cli/CUpdateCommand.h"

namespace {

int RunCommand(CCliContext& context) {
  switch (context.Options().command) {
    case tCommand::List:
      return CListCommand::Run(context);
    case tCommand::Contents:
      return CContentsCommand::Run(context);
    case tCommand::Update:
      return CUpdateCommand::Run(context);
    case tCommand::Info:
      return CInfoCommand::Run(context);
    case tCommand::IpGet:
      return CIpCommand::RunGet(context);
    case tCommand::IpSet:
      return CIpCommand::RunSet(context);
    case tCommand::ForceIp:
      return CIpCommand::RunForceIp(context);
    case tCommand::Doctor:
      return CDoctor::Run(context);
    case tCommand::None:
      break;
  }
  return ExitUsage;
}

// A command line that could not be read still gets its JSON document when
// --json was among the words.
bool AskedForJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--json") == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const CCliOptions::tParsed parsed = CCliOptions::Parse(argc, argv);
  if (!parsed.run) {
    std::fputs(parsed.output.c_str(), stdout);
    std::fputs(parsed.errors.c_str(), stderr);
    if (parsed.exitCode != ExitSuccess && AskedForJson(argc, argv)) {
      std::string first = parsed.errors.substr(0, parsed.errors.find('\n'));
      tJson document{{"command", nullptr}, {"error", first}, {"exitCode", parsed.exitCode}};
      std::printf("%s\n", document.dump(2).c_str());
    }
    return parsed.exitCode;
  }
  // The context ends the library on every way out of here, Ctrl-C included.
  CCliContext context(parsed.options);
  try {
    return RunCommand(context);
  } catch (const std::exception& error) {
    tJson document{{"command", CCliOptions::CommandName(parsed.options.command)}};
    return context.Finish(
        document, ExitDeviceFailed,
        std::string("tarnwick-cli stopped on an unexpected failure: ") + error.what() + ".");
  }
}
