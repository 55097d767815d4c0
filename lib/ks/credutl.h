// Credential records (numeric, identity, whole and string forms), their
// conversions and wire forms, the process's own credentials, client
// identities and the privilege tests.
#pragma once

#include "include/credutl_sid.h"
#include "lib/ks/xdr.h"
#include "lib/ks/xdr_rt.h"

#include <cstddef>
#include <cstdint>

// Describes a user, a primary group and a group list in six record shapes, which differ in how an
// account is written (number, identity or text) and in whether the list is a 32-slot array inside
// the record or a block it points to. The conversions go from one shape to another, writing into a
// record the caller supplies. The process's own credentials are gathered as identities, in the
// fixed or the whole shape. A client record carries a family tag and an untyped body, and the
// crack calls deliver credentials together with domain and host text.
struct imsg_msg_table_t;
struct ks_svc_req_t;

// Sizes the inline lists of three record types, so changing it changes their layout and every user
// must be rebuilt. It is also the number of groups credutl_get_sid_credentials() asks for.
#define CREDUTL_MAX_GROUPS 32

// Holds no pointers, so plain assignment gives an independent copy. Entries of groups from count
// onwards carry no meaning.
struct credutl_credentials_t {
    credutl_uid_t uid;
    credutl_gid_t gid;
    int32_t count;
    credutl_gid_t groups[CREDUTL_MAX_GROUPS];
};
// The numeric form without the 32-group ceiling. Assigning the struct copies the pointer, so both
// copies then share one list.
struct credutl_full_credentials_t {
    credutl_uid_t uid;
    credutl_gid_t gid;
    int32_t count;
    credutl_gid_t *groups;
};
// The same fixed layout with identities in place of numbers; it too can be copied by assignment.
struct credutl_sid_credentials_t {
    credutl_sid_t user;
    credutl_sid_t group;
    int32_t count;
    credutl_sid_t groups[CREDUTL_MAX_GROUPS];
};
// The list can be of whatever length the process's groups need. Assignment shares the heap block,
// so releasing both copies would free it twice; credutl_copy_whole_credentials() exists for
// copying.
struct credutl_whole_credentials_t {
    credutl_sid_t user;
    credutl_sid_t group;
    int32_t count;
    credutl_sid_t *groups;  // one heap block, null when there are none
};
// The slots are inline but the texts are not: assignment leaves two records pointing at the same
// strings.
struct credutl_string_credentials_t {
    char *user;
    char *group;
    int32_t count;
    char *groups[CREDUTL_MAX_GROUPS];
};
// Two levels of pointers, the array and the strings in it, so neither is duplicated by assignment.
struct credutl_whole_string_credentials_t {
    char *user;
    char *group;
    int32_t count;
    char **groups;
};

// The fixed 32-bit underlying type matches auth_family in credutl_client_t, where these values are
// stored as a plain int32_t.
enum credutl_auth_family_t : int32_t {
    CREDUTL_AUTH_FAMILY_NONE = 0, CREDUTL_AUTH_FAMILY_KORVEL = 1, CREDUTL_AUTH_FAMILY_ONC = 2,
};
enum credutl_auth_korvel_kind_t : int32_t {
    CREDUTL_AUTH_KORVEL_IDENTITY = 0, CREDUTL_AUTH_KORVEL_CREDENTIALS = 1,
};
// Domain and host are held inline, 255 characters each with a terminator, while creds points to
// text outside the record.
struct credutl_auth_korvel_t {
    int32_t kind;
    char domain[256];
    char host[256];
    credutl_string_credentials_t creds;  // kind 1
};
// The compiler cannot check what body points to. auth_family must be set to match it, since the
// tag is the sole clue to the type behind the pointer.
struct credutl_client_t {
    int32_t auth_family;
    void *body;  // credutl_auth_korvel_t (family 1) or ks_svc_req_t (family 2)
};

const imsg_msg_table_t *_credutl_ks_msg_table_adr();  // "credutl", set 18

// ---- initialisation ----
int credutl_init_credentials(credutl_uid_t uid, credutl_gid_t gid, int ngroups,
                             const credutl_gid_t *groups, credutl_credentials_t *out);
