// The calls on a credential-mapping handle: procedures 2 to 24.  Each call
// sends the handle's uniquifier and next sequence number with the handle's
// client and time-out.
#include "lib/credmap/client/credmap_int.h"

#include "lib/ks/imsg.h"
#include "lib/ks/strutl.h"

#include <cstdio>
#include <cstring>

namespace {

enum class on_procunavail { incompatible, timed_out };

// One call; a reply that failed half-way through its decode is freed.
template <auto XReq, auto XRep, class Req, class Rep>
int call(credmap_handle_t *h, uint32_t proc, Req *req, Rep *rep) {
    req->hdr = {h->uniquifier, h->sequence++};
    int rs = ks_clnt_call(h->conn.client, proc, ks_xdrproc<XReq>, req, ks_xdrproc<XRep>, rep,
                          h->conn.timeout);
    if (rs != KS_RPC_SUCCESS) xdr_free(ks_xdrproc<XRep>, rep);
    return rs;
}

// The status of a call that failed at the RPC level.
tbs_status_t failed(credmap_handle_t *h, int rpc_status, const char *name,
                    on_procunavail rule = on_procunavail::incompatible) {
    if (rpc_status == KS_RPC_PROCUNAVAIL && rule == on_procunavail::incompatible)
        return TBS_ST_INCOMPAT_VERSIONS;
    char text[96];
    std::snprintf(text, sizeof text, "%s call failed", name);
    ks_clnt_perror(h->conn.client, text);
    return TBS_ST_TIMED_OUT;
}

template <auto XRep, class Rep>
void free_reply(Rep *rep) {
    xdr_free(ks_xdrproc<XRep>, rep);
}

// The NT-type test of procedures 15, 18 and 23.
bool nt_refused(credmap_handle_t *h, const credutl_sid_t &sid) {
    if ((h->attributes & CREDMAP_ATTR_NT_SIDS) || sid.type != CREDUTL_SID_TYPE_NT) return false;
    imsg_print_shared(IMSG_TYPE_ERROR, CREDMAP_SUBSYS,
                      "\"%s\"-type SID is not supported by credmapd\n", -1, "NT");
    return true;
}

// A string into a buffer of the thread's block, cut to 1023 characters.
const char *keep(char *buffer, const char *s) {
    strutl_cpy_buf(buffer, s ? s : "", CREDMAP_TLS_TEXT);
    return buffer;
}

void take_entry(const credutl_passwd_sid_t &from, credutl_passwd_sid_t *entry) {
    credmap_tls_block_t *b = credmap_tls_get_block();
    entry->name = keep(b->user_text[0], from.name);
    entry->uid = from.uid;
    entry->usid = from.usid;
    entry->group_name = keep(b->user_text[1], from.group_name);
    entry->gid = from.gid;
    entry->gsid = from.gsid;
    entry->full_name = keep(b->user_text[2], from.full_name);
    entry->home_dir = keep(b->user_text[3], from.home_dir);
}

void take_group(const credutl_group_sid_t &from, credutl_group_sid_t *group) {
    credmap_tls_block_t *b = credmap_tls_get_block();
    group->name = keep(b->group_text, from.name);
    group->gid = from.gid;
    group->sid = from.sid;
}

template <auto XReq, class Req>
tbs_status_t passwd_call(credmap_handle_t *h, uint32_t proc, Req *req, credutl_passwd_sid_t *entry,
                         const char *name) {
    std::memset(entry, 0, sizeof *entry);
    credmap_svr_getpwnam_reply_t rep{};
    int rs = call<XReq, xdr_credmap_svr_getpwnam_reply_t>(h, proc, req, &rep);
    if (rs != KS_RPC_SUCCESS) return failed(h, rs, name);
    if (rep.hdr.status == 0) take_entry(rep.entry, entry);
    free_reply<xdr_credmap_svr_getpwnam_reply_t>(&rep);
    return rep.hdr.status;
}

template <auto XReq, class Req>
tbs_status_t group_call(credmap_handle_t *h, uint32_t proc, Req *req, credutl_group_sid_t *group,
                        const char *name) {
    std::memset(group, 0, sizeof *group);
    credmap_svr_getgrnam_reply_t rep{};
    int rs = call<XReq, xdr_credmap_svr_getgrnam_reply_t>(h, proc, req, &rep);
    if (rs != KS_RPC_SUCCESS) return failed(h, rs, name);
    if (rep.hdr.status == 0) take_group(rep.group, group);
    free_reply<xdr_credmap_svr_getgrnam_reply_t>(&rep);
    return rep.hdr.status;
}

// The names of a reply: moved to the caller on status 0, else freed.
tbs_status_t take_names(credmap_lookup_credentials_reply_t *rep, credutl_string_credentials_t *names) {
    if (rep->hdr.status == 0) {
        *names = rep->credentials;
        std::memset(&rep->credentials, 0, sizeof rep->credentials);
    }
    free_reply<xdr_credmap_lookup_credentials_reply_t>(rep);
    return rep->hdr.status;
}

tbs_status_t sid_text_call(credmap_handle_t *h, uint32_t proc, const char *name, int32_t selector,
                           char *text, const char *fn) {
    credmap_lookup_user_sid_req_t req{};
    req.name = const_cast<char *>(name ? name : "");
    req.selector = selector;
    credmap_lookup_user_sid_reply_t rep{};
    int rs = call<xdr_credmap_lookup_user_sid_req_t, xdr_credmap_lookup_user_sid_reply_t>(
        h, proc, &req, &rep);
    if (rs != KS_RPC_SUCCESS) return failed(h, rs, fn);
    if (text) strutl_cpy_buf(text, rep.text ? rep.text : "", CREDMAP_NAME_MAX + 1);
    free_reply<xdr_credmap_lookup_user_sid_reply_t>(&rep);
    return rep.hdr.status;
}

}  // namespace

