// Permission checks: the ordered check of plain ACLs (through their SID
// cache or through account names), the walk of SID ACLs in ACL order, and
// the trace of their results.
#include "lib/tbs/tbs_acl_int.h"

#include "lib/ks/imsg.h"

using namespace tbs_acl;

namespace {

// Builds the SID form of a plain ACL's entries once.
tbs_status_t cook(tbs_acl_t *acl) {
    // Setting or removing an entry drops the cache, so a list found here still matches the
    // entries.
    if (acl->cooked) return TBS_ST_OK;
    tbs_acl_cooked_info_t *list = new_list(acl->count);
    if (!list) return no_memory();
    for (uint32_t i = 0; i < acl->count; i++) {
        const tbs_acl_ent_t &e = acl->ents[i];
        // Entry i of the list mirrors entry i of the ACL, including those that cannot match, so
        // the order that decides between duplicates is kept.
        tbs_acl_cooked_ent_t &c = list->ents[i];
        c.id.kind = e.id.kind;
        c.id.sid = CREDUTL_SID_NOBODY;
        c.perms = e.perms;
        bool ok = true;
        switch (e.id.kind) {
        case TBS_ACL_ID_KIND_USER:
        case TBS_ACL_ID_KIND_GROUP: {
            bool group = e.id.kind == TBS_ACL_ID_KIND_GROUP;
            tbs_status_t st = group ? tbs_acl_group_to_gsid(e.id.domain, e.id.name, &c.id.sid)
                                    : tbs_acl_user_to_usid(e.id.domain, e.id.name, &c.id.sid);
            // One unknown account does not fail the whole check; its entry just drops out. The
            // result stays cached, so an account that appears later is not noticed until the list
            // is rebuilt.
            if (st) c.id.kind = TBS_ACL_ID_KIND_NONE;  // never matches
            break;
        }
        // The list owns its strings, because it is freed separately from the plain entries.
        case TBS_ACL_ID_KIND_DOMAIN: ok = dup(e.id.domain, &c.id.domain); break;
        case TBS_ACL_ID_KIND_ROLE: ok = dup(e.id.name, &c.id.name); break;
        case TBS_ACL_ID_KIND_EVERYONE:
        case TBS_ACL_ID_KIND_OWNER_USER:
        case TBS_ACL_ID_KIND_OWNER_GROUP: break;
        default: c.id.kind = TBS_ACL_ID_KIND_NONE; break;
        }
        // Counted before the failure test, so free_list also covers the entry being built.
        list->count++;
        if (!ok) {
            free_list(&list);
            return no_memory();
        }
    }
    // Attached once complete; after a failure cooked stays null and the next check starts over.
    acl->cooked = list;
    return TBS_ST_OK;
}

// The allowed set of one check.
struct grant {
    // allowed grows over the steps of one check, so rights may come from several entries: with
    // wanted 0x3, Everyone giving 0x1 and the user giving 0x2 together cover it.
    tbs_acl_permission_set_t wanted, allowed = 0;
    // ORs the first entry that matches (nothing when none does); true once
    // wanted is covered.
    template <class Ent, class Pred> bool step(const Ent *ents, uint32_t n, Pred match) {
        // Stays 0 when nothing matches, and the coverage test still runs. A wanted set of 0 is
        // therefore covered at the first step.
        tbs_acl_permission_set_t perms = 0;
        for (uint32_t i = 0; i < n; i++)
            if (match(ents[i].id)) {
                // The first match decides the step; a later entry for the same identity is not
                // looked at.
                perms = ents[i].perms;
                break;
            }
        return tbs_acl_add_and_check_perms(wanted, perms, &allowed) != 0;
    }
};

// The kind is captured by value, so the predicate stays valid after this returns.
template <class Id> auto of_kind(tbs_acl_id_kind_t k) {
    return [k](const Id &id) { return id.kind == k; };
}

// Steps 1 to 4 of the ordered check, common to both forms.
template <class Ent> bool common_steps(grant &g, const Ent *ents, uint32_t n, int is_owner,
                                       int in_owning_group, const char *domain) {
    using Id = decltype(ents->id);
    // Id is the identity type of whichever form is being checked, which lets one body serve both.
    // Each step returns as soon as wanted is covered, so later steps run just for rights still
    // missing.
    if (g.step(ents, n, of_kind<Id>(TBS_ACL_ID_KIND_EVERYONE))) return true;
    // The caller decides ownership in this check; the flags alone choose whether the two owner
    // steps run, and no account is compared.
    if (is_owner && g.step(ents, n, of_kind<Id>(TBS_ACL_ID_KIND_OWNER_USER))) return true;
    if (in_owning_group && g.step(ents, n, of_kind<Id>(TBS_ACL_ID_KIND_OWNER_GROUP))) return true;
    return g.step(ents, n, [&](const Id &id) {
        return id.kind == TBS_ACL_ID_KIND_DOMAIN && str_eq(id.domain, domain);
    });
}

bool check_cooked(grant &g, const tbs_acl_cooked_info_t *list, int is_owner, int in_owning_group,
                  const char *domain, const credutl_sid_credentials_t &c) {
    const tbs_acl_cooked_ent_t *ents = list->ents;
    uint32_t n = list->count;
    if (common_steps(g, ents, n, is_owner, in_owning_group, domain)) return true;
    // Kind and SID must both match, so a User entry does not apply to a group that has the same
    // SID.
    auto account = [&](tbs_acl_id_kind_t k, const credutl_sid_t &sid) {
        return g.step(ents, n, [&](const tbs_sid_acl_id_t &id) {
            return id.kind == k && credutl_sid_eq(&id.sid, &sid);
        });
    };
    if (account(TBS_ACL_ID_KIND_USER, c.user) || account(TBS_ACL_ID_KIND_GROUP, c.group)) return true;
    // Keeps the index inside the credentials' group array: a count of -1 becomes 0, and one above
    // CREDUTL_MAX_GROUPS becomes that maximum.
    int groups = c.count < 0 ? 0 : c.count > CREDUTL_MAX_GROUPS ? CREDUTL_MAX_GROUPS : c.count;
    for (int i = 0; i < groups; i++)
        if (account(TBS_ACL_ID_KIND_GROUP, c.groups[i])) return true;
    return false;
}

bool check_plain(grant &g, const tbs_acl_t *acl, int is_owner, int in_owning_group,
                 const char *domain, const credutl_string_credentials_t &c) {
    if (common_steps(g, acl->ents, acl->count, is_owner, in_owning_group, domain)) return true;
    // String credentials hold each account as one qualified name, while entries keep domain and
    // name apart, so the name is split before both parts are compared. The steps follow the same
    // order as in check_cooked.
    auto account = [&](tbs_acl_id_kind_t k, const char *fq) {
        char d[256], n[256];
        credutl_crack_fq_name(fq, d, sizeof d, n, sizeof n);
        return g.step(acl->ents, acl->count, [&](const tbs_acl_id_t &id) {
            return id.kind == k && str_eq(id.domain, d) && str_eq(id.name, n);
        });
    };
    if (account(TBS_ACL_ID_KIND_USER, c.user) || account(TBS_ACL_ID_KIND_GROUP, c.group)) return true;
    int groups = c.count < 0 ? 0 : c.count > CREDUTL_MAX_GROUPS ? CREDUTL_MAX_GROUPS : c.count;
    for (int i = 0; i < groups; i++)
        if (account(TBS_ACL_ID_KIND_GROUP, c.groups[i])) return true;
    return false;
}

// Passing null for %s is undefined, so missing names print as empty text.
const char *or_empty(const char *s) { return s ? s : ""; }

// The trace lines of a check's result, with the client's names.
void trace_names(bool granted, const grant &g, const char *domain, const char *user,
                 const char *group, int count, char *const *groups) {
    imsg_print(IMSG_TYPE_TRACE, "ACL permission is %sgranted.\n", -1, granted ? "" : "NOT ");
    // A refusal gets the full detail. A grant stops after its first line unless verbosity is above
    // 2 and trace level 3 is on.
    if (granted && !(imsg_get_desired_verbosity() > 2 && tracing(3))) return;
    // Wanted bits not yet allowed: 0x7 wanted with 0x5 allowed prints 0x2.
    imsg_print(IMSG_TYPE_TRACE, "Missing:   0x%.8x.\n", -1, g.wanted & ~g.allowed);
    imsg_print(IMSG_TYPE_TRACE, "Requested: 0x%.8x.\n", -1, g.wanted);
    imsg_print(IMSG_TYPE_TRACE, "Allowed:   0x%.8x.\n", -1, g.allowed);
    imsg_print(IMSG_TYPE_TRACE, "Client: %s %s,%s", -1, domain && *domain ? domain : "<<no domain>>",
               or_empty(user), or_empty(group));
    for (int i = 0; i < count; i++) imsg_print(IMSG_TYPE_TRACE_CONT, ",%s", -1, or_empty(groups[i]));
    // Ends the line begun with "Client:", to which the groups were added as continuations.
    imsg_print(IMSG_TYPE_TRACE_CONT, _tbs_cmsg_tbs_msg_table_adr(), B_NEWLINE);
}

bool trace_wanted() { return imsg_get_desired_verbosity() > 1 && tracing(2); }

void trace_sid(bool granted, const grant &g, const char *domain, const credutl_sid_credentials_t &c) {
    // Tested first so that SIDs are turned into names just when the trace will print them.
    if (!trace_wanted()) return;
    // Starts zeroed, so names the conversion does not fill in print as empty and the free below
    // has defined contents.
    credutl_string_credentials_t s{};
    credutl_sid_credentials_to_string_credentials(&c, &s);
    trace_names(granted, g, domain, s.user, s.group, s.count, s.groups);
    credutl_free_string_credentials(&s);
}

// A client taken apart: its domain and its SID or string credentials
// (freed with it).
struct cracked {
    int sid_valid = 0, string_valid = 0;
    credutl_sid_credentials_t sc{};
    credutl_string_credentials_t strc{};
    char domain[256] = "", host[256] = "";
    int crack(const credutl_client_t *client) {
        return credutl_crack_client(client, &sid_valid, &string_valid, &sc, &strc, sizeof domain,
                                    domain, sizeof host, host);
    }
    // Runs on every way out of a check, also when crack fails, which is why strc starts zeroed.
    ~cracked() { credutl_free_string_credentials(&strc); }
};

}  // namespace