// Returns nothing, so a caller gets no word about a list that does not fit.
// credutl_get_sid_credentials() passes at most 32 groups for that reason among its own limits.
void credutl_init_sid_credentials(const credutl_sid_t *user, const credutl_sid_t *group,
                                  int ngroups, const credutl_sid_t *groups,
                                  credutl_sid_credentials_t *out);

// ---- conversions (0 unless noted) ----
int credutl_credentials_to_sid_credentials(const credutl_credentials_t *in,
                                           credutl_sid_credentials_t *out);
int credutl_full_credentials_to_whole_credentials(const credutl_full_credentials_t *in,
                                                  credutl_whole_credentials_t *out);
int credutl_sid_credentials_to_credentials(const credutl_sid_credentials_t *in,
                                           credutl_credentials_t *out);
int credutl_whole_credentials_to_kvrc(const credutl_whole_credentials_t *in,
                                      credutl_full_credentials_t *out);
// This direction has room for every group, because the whole form has no ceiling; the way back can
// exceed 32 and therefore takes a truncate argument.
int credutl_sid_credentials_to_whole(const credutl_sid_credentials_t *in,
                                     credutl_whole_credentials_t *out);
// 1 when there are more than 32 groups and truncate is 0.
int credutl_whole_credentials_to_sid(const credutl_whole_credentials_t *in, int truncate,
                                     credutl_sid_credentials_t *out);
int credutl_credentials_to_string_credentials(const credutl_credentials_t *in,
                                              credutl_string_credentials_t *out);
int credutl_sid_credentials_to_string_credentials(const credutl_sid_credentials_t *in,
                                                  credutl_string_credentials_t *out);
int credutl_whole_credentials_to_whole_string_credentials(
    const credutl_whole_credentials_t *in, credutl_whole_string_credentials_t *out);
int credutl_string_credentials_to_sid_credentials(const credutl_string_credentials_t *in,
                                                  credutl_sid_credentials_t *out);
int credutl_whole_string_credentials_to_whole_credentials(
    const credutl_whole_string_credentials_t *in, credutl_whole_credentials_t *out);

// ---- copy, release, comparison ----
void credutl_copy_whole_credentials(const credutl_whole_credentials_t *src,
                                    credutl_whole_credentials_t *dst);
// Releases what credutl_get_whole_credentials() and its complete variant allocate; a successful
// call to either must be paired with one call to this.
void credutl_free_whole_credentials(credutl_whole_credentials_t *c);
int credutl_compare_whole_credentials(const credutl_whole_credentials_t *a,
                                      const credutl_whole_credentials_t *b);
void credutl_copy_string_credentials(const credutl_string_credentials_t *src,
                                     credutl_string_credentials_t *dst);
void credutl_free_string_credentials(credutl_string_credentials_t *c);
void credutl_free_whole_string_credentials(credutl_whole_string_credentials_t *c);

// ---- membership ----
int credutl_has_group(credutl_gid_t gid, const credutl_credentials_t *c);
int credutl_has_group_sid(const credutl_sid_t *sid, const credutl_sid_credentials_t *c);
int credutl_has_group_whole(const credutl_sid_t *sid, const credutl_whole_credentials_t *c);
int credutl_has_user_sid(const credutl_sid_t *sid, const credutl_sid_credentials_t *c);
int credutl_has_user(const credutl_sid_t *sid, const credutl_whole_credentials_t *c);

// ---- group-list editing ----
int credutl_add_group_sid_to_group_list(credutl_sid_credentials_t *c, const credutl_sid_t *sid);
// The list is edited in place in the caller's record, which is why c is not const here.
int credutl_remove_group_sid_from_group_list(credutl_sid_credentials_t *c,
                                             const credutl_sid_t *sid);
int credutl_remove_well_known_groups(credutl_sid_credentials_t *c);

