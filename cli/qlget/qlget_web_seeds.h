#pragma once
// A torrent's web seeds as server sources of a qlget run, so that a torrent
// alone can fetch from the publisher's server as aria2c and libtorrent do.
#include <string>
#include <vector>

// The file URLs the torrent at torrentPath names as web seeds that are not
// among given already, in the torrent's order. None when the torrent does
// not parse (the engine tells that) or describes more than one file, which
// a qlget run never fetches from servers.
std::vector<std::string> WebSeedSources(const std::string &torrentPath, const std::vector<std::string> &given);
