// One call per registry procedure over a broker handle: the request from
// the arguments, one exchange under hubd_call_lock, the outputs of a reply
// whose status is 0.
#include "lib/hubd/client/rgy_xdr.h"

#include "lib/hubd/client/hubd_int.h"
#include "lib/ks/stg.h"
#include "lib/ks/strutl.h"

#include <cstdlib>
#include <cstring>
#include <string.h>

namespace {

// The table row of a procedure.
template <uint32_t P> struct proc_row;
#define RGY_X(n, name, req, rep, call, lookup)                      \
    template <> struct proc_row<n> {                                 \
        using req_t = req;                                           \
        using rep_t = rep;                                           \
        static constexpr auto xreq = xdr_##req;                      \
        static constexpr auto xrep = xdr_##rep;                      \
        static constexpr const char *text = call;                    \
        static constexpr bool lookup_call = lookup;                  \
    };
RGY_PROC_TABLE(RGY_X)
#undef RGY_X

char *s(const char *v) { return const_cast<char *>(v ? v : ""); }

// The common steps; take(rep) copies the outputs of a reply of status 0.
template <uint32_t P, class Take>
tbs_status_t exchange(hubd_handle_t *h, typename proc_row<P>::req_t *req, Take &&take) {
    using row = proc_row<P>;
    hubd_lock lk;
    if (row::lookup_call) hubd_clnt_list_register(h);
    typename row::rep_t rep{};
    int rs = hubd_call<row::xreq, row::xrep>(h, P, req, &rep);
    tbs_status_t st;
    if (rs != KS_RPC_SUCCESS) {
        if (P == RGY_PROC_GET_PATTERN && rs == KS_RPC_PROCUNAVAIL) {
            st = TBS_ST_INCOMPAT_VERSIONS;
        } else {
            hubd_call_failed(h, row::text);
            st = TBS_ST_TIMED_OUT;
        }
    } else {
        st = rep.hdr.status;
        if (st == 0) st = take(rep);
    }
    hubd_free_reply<row::xrep>(&rep);
    return st;
}

tbs_status_t no_outputs(const hubd_null_reply_t &) { return 0; }

hubd_registry_get_fields_t get_fields(int32_t db, int32_t form, const char *region,
                                      const rgy_dtm_t *dtm, const uint32_t *position,
                                      int32_t count) {
    hubd_registry_get_fields_t f{};
    f.db = db;
    f.form = form;
    f.dtm = *dtm;
    f.region = s(region);
    f.position = *position;
    f.count = count;
    return f;
}

// The outputs of an entry lookup.
struct entry_outputs {
    rgy_dtm_t *dtm;
    uint32_t *position;
    int32_t count;
    rgy_elist_t elist;
    int32_t *found;
    tbs_status_t operator()(const hubd_registry_get_reply_t &rep) const {
        if (count < 0 || rep.count > uint32_t(count)) return TBS_ST_ERROR;
        *dtm = rep.dtm;
        *position = rep.position;
        *found = 0;
        for (uint32_t i = 0; i < rep.count; ++i) {
            elist[i].id = rep.entries[i].id;
            elist[i].text = stg_strdup(rep.entries[i].text ? rep.entries[i].text : "");
            if (!elist[i].text) return 1062;
            ++*found;
        }
        return 0;
    }
};

bool lookup_args(const rgy_dtm_t *dtm, const uint32_t *position, int32_t count, rgy_elist_t elist,
                 const int32_t *found) {
    return dtm && position && found && count >= 0 && (elist || count == 0);
}

}  // namespace

tbs_status_t hubd_rgy_get_id(hubd_handle_t *h, int32_t db, int32_t form, rgy_dtm_t *dtm) {
    hubd_registry_get_id_req_t req{};
    req.db = db;
    req.form = form;
    return exchange<RGY_PROC_GET_ID>(h, &req, [&](const hubd_registry_get_id_reply_t &rep) {
        *dtm = rep.dtm;
        return tbs_status_t(0);
    });
}

