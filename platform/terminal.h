#pragma once

namespace platform {

// True when standard error is a terminal (progress can be redrawn in place).
bool StandardErrorIsTerminal();
// The width of the terminal on standard error in columns; 0 when unknown.
int StandardErrorColumns();

} // namespace platform
