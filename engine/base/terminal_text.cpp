/*
 * Replaces each byte below 0x20, and 0x7F, with '?', keeping all other bytes.
 */
#include "engine/base/terminal_text.h"

std::string WithoutControlCharacters(std::string text)
{
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return text;
}
