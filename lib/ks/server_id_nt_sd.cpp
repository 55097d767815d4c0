// Descriptors of storage objects: owner, group and mode bits written as a
// DACL of the storage layout, read back (current and older layout), and the
// few descriptor operations the storage operations build on.
#include "lib/ks/server_id_nt_int.h"

#include "platform/filesec.h"

#include <fcntl.h>

#include <mutex>

using namespace srv;

namespace {

int network_write = 0;

constexpr uint32_t kReadTest = 0x120009, kOwnerEntryDir = 0xE00D0000,
                   kReadExecGeneric = 0xA0000000, kWriteDeleteGeneric = 0x40010000;

host_ace_t ace(uint8_t type, const sid_v &sid, uint32_t mask, uint8_t flags) {
    return host_ace_t{type, flags, mask, sid, {}};
}

bool holds(uint32_t mask, uint32_t bits) { return (mask & bits) == bits; }

void trace(int level, const char *fmt, const char *a, const char *b = nullptr) {
    if (imsg_should_trace("server_id_nt", level)) imsg_print(IMSG_TYPE_TRACE, fmt, -1, a, b);
}

}  // namespace

namespace {

// A descriptor read by get: 0 with *out, or a Win32 code.
template <class Get>
unsigned checked_sd(server_sd_t **out, Get get) {
    *out = nullptr;
    auto *sd = new server_sd_t;
    if (unsigned e = get(sd)) {
        delete sd;
        return e;
    }
    if (sd->revision != 1 || !(sd->control & HOST_SE_SELF_RELATIVE)) {
        delete sd;
        return HOST_ERROR_INVALID_SECURITY_DESCR;
    }
    *out = sd;
    return 0;
}

}  // namespace

unsigned server_get_file_sd(const char *path, server_sd_t **out) {
    if (!path || !out) return KS_ERROR_INVALID_PARAMETER;
    return checked_sd(out, [&](server_sd_t *sd) { return host_get_file_security(path, sd); });
}

unsigned srv::get_file_sd(int fd, server_sd_t **out) {
    if (!out) return KS_ERROR_INVALID_PARAMETER;
    return checked_sd(out, [&](server_sd_t *sd) { return host_get_file_security_fd(fd, sd); });
}

void server_sd_free(server_sd_t *sd) { delete sd; }

int server_enable_network_write(int value) {
    std::lock_guard<std::mutex> g(flags_mutex());
    int old = network_write;
    network_write = value;
    return old;
}

int server_network_write_enabled() {
    std::lock_guard<std::mutex> g(flags_mutex());
    return network_write;
}

int server_mode_to_prot(server_prot_t *p, int mode) {
    p->owner_mask = SERVER_OWNER_ALWAYS | (mode & 0400 ? SERVER_READ : 0) |
                    (mode & 0200 ? SERVER_OWNER_WRITE : 0) | (mode & 0100 ? SERVER_EXECUTE : 0);
    p->group_mask = (mode & 040 ? SERVER_READ : 0) | (mode & 020 ? SERVER_WRITE : 0) |
                    (mode & 010 ? SERVER_EXECUTE : 0);
    p->other_mask = (mode & 04 ? SERVER_READ : 0) | (mode & 02 ? SERVER_WRITE : 0) |
                    (mode & 01 ? SERVER_EXECUTE : 0);
    p->group_writable = (mode & 020) ? 1 : 0;
    return p->group_writable;
}

int server_prot_to_mode(const server_prot_t *p) {
    auto bits = [](uint32_t m) {
        return (holds(m, kReadTest) ? 4 : 0) | (holds(m, SERVER_WRITE) ? 2 : 0) |
               (holds(m, SERVER_EXECUTE) ? 1 : 0);
    };
    return bits(p->owner_mask) << 6 | bits(p->group_mask) << 3 | bits(p->other_mask);
}