// ---- text forms ----
char *credutl_credentials_to_str(const credutl_credentials_t *c, char *buf);
char *credutl_sid_credentials_to_str(const credutl_sid_credentials_t *c, char *buf);  // 1024
// Takes a size because the group list has no upper bound, so no fixed buffer length could suit
// every record.
char *credutl_whole_credentials_to_str(const credutl_whole_credentials_t *c, size_t size,
                                       char *buf);

// ---- wire forms ----
int xdr_credutl_uid_t(ks_xdr_t *x, credutl_uid_t *p);
int xdr_credutl_gid_t(ks_xdr_t *x, credutl_gid_t *p);
int xdr_credutl_credentials_t(ks_xdr_t *x, credutl_credentials_t *p);
int xdr_credutl_sid_credentials_t(ks_xdr_t *x, credutl_sid_credentials_t *p);
int xdr_credutl_whole_credentials_t(ks_xdr_t *x, credutl_whole_credentials_t *p);
int xdr_credutl_string_credentials_t(ks_xdr_t *x, credutl_string_credentials_t *p);
int xdr_credutl_whole_string_credentials_t(ks_xdr_t *x, credutl_whole_string_credentials_t *p);
int xdr_credutl_user_sid_t(ks_xdr_t *x, credutl_user_sid_t *p);
int xdr_credutl_group_sid_t(ks_xdr_t *x, credutl_group_sid_t *p);
int xdr_credutl_passwd_sid_t(ks_xdr_t *x, credutl_passwd_sid_t *p);
int xdr_credutl_auth_korvel_t(ks_xdr_t *x, credutl_auth_korvel_t *p);
int xdr_credutl_client_t(ks_xdr_t *x, credutl_client_t *p);
// Takes the address of a pointer, so unlike the record form above it can change which record the
// caller's pointer refers to.
int xdr_credutl_auth_korvel_p_t(ks_xdr_t *x, credutl_auth_korvel_t **p);

// ---- the process's own credentials and the account caches ----
int credutl_get_sid_credentials(credutl_sid_credentials_t *out);
// Overwrites *out without releasing what it held, so free an earlier result first. The primary
// group is reported in group and its first occurrence is taken out of groups.
int credutl_get_whole_credentials(credutl_whole_credentials_t *out);
// The same contract, but KORVEL_GRP_LIMIT is not consulted. Use it where a missing group would
// give a wrong answer.
int credutl_get_complete_whole_credentials(credutl_whole_credentials_t *out);
// Files group under sid, which may differ from group->sid. Special identities and names over 321
// characters are left out without notice.
void ntcreds_update_getgrsid_cache(const credutl_sid_t *sid, const credutl_group_sid_t *group);
// Prints to standard output, and opens tables this process has not used yet.
void ntcreds_dump_cache();
// Test hook: forgets the cache handles and the priming of this process.
void ntcreds_reset();

// ---- RPC authentication and client identities ----
int credutl_crack_whole_rpc_auth(ks_svc_req_t *rq, credutl_whole_credentials_t *out,
                                 size_t domain_size, char *domain, size_t host_size, char *host);
int credutl_crack_rpc_auth(ks_svc_req_t *rq, credutl_sid_credentials_t *out, size_t domain_size,
                           char *domain, size_t host_size, char *host);
char *credutl_mk_authunix_machname(char *buf, size_t size);
void credutl_crack_authunix_machname(const char *machname, char *domain, size_t domain_size,
                                     char *host, size_t host_size);
void credutl_crack_fq_name(const char *name, char *domain, size_t domain_size, char *out,
                           size_t out_size);
const char *credutl_get_domain();
int credutl_string_eq(const char *a, const char *b);
int credutl_mk_client_korvel(int kind, credutl_auth_korvel_t *body, credutl_client_t *client);
int credutl_crack_client(const credutl_client_t *client, int *sid_valid, int *string_valid,
                         credutl_sid_credentials_t *sid_creds,
                         credutl_string_credentials_t *string_creds, size_t domain_size,
                         char *domain, size_t host_size, char *host);
void credutl_free_client(credutl_client_t *client);
int credutl_client_is_privileged(const credutl_client_t *client, int *privileged);
int credutl_is_privileged();
int credutl_set_server_group_lifetime();
