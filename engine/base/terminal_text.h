#pragma once
#include <string>

// Words of a server, tracker or peer on their way to a log or a terminal:
// every control character becomes '?', so no escape sequence gets through.
std::string WithoutControlCharacters(std::string text);