unsigned server_build_sd(const server_prot_t *p, const server_sid_t *sd_owner, int is_dir,
                         const server_sid_t *process_group, server_sd_t **out) {
    if (!p || !sd_owner || !out) return KS_ERROR_INVALID_PARAMETER;
    *out = nullptr;
    if (!process_group) {
        print(IMSG_TYPE_ERROR, M_NO_GROUP);
        return HOST_ERROR_NONE_MAPPED;
    }
    sid_v pg = of(process_group), admins = administrators(), all = everyone();
    bool group_is_pg = p->group == pg, group_is_admins = p->group == admins;
    uint8_t inherit = is_dir ? HOST_ACE_CONTAINER_INHERIT : 0;
    uint8_t both = is_dir ? (HOST_ACE_OBJECT_INHERIT | HOST_ACE_CONTAINER_INHERIT) : 0;
    uint8_t files_only = HOST_ACE_OBJECT_INHERIT | HOST_ACE_INHERIT_ONLY;
    auto *sd = new server_sd_t;
    std::vector<host_ace_t> &a = sd->dacl.aces;
    if (!server_network_write_enabled() && !p->group_writable)
        a.push_back(ace(HOST_ACE_DENIED, network(), SERVER_NETWORK_DENIED, both));
    uint32_t gmask = group_is_pg ? SERVER_FULL_ACCESS
                     : group_is_admins ? (p->group_mask | SERVER_FULL_ACCESS)
                                       : p->group_mask;
    a.push_back(ace(HOST_ACE_ALLOWED, p->group, gmask, inherit));
    a.push_back(ace(HOST_ACE_ALLOWED, all, p->other_mask, inherit));
    a.push_back(ace(HOST_ACE_ALLOWED, p->owner, p->owner_mask, inherit));
    if (!group_is_pg) a.push_back(ace(HOST_ACE_ALLOWED, pg, SERVER_FULL_ACCESS, inherit));
    if (is_dir) {
        uint32_t m6 = 0;
        if (group_is_pg || group_is_admins) {
            m6 = HOST_GENERIC_ALL;
        } else {
            if (holds(p->group_mask, SERVER_WRITE)) m6 |= kWriteDeleteGeneric;
            if (holds(p->group_mask, SERVER_EXECUTE)) m6 |= HOST_GENERIC_EXECUTE;
            if (holds(p->group_mask, SERVER_READ)) m6 |= kReadExecGeneric;
        }
        a.push_back(ace(HOST_ACE_ALLOWED, p->group, m6, files_only));
        a.push_back(ace(HOST_ACE_ALLOWED, all, kReadExecGeneric, files_only));
        a.push_back(ace(HOST_ACE_ALLOWED, p->owner, kOwnerEntryDir, files_only));
        if (!group_is_pg) a.push_back(ace(HOST_ACE_ALLOWED, pg, HOST_GENERIC_ALL, files_only));
    }
    if (!group_is_admins) a.push_back(ace(HOST_ACE_ALLOWED, admins, SERVER_FULL_ACCESS, both));
    sd->control = HOST_SE_DACL_PRESENT;
    sd->owner = of(sd_owner);
    sd->group = p->group;
    unsigned e = host_acl_check(sd->dacl);
    if (!e) e = host_sd_check(*sd);
    if (!e && (sd->owner.empty() || sd->group.empty())) e = HOST_ERROR_INVALID_SECURITY_DESCR;
    if (e) {
        delete sd;
        return e;
    }
    *out = sd;
    return 0;
}

