/*
 * Builds an in-memory directory of accounts, groups, memberships and domains, either from the text
 * file named by ORVO_ACCOUNTS_FILE or from the Linux user and group databases. The first call that
 * needs it loads it through dir(), and it stays until host_accounts_reload drops it. Lookups scan
 * the accounts in order, ignore case in names and SIDs, and return pointers into the directory.
 * Memberships refer to accounts by index, so entries can be replaced in place but must not be
 * removed or reordered.
 */
#include "platform/accounts.h"

#include "platform/registry.h"

#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace {

// Protects loading and dropping only; callers use the returned reference after the lock is
// released.
std::mutex dir_mutex;
std::unique_ptr<host_directory_t> loaded;
// Counts lookups by name, SID, uid or membership. host_accounts() and a token user set by the
// fixture file do not add to it.
std::atomic<unsigned long> reads{0};
std::string read_machine_id();

// The machine's account domain SID, derived once and kept in the registry.
std::string machine_domain_sid() {
    const char *key_path = "SAM\\Domains\\Account";
    host_hkey_t key = nullptr;
    // Without a key the SID is still derived below; it is just not stored.
    if (host_reg_create_key(HOST_HKEY_LOCAL_MACHINE, key_path, &key) != 0) key = nullptr;
    if (key) {
        char buf[200] = "";
        // One byte is held back, so the zero-filled buffer stays terminated even if the stored
        // text has no terminator.
        uint32_t type = 0, size = sizeof buf - 1;
        // A value of another type or with another prefix is ignored and then overwritten with the
        // derived SID.
        if (host_reg_query_value(key, "DomainSid", &type, buf, &size) == 0 && type == HOST_REG_SZ &&
            strncmp(buf, "S-1-5-21-", 9) == 0) {
            host_reg_close_key(key);
            return buf;
        }
    }
    // The same machine id gives the same SID, so losing the registry value does no harm. Once
    // stored, the value outlives a change of the id.
    std::string sid = host_machine_domain_sid(read_machine_id());
    if (key) {
        host_reg_set_value(key, "DomainSid", HOST_REG_SZ, sid.c_str(),
                           static_cast<uint32_t>(sid.size() + 1));
        host_reg_close_key(key);
    }
    return sid;
}

