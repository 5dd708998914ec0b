#include "cli/qlget/qlget_web_seeds.h"

#include <algorithm>

#include "engine/storage/torrent.h"

std::vector<std::string> WebSeedSources(const std::string &torrentPath, const std::vector<std::string> &given)
{
    std::vector<std::string> added;
    TTorrent *torrent = new TTorrent("file://" + torrentPath, nullptr);
    if (torrent->LoadMetainfo()) {
        for (const std::string &url : torrent->SingleFileWebSeedUrls()) {
            if (std::find(given.begin(), given.end(), url) == given.end())
                added.push_back(url);
        }
    }
    torrent->Release();
    return added;
}