unsigned server_parse_sd(const server_sd_t *sd, int is_dir, const server_sid_t *process_group,
                         server_prot_t *out, int *msg_index) {
    int dummy;
    int &idx = msg_index ? *msg_index : dummy;
    idx = -1;
    if (!sd || !out) return KS_ERROR_INVALID_PARAMETER;
    if (!process_group) {
        print(IMSG_TYPE_ERROR, M_NO_GROUP);
        return HOST_ERROR_NONE_MAPPED;
    }
    auto fail = [&](int i, unsigned code) {
        idx = i;
        return code;
    };
    if (sd->revision != 1 || !(sd->control & HOST_SE_SELF_RELATIVE))
        return HOST_ERROR_INVALID_SECURITY_DESCR;
    if (sd->owner.empty() || (sd->control & HOST_SE_OWNER_DEFAULTED))
        return fail(46, HOST_ERROR_INVALID_SECURITY_DESCR);
    if (sd->group.empty() || (sd->control & HOST_SE_GROUP_DEFAULTED))
        return fail(47, HOST_ERROR_INVALID_SECURITY_DESCR);
    if (!(sd->control & HOST_SE_DACL_PRESENT) || sd->dacl_null || (sd->control & HOST_SE_DACL_DEFAULTED))
        return fail(48, HOST_ERROR_INVALID_ACL);
    if (sd->dacl.revision != HOST_ACL_REVISION) return HOST_ERROR_INVALID_ACL;

    sid_v pg = of(process_group), all = everyone(), co = creator_owner(), admins = administrators(),
          net = network();
    const auto &aces = sd->dacl.aces;
    int items[4], nitems = 0, pg_count = 0, everyone_count = 0, others = 0, co_count = 0;
    uint32_t other_mask = 0;
    bool older_possible = false, ruled_out = false;
    int owner_cand = -1, group_cand = -1;
    uint32_t old_owner_mask = 0, old_group_mask = 0;
    for (int p = 0; p < static_cast<int>(aces.size()); p++) {
        const host_ace_t &e = aces[p];
        if (e.type == HOST_ACE_DENIED && e.sid == net) continue;
        if (e.type != HOST_ACE_ALLOWED) return fail(M_ACE_TYPE, KS_ERROR_INVALID_DATA);
        if (e.sid == co) {
            if (!(e.flags & HOST_ACE_INHERIT_ONLY)) return fail(M_CREATOR, KS_ERROR_INVALID_DATA);
            co_count++;
            continue;
        }
        if (e.flags & HOST_ACE_INHERIT_ONLY) continue;
        if (nitems < 4) items[nitems++] = p;
        bool special = e.sid == pg || e.sid == all || e.sid == admins;
        if (e.sid == pg) {
            pg_count++;
            if (p == 1) older_possible = true;
        } else if (e.sid == all) {
            everyone_count++;
            other_mask |= e.mask;
        } else if (e.sid != admins) {
            others++;
        }
        if (p == 2) {
            owner_cand = p;
            old_owner_mask = e.mask;
            if (is_group(e.sid)) ruled_out = true;
        } else if (p > 2 && owner_cand >= 0) {
            bool same_owner = e.sid == aces[owner_cand].sid;
            if (group_cand < 0 && !special && !same_owner && is_group(e.sid)) group_cand = p;
            if (group_cand >= 0 && same_owner) old_owner_mask |= e.mask;
            if (!same_owner && !special) old_group_mask |= e.mask;
        }
    }
    server_prot_t r;
    if (older_possible && !ruled_out && others >= 3) {
        if (group_cand < 0 || everyone_count == 0 || owner_cand < 0)
            return fail(pg_count ? M_PARSE : M_NO_GROUP, KS_ERROR_INVALID_DATA);
        r.owner = aces[owner_cand].sid;
        r.owner_mask = old_owner_mask;
        r.group = aces[group_cand].sid;
        r.group_mask = old_group_mask;
    } else {
        if (!pg_count || !everyone_count || others < 1 || others > 2 || (!is_dir && co_count) ||
            nitems < 3)
            return fail(pg_count ? M_PARSE : M_NO_GROUP, KS_ERROR_INVALID_DATA);
        const host_ace_t &i0 = aces[items[0]], &i1 = aces[items[1]], &i2 = aces[items[2]];
        if (i1.sid != all) return fail(51, KS_ERROR_INVALID_DATA);
        if (nitems > 3 && aces[items[3]].sid != admins) {
            const host_ace_t &i3 = aces[items[3]];
            if (i3.sid != pg) return fail(54, KS_ERROR_INVALID_DATA);
            if (!((i3.mask == i2.mask && holds(i3.mask, 0x1F0110)) || holds(i3.mask, SERVER_FULL_ACCESS) ||
                  (!is_dir && holds(i3.mask, 0x1E0089))))
                return fail(M_PARSE, KS_ERROR_INVALID_DATA);
            if (i0.sid == all || i0.sid == co) return fail(55, KS_ERROR_INVALID_DATA);
        } else if (others != 1 || i0.sid != pg || !holds(i0.mask, SERVER_FULL_ACCESS)) {
            return fail(54, KS_ERROR_INVALID_DATA);
        }
        if (i2.sid == pg || i2.sid == all || i2.sid == co) return fail(56, KS_ERROR_INVALID_DATA);
        r.owner = i2.sid;
        r.owner_mask = i2.mask;
        r.group = i0.sid;
        r.group_mask = i0.mask;
    }
    r.other_mask = other_mask;
    r.owner_is_sd_owner = sd->owner == r.owner;
    r.group_is_sd_group = sd->group == r.group;
    r.group_writable = holds(r.group_mask, SERVER_WRITE);
    *out = std::move(r);
    return 0;
}

