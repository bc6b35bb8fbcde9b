/*
 * Lists the machine's IPv4 addresses and picks one by score, where the lowest score wins and a
 * negative one rules an entry out. The listing copies names and address texts into its own vector
 * before the system's list is freed. The choice reads only such a vector, so it does not depend on
 * how the entries were gathered.
 */
#include "platform/network_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdint>
#include <string_view>

namespace pf {

std::vector<InterfaceAddress> InterfaceAddresses() {
    std::vector<InterfaceAddress> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return found;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, so this is tested before the family
        // is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (::inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) == nullptr)
            continue;
        found.push_back({entry->ifa_name != nullptr ? entry->ifa_name : "", text,
                         (entry->ifa_flags & IFF_UP) != 0, (entry->ifa_flags & IFF_LOOPBACK) != 0});
    }
    ::freeifaddrs(list);
    return found;
}

namespace {

// The smaller, the likelier the home network: 192.168/16 is what home routers give, then the
// other private ranges, then any other address, then a link-local one. The bridges of virtual
// machines and containers and the tunnels of a VPN come after every real interface.
int Rank(const InterfaceAddress& entry) {
    in_addr parsed{};
    if (!entry.up || entry.loopback || ::inet_pton(AF_INET, entry.address.c_str(), &parsed) != 1)
        return -1;
    const uint32_t a = ntohl(parsed.s_addr);
    const auto in = [a](uint32_t net, int bits) {
        return (a >> (32 - bits)) == (net >> (32 - bits));
    };
    if (in(0x7F000000, 8) || in(0x00000000, 8) || in(0xE0000000, 4))
        return -1;
    int rank = in(0xC0A80000, 16)   ? 0
               : in(0x0A000000, 8)  ? 1
               : in(0xAC100000, 12) ? 2
               : in(0xA9FE0000, 16) ? 4
                                    : 3;
    for (const std::string_view virtualName : {"docker", "br-", "virbr", "veth", "lxcbr", "lxdbr",
                                               "vboxnet", "vmnet", "tun", "tap", "wg"}) {
        if (std::string_view(entry.interface).starts_with(virtualName))
            rank += 10;
    }
    return rank;
}

}  // namespace

std::string ChooseLanAddress(const std::vector<InterfaceAddress>& addresses) {
    const InterfaceAddress* best = nullptr;
    int bestRank = 0;
    for (const InterfaceAddress& entry : addresses) {
        const int rank = Rank(entry);
        if (rank >= 0 && (best == nullptr || rank < bestRank)) {
            best = &entry;
            bestRank = rank;
        }
    }
    return best != nullptr ? best->address : std::string();
}

}  // namespace pf
