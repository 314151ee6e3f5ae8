/*
 * Compares, orders and splits names byte by byte, without locale or allocation. Equality, ordering
 * and lower-case mapping share fold_case, so names that same_name calls equal stand together in
 * the order of compare_names, which lookups in a sorted list rely on.
 */
#include "pathsvc/os2/names.h"

#include <algorithm>

namespace tamble {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char designator_letter(const char* path)
{
    // An empty path stops at the letter test, so path[1] is never read past the terminator.
    if (path == nullptr || !is_drive_letter(path[0]) || path[1] != ':')
        return 0;
    // Clearing bit 0x20 makes an ASCII letter upper case: 'c' (0x63) becomes 'C' (0x43).
    return static_cast<char>(path[0] & ~0x20);
}

char fold_case(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold_case(a[i]) != fold_case(b[i]))
            return false;
    return true;
}

int compare_names(std::string_view a, std::string_view b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Where char is signed, bytes from 0x80 up would otherwise sort before the ASCII ones.
        unsigned char x = static_cast<unsigned char>(fold_case(a[i]));
        unsigned char y = static_cast<unsigned char>(fold_case(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    // Only names equal but for case get here; README precedes readme, as 'R' is 0x52 and 'r' 0x72.
    // Zero thus means identical bytes.
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void map_lower(std::string& name)
{
    for (char& c : name)
        c = fold_case(c);
}

bool holds_as_component(std::string_view host_name)
{
    return host_name.find_first_of("\\:") == std::string_view::npos;
}

// The result points into the caller's string: "C:\A\B.TXT" gives "B.TXT", "C:" gives an empty
// string, and a path without separators is returned whole.
const char* last_component(const char* path)
{
    const char* last = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (is_separator(*p) || *p == ':')
            last = p + 1;
    return last;
}

}  // namespace tamble
