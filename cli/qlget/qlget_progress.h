#pragma once
// The progress line: percent, speed, time left, bytes from servers and peers,
// bytes sent to peers.
#include <cstdint>
#include <string>

#include "cli/common/terminal_units.h"
#include "engine/core/engine_interface.h"

std::string FormatProgressLine(const TTaskInfo &info);
// The line above, then what went up to peers once anything did: the bytes
// and their rate, so a seeding run shows that it serves.
std::string FormatProgressLine(const TTaskDetail &detail);
