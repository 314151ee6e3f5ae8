#include "pathsvc/stamp.h"

#include "pathsvc/drives.h"
#include "pathsvc/errors.h"
#include "pathsvc/host.h"
#include "pathsvc/process.h"
#include "pathsvc/stream.h"

#include <cerrno>
#include <cstring>

namespace tamble {

namespace {

int fail_with(int program_error)
{
    os_errno = program_error;
    return -1;
}

}  // namespace

namespace {

void stamp_from(const struct stat& st, file_stamp& out)
{
    out.mode = st.st_mode & 07777;
    out.owner = st.st_uid;
    out.group = st.st_gid;
}

}  // namespace

int ts_stamp(const tstream* s, file_stamp& out)
{
    struct stat st;
    if (h_fstat(ts_descriptor(s), &st) != 0)
        return fail_with(from_host_error(errno));
    stamp_from(st, out);
    return 0;
}

int ts_take_stamp(tstream* s, const file_stamp& stamp)
{
    struct stat st;
    if (h_fstat(ts_descriptor(s), &st) != 0)
        return fail_with(from_host_error(errno));
    // The owner and group go first: a change of owner clears the set-id bits.
    // Who may not give the file away keeps it, with the group where allowed.
    if ((st.st_uid != stamp.owner || st.st_gid != stamp.group) && h_fchown(ts_descriptor(s), stamp.owner, stamp.group) != 0 &&
        st.st_gid != stamp.group)
        h_fchown(ts_descriptor(s), static_cast<uid_t>(-1), stamp.group);
    if (h_fchmod(ts_descriptor(s), stamp.mode) != 0 && errno != EPERM && errno != EOPNOTSUPP)
        return fail_with(from_host_error(errno));
    return 0;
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

namespace {

const char access_acl_name[] = "system.posix_acl_access";

bool starts_with(const char* name, const char* prefix) { return std::strncmp(name, prefix, std::strlen(prefix)) == 0; }

// Which of `which` an attribute belongs to; 0 for none.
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

bool not_supported(int e) { return e == ENOTSUP || e == EOPNOTSUPP; }

}  // namespace

int ts_keep_attributes(const tstream* from, tstream* to, unsigned which, std::string& failed)
{
    std::string names;
    for (;;) {
        ssize_t n = h_flistxattr(ts_descriptor(from), nullptr, 0);
        if (n < 0)
            return not_supported(errno) ? 0 : fail_with(from_host_error(errno));
        names.resize(static_cast<size_t>(n));
        n = h_flistxattr(ts_descriptor(from), names.data(), names.size());
        if (n >= 0) {
            names.resize(static_cast<size_t>(n));
            break;
        }
        if (errno != ERANGE)
            return fail_with(from_host_error(errno));
    }
    const bool root = running_as_root();
    bool access_list = false;
    for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        const char* name = names.c_str() + at;
        unsigned kind = kind_of_attribute(name) & which;
        access_list = access_list || kind == keep_access_acl;
        if (kind == 0 || (kind == keep_security && !root))
            continue;
        std::string value;
        int e = 0;
        if (attribute_value(ts_descriptor(from), name, value) < 0)
            e = errno;
        else if (h_fsetxattr(ts_descriptor(to), name, value.data(), value.size()) != 0)
            e = errno;
        if (e == 0 || e == ENODATA || (kind == keep_security && (e == EPERM || not_supported(e))))
            continue;  // gone meanwhile, or not the run's to set
        failed = name;
        return fail_with(not_supported(e) ? E_INVAL : from_host_error(e));
    }
    // A new file takes an access list from its directory's default one: a
    // file that had none must not gain one.
    if ((which & keep_access_acl) != 0 && !access_list &&
        h_fremovexattr(ts_descriptor(to), access_acl_name) != 0 && errno != ENODATA && !not_supported(errno)) {
        failed = access_acl_name;
        return fail_with(from_host_error(errno));
    }
    return 0;
}

}  // namespace tamble
