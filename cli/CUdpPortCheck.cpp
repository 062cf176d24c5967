// The port check and the search for its holders through /proc.
#include "cli/CUdpPortCheck.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

namespace {

// The whole file as one string; when nothing can be read the result is empty.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// An empty string is not a number; this picks the PID directories of /proc and the descriptor
// entries of /proc/PID/fd.
bool IsNumber(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

}  // namespace

int CUdpPortCheck::TryBind(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  // Failing to create the socket also yields a nonzero errno, so the caller sees a failure either
  // way.
  if (fd < 0) return errno;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  // The socket is closed right away, so the port is only probed, not held.
  const int result = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 ? 0 : errno;
  close(fd);
  return result;
}

std::vector<unsigned long> CUdpPortCheck::InodesOnPort(const std::string& table, uint16_t port) {
  std::vector<unsigned long> inodes;
  std::istringstream lines(table);
  std::string line;
  // The first line holds the column names and is skipped.
  std::getline(lines, line);  // the column names
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    // The inode is the tenth whitespace-separated field; lines that do not parse that far are
    // skipped.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode))
      continue;
    // The local address is hex "ADDRESS:PORT"; the port follows the last colon, e.g.
    // "00000000:0F74" gives 0x0F74 = 3956.
    const size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    unsigned long localPort = 0;
    try {
      localPort = std::stoul(local.substr(colon + 1), nullptr, 16);
    } catch (...) {
      continue;
    }
    // Entries with inode 0 cannot be matched to any descriptor and are left out.
    if (localPort == port && inode != 0) inodes.push_back(inode);
  }
  return inodes;
}

std::vector<CUdpPortCheck::tHolder> CUdpPortCheck::Holders(uint16_t port) {
  std::set<std::string> links;
  // A set, so an inode seen twice is looked for once; "socket:[N]" is the text a socket's
  // descriptor link reads as.
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"})
    for (unsigned long inode : InodesOnPort(ReadFile(table), port))
      links.insert("socket:[" + std::to_string(inode) + "]");
  std::vector<tHolder> holders;
  // Without a socket on the port there is nothing to look for, and /proc is not walked.
  if (links.empty()) return holders;
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return holders;
  while (dirent* process = readdir(processes)) {
    if (!IsNumber(process->d_name)) continue;
    const std::string fdPath = std::string("/proc/") + process->d_name + "/fd";
    DIR* fds = opendir(fdPath.c_str());
    // A process whose descriptor directory cannot be opened (no permission, or it has ended) is
    // skipped.
    if (fds == nullptr) continue;
    bool holds = false;
    while (dirent* fd = readdir(fds)) {
      if (!IsNumber(fd->d_name)) continue;
      char target[64] = {};
      const std::string link = fdPath + "/" + fd->d_name;
      // readlink does not add a terminator, so only the first n bytes are compared.
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n > 0 && links.count(std::string(target, size_t(n))) != 0) holds = true;
    }
    closedir(fds);
    if (!holds) continue;
    std::string name = ReadFile(std::string("/proc/") + process->d_name + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    // A process is listed once however many of its descriptors hold the port.
    holders.push_back({std::stoi(process->d_name), name});
  }
  closedir(processes);
  return holders;
}

std::string CUdpPortCheck::HoldersText(const std::vector<tHolder>& holders) {
  std::string text;
  for (const tHolder& holder : holders)
    text += (text.empty() ? "" : ", ") + std::string("PID ") + std::to_string(holder.pid) + " (" +
            holder.name + ")";
  return text;
}