void credmap_exit(credmap_handle_t *h) {
    credmap_null_req_t req{};
    credmap_null_reply_t rep{};
    int rs = call<xdr_credmap_null_req_t, xdr_credmap_null_reply_t>(h, CREDMAP_PROC_EXIT, &req, &rep);
    if (rs != KS_RPC_SUCCESS) failed(h, rs, "credmap_exit", on_procunavail::timed_out);
}

tbs_status_t credmap_svr_get_credentials(credmap_handle_t *h, const char *name,
                                         credutl_credentials_t *credentials) {
    credmap_svr_get_credentials_req_t req{};
    req.name = const_cast<char *>(name ? name : "");
    credmap_svr_get_credentials_reply_t rep{};
    int rs = call<xdr_credmap_svr_get_credentials_req_t, xdr_credmap_svr_get_credentials_reply_t>(
        h, CREDMAP_PROC_SVR_GET_CREDENTIALS, &req, &rep);
    if (rs != KS_RPC_SUCCESS)
        return failed(h, rs, "credmap_svr_get_credentials", on_procunavail::timed_out);
    *credentials = rep.credentials;
    return rep.hdr.status;
}

tbs_status_t credmap_lookup_string_credentials(credmap_handle_t *h,
                                               const credutl_string_credentials_t *names,
                                               credutl_credentials_t *credentials) {
    credmap_lookup_string_credentials_req_t req{};
    req.credentials = *names;
    credmap_svr_get_credentials_reply_t rep{};
    int rs = call<xdr_credmap_lookup_string_credentials_req_t,
                  xdr_credmap_svr_get_credentials_reply_t>(h, CREDMAP_PROC_LOOKUP_STRING_CREDENTIALS,
                                                           &req, &rep);
    if (rs != KS_RPC_SUCCESS)
        return failed(h, rs, "credmap_lookup_string_credentials", on_procunavail::timed_out);
    *credentials = rep.credentials;
    return rep.hdr.status;
}

tbs_status_t credmap_lookup_user_sid(credmap_handle_t *h, const char *name, int32_t selector,
                                     char *text) {
    return sid_text_call(h, CREDMAP_PROC_LOOKUP_USER_SID, name, selector, text,
                         "credmap_lookup_user_sid");
}

tbs_status_t credmap_lookup_domain_sid(credmap_handle_t *h, const char *name, int32_t selector,
                                       char *text) {
    return sid_text_call(h, CREDMAP_PROC_LOOKUP_DOMAIN_SID, name, selector, text,
                         "credmap_lookup_domain_sid");
}