unsigned srv::assign_owner(const server_sid_t *owner, const obj &o) {
    server_sd_t sd;
    sd.owner = of(owner);
    unsigned e = sd.owner.empty() ? KS_ERROR_INVALID_PARAMETER
                                  : host_set_file_security_fd(o.fd, HOST_OWNER_INFO, sd);
    if (e == 0) trace(4, "assign_owner(%s) took ownership\n", o.name);
    else trace(2, "assign_owner(%s) failed: %s\n", o.name, win_text(e));
    return e;
}

unsigned assign_owner(const server_sid_t *owner, const char *path) {
    held h(AT_FDCWD, path);
    if (h.error) {
        trace(2, "assign_owner(%s) failed: %s\n", path, win_text(h.error));
        return h.error;
    }
    return assign_owner(owner, obj{h.fd, path});
}

int srv::grant_full_access(const server_sid_t *a, const server_sid_t *b, const obj &o) {
    if (!b) {
        print(IMSG_TYPE_ERROR, M_NO_GROUP);
        return 0;
    }
    server_sd_t sd;
    sd.control = HOST_SE_DACL_PRESENT;
    sd.dacl.aces = {ace(HOST_ACE_ALLOWED, of(a), SERVER_FULL_ACCESS, 0),
                    ace(HOST_ACE_ALLOWED, of(b), SERVER_FULL_ACCESS, 0)};
    if (unsigned e = host_acl_check(sd.dacl)) {
        print(IMSG_TYPE_ERROR, M_BUILD_SD, o.name, win_text(e));
        return 0;
    }
    if (unsigned e = host_set_file_security_fd(o.fd, HOST_DACL_INFO, sd)) {
        print(IMSG_TYPE_ERROR, M_SET_ACL, o.name, win_text(e));
        return 0;
    }
    return 1;
}

int server_grant_full_access(const server_sid_t *a, const server_sid_t *b, const char *path) {
    if (!path) return 0;
    if (!b) return grant_full_access(a, b, obj{-1, path});
    held h(AT_FDCWD, path);
    if (h.error) {
        print(IMSG_TYPE_ERROR, M_SET_ACL, path, win_text(h.error));
        return 0;
    }
    return grant_full_access(a, b, obj{h.fd, path});
}

int server_remove_network_denied_ace(const char *path) {
    auto failed = [](const char *call, unsigned code) {
        if (imsg_should_trace("ks", 4))
            imsg_print(IMSG_TYPE_TRACE, "server_remove_network_denied_ace: %s() failed - %d\n", -1,
                       call, static_cast<int>(code));
        return 0;
    };
    server_sd_t sd;
    if (unsigned e = host_get_file_security(path, &sd)) return failed("GetFileSecurity", e);
    if (!(sd.control & HOST_SE_DACL_PRESENT) || sd.dacl_null || sd.dacl.aces.empty()) return 0;
    sid_v net = network();
    auto &aces = sd.dacl.aces;
    for (auto it = aces.begin(); it != aces.end(); ++it)
        if (it->type == HOST_ACE_DENIED && it->sid == net && !(it->flags & HOST_ACE_INHERIT_ONLY)) {
            aces.erase(it);
            break;
        }
    if (unsigned e = host_acl_check(sd.dacl)) return failed("IsValidAcl", e);
    if (unsigned e = host_set_file_security(path, HOST_DACL_INFO, sd)) return failed("SetFileSecurity", e);
    return 1;
}