int tbs_acl_add_and_check_perms(tbs_acl_permission_set_t wanted, tbs_acl_permission_set_t perms,
                                tbs_acl_permission_set_t *allowed) {
    *allowed |= perms;
    // All wanted bits are required, not just some: wanted 0x6 with 0x2 already allowed is met once
    // perms adds 0x4. The set carries over between calls, so a check has to start it at 0.
    return (*allowed & wanted) == wanted;
}

tbs_status_t tbs_acl_check_permission(tbs_acl_h_t acl, tbs_acl_permission_set_t wanted,
                                      const credutl_client_t *client, int is_owner,
                                      int in_owning_group, int *granted) {
    *granted = 0;
    cracked c;
    // Comes before the null test, so a client that cannot be taken apart is reported even without
    // an ACL.
    if (int rc = c.crack(client)) return rc;
    grant g{wanted};
    // No ACL means success with nothing granted; the status tells whether the check ran, and
    // *granted holds its answer.
    if (!acl) return TBS_ST_OK;
    if (c.sid_valid) {
        // The first check with SID credentials pays for the account lookups, and later ones reuse
        // the list. This writes to the ACL, so a check is not a read-only use of it.
        if (tbs_status_t st = cook(acl)) return st;
        *granted = check_cooked(g, acl->cooked, is_owner, in_owning_group, c.domain, c.sc);
        trace_sid(*granted, g, c.domain, c.sc);
    } else {
        *granted = check_plain(g, acl, is_owner, in_owning_group, c.domain, c.strc);
        // The credentials are already names here, so no conversion is needed.
        if (trace_wanted())
            trace_names(*granted, g, c.domain, c.strc.user, c.strc.group, c.strc.count, c.strc.groups);
    }
    return TBS_ST_OK;
}

