// The area file walk on arbitrary AREA.DAT contents, over a small mapped
// drive with a few lists in it.
#include "fuzz_support.h"
#include "walk/areawalk.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    const std::string& root = fuzz::drives();
    static const unsigned char list[] = "A.ZIP a list line\r\n";
    fuzz::put(root + "/c/FILES/FILES.BBS", list, sizeof list - 1);
    fuzz::put(root + "/c/FILES/SUB/Files.Bbs", list, sizeof list - 1);
    fuzz::put(root + "/c/MAX/AREA.DAT", data, size);
    if (size >= 1248)  // a shorter file is never walked; keep the ones that are
        tamble::walk_area_file("C:/MAX/AREA.DAT");
    return 0;
}