tbs_status_t hubd_rgy_findbystring_entry(hubd_handle_t *h, int32_t db, int32_t form,
                                         const char *region, const char *item, const char *string,
                                         rgy_dtm_t *dtm, uint32_t *position, int32_t count,
                                         rgy_elist_t elist, int32_t *found) {
    if (!lookup_args(dtm, position, count, elist, found)) return 1072;
    hubd_registry_findbystring_req_t req{};
    req.get = get_fields(db, form, region, dtm, position, count);
    req.item = s(item);
    req.string = s(string);
    return exchange<RGY_PROC_FINDBYSTRING>(h, &req,
                                           entry_outputs{dtm, position, count, elist, found});
}

tbs_status_t hubd_rgy_findbyuuid_entry(hubd_handle_t *h, int32_t db, int32_t form,
                                       const char *region, const char *item, const tbs_uuid_t *uuid,
                                       rgy_dtm_t *dtm, uint32_t *position, int32_t count,
                                       rgy_elist_t elist, int32_t *found) {
    if (!lookup_args(dtm, position, count, elist, found) || !uuid) return 1072;
    hubd_registry_findbyuuid_req_t req{};
    req.get = get_fields(db, form, region, dtm, position, count);
    req.item = s(item);
    req.uuid = *uuid;
    return exchange<RGY_PROC_FINDBYUUID>(h, &req, entry_outputs{dtm, position, count, elist, found});
}

tbs_status_t hubd_rgy_get_entry(hubd_handle_t *h, int32_t db, int32_t form, const char *region,
                                rgy_dtm_t *dtm, uint32_t *position, int32_t count,
                                rgy_elist_t elist, int32_t *found) {
    if (!lookup_args(dtm, position, count, elist, found)) return 1072;
    hubd_registry_get_req_t req{};
    req.get = get_fields(db, form, region, dtm, position, count);
    return exchange<RGY_PROC_GET>(h, &req, entry_outputs{dtm, position, count, elist, found});
}

tbs_status_t hubd_rgy_findbyattr_entry(hubd_handle_t *h, int32_t db, int32_t form,
                                       const char *region, const char *item, const char *attr,
                                       const char *value, rgy_dtm_t *dtm, uint32_t *position,
                                       int32_t count, rgy_elist_t elist, int32_t *found) {
    if (!lookup_args(dtm, position, count, elist, found)) return 1072;
    hubd_registry_findbyattr_req_t req{};
    req.get = get_fields(db, form, region, dtm, position, count);
    req.item = s(item);
    req.attr = s(attr);
    req.value = s(value);
    return exchange<RGY_PROC_FINDBYATTR>(h, &req, entry_outputs{dtm, position, count, elist, found});
}

tbs_status_t hubd_rgy_get_pattern_entry(hubd_handle_t *h, int32_t db, int32_t form,
                                        const char *region, rgy_dtm_t *dtm, uint32_t *position,
                                        const char *const *patterns, int32_t pattern_count,
                                        int32_t count, rgy_elist_t elist, int32_t *found) {
    if (!lookup_args(dtm, position, count, elist, found) || pattern_count < 0 ||
        (pattern_count > 0 && !patterns))
        return 1072;
    for (int32_t i = 0; i < pattern_count; ++i)
        if (!patterns[i]) return 1072;
    hubd_registry_get_pattern_req_t req{};
    req.get = get_fields(db, form, region, dtm, position, count);
    req.patterns_len = uint32_t(pattern_count);
    req.patterns = const_cast<char **>(patterns);
    req.pattern_count = pattern_count;
    return exchange<RGY_PROC_GET_PATTERN>(h, &req, entry_outputs{dtm, position, count, elist, found});
}

tbs_status_t hubd_rgy_add_entry(hubd_handle_t *h, int32_t db, int32_t form, const rgy_dtm_t *dtm,
                                const char *text) {
    if (!dtm) return 1072;
    hubd_registry_add_req_t req{};
    req.db = db;
    req.form = form;
    req.dtm = *dtm;
    req.text = s(text);
    return exchange<RGY_PROC_ADD>(h, &req, no_outputs);
}

tbs_status_t hubd_rgy_remove_entry(hubd_handle_t *h, int32_t db, int32_t form,
                                   const rgy_dtm_t *dtm, const uint32_t *id) {
    if (!dtm || !id) return 1072;
    hubd_registry_remove_req_t req{};
    req.db = db;
    req.form = form;
    req.dtm = *dtm;
    req.id = *id;
    return exchange<RGY_PROC_REMOVE>(h, &req, no_outputs);
}

