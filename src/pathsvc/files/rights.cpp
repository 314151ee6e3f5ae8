#include "pathsvc/files/rights.h"

#include "pathsvc/os2/errors.h"
#include "pathsvc/door/host.h"
#include "pathsvc/door/process.h"
#include "pathsvc/files/folder.h"
#include "pathsvc/files/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>

namespace tamble {

namespace {

const char access_acl_name[] = "system.posix_acl_access";

int fail_with(int program_error)
{
    os_errno = program_error;
    return -1;
}

bool starts_with(const char* name, const char* prefix) { return std::strncmp(name, prefix, std::strlen(prefix)) == 0; }

// Which of the selections an attribute belongs to; 0 for none.
unsigned kind_of_attribute(const char* name)
{
    if (std::strcmp(name, access_acl_name) == 0)
        return keep_access_acl;
    if (starts_with(name, "user."))
        return keep_user;
    if (starts_with(name, "security.") || starts_with(name, "trusted."))
        return keep_security;
    return 0;
}

// What a file system answers that keeps no owners, bits or attributes of
// its own (FAT through FUSE, for one).
bool not_supported(int e) { return e == ENOTSUP || e == EOPNOTSUPP || e == ENOSYS; }

const char no_owner_or_bits[] = "cannot set owner or bits on this file system";

// Tells why `what` of the rights could not be given (`e`, a host error):
// -1 with os_errno set and the reason in `failed`.
int not_kept(int e, const std::string& what, std::string& failed)
{
    if (not_supported(e))
        failed = what.rfind("attribute ", 0) == 0 ? what + " cannot be kept: this file system keeps no such attribute"
                                                  : no_owner_or_bits;
    else
        failed = what + " cannot be kept: " + error_text(from_host_error(e));
    return fail_with(not_supported(e) ? E_ACCES : from_host_error(e));
}

// An attribute's value; -1 with errno.
ssize_t attribute_value(int fd, const char* name, std::string& value)
{
    for (;;) {
        ssize_t n = h_fgetxattr(fd, name, nullptr, 0);
        if (n < 0)
            return -1;
        value.resize(static_cast<size_t>(n));
        n = h_fgetxattr(fd, name, value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<size_t>(n));
            return n;
        }
        if (errno != ERANGE)
            return -1;  // grown meanwhile: ask again
    }
}

// The names of a file's attributes, NUL-separated; -1 with errno.
int attribute_names(int fd, std::string& names)
{
    for (;;) {
        ssize_t n = h_flistxattr(fd, nullptr, 0);
        if (n < 0)
            return -1;
        names.resize(static_cast<size_t>(n));
        n = h_flistxattr(fd, names.data(), names.size());
        if (n >= 0) {
            names.resize(static_cast<size_t>(n));
            return 0;
        }
        if (errno != ERANGE)
            return -1;
    }
}

// The permissions of the owning group's entry of an access list (the
// group bits of the mode stand for its mask); -1 when it has none.
int owning_group_entry(const std::string& acl)
{
    constexpr size_t header = 4, entry = 8;
    constexpr unsigned group_obj = 0x04;
    for (size_t at = header; at + entry <= acl.size(); at += entry) {
        auto u16 = [&](size_t i) {
            return static_cast<unsigned>(static_cast<unsigned char>(acl[i]) | (static_cast<unsigned char>(acl[i + 1]) << 8));
        };
        if (u16(at) == group_obj)
            return static_cast<int>(u16(at + 2) & 7);
    }
    return -1;
}

// The permission bits that each class of user (owner, owning group, others)
// really has: with an access list, the owning group's entry within its mask.
mode_t effective_bits(const file_rights& r)
{
    mode_t bits = r.mode & 0777;
    if (r.acl.empty())
        return bits;
    int group = owning_group_entry(r.acl);
    mode_t group_bits = group < 0 ? 0 : static_cast<mode_t>(group) << 3;
    return (bits & ~static_cast<mode_t>(070)) | (bits & group_bits & 070);
}

}  // namespace

bool set_by_the_file_system(int host_error) { return not_supported(host_error); }

int fd_drop_access_list(int fd)
{
    std::string there;
    if (attribute_value(fd, access_acl_name, there) < 0 && (errno == ENODATA || not_supported(errno)))
        return 0;  // none to drop
    if (h_fremovexattr(fd, access_acl_name) == 0 || errno == ENODATA || not_supported(errno))
        return 0;
    return -1;
}

int fd_effective_bits(int fd, mode_t& bits)
{
    file_rights r;
    struct stat st;
    if (h_fstat(fd, &st) != 0)
        return -1;
    r.mode = st.st_mode & 07777;
    if (attribute_value(fd, access_acl_name, r.acl) < 0) {
        if (errno != ENODATA && !not_supported(errno))
            return -1;
        r.acl.clear();
    }
    bits = effective_bits(r);
    return 0;
}

