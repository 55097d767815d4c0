// The account directory: domains, accounts, groups and memberships that the
// platform layer's account and domain lookups answer from.
//
// By default it is derived from the Linux users and groups: the computer's
// account domain gets a SID derived from /etc/machine-id, users and groups
// the RIDs of host_rid_of_uid and host_rid_of_gid (ids that do not fit are
// left out).
// When ORVO_ACCOUNTS_FILE names a file, the directory is read from it
// instead; lines are '|'-separated, '#' starts a comment:
//   account-domain|NAME|S-1-5-21-a-b-c
//   primary-domain|NAME|S-1-5-21-a-b-c
//   trusted-domain|NAME|S-1-5-21-a-b-c|OFFSET   (empty offset: none)
//   account|user, group, alias or wellknown|DOMAIN|NAME|SID|PRIMARY-RID|FULL NAME|HOME|COMMENT|uid=N or gid=N
//   member|DOMAIN\GROUP|DOMAIN\ACCOUNT[|disabled]
//   sid-history|DOMAIN\ACCOUNT|S-1-...            (a SID the account had before)
//   token|DOMAIN\USER
// A later account line replaces one of the same domain and name, unless one
// is a user and the other is not (a user and its own group may share a name,
// as on Linux).  The built-in accounts (Everyone, SYSTEM, Administrators, ...)
// are always present.  SIDs are kept in their S-1-... text form.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct host_domain_t {
    std::string name;
    std::string sid;
    bool has_offset = false;
    uint32_t offset = 0;
};

// Account types (the platform's numbering).
enum { HOST_ACCOUNT_USER = 1, HOST_ACCOUNT_GROUP = 2, HOST_ACCOUNT_ALIAS = 4,
       HOST_ACCOUNT_WELLKNOWN = 5 };

struct host_account_t {
    int type = 0;
    std::string domain, name, sid;
    uint32_t primary_rid = 0;
    std::string full_name, home, comment;
    long uid = -1, gid = -1;
    std::vector<std::string> sid_history;  // former SIDs, which name it too
};

struct host_membership_t {
    size_t group, member;  // indexes into accounts
    bool enabled = true;
};

struct host_directory_t {
    host_domain_t account_domain;
    bool member = false;  // the computer is a member of primary_domain
    host_domain_t primary_domain;
    std::vector<host_domain_t> trusted;
    std::vector<host_account_t> accounts;
    std::vector<host_membership_t> members;
    long token_user = -1;  // index of the process token's user
};

// The directory, loaded on first use (the fixture file or the Linux users).
const host_directory_t &host_accounts();
// Forgets the loaded directory so that the next use loads it again.
void host_accounts_reload();

// Lookups; null when absent.  Names compare without regard to case.
const host_account_t *host_account_by_name(const std::string &domain, const std::string &name);
// An account's former SID (sid-history) names it when no account has
// that SID now.
const host_account_t *host_account_by_sid(const std::string &sid);
// The group (group, alias or well-known) of that name in that domain: a
// Linux user and its own group may share a name, which a lookup by name
// gives to the user.
const host_account_t *host_group_by_name(const std::string &domain, const std::string &name);
// The first account of that name in any domain.
const host_account_t *host_account_by_bare_name(const std::string &name);
const host_account_t *host_account_by_uid(uid_t uid);
// The groups an account belongs to, in directory order, with their enabled flag.
std::vector<std::pair<const host_account_t *, bool>> host_account_groups(const host_account_t *a);
// The process token's user: the fixture's token line, else the account of
// the effective uid.
const host_account_t *host_token_user();
// The number of account lookups made so far (by name, SID, uid, groups).
unsigned long host_accounts_read_count();
// The machine's account domain SID derived from a machine id text (the
// default directory derives it once and keeps it in the registry, HKLM
// "SAM\Domains\Account" value "DomainSid").
std::string host_machine_domain_sid(const std::string &machine_id);
// The RID of a Linux user or group in the default directory: 0x1000 + uid
// (uid below 0x7000) or 0x40000000 + uid, 0x8000 + gid (gid below 0x8000)
// or 0x60000000 + gid; 0 for an id of 0x20000000 or more (left out).
uint32_t host_rid_of_uid(uid_t uid);
uint32_t host_rid_of_gid(gid_t gid);