tbs_status_t hubd_rgy_chk_access(hubd_handle_t *h, int32_t db, int32_t form, int32_t flag,
                                 const char *password) {
    hubd_registry_chk_access_req_t req{};
    req.db = db;
    req.form = form;
    req.flag = flag;
    // The request carries a copy of its own, wiped once the exchange is over.
    const size_t len = password ? strnlen(password, RGY_PASSWORD_MAX + 1) : 0;
    if (len > RGY_PASSWORD_MAX) return 1072;
    char copy[RGY_PASSWORD_MAX + 1];
    std::memcpy(copy, password ? password : "", len);
    copy[len] = 0;
    req.password = copy;
    tbs_status_t st = exchange<RGY_PROC_CHK_ACCESS>(h, &req, no_outputs);
    explicit_bzero(copy, sizeof copy);
    return st;
}

tbs_status_t hubd_rgy_get_dtm(hubd_handle_t *h, int32_t db, int32_t form, rgy_dtm_t *dtm,
                              tbs_uuid_t *uuid_a, tbs_uuid_t *uuid_b) {
    hubd_registry_get_dtm_req_t req{};
    req.db = db;
    req.form = form;
    return exchange<RGY_PROC_GET_DTM>(h, &req, [&](const hubd_registry_get_dtm_reply_t &rep) {
        if (dtm) *dtm = rep.dtm;
        if (uuid_a) *uuid_a = rep.uuid_a;
        if (uuid_b) *uuid_b = rep.uuid_b;
        return tbs_status_t(0);
    });
}

tbs_status_t hubd_rgy_get_db_list(hubd_handle_t *h, int32_t form, int32_t selector,
                                  hubd_registry_db_info_t *infos, uint32_t *count) {
    if (!count || (*count && !infos)) return 1072;
    const uint32_t room = *count;
    hubd_registry_get_db_req_t req{};
    req.form = form;
    req.selector = selector;
    return exchange<RGY_PROC_GET_DB>(h, &req, [&](const hubd_registry_get_db_reply_t &rep) {
        *count = 0;
        for (uint32_t i = 0; i < rep.count && i < room; ++i) {
            infos[i] = rep.infos[i];
            infos[i].name = stg_strdup(rep.infos[i].name ? rep.infos[i].name : "");
            if (!infos[i].name) return tbs_status_t(1062);
            ++*count;
        }
        return tbs_status_t(0);
    });
}

tbs_status_t hubd_rgy_clnt_conf_change(hubd_handle_t *h, int32_t form, int32_t kind,
                                       const char *host) {
    hubd_registry_clnt_conf_req_t req{};
    req.form = form;
    req.kind = kind;
    req.host = s(host);
    return exchange<RGY_PROC_CLNT_CONF>(h, &req, no_outputs);
}

tbs_status_t hubd_rgy_svr_conf_change(hubd_handle_t *h, int32_t form, int32_t kind,
                                      const char *text) {
    hubd_registry_svr_conf_req_t req{};
    req.form = form;
    req.kind = kind;
    req.text = s(text);
    return exchange<RGY_PROC_SVR_CONF>(h, &req, no_outputs);
}

tbs_status_t hubd_rgy_get_backup(hubd_handle_t *h, int32_t form, char **buffer) {
    if (!buffer || !*buffer) return 1072;
    hubd_registry_get_backup_req_t req{};
    req.form = form;
    return exchange<RGY_PROC_GET_BACKUP>(h, &req, [&](const hubd_registry_get_backup_reply_t &rep) {
        strutl_cpy_buf(*buffer, rep.backup ? rep.backup : "", RGY_BACKUP_MAX + 1);
        return tbs_status_t(0);
    });
}

tbs_status_t hubd_rgy_set_backup(hubd_handle_t *h, int32_t form, const char *backup) {
    hubd_registry_set_backup_req_t req{};
    req.form = form;
    req.backup = s(backup);
    return exchange<RGY_PROC_SET_BACKUP>(h, &req, no_outputs);
}