int ts_rights(const tstream* s, unsigned which, file_rights& out)
{
    const int fd = ts_descriptor(s);
    struct stat st;
    if (h_fstat(fd, &st) != 0)
        return fail_with(from_host_error(errno));
    out = file_rights{};
    out.owner = st.st_uid;
    out.group = st.st_gid;
    out.mode = st.st_mode & 07777;
    if (!running_as_root())
        which &= ~static_cast<unsigned>(keep_security);
    if (which == 0)
        return 0;
    std::string names;
    if (attribute_names(fd, names) != 0)
        return not_supported(errno) ? 0 : fail_with(from_host_error(errno));
    for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        const char* name = names.c_str() + at;
        unsigned kind = kind_of_attribute(name) & which;
        if (kind == 0)
            continue;
        std::string value;
        if (attribute_value(fd, name, value) < 0) {
            if (errno == ENODATA)
                continue;  // gone meanwhile
            return fail_with(from_host_error(errno));
        }
        if (kind == keep_access_acl)
            out.acl = std::move(value);
        else
            out.attributes.emplace_back(name, std::move(value));
    }
    return 0;
}

bool same_rights(const file_rights& a, const file_rights& b)
{
    return a.owner == b.owner && a.group == b.group && a.mode == b.mode && a.acl == b.acl && a.attributes == b.attributes;
}

int ts_give_rights(tstream* s, const file_rights& r, std::string& failed)
{
    failed.clear();
    const int fd = ts_descriptor(s);
    struct stat st;
    if (h_fstat(fd, &st) != 0)
        return fail_with(from_host_error(errno));
    // Whoever may not give the file to the list's owner and group must not
    // take the list over: it would lose its owner, and its group entries
    // would apply to another group.
    if ((st.st_uid != r.owner || st.st_gid != r.group) && h_fchown(fd, r.owner, r.group) != 0)
        return not_kept(errno, "owner and group", failed);
    for (const auto& [name, value] : r.attributes) {
        if (h_fsetxattr(fd, name.c_str(), value.data(), value.size()) == 0)
            continue;
        int e = errno;
        if (kind_of_attribute(name.c_str()) == keep_security && (e == EPERM || not_supported(e)))
            continue;  // not the run's to set
        return not_kept(e, "attribute " + name, failed);
    }
    // A new file takes an access list from its directory's default one: a
    // file that must have none loses it (asked first: where the file has
    // none, a file system may refuse even the removal of none to a run that
    // is not the file's owner).
    int acl_set = r.acl.empty() ? fd_drop_access_list(fd)
                                : h_fsetxattr(fd, access_acl_name, r.acl.data(), r.acl.size());
    if (acl_set != 0)
        return not_kept(errno, std::string("attribute ") + access_acl_name, failed);
    // Bits the file has already need no change: a file system that keeps
    // none of its own gives every file the same.
    if (h_fstat(fd, &st) != 0)
        return fail_with(from_host_error(errno));
    if ((st.st_mode & 07777) == r.mode)
        return 0;
    if (h_fchmod(fd, r.mode) != 0) {
        if (not_supported(errno))
            return not_kept(errno, "permission bits", failed);
        return fail_with(from_host_error(errno));
    }
    return 0;
}

int owner_and_group_givable(const folder& dir, const file_rights& r, std::string& failed)
{
    failed.clear();
    if (running_as_root() || !folder_writable(dir))
        return 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> others;
    struct stat st;
    if (h_effective_uid(&uid) != 0 || h_effective_groups(&gid, &others) != 0 || h_fstat(dir.fd, &st) != 0)
        return 0;  // the run finds out for itself
    // A new file is the process's, in its group or, under a set-group-id
    // directory, in the directory's. Only its owner's own user may keep it,
    // and may give it only a group that the user is a member of.
    const gid_t made_in = (st.st_mode & S_ISGID) != 0 ? st.st_gid : gid;
    const bool member = r.group == made_in || r.group == gid ||
                        std::find(others.begin(), others.end(), r.group) != others.end();
    if (r.owner == uid && member)
        return 0;
    return not_kept(EPERM, "owner and group", failed);
}

int ts_give_times(tstream* s, const tstream* from)
{
    struct stat st;
    if (ts_flush(s) != 0)
        return -1;
    if (h_fstat(ts_descriptor(from), &st) != 0)
        return fail_with(from_host_error(errno));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // A file system that lets only a file's owner set its times, even to a
    // user who may write it (FAT through FUSE, where root owns every file),
    // or that keeps none of its own: the copy keeps the time it was made.
    if (h_futimens(ts_descriptor(s), times) != 0 && errno != EPERM && !not_supported(errno))
        return fail_with(from_host_error(errno));
    return 0;
}

file_rights rights_within(const file_rights& list, const file_rights* old)
{
    file_rights r;
    r.owner = list.owner;
    r.group = list.group;
    r.mode = list.mode & 0777;  // no set-id or sticky bit on a text file
    if (old == nullptr) {
        r.acl = list.acl;
        return r;
    }
    r.attributes = old->attributes;
    if (list.acl == old->acl) {
        // The same entries: the narrower mask, owner and other bits bound them.
        r.acl = list.acl;
        r.mode &= old->mode;
        return r;
    }
    r.mode = effective_bits(list) & effective_bits(*old);
    return r;
}

bool ts_untrusted_in_root_run(const tstream* s)
{
    if (!running_as_root())
        return false;
    struct stat st;
    if (h_fstat(ts_descriptor(s), &st) != 0)
        return true;  // what cannot be checked is not trusted
    return st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace tamble
