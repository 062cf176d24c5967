// tshark capturing the UDP traffic of a CamNet's host side to a file, and what its GVCP
// dissector makes of the capture afterwards: an independent judge of every datagram the
// library and the simulator exchanged.
//
//   GvcpCapture capture(net, directory + "/update.pcapng");   // capturing when it returns
//   ... traffic ...
//   const GvcpCapture::tFindings found = capture.Stop();
//   EXPECT_TRUE(found.faults.empty());
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ToolProcess.h"
#include "tests/support/CamNet.h"

class GvcpCapture {
 public:
  // What the dissector found in the capture.
  struct tFindings {
    int frames = 0;        // UDP datagrams captured
    int gvcp = 0;          // datagrams the dissector took for GVCP
    int gvcpCommands = 0;  // of these, commands (the key byte 0x42)
    int gvcpAcks = 0;      // of these, acknowledges of standard commands
    int vendorCommands = 0;  // commands with a code the protocol leaves to the vendor
    // One summary line per datagram marked malformed or carrying an expert item of
    // severity error; empty for a clean capture.
    std::vector<std::string> faults;
    int warnings = 0;  // expert items of severity warning (reported, not judged)
    // Datagrams the dissector did not take for GVCP: "srcport dstport payload-hex".
    std::vector<std::string> undecoded;
    // Standard command and acknowledge names the dissector printed, with their counts.
    std::map<std::string, int> names;
  };

  // Starts tshark in the host namespace on its interface (capture filter "udp") and waits
  // until it captures; throws std::runtime_error with tshark's messages when it does not.
  GvcpCapture(const CamNet& net, const std::string& file);
  ~GvcpCapture();
  GvcpCapture(const GvcpCapture&) = delete;
  GvcpCapture& operator=(const GvcpCapture&) = delete;

  // Ends the capture and reads it back through the dissector. Throws std::runtime_error
  // when tshark fails. The kernel hands captured datagrams to tshark in blocks, so a
  // capture stopped at once would lose the last ones: a marker datagram to kMarkerPort is
  // sent first and the capture ends only when tshark has seen it. Markers are left out of
  // the findings.
  tFindings Stop();

  const std::string& File() const { return file_; }

  static constexpr int kMarkerPort = 29999;  // below the ephemeral ports, unused by GVCP

  // Runs tshark on a capture file with `arguments` (after -r FILE); its standard output.
  static std::string Read(const std::string& file, const std::vector<std::string>& arguments);

 private:
  const CamNet& net_;
  std::string file_;
  std::unique_ptr<ToolProcess> tshark_;
};
