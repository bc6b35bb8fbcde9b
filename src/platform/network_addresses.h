#pragma once
// The machine's own IPv4 addresses, for the address a phone on the home network can reach.

#include <string>
#include <vector>

namespace pf {

struct InterfaceAddress {
    std::string interface;  // e.g. "wlan0"
    std::string address;    // dotted IPv4
    bool up = false;
    bool loopback = false;
};

// Every IPv4 address of the machine's interfaces (getifaddrs), in the system's order.
std::vector<InterfaceAddress> InterfaceAddresses();

// The address of the home network among them, of an interface that is up and no loopback:
// 192.168/16 before 10/8 before 172.16/12 before any other, a link-local one (169.254/16) last,
// and a bridge of containers or virtual machines or a VPN's tunnel after every real interface;
// the first of equals. Empty when there is none.
std::string ChooseLanAddress(const std::vector<InterfaceAddress>& addresses);

}  // namespace pf
