// tshark runs as the capturing process (it starts dumpcap itself); its "Capturing on"
// line on standard error is the event the capture waits for, so no datagram sent after
// the constructor returns is missed.
#include "interop/GvcpCapture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Every display filter leaves the markers out.
std::string Captured(const std::string& filter) {
  return "udp && udp.dstport != " + std::to_string(GvcpCapture::kMarkerPort) + " && (" + filter +
         ")";
}

int Count(const std::string& file, const std::string& filter) {
  return int(Lines(GvcpCapture::Read(
                       file, {"-Y", Captured(filter), "-T", "fields", "-e", "frame.number"}))
                 .size());
}

// One marker datagram from the host side to the first camera address.
void SendMarker(const CamNet& net) {
  net.RunInHost([] {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(GvcpCapture::kMarkerPort);
    inet_pton(AF_INET, CamNet::CameraAddress(0).c_str(), &to.sin_addr);
    const char text[] = "end of capture";
    sendto(s, text, sizeof text - 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(s);
  });
}

}  // namespace

GvcpCapture::GvcpCapture(const CamNet& net, const std::string& file) : net_(net), file_(file) {
  // -P -l: a summary line per datagram on standard output as it is captured, for the marker.
  tshark_ = std::make_unique<ToolProcess>(
      net.HostNamespace(),
      std::vector<std::string>{"tshark", "-n", "-l", "-P", "-i", CamNet::kHostInterface, "-f",
                               "udp", "-w", file_});
  if (!tshark_->WaitForError("Capturing on", 30s)) {
    tshark_->Signal(SIGKILL);
    tshark_->Wait(10s);
    throw std::runtime_error("tshark did not start capturing:\n" + tshark_->Errors());
  }
}

GvcpCapture::~GvcpCapture() = default;

std::string GvcpCapture::Read(const std::string& file, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"tshark", "-n", "-r", file};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const tToolRun run = RunTool("", argv, 120s);
  if (run.exitCode != 0)
    throw std::runtime_error("tshark -r " + file + " failed (" + std::to_string(run.exitCode) +
                             "):\n" + run.err);
  return run.out;
}

GvcpCapture::tFindings GvcpCapture::Stop() {
  const std::string marker = std::to_string(kMarkerPort);
  bool seen = false;
  for (int attempt = 0; attempt < 60 && !seen; ++attempt) {
    SendMarker(net_);
    seen = tshark_->WaitForOutput(marker, 500ms);
  }
  tshark_->Signal(SIGINT);
  if (!tshark_->Wait(30s) || tshark_->ExitCode() != 0)
    throw std::runtime_error("tshark did not end its capture cleanly:\n" + tshark_->Errors());
  if (!seen) throw std::runtime_error("tshark never saw the end-of-capture marker");

  tFindings found;
  found.frames = Count(file_, "udp");
  found.gvcp = Count(file_, "gvcp");
  found.gvcpCommands = Count(file_, "gvcp.message_key_code == 0x42");
  found.gvcpAcks = Count(file_, "gvcp.ack");
  found.vendorCommands =
      Count(file_, "gvcp.message_key_code == 0x42 && gvcp.cmd.command >= 0x8000");
  found.faults =
      Lines(Read(file_, {"-Y", Captured("_ws.malformed || _ws.expert.severity >= error")}));
  found.warnings = Count(file_, "_ws.expert.severity == warning");
  found.undecoded =
      Lines(Read(file_, {"-Y", Captured("!gvcp"), "-T", "fields", "-e", "udp.srcport", "-e",
                         "udp.dstport", "-e", "udp.payload"}));
  // The dissector's own name of each datagram, as its summary column shows it.
  for (const std::string& line :
       Lines(Read(file_, {"-Y", Captured("gvcp"), "-T", "fields", "-e", "_ws.col.Info"}))) {
    std::string name = line;
    for (const char* cut : {" [", " ("}) {
      const size_t at = name.find(cut);
      if (at != std::string::npos) name.resize(at);
    }
    while (!name.empty() && (name[0] == '>' || name[0] == '<' || name[0] == ' ')) name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    ++found.names[name];
  }
  return found;
}
