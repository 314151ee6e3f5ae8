/*
 * Hands out one option letter per call; optind and cluster keep the place between calls, so "/bs"
 * gives 'b' and then 's'. The first operand, a lone switch character or a doubled one ends the
 * scan, and later calls return -1 until optind is set back to 0.
 */
#include "run/getopt.h"

#include <cstring>

namespace tamble {

int optind = 0;
char* optarg = nullptr;
const char* optswchar = "/-";

namespace {

char* cluster = nullptr;  // next letter of the open option element
bool finished = false;

// strchr also finds the terminating NUL, so without the first test an empty element would count as
// a switch.
bool is_switch(char c) { return c != '\0' && std::strchr(optswchar, c) != nullptr; }

}  // namespace

int getopt(int argc, char* const* argv, const char* table)
{
    if (optind == 0) {
        optind = 1;
        finished = false;
        cluster = nullptr;
    }
    if (finished)
        return -1;
    optarg = nullptr;
    if (cluster == nullptr || *cluster == '\0') {
        if (optind >= argc) {
            finished = true;
            return -1;
        }
        char* e = argv[optind];
        if (!is_switch(e[0]) || e[1] == '\0') {
            finished = true;
            return -1;
        }
        if (e[1] == e[0] && e[2] == '\0') {
            ++optind;
            finished = true;
            return -1;
        }
        cluster = e + 1;
    }
    char c = *cluster++;
    if (*cluster == '\0')
        ++optind;
    const char* at = c == ':' ? nullptr : std::strchr(table, c);
    if (at == nullptr)
        return '?';
    if (at[1] != ':')
        return c;
    if (*cluster != '\0') {
        optarg = cluster;
        cluster = nullptr;
        // Text was left in the element, so optind has not moved yet: "/i5" gives 'i' with optarg
        // "5" and steps on here.
        ++optind;
        return c;
    }
    cluster = nullptr;
    if (at[2] == ':')
        return c;
    if (optind >= argc)
        return '?';
    optarg = argv[optind++];
    return c;
}

}  // namespace tamble
