// The program's path comes from the build.
#include "cli/CliProcess.h"

#ifndef TARNWICK_CLI_PROGRAM
#error "TARNWICK_CLI_PROGRAM must name the tarnwick-cli program"
#endif

namespace {

// Builds the full argument vector by putting the program path first as argv[0], followed by the
// test's arguments in order. An empty argument list yields the program alone.
std::vector<std::string> WithProgram(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{CliProcess::Program()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

}  // namespace

// The path is fixed at compile time by TARNWICK_CLI_PROGRAM; the #error above stops the build when
// the macro is not defined.
std::string CliProcess::Program() {
  return TARNWICK_CLI_PROGRAM;
}

// A null net gives ToolProcess an empty namespace name, which the header documents as running the
// program directly.
CliProcess::CliProcess(const CamNet* net, const std::vector<std::string>& arguments)
    : ToolProcess(net != nullptr ? net->HostNamespace() : std::string(), WithProgram(arguments)) {}

// Makes the same namespace choice as the constructor, but runs the program to its end within
// limit.
tCliRun RunCli(const CamNet* net, const std::vector<std::string>& arguments,
               std::chrono::milliseconds limit) {
  return RunTool(net != nullptr ? net->HostNamespace() : std::string(), WithProgram(arguments),
                 limit);
}