bool same(const std::string &a, const std::string &b) {
    // Equal sizes are required first; otherwise "User" would match the start of "Users".
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Empty fields are kept, so "a||b" gives three parts, and even an empty line gives one. f[0]
// therefore exists for every caller.
std::vector<std::string> split(const std::string &line, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : line) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

void add(host_directory_t &d, int type, const std::string &dom, const std::string &name,
         const std::string &sid) {
    host_account_t a;
    a.type = type;
    a.domain = dom;
    a.name = name;
    a.sid = sid;
    d.accounts.push_back(a);
}

// Both loaders call this first, so these entries have the lowest indexes and win any scan that
// finds a name twice.
void add_builtins(host_directory_t &d) {
    add(d, HOST_ACCOUNT_WELLKNOWN, "", "Everyone", "S-1-1-0");
    add(d, HOST_ACCOUNT_WELLKNOWN, "NT AUTHORITY", "SYSTEM", "S-1-5-18");
    add(d, HOST_ACCOUNT_WELLKNOWN, "NT AUTHORITY", "Authenticated Users", "S-1-5-11");
    add(d, HOST_ACCOUNT_WELLKNOWN, "NT AUTHORITY", "NETWORK", "S-1-5-2");
    add(d, HOST_ACCOUNT_WELLKNOWN, "NT AUTHORITY", "INTERACTIVE", "S-1-5-4");
    add(d, HOST_ACCOUNT_ALIAS, "BUILTIN", "Administrators", "S-1-5-32-544");
    add(d, HOST_ACCOUNT_ALIAS, "BUILTIN", "Users", "S-1-5-32-545");
    add(d, HOST_ACCOUNT_ALIAS, "BUILTIN", "Power Users", "S-1-5-32-547");
}

long find(const host_directory_t &d, const std::string &qualified) {
    // A name without a backslash is searched in the empty domain, so "Everyone" is found but
    // "SYSTEM" is not. The first match wins.
    size_t bs = qualified.find('\\');
    std::string dom = bs == std::string::npos ? "" : qualified.substr(0, bs);
    std::string name = bs == std::string::npos ? qualified : qualified.substr(bs + 1);
    for (size_t i = 0; i < d.accounts.size(); i++)
        if (same(d.accounts[i].domain, dom) && same(d.accounts[i].name, name))
            return static_cast<long>(i);
    return -1;
}

void add_member(host_directory_t &d, long g, long m, bool enabled) {
    // Takes the -1 of a failed find, so callers can pass its result without checking.
    if (g < 0 || m < 0) return;
    // A pair that is already present is left alone, including its enabled flag.
    for (auto &x : d.members)
        if (x.group == static_cast<size_t>(g) && x.member == static_cast<size_t>(m)) return;
    d.members.push_back({static_cast<size_t>(g), static_cast<size_t>(m), enabled});
}

std::unique_ptr<host_directory_t> load_fixture(const char *path) {
    auto d = std::make_unique<host_directory_t>();
    add_builtins(*d);
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // The first field selects the kind of line. A line of unknown kind or with too few fields
        // is skipped without an error.
        auto f = split(line, '|');
        const std::string &kind = f[0];
        if ((kind == "account-domain" || kind == "primary-domain") && f.size() >= 3) {
            host_domain_t &dom = kind == "account-domain" ? d->account_domain : d->primary_domain;
            dom.name = f[1];
            dom.sid = f[2];
            // Only a primary-domain line marks the machine as a domain member.
            if (kind == "primary-domain") d->member = true;
        } else if (kind == "trusted-domain" && f.size() >= 3) {
            host_domain_t t;
            t.name = f[1];
            t.sid = f[2];
            if (f.size() >= 4 && !f[3].empty()) {
                t.has_offset = true;
                // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal numbers.
                t.offset = static_cast<uint32_t>(strtoul(f[3].c_str(), nullptr, 0));
            }
            d->trusted.push_back(t);
        } else if (kind == "account" && f.size() >= 5) {
            host_account_t a;
            // Any other word counts as a well-known account.
            a.type = f[1] == "user" ? HOST_ACCOUNT_USER
                     : f[1] == "group" ? HOST_ACCOUNT_GROUP
                     : f[1] == "alias" ? HOST_ACCOUNT_ALIAS
                                       : HOST_ACCOUNT_WELLKNOWN;
            a.domain = f[2];
            a.name = f[3];
            a.sid = f[4];
            // Fields from here on are optional, and a missing one leaves the default.
            if (f.size() > 5) a.primary_rid = static_cast<uint32_t>(strtoul(f[5].c_str(), nullptr, 0));
            if (f.size() > 6) a.full_name = f[6];
            if (f.size() > 7) a.home = f[7];
            if (f.size() > 8) a.comment = f[8];
            // The tenth field holds either a uid or a gid; "uid=1000" is read from its fifth
            // character on.
            if (f.size() > 9 && f[9].rfind("uid=", 0) == 0) a.uid = strtol(f[9].c_str() + 4, nullptr, 10);
            if (f.size() > 9 && f[9].rfind("gid=", 0) == 0) a.gid = strtol(f[9].c_str() + 4, nullptr, 10);
            // A later line of the same name replaces an account, except that
            // a user and a group may share a name (a Linux user's own group).
            long old = -1;
            for (size_t i = 0; i < d->accounts.size() && old < 0; i++)
                if (same(d->accounts[i].domain, a.domain) && same(d->accounts[i].name, a.name) &&
                    (d->accounts[i].type == HOST_ACCOUNT_USER) == (a.type == HOST_ACCOUNT_USER))
                    old = static_cast<long>(i);
            // Overwriting in place keeps the index valid for memberships already recorded. The
            // whole record is exchanged, so SID history added by earlier lines goes with it.
            if (old >= 0)
                d->accounts[old] = a;
            else
                d->accounts.push_back(a);
        } else if (kind == "member" && f.size() >= 3) {
            // Names are resolved at once, so both accounts must stand higher up in the file;
            // otherwise the line has no effect. Membership is enabled unless the fourth field is
            // exactly "disabled".
            add_member(*d, find(*d, f[1]), find(*d, f[2]), !(f.size() >= 4 && f[3] == "disabled"));
        } else if (kind == "sid-history" && f.size() >= 3) {
            const long a = find(*d, f[1]);
            if (a >= 0) d->accounts[static_cast<size_t>(a)].sid_history.push_back(f[2]);
        } else if (kind == "token" && f.size() >= 2) {
            // An unknown name gives -1, which makes host_token_user fall back to the effective
            // uid.
            d->token_user = find(*d, f[1]);
        }
    }
    return d;
}