tbs_status_t tbs_sid_acl_check_permission(tbs_sid_acl_h_t acl, tbs_acl_permission_set_t wanted,
                                          const credutl_client_t *client,
                                          const credutl_sid_t *owner,
                                          const credutl_sid_t *owning_group, int *granted) {
    *granted = 0;
    cracked c;
    if (int rc = c.crack(client)) return rc;
    // SID ACLs have no comparison by name, so string credentials are converted first, and a failed
    // conversion ends the check with nothing granted.
    if (!c.sid_valid)
        if (int rc = credutl_string_credentials_to_sid_credentials(&c.strc, &c.sc)) return rc;
    credutl_whole_credentials_t whole{};
    credutl_sid_credentials_to_whole(&c.sc, &whole);
    // The status is held until the whole credentials are freed, so success and failure share one
    // exit.
    tbs_status_t st = tbs_sid_acl_check_permission_creds(acl, wanted, &whole, owner, owning_group,
                                                         granted);
    credutl_free_whole_credentials(&whole);
    return st;
}

tbs_status_t tbs_sid_acl_check_permission_creds(tbs_sid_acl_h_t acl,
                                                tbs_acl_permission_set_t wanted,
                                                const credutl_whole_credentials_t *creds,
                                                const credutl_sid_t *owner,
                                                const credutl_sid_t *owning_group, int *granted) {
    grant g{wanted};
    *granted = 0;
    // Every applying entry adds its rights, duplicates included, unlike grant::step, which takes
    // the first match. Rights are only added, so entry order affects how soon the loop ends and
    // not its answer. With no entries the body does not run and *granted stays 0.
    for (uint32_t i = 0; i < sid_count(acl) && !*granted; i++) {
        const tbs_acl_cooked_ent_t &e = acl->cooked->ents[i];
        bool applies = false;
        switch (e.id.kind) {
        case TBS_ACL_ID_KIND_EVERYONE: applies = true; break;
        case TBS_ACL_ID_KIND_USER: applies = credutl_sid_eq(&e.id.sid, &creds->user); break;
        // A null owner makes Owner-User entries inapplicable; the owning group is treated the same
        // way below.
        case TBS_ACL_ID_KIND_OWNER_USER: applies = owner && credutl_sid_eq(owner, &creds->user); break;
        case TBS_ACL_ID_KIND_GROUP: applies = credutl_has_group_whole(&e.id.sid, creds); break;
        case TBS_ACL_ID_KIND_OWNER_GROUP:
            applies = owning_group && credutl_has_group_whole(owning_group, creds);
            break;
        // Domain, Role and None entries add nothing here, whereas the ordered check does count
        // Domain entries.
        default: break;
        }
        if (applies) *granted = tbs_acl_add_and_check_perms(wanted, e.perms, &g.allowed);
    }
    if (trace_wanted()) {
        credutl_whole_string_credentials_t s{};
        credutl_whole_credentials_to_whole_string_credentials(creds, &s);
        // These credentials come without a domain, so the trace prints its placeholder for one.
        trace_names(*granted, g, nullptr, s.user, s.group, s.count, s.groups);
        credutl_free_whole_string_credentials(&s);
    }
    return TBS_ST_OK;
}
