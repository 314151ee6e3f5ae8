// The option scanner and the number parsing on arbitrary command lines:
// elements are the NUL-separated parts of the input.
#include "run/options.h"
#include "run/getopt.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    std::vector<std::string> elements = {"tamble"};
    std::string cur;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            elements.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(data[i]);
        }
    }
    elements.push_back(cur);
    std::vector<char*> argv;
    for (auto& e : elements)
        argv.push_back(e.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(elements.size());
    tamble::optind = 0;
    tamble::optswchar = "/-";
    for (int calls = 0;; ++calls) {
        int c = tamble::getopt(argc, argv.data(), tamble::option_letters());
        if (tamble::optind < 0 || tamble::optind > argc)
            std::abort();
        if (c == -1 || c == '?')
            break;
        // Only a letter of the program's own option table, whatever options
        // it gains: ":" marks arguments there and is never a letter.
        if (c == ':' || std::strchr(tamble::option_letters(), c) == nullptr)
            std::abort();
        if (tamble::optarg != nullptr) {
            // The argument points into an element, never past its end.
            bool inside = false;
            for (int i = 1; i < argc; ++i) {
                char* b = argv[static_cast<size_t>(i)];
                inside |= tamble::optarg >= b && tamble::optarg <= b + std::strlen(b);
            }
            if (!inside)
                std::abort();
            (void)tamble::option_number(tamble::optarg);
        }
        if (calls > static_cast<int>(size) + 2)
            std::abort();  // every call consumes a letter or an element
    }
    return 0;
}