// A missing file gives an empty id, from which a well-formed SID is still made.
std::string read_machine_id() {
    std::ifstream in("/etc/machine-id");
    std::string id;
    std::getline(in, id);
    return id;
}

std::unique_ptr<host_directory_t> load_linux() {
    auto d = std::make_unique<host_directory_t>();
    add_builtins(*d);
    char host[256] = "";
    // The last byte stays zero, so a host name that was cut short is still terminated.
    gethostname(host, sizeof host - 1);
    std::string name = host;
    size_t dot = name.find('.');
    // Keeps the first label only: "web01.example.org" becomes "WEB01".
    if (dot != std::string::npos) name.resize(dot);
    for (auto &c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    d->account_domain.name = name.empty() ? "LOCALHOST" : name;
    d->account_domain.sid = machine_domain_sid();
    const std::string &ds = d->account_domain.sid;
    // Primary groups are kept aside because the groups have not been read yet, and a group's own
    // member list need not name users who have it as their primary group.
    std::vector<std::pair<long, gid_t>> primaries;
    setpwent();
    while (struct passwd *pw = getpwent()) {
        const uint32_t rid = host_rid_of_uid(pw->pw_uid);
        // 0 means that the uid has no RID, and the user is left out.
        if (!rid) continue;
        host_account_t a;
        a.type = HOST_ACCOUNT_USER;
        a.domain = d->account_domain.name;
        a.name = pw->pw_name;
        // uid 1000 has RID 0x1000 + 1000 = 5096, so the SID ends in -5096.
        a.sid = ds + "-" + std::to_string(rid);
        a.primary_rid = host_rid_of_gid(pw->pw_gid);
        a.full_name = pw->pw_gecos ? pw->pw_gecos : "";
        a.home = pw->pw_dir ? pw->pw_dir : "";
        a.uid = pw->pw_uid;
        d->accounts.push_back(a);
        // An index is stored because push_back may move the accounts and leave a pointer dangling.
        primaries.push_back({static_cast<long>(d->accounts.size() - 1), pw->pw_gid});
    }
    endpwent();
    std::vector<std::pair<long, std::vector<std::string>>> groups;
    setgrent();
    while (struct group *gr = getgrent()) {
        const uint32_t rid = host_rid_of_gid(gr->gr_gid);
        if (!rid) continue;
        host_account_t a;
        a.type = HOST_ACCOUNT_GROUP;
        a.domain = d->account_domain.name;
        a.name = gr->gr_name;
        a.sid = ds + "-" + std::to_string(rid);
        a.gid = gr->gr_gid;
        std::vector<std::string> mem;
        // The names are copied because the next getgrent call may reuse its storage.
        for (char **m = gr->gr_mem; m && *m; m++) mem.push_back(*m);
        d->accounts.push_back(a);
        groups.push_back({static_cast<long>(d->accounts.size() - 1), mem});
    }
    endgrent();
    // Needed for the last loop, which walks a copy of the memberships because add_member appends
    // to the list while it runs.
    long admins = find(*d, "BUILTIN\\Administrators");
    // Users were added before groups, so where both share a name, find returns the user. A listed
    // name without a loaded account gives -1 and is dropped.
    for (auto &[g, mem] : groups)
        for (auto &m : mem) add_member(*d, g, find(*d, d->account_domain.name + "\\" + m), true);
    // Adds each user to the group of their primary gid; a user also listed there by name is not
    // entered twice.
    for (auto &[u, gid] : primaries)
        for (auto &[g, mem] : groups)
            if (d->accounts[g].gid == static_cast<long>(gid)) add_member(*d, g, u, true);
    // Members of the root group are administrators.
    for (auto &[g, mem] : groups)
        if (d->accounts[g].gid == 0)
            for (const auto &m : std::vector<host_membership_t>(d->members))
                if (m.group == static_cast<size_t>(g)) add_member(*d, admins, static_cast<long>(m.member), true);
    return d;
}

const host_directory_t &dir() {
    // Held while loading, so threads that arrive together build the directory once.
    std::lock_guard<std::mutex> g(dir_mutex);
    if (!loaded) {
        // Read only when loading, so a changed variable takes effect after a reload. An empty
        // value counts as unset.
        const char *f = getenv("ORVO_ACCOUNTS_FILE");
        loaded = f && *f ? load_fixture(f) : load_linux();
    }
    return *loaded;
}

}  // namespace

const host_directory_t &host_accounts() { return dir(); }

