// The procedures of activities, users, roles, process definitions,
// security, change management, VOB settings and tasks, called over loopback
// against a running recordd: every schema-80-only procedure on a schema-54
// database, the iterators walked to their end, and a table of cases on a
// schema-80 database filled in-process before the server opens it.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/db/db1.h"
#include "lib/db/db_open.h"
#include "lib/db/db_trans.h"
#include "lib/recordd/dbrpc_dispatch.h"
#include "lib/recordd/dbrpc_hooks.h"
#include "tests/recordd/support/recordd_env.h"

namespace fs = std::filesystem;

namespace {

// ---- requests made from the wire layout ----

// The bytes of a zero value of each type the layouts use (a string is "x").
template <class T, int (*F)(ks_xdr_t *, T *)>
std::string zero_of() {
    T v{};
    std::vector<char> buf(1 << 16);
    ks_xdr_t x;
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(F(&x, &v));
    return std::string(buf.data(), xdr_getpos(&x));
}

const std::map<std::string, std::string> &zeros() {
    static const std::map<std::string, std::string> m = [] {
        std::map<std::string, std::string> z;
        for (const char *w : {"int", "long", "u_int", "u_long", "enum", "ks_uint32_t", "tbs_dbid_t", "tbs_boolean_t",
                              "vob_mtype_t", "vob_feature_level_t", "vob_object_flags_t", "dbrpc_dbid_t",
                              "dbrpc_iter_handle_t", "vob_op_t", "tbs_acl_permission_set_t", "vob_acl_enforced_t",
                              "vob_task_type_t", "vob_wkobj_t", "image_size_t", "vob_image_kind_t",
                              "size_t", "vob_procdef_orig_act_flags_t", "vob_procdef_op_t", "vob_mtype_class_t",
                              "vob_procdef_exec_type_t", "vob_procdef_pvar_type_t"})
            z[w] = std::string(4, '\0');
        z["time_t"] = std::string(8, '\0');
#define Z(T) z[#T] = zero_of<T, xdr_##T>();
        Z(tbs_oid_t) Z(tbs_uuid_t) Z(tbs_sid_acl_id_t) Z(credutl_sid_credentials_t)
        Z(credutl_whole_credentials_t) Z(dbrpc_policy_acls_t) Z(dbrpc_rolemap_info_t) Z(dbrpc_acl_query_t)
        Z(dbrpc_acl_query_whole_t) Z(vob_tqx_activity_info_t) Z(vob_tqx_baseline_info_t)
        Z(vob_tqx_timeline_info_t) Z(vob_tqx_stream_info_t) Z(vob_tqx_project_info_t) Z(vob_tqx_folder_info_t)
        Z(vob_evil_twin_info_t) Z(vob_task_info_t) Z(vob_user_info_t) Z(vob_domain_info_t)
        Z(vob_checkpoint_info_t) Z(tbs_fstat_db_t)
#undef Z
        return z;
    }();
    return m;
}

std::string word(uint32_t w) {
    w = htonl(w);
    return std::string(reinterpret_cast<const char *>(&w), 4);
}

struct layout_row {
    uint32_t proc = 0;
    std::string call, args, results;
};

std::map<uint32_t, layout_row> layouts() {
    std::map<uint32_t, layout_row> m;
    std::istringstream in(dbrpc_wire_layout);
    for (std::string line; std::getline(in, line);) {
        size_t a = line.find(" | "), b = line.find(" | ", a + 3);
        layout_row r;
        r.proc = static_cast<uint32_t>(std::stoul(line));
        r.call = line.substr(line.find(' ') + 1, a - line.find(' ') - 1);
        r.args = line.substr(a + 3, b - a - 3);
        r.results = line.substr(b + 3);
        m[r.proc] = r;
    }
    return m;
}

std::vector<std::string> items(const std::string &s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string i; std::getline(in, i, ';');) {
        while (!i.empty() && i.front() == ' ') i.erase(0, 1);
        v.push_back(i);
    }
    return v;
}

// A request of zero values: optional values present, arrays empty, the
// handle index h, every dbid argument the given object (the database checks
// that an input dbid exists before anything else) and every maximum 1.
std::string zero_request(const layout_row &r, int32_t h, uint32_t object) {
    std::string out;
    for (const std::string &i : items(r.args)) {
        if (i == "H") {
            out += word(0);
            continue;
        }
        if (i == "handle") {
            out += word(static_cast<uint32_t>(h));
            continue;
        }
        std::string name = i.substr(0, i.find(':'));
        std::istringstream spec(i.substr(i.find(':') + 2));
        std::string kind, type;
        spec >> kind;
        if (kind == "string" || kind == "pname") {
            out += word(1) + "x" + std::string(3, '\0');
            continue;
        }
        if (kind == "array") {
            out += word(0);
            continue;
        }
        if (kind == "opt") {
            spec >> type;
            out += word(1);
        } else {
            type = kind;
        }
        if (type == "ks_uint32_t" || type == "dbrpc_dbid_t" || name == "max") {
            out += word(name == "max" ? 1 : object);
            continue;
        }
        auto z = zeros().find(type);
        EXPECT_NE(z, zeros().end()) << r.proc << " " << type;
        if (z != zeros().end()) out += z->second;
    }
    return out;
}

struct raw_args {
    const std::string *bytes;
};
int xdr_raw_args(ks_xdr_t *x, raw_args *a) {
    return xdr_opaque(x, const_cast<char *>(a->bytes->data()), static_cast<uint32_t>(a->bytes->size()));
}

