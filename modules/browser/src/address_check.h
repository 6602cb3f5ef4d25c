// Where a navigation may go: the addresses a host name stands for, and whether each is on the
// public internet. A page (an advertisement server's, or anyone's it redirects to) must not
// steer the client at the player's own machine, network or cloud metadata service.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "host_lookup.h"

// True unless the address is unspecified, loopback, link-local, private (RFC 1918, shared
// 100.64/10, IPv6 unique-local and site-local), multicast, broadcast or reserved; an IPv6
// address that carries an IPv4 one (mapped, the old compatible form, 6to4 2002::/16, NAT64
// 64:ff9b::/96) counts as that IPv4 address; the local-use NAT64 prefix 64:ff9b:1::/48 is
// never public (its operator may put the IPv4 address at any place under it).
bool IsPublicAddress(const sockaddr* address);

// True when `host` is an address written out (an IPv4 address in any form inet_aton takes,
// "2130706433" included, a trailing root dot allowed; IPv6, bracketed or not), with the
// address in *address. Asks no resolver.
bool ParseLiteralHost(const std::string& host, sockaddr_storage* address);

// Resolves `host` (a name, or a literal address as ParseLiteralHost takes it, which needs no
// lookup) to its addresses as text ("127.0.0.1", "[::1]": IPv6 ones in brackets), without
// repeats, into *addresses, and says through *allPublic whether every one is public. A name
// is looked up through `lookup` within `deadline`, and the wait ends when `stop` is asked
// for (LookUpWithin).
LookupStatus ResolvePageHost(const std::string& host, HostLookup* lookup,
                             std::chrono::steady_clock::time_point deadline,
                             std::stop_token stop, std::vector<std::string>* addresses,
                             bool* allPublic);
