/*
 * Holds the run's shared option and console settings, and prepares text for the console: escape
 * sequences vanish when colour is off, and control characters in names become visible escapes.
 */
#include "settings/console.h"
#include "settings/settings.h"

namespace tamble {

settings run_settings;
console_settings console;

const char* colour(const char* sequence) { return console.colour ? sequence : ""; }

std::string shown(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        // Where char is signed, bytes from 0x80 up would be negative and wrongly count as control
        // characters.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7F) {
            out += c;
            continue;
        }
        if (b >= 0x07 && b <= 0x0D) {
            out += '\\';
            // The letters follow the codes from 0x07 on: 0x0A is index 3, 'n'.
            out += "abtnvfr"[b - 0x07];
            continue;
        }
        // Always three octal digits: 0x7F becomes "\177".
        const char octal[] = {'\\', static_cast<char>('0' + (b >> 6)), static_cast<char>('0' + ((b >> 3) & 7)),
                              static_cast<char>('0' + (b & 7))};
        out.append(octal, sizeof octal);
    }
    return out;
}

}  // namespace tamble
