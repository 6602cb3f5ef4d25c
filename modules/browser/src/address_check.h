// Where a navigation may go: the addresses a host name stands for, and whether each is on the
// public internet. A page (an advertisement server's, or anyone's it redirects to) must not
// steer the client at the player's own machine, network or cloud metadata service.
#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

// True unless the address is unspecified, loopback, link-local, private (RFC 1918, shared
// 100.64/10, IPv6 unique-local and site-local), multicast, broadcast or reserved; an IPv4
// address mapped into IPv6 (or in the old compatible form) counts as that IPv4 address.
bool IsPublicAddress(const sockaddr* address);

// Resolves `host` (a name, or an IPv4 address in any form inet_aton takes, "2130706433"
// included) to its addresses as text ("127.0.0.1", "::1"), IPv6 ones in brackets, without
// repeats, into *addresses, and says through *allPublic whether every one is public. False
// when the name does not resolve.
bool ResolvePageHost(const std::string& host, std::vector<std::string>* addresses,
                     bool* allPublic);