void host_accounts_reload() {
    std::lock_guard<std::mutex> g(dir_mutex);
    // The next lookup loads afresh. Pointers and references obtained earlier are dangling from
    // here on.
    loaded.reset();
}

// Users 0x1000 + uid below uid 0x7000, groups 0x8000 + gid below gid
// 0x8000; higher ids (nobody and nogroup, 65534) 0x40000000 + uid and
// 0x60000000 + gid.  The four ranges never meet.
uint32_t host_rid_of_uid(uid_t uid) {
    // Low users fill 0x1000 to 0x7FFF, just below the groups.
    if (uid < 0x7000) return 0x1000 + uid;
    // uid 65534 gives 1073807358. From 0x20000000 on the sum would run into the range for high
    // gids, so the answer is 0, meaning no RID.
    return uid < 0x20000000 ? 0x40000000 + uid : 0;
}

uint32_t host_rid_of_gid(gid_t gid) {
    // gid 1000 gives 32768 + 1000 = 33768, so a user and a group with the same number keep
    // different RIDs.
    if (gid < 0x8000) return 0x8000 + gid;
    return gid < 0x20000000 ? 0x60000000 + gid : 0;
}

std::string host_machine_domain_sid(const std::string &machine_id) {
    // FNV-1a over the id, three rounds with different seeds.
    uint32_t parts[3];
    for (uint32_t r = 0; r < 3; r++) {
        // Round 0 uses the standard starting value. Changing a seed or the order of the steps
        // would give another SID to every machine that has none stored.
        uint32_t h = 2166136261u ^ (r * 0x9E3779B9u);
        for (unsigned char c : machine_id) h = (h ^ c) * 16777619u;
        parts[r] = h;
    }
    return "S-1-5-21-" + std::to_string(parts[0]) + "-" + std::to_string(parts[1]) + "-" +
           std::to_string(parts[2]);
}

unsigned long host_accounts_read_count() { return reads.load(); }

const host_account_t *host_account_by_name(const std::string &domain, const std::string &name) {
    reads++;
    const auto &d = dir();
    // With an empty domain the name goes through as it is, so it may itself be of the form
    // DOMAIN\name.
    long i = find(d, domain.empty() ? name : domain + "\\" + name);
    return i < 0 ? nullptr : &d.accounts[i];
}

const host_account_t *host_group_by_name(const std::string &domain, const std::string &name) {
    reads++;
    // Users are skipped, so this finds a group that shares its name with a user, where
    // host_account_by_name returns whichever comes first.
    for (const auto &a : dir().accounts)
        if (a.type != HOST_ACCOUNT_USER && same(a.domain, domain) && same(a.name, name)) return &a;
    return nullptr;
}

const host_account_t *host_account_by_bare_name(const std::string &name) {
    reads++;
    // The domain is ignored and the first entry wins: "users" finds BUILTIN\Users before a Linux
    // group called users.
    for (const auto &a : dir().accounts)
        if (same(a.name, name)) return &a;
    return nullptr;
}

const host_account_t *host_account_by_sid(const std::string &sid) {
    reads++;
    for (const auto &a : dir().accounts)
        if (same(a.sid, sid)) return &a;
    // Old SIDs are tried only after all current ones, so a SID in use takes precedence over the
    // same one in another account's history.
    for (const auto &a : dir().accounts)
        for (const std::string &was : a.sid_history)
            if (same(was, sid)) return &a;
    return nullptr;
}

const host_account_t *host_account_by_uid(uid_t uid) {
    reads++;
    for (const auto &a : dir().accounts)
        if (a.type == HOST_ACCOUNT_USER && a.uid == static_cast<long>(uid)) return &a;
    return nullptr;
}

std::vector<std::pair<const host_account_t *, bool>> host_account_groups(const host_account_t *a) {
    std::vector<std::pair<const host_account_t *, bool>> out;
    reads++;
    const auto &d = dir();
    if (!a) return out;
    // The index comes from pointer arithmetic, so the argument must point into the current
    // directory, not at a copy or an entry from before a reload.
    size_t idx = static_cast<size_t>(a - d.accounts.data());
    // Lists direct groups only; groups within groups are not followed. Disabled memberships are
    // included with their flag.
    for (const auto &m : d.members)
        if (m.member == idx) out.push_back({&d.accounts[m.group], m.enabled});
    return out;
}

const host_account_t *host_token_user() {
    const auto &d = dir();
    if (d.token_user >= 0) return &d.accounts[d.token_user];
    // The result is null when the effective uid has no account in the directory.
    return host_account_by_uid(geteuid());
}
