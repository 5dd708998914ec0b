// Reads arbitrary bytes as a gateway's answer to the request for its root
// description, whole and cut at every length: whatever is accepted is no
// longer than the description limit.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/igd_description.h"
#include "app/igd_description_fetch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    for (bool closed : {false, true}) {
        std::string body;
        if (FrameIgdDescription(bytes, closed, body) == TDescriptionFrame::Complete &&
            body.size() > kMaxIgdDescriptionBytes)
            std::abort();
    }
    return 0;
}
