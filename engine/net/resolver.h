#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The blocking resolver: a dotted address is taken as it is; a name is looked
// up unless it is in the negative cache, and a name the system does not know
// (11001) goes into that cache. Returns the first IPv4 (network order), or
// kNoAddress.
uint32_t Resolve(const std::string &name);
// The same look-up with every IPv4 address the name has (none on failure).
std::vector<uint32_t> ResolveAll(const std::string &name);
