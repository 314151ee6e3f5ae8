// The DOS attributes of files, as the platform tells them: from the mode
// bits and the name, or from what a FAT file system or Samba keeps for a
// file. The one home of the platform's read-only rule.
#pragma once

#include <cstddef>
#include <string>
#include <sys/stat.h>

namespace tamble {

enum : unsigned char {
    A_RDONLY = 0x01,
    A_HIDDEN = 0x02,
    A_SYSTEM = 0x04,
    A_DIREC = 0x10,
    A_ARCH = 0x20,
};
// The DOS attribute bits that a file system or Samba may keep for a file.
constexpr unsigned dos_attribute_bits = A_RDONLY | A_HIDDEN | A_SYSTEM | A_ARCH;

// The attribute byte of a directory (0x10), or of a regular file: archive,
// read-only when the owner's write bit is clear, hidden when its name begins
// with a dot; unless the file system (with `fat`, asked through `name` in
// the directory `dirfd`) or Samba's user.DOSATTRIB of `host` keeps DOS
// attributes for it, which then stand instead.
unsigned char attributes_of(int dirfd, const char* name, const std::string& host, const struct stat& st, bool fat,
                            bool follow);

// Whether the regular file at host path `host` on `drive`, which `st`
// describes, is read-only for the platform: it cannot be written, removed
// or replaced (it can be renamed), for the root user too.
bool read_only(const std::string& host, const struct stat& st, char drive);
// The same for the entry `name` of the open directory `dirfd`.
bool read_only_at(int dirfd, const char* name, const struct stat& st, char drive);

// Whether a drive's file system is FAT, which keeps DOS attributes itself.
bool drive_is_fat(char letter);

// Name of the file system on a drive ("FAT", "CDFS", ...), or -1.
int file_system_name(char letter, std::string& out);

// The DOS attribute bits of a value of Samba's user.DOSATTRIB, or -1 when
// the value does not parse.
int parse_dos_attrib(const unsigned char* value, size_t length);

}  // namespace tamble
