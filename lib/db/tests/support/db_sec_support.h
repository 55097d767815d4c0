// Test support of the security calls: identities and groups taken from a
// small account directory (platform/accounts, set up per test), SID
// credentials of an account, per-kind ACL lists and role bindings, and
// policies and role maps stored through the exported calls.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/accounts.h"
#include "lib/db/api/db6_policy.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_fixture.h"
#include "include/credutl_sid.h"
#include "lib/ks/credutl.h"
#include "lib/tbs/tbs_acl.h"

namespace db_test {

// HOST holds the users and groups the tests name.
inline const char kSecAccounts[] =
    "account-domain|HOST|S-1-5-21-7-8-9\n"
    "account|user|HOST|alice|S-1-5-21-7-8-9-1001|2001|Alice||\n"
    "account|user|HOST|bob|S-1-5-21-7-8-9-1002|2001|Bob||\n"
    "account|user|HOST|carol|S-1-5-21-7-8-9-1003|2004|Carol||\n"
    "account|group|HOST|staff|S-1-5-21-7-8-9-2001|\n"
    "account|group|HOST|devs|S-1-5-21-7-8-9-2002|\n"
    "account|group|HOST|ops|S-1-5-21-7-8-9-2003|\n"
    "account|group|HOST|qa|S-1-5-21-7-8-9-2004|\n"
    "member|HOST\\devs|HOST\\alice\n"
    "member|HOST\\ops|HOST\\alice\n";

// The account directory of kSecAccounts while it lives; the one before it
// after.
class sec_accounts {
public:
    sec_accounts() : sec_accounts(host_root()) {}
    // The file written in dir.
    explicit sec_accounts(const std::string &dir) {
        if (const char *was = getenv("ORVO_ACCOUNTS_FILE")) had_ = true, was_ = was;
        file_ = dir + "/sec_accounts";
        std::ofstream(file_) << kSecAccounts;
        setenv("ORVO_ACCOUNTS_FILE", file_.c_str(), 1);
        host_accounts_reload();
    }
    ~sec_accounts() {
        if (had_) setenv("ORVO_ACCOUNTS_FILE", was_.c_str(), 1);
        else unsetenv("ORVO_ACCOUNTS_FILE");
        host_accounts_reload();
    }

private:
    std::string file_, was_;
    bool had_ = false;
};

// The SID of a HOST account.
inline credutl_sid_t account_sid(const char *name) {
    credutl_sid_t s{};
    const host_account_t *a = host_account_by_name("HOST", name);
    EXPECT_NE(a, nullptr) << name;
    if (a) EXPECT_EQ(credutl_str_to_sid(("NT:" + a->sid).c_str(), &s), 0) << a->sid;
    return s;
}

// A user's credentials: its primary group (its domain's group of the
// primary RID) and the groups it is a member of.
inline credutl_sid_credentials_t account_creds(const char *user) {
    credutl_sid_credentials_t c{};
    const host_account_t *a = host_account_by_name("HOST", user);
    EXPECT_NE(a, nullptr) << user;
    if (!a) return c;
    c.user = account_sid(user);
    const std::string group = "NT:" + host_accounts().account_domain.sid + "-" + std::to_string(a->primary_rid);
    EXPECT_EQ(credutl_str_to_sid(group.c_str(), &c.group), 0) << group;
    for (auto &[g, enabled] : host_account_groups(a))
        if (enabled) c.groups[c.count++] = account_sid(g->name.c_str());
    return c;
}

inline tbs_sid_acl_id_t sec_id(tbs_acl_id_kind_t kind, const char *name = nullptr) {
    tbs_sid_acl_id_t id{kind, nullptr, nullptr, CREDUTL_SID_NOBODY};
    if (kind == TBS_ACL_ID_KIND_USER || kind == TBS_ACL_ID_KIND_GROUP) id.sid = account_sid(name);
    else id.name = const_cast<char *>(name ? name : "");
    return id;
}
inline tbs_sid_acl_id_t sec_user(const char *name) { return sec_id(TBS_ACL_ID_KIND_USER, name); }
inline tbs_sid_acl_id_t sec_group(const char *name) { return sec_id(TBS_ACL_ID_KIND_GROUP, name); }
inline tbs_sid_acl_id_t sec_role(const char *name) { return sec_id(TBS_ACL_ID_KIND_ROLE, name); }
inline tbs_sid_acl_id_t sec_everyone() { return sec_id(TBS_ACL_ID_KIND_EVERYONE); }

// A per-kind ACL list the test owns.
class acl_list {
public:
    using entries = std::vector<std::pair<tbs_sid_acl_id_t, tbs_acl_permission_set_t>>;
    acl_list() = default;
    acl_list(std::initializer_list<std::pair<vob_mtype_t, entries>> kinds) {
        for (auto &[m, ents] : kinds) add(m, ents);
    }
    acl_list(const acl_list &) = delete;
    ~acl_list() {
        for (auto &p : pairs_) tbs_sid_acl_free(&p.acl);
    }
    void add(vob_mtype_t mtype, const entries &ents) {
        tbs_sid_acl_h_t a = nullptr;
        EXPECT_EQ(tbs_sid_acl_create(&a), 0);
        for (auto &[id, perms] : ents) EXPECT_EQ(tbs_sid_acl_set_entry(a, &id, perms), 0);
        pairs_.push_back({mtype, a});
    }
    db_mtype_acl_list_t list() { return {pairs_.data(), uint32_t(pairs_.size())}; }

private:
    std::vector<tbs_mtype_sid_acl_t> pairs_;
};

// Role bindings the test owns.
class bindings {
public:
    bindings(std::initializer_list<std::pair<const char *, std::vector<tbs_sid_acl_id_t>>> roles) {
        EXPECT_EQ(tbs_rolemap_acl_create(&map), 0);
        for (auto &[name, ids] : roles) {
            tbs_sid_acl_id_t r = sec_role(name);
            for (const tbs_sid_acl_id_t &id : ids)
                EXPECT_EQ(tbs_rolemap_acl_add_role_binding(map, &r, &id), 0) << name;
        }
    }
    bindings(const bindings &) = delete;
    ~bindings() { tbs_rolemap_acl_free(&map); }
    tbs_rolemap_acl_h_t map = nullptr;
};

// The policy's ACLs, or the role map's policy and bindings, set in an
// update transaction of their own (one open is ended first).
inline void store_in_update(db_handle_t *h, const std::function<db_status_t()> &f) {
    if (h->trans_kind) EXPECT_EQ(db_end_trans(h), 0);
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    EXPECT_EQ(f(), 0);
    EXPECT_EQ(db_end_trans(h), 0);
}
inline void set_policy(db_handle_t *h, tbs_dbid_t policy, acl_list &acls) {
    db_mtype_acl_list_t l = acls.list();
    int32_t changed = 0;
    tbs_dbid_t rm = 77;
    store_in_update(h, [&] { return db_policy_set_info(h, policy, &l, &changed, &rm); });
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(rm, 0u);
}
inline void set_rolemap(db_handle_t *h, tbs_dbid_t rolemap, tbs_dbid_t policy, bindings &b) {
    db_rolemap_info_t info{policy, b.map};
    int32_t changed = 0;
    store_in_update(h, [&] { return db_rolemap_set_info(h, rolemap, &info, &changed); });
    EXPECT_EQ(changed, 1);
}

}  // namespace db_test