tbs_status_t credmap_lookup_user_sid_credentials(credmap_handle_t *h, const char *name,
                                                 credmap_user_sid_credentials_t *record) {
    std::memset(record, 0, sizeof *record);
    credmap_lookup_user_sid_credentials_req_t req{};
    req.name = const_cast<char *>(name ? name : "");
    credmap_lookup_user_sid_credentials_reply_t rep{};
    int rs = call<xdr_credmap_lookup_user_sid_credentials_req_t,
                  xdr_credmap_lookup_user_sid_credentials_reply_t>(
        h, CREDMAP_PROC_LOOKUP_USER_SID_CREDENTIALS, &req, &rep);
    if (rs != KS_RPC_SUCCESS) return failed(h, rs, "credmap_lookup_user_sid_credentials");
    if (rep.hdr.status == 0) {
        *record = rep.record;
        std::memset(&rep.record, 0, sizeof rep.record);
    }
    free_reply<xdr_credmap_lookup_user_sid_credentials_reply_t>(&rep);
    return rep.hdr.status;
}

void credmap_lookup_user_sid_credentials_free(credmap_handle_t *,
                                              credmap_user_sid_credentials_t *record) {
    if (!record) return;
    xdr_free(ks_xdrproc<xdr_credmap_user_sid_credentials_t>, record);
    std::memset(record, 0, sizeof *record);
}

tbs_status_t credmap_svr_getpwnam(credmap_handle_t *h, const char *name,
                                  credutl_passwd_sid_t *entry) {
    credmap_lookup_user_sid_credentials_req_t req{};
    req.name = const_cast<char *>(name ? name : "");
    return passwd_call<xdr_credmap_lookup_user_sid_credentials_req_t>(
        h, CREDMAP_PROC_SVR_GETPWNAM, &req, entry, "credmap_svr_getpwnam");
}

tbs_status_t credmap_svr_getpwuid(credmap_handle_t *h, credutl_uid_t uid,
                                  credutl_passwd_sid_t *entry) {
    credmap_svr_getpwuid_req_t req{};
    req.uid = uid;
    return passwd_call<xdr_credmap_svr_getpwuid_req_t>(h, CREDMAP_PROC_SVR_GETPWUID, &req, entry,
                                                       "credmap_svr_getpwuid");
}

tbs_status_t credmap_svr_getpwsid(credmap_handle_t *h, const credutl_sid_t *sid,
                                  credutl_passwd_sid_t *entry) {
    std::memset(entry, 0, sizeof *entry);
    if (nt_refused(h, *sid)) return TBS_ST_NOT_FOUND;
    credmap_svr_getpwsid_req_t req{};
    req.sid = *sid;
    return passwd_call<xdr_credmap_svr_getpwsid_req_t>(h, CREDMAP_PROC_SVR_GETPWSID, &req, entry,
                                                       "credmap_svr_getpwsid");
}

tbs_status_t credmap_svr_getgrnam(credmap_handle_t *h, const char *name,
                                  credutl_group_sid_t *group) {
    credmap_lookup_user_sid_credentials_req_t req{};
    req.name = const_cast<char *>(name ? name : "");
    return group_call<xdr_credmap_lookup_user_sid_credentials_req_t>(
        h, CREDMAP_PROC_SVR_GETGRNAM, &req, group, "credmap_svr_getgrnam");
}

tbs_status_t credmap_svr_getgrgid(credmap_handle_t *h, credutl_gid_t gid,
                                  credutl_group_sid_t *group) {
    credmap_svr_getgrgid_req_t req{};
    req.gid = gid;
    return group_call<xdr_credmap_svr_getgrgid_req_t>(h, CREDMAP_PROC_SVR_GETGRGID, &req, group,
                                                      "credmap_svr_getgrgid");
}

tbs_status_t credmap_svr_getgrsid(credmap_handle_t *h, const credutl_sid_t *sid,
                                  credutl_group_sid_t *group) {
    std::memset(group, 0, sizeof *group);
    if (nt_refused(h, *sid)) return TBS_ST_NOT_FOUND;
    credmap_svr_getpwsid_req_t req{};
    req.sid = *sid;
    return group_call<xdr_credmap_svr_getpwsid_req_t>(h, CREDMAP_PROC_SVR_GETGRSID, &req, group,
                                                      "credmap_svr_getgrsid");
}

