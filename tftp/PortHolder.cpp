/*
 * Finds the process that has a UDP port open by joining two views of /proc. The IPv4 and IPv6
 * socket tables give the inodes bound to the port, then the descriptor links of each readable
 * process are searched for one of those inodes. The search stops at the first match, so a socket
 * shared by several processes is reported under just one of them. A table or folder that cannot be
 * read contributes nothing.
 */
#include "tftp/PortHolder.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace tftp {

namespace {

// The socket inodes bound to local `port` in one of /proc/net/udp{,6}.
void boundSockets(const char *table, std::uint16_t port, std::set<std::string> &inodes)
{
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        const std::string::size_type colon = local.rfind(':');
        if (colon == std::string::npos)
            continue;
        // The port follows the last colon in hexadecimal: "0100007F:0045" gives 0x45, which is 69.
        if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port && inode != "0")
            inodes.insert(inode);
    }
}

std::string commandOf(const std::string &pid)
{
    // If the process has exited by now the name stays empty, but the caller's text still carries
    // the pid.
    std::ifstream in("/proc/" + pid + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

} // namespace

std::string udpPortHolder(std::uint16_t port)
{
    std::set<std::string> inodes;
    boundSockets("/proc/net/udp", port, inodes);
    boundSockets("/proc/net/udp6", port, inodes);
    if (inodes.empty())
        return {};
    DIR *processes = ::opendir("/proc");
    if (!processes)
        return {};
    std::string holder;
    while (const dirent *process = ::readdir(processes)) {
        const std::string pid = process->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string fdFolder = "/proc/" + pid + "/fd";
        DIR *descriptors = ::opendir(fdFolder.c_str());
        if (!descriptors)
            continue; // another user's process
        while (const dirent *descriptor = ::readdir(descriptors)) {
            char target[64] = {};
            const std::string link = fdFolder + "/" + descriptor->d_name;
            const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
            if (length <= 0)
                continue;
            const std::string text(target, static_cast<std::size_t>(length));
            // For "socket:[48213]", 14 characters long, substr(8, 5) cuts out "48213", the form in
            // which the table lists the inode.
            if (text.rfind("socket:[", 0) == 0 && inodes.count(text.substr(8, text.size() - 9))) {
                holder = commandOf(pid) + " (process " + pid + ")";
                break;
            }
        }
        ::closedir(descriptors);
        if (!holder.empty())
            break;
    }
    ::closedir(processes);
    return holder;
}

} // namespace tftp