// The decoded reply of a raw call, freed at the end.
struct raw_reply {
    const dbrpc_proc_t *p = nullptr;
    std::vector<unsigned char> buf;
    int rpc = -1;
    size_t status_at = 0;
    db_status_t status() const {
        db_status_t s;
        std::memcpy(&s, buf.data() + status_at, sizeof s);
        return s;
    }
    ~raw_reply() {
        if (rpc == 0) xdr_free(p->rep_xdr, buf.data());
    }
};

void call_raw(ks_clnt_t *c, const layout_row &r, const std::string &bytes, raw_reply *out) {
    out->p = dbrpc_proc_of(r.proc);
    ASSERT_NE(out->p, nullptr);
    out->buf.assign(out->p->rep_size + 16, 0);
    // Every result before the status is an out-cell (a pointer).
    for (const std::string &i : items(r.results)) {
        if (i == "S") break;
        out->status_at += sizeof(void *);
    }
    raw_args a{&bytes};
    out->rpc = ks_clnt_call(c, r.proc, ks_xdrproc<xdr_raw_args>, &a, out->p->rep_xdr, out->buf.data(),
                            recordd_timeout);
}

// ---- a server with one open database ----

int begin(ks_clnt_t *c, int32_t h, int32_t kind) {
    dbrpc_start_trans_get_info_req_t req{};
    req.kind = kind;
    req.area = 1;
    dbrpc_start_trans_get_info_reply_t rep{};
    int r = dbrpc_clnt_322(c, h, &req, &rep, recordd_timeout);
    int st = r ? -1000 - r : rep.status;
    if (!r) xdr_free(ks_xdrproc<xdr_dbrpc_start_trans_get_info_reply_t>, &rep);
    return st;
}

int end(ks_clnt_t *c, int32_t h, bool commit = true) { return call_handle_only(c, commit ? 80 : 81, h); }

struct served_db {
    recordd_by_hand server;
    ks_clnt_t *c = nullptr;
    int32_t h = -1;
    std::string dir;
    bool open(const std::string &db, uint32_t fl = 9) {
        dir = db;
        if (!server.start({}) || !(c = recordd_client(server.port)) || call_contact(c, 11) != 0) return false;
        dbrpc_open_db_req_t req{};
        req.client = const_cast<char *>("recordd_test");
        req.dir = const_cast<char *>(dir.c_str());
        req.intent = 2;
        req.fl = fl;
        dbrpc_open_db_reply_t rep{};
        if (dbrpc_clnt_337(c, 0, &req, &rep, recordd_timeout) != 0) return false;
        h = rep.handle ? *rep.handle : -1;
        bool ok = rep.status == 0;
        xdr_free(ks_xdrproc<xdr_dbrpc_open_db_reply_t>, &rep);
        return ok;
    }
    ~served_db() {
        if (c) ks_clnt_destroy(c);
    }
};

// The procedures that exist for schema-80 databases only.
std::vector<uint32_t> schema80_only() {
    std::vector<uint32_t> v = {363, 364, 370, 365, 453, 362, 458, 459, 366, 498, 371, 489, 483, 490, 372, 495,
                               367, 368, 369, 482, 484, 496, 485, 497,
                               375, 376, 379, 437, 380, 381, 382, 383, 446, 447, 388, 389, 390, 391, 406, 407,
                               397, 429, 430, 431, 414, 403, 404, 443, 444, 442, 451, 452,
                               394, 395, 440, 400, 401, 410, 392, 393, 445, 396, 405, 432, 433, 434, 435, 436,
                               448, 450, 420, 421, 438, 424, 402, 411, 441, 355, 356, 357, 358, 360, 361, 427,
                               425, 426, 439,
                               384, 385, 386, 387, 415, 416, 417, 449, 471, 472, 473, 460, 461, 462, 463, 481,
                               464};
    return v;
}

size_t count_of(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

class RecorddSchema54 : public testing::TestWithParam<uint32_t> {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(recordd_env::setup());
        std::string db = recordd_env::storage("s54");
        fs::create_directories(db);
        ASSERT_EQ(db_create_db_schema("t", db.c_str(), 0, 54), 0);
        vob_ = recordd_env::add_vob_object(db);
        ASSERT_NE(vob_, 0u);
        dir_ = db;
    }
    static std::string dir_;
    static uint32_t vob_;
};
std::string RecorddSchema54::dir_;
uint32_t RecorddSchema54::vob_ = 0;

TEST_P(RecorddSchema54, RefusesTheCallAndLogsIt) {
    const layout_row r = layouts().at(GetParam());
    const std::string m87 = "Invalid RPC sent for current schema from 'recordd_test' for VOB " + dir_;
    size_t before = count_of(recordd_env::server_logs(), m87);
    // A server of its own: after the first refusal (an internal error of
    // the database library) a server logs no further one.
    served_db s;
    ASSERT_TRUE(s.open(dir_));
    ASSERT_EQ(begin(s.c, s.h, 2), 0);
    {
        raw_reply rep;
        call_raw(s.c, r, zero_request(r, s.h, vob_), &rep);
        ASSERT_EQ(rep.rpc, 0) << r.call;
        EXPECT_EQ(rep.status(), 1) << r.call;
    }
    end(s.c, s.h, false);
    std::string logs;
    for (int i = 0; i < 100 && count_of(logs = recordd_env::server_logs(), m87) == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(count_of(logs, m87), before + 1) << r.call << logs.substr(logs.size() > 1500 ? logs.size() - 1500 : 0);
}

INSTANTIATE_TEST_SUITE_P(Schema80Only, RecorddSchema54, testing::ValuesIn(schema80_only()),
                         [](const testing::TestParamInfo<uint32_t> &i) { return "proc" + std::to_string(i.param); });

}  // namespace