tbs_status_t credmap_lookup_credentials(credmap_handle_t *h, const credutl_credentials_t *ids,
                                        credutl_string_credentials_t *names) {
    std::memset(names, 0, sizeof *names);
    credmap_lookup_credentials_req_t req{};
    req.format = CREDMAP_FORMAT;
    req.credentials = *ids;
    credmap_lookup_credentials_reply_t rep{};
    int rs = call<xdr_credmap_lookup_credentials_req_t, xdr_credmap_lookup_credentials_reply_t>(
        h, CREDMAP_PROC_LOOKUP_CREDENTIALS, &req, &rep);
    if (rs != KS_RPC_SUCCESS) return failed(h, rs, "credmap_lookup_credentials");
    return take_names(&rep, names);
}

void credmap_lookup_credentials_free(credmap_handle_t *, credutl_string_credentials_t *names) {
    if (names) credutl_free_string_credentials(names);
}

tbs_status_t credmap_lookup_string_credentials_sid(credmap_handle_t *h,
                                                   const credutl_string_credentials_t *names,
                                                   credutl_sid_credentials_t *sids) {
    credmap_lookup_string_credentials_sid_req_t req{};
    req.format = CREDMAP_FORMAT;
    req.credentials = *names;
    credmap_lookup_string_credentials_sid_reply_t rep{};
    int rs = call<xdr_credmap_lookup_string_credentials_sid_req_t,
                  xdr_credmap_lookup_string_credentials_sid_reply_t>(
        h, CREDMAP_PROC_LOOKUP_STRING_CREDENTIALS_SID, &req, &rep);
    if (rs != KS_RPC_SUCCESS) return failed(h, rs, "credmap_lookup_string_credentials_sid");
    if (rep.hdr.status == 0) *sids = rep.credentials;
    return rep.hdr.status;
}

tbs_status_t credmap_lookup_sid_credentials(credmap_handle_t *h,
                                            const credutl_sid_credentials_t *sids,
                                            credutl_string_credentials_t *names) {
    std::memset(names, 0, sizeof *names);
    if (nt_refused(h, sids->user)) return TBS_ST_NOT_FOUND;
    credmap_lookup_sid_credentials_req_t req{};
    req.format = CREDMAP_FORMAT;
    req.credentials = *sids;
    credmap_lookup_credentials_reply_t rep{};
    int rs = call<xdr_credmap_lookup_sid_credentials_req_t, xdr_credmap_lookup_credentials_reply_t>(
        h, CREDMAP_PROC_LOOKUP_SID_CREDENTIALS, &req, &rep);
    if (rs != KS_RPC_SUCCESS) return failed(h, rs, "credmap_lookup_sid_credentials");
    return take_names(&rep, names);
}

void credmap_lookup_sid_credentials_free(credmap_handle_t *, credutl_string_credentials_t *names) {
    if (names) credutl_free_string_credentials(names);
}

tbs_status_t credmap_lookup_whole_string_credentials(
    credmap_handle_t *h, const credutl_whole_string_credentials_t *names,
    credutl_whole_credentials_t *sids) {
    credmap_lookup_whole_string_credentials_req_t req{};
    req.format = CREDMAP_FORMAT;
    req.credentials = *names;
    credmap_lookup_whole_string_credentials_reply_t rep{};
    int rs = call<xdr_credmap_lookup_whole_string_credentials_req_t,
                  xdr_credmap_lookup_whole_string_credentials_reply_t>(
        h, CREDMAP_PROC_LOOKUP_WHOLE_STRING_CREDENTIALS, &req, &rep);
    if (rs == KS_RPC_CANTENCODEARGS || rs == KS_RPC_CANTDECODERES || rs == KS_RPC_PROCUNAVAIL)
        return TBS_ST_INCOMPAT_VERSIONS;
    if (rs != KS_RPC_SUCCESS) return failed(h, rs, "credmap_lookup_whole_string_credentials");
    if (rep.hdr.status == 0) credutl_copy_whole_credentials(&rep.credentials, sids);
    free_reply<xdr_credmap_lookup_whole_string_credentials_reply_t>(&rep);
    return rep.hdr.status;
}
