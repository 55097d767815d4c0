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

#include "include/tbs_uuid.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db5_activity.h"
#include "lib/db/api/db5_proc.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/recordd/dbrpc_dispatch.h"
#include "lib/recordd/dbrpc_hooks.h"
#include "tests/recordd/support/recordd_env.h"

namespace fs = std::filesystem;

namespace {

// ---- requests made from the wire layout ----

// The bytes of a zero value of each type the layouts use (a string is "x").
template <class T, int (*F)(ks_xdr_t *, T *)>
std::string zero_of() {
    // Encodes a value-initialised T with its own XDR routine and returns just the bytes written,
    // as counted by xdr_getpos. The scratch buffer holds 65536 bytes. If the encoder fails, the
    // expectation records it and the bytes written up to then are still returned, so the request
    // built from them would be too short.
    T v{};
    std::vector<char> buf(1 << 16);
    ks_xdr_t x;
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(F(&x, &v));
    return std::string(buf.data(), xdr_getpos(&x));
}

// Wire bytes of a zero value, keyed by the type name exactly as the layout spells it. The table is
// built on the first call and shared afterwards, so the references and iterators handed out stay
// valid. A type that a layout newly uses has to be added here, or zero_request reports it as
// unknown.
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
        // Eight bytes on this wire, so it cannot join the four-byte scalars above. size_t, by
        // contrast, is in that list and travels as four.
        z["time_t"] = std::string(8, '\0');
// The macro argument serves both as the map key, through #T, and as the suffix of the encoder's
// name, so the key cannot drift from the type that was encoded.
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

// One XDR unit: four bytes in network order. Counts, presence flags and dbids in the hand-built
// requests all go through here; word(1) is 00 00 00 01 on any host.
std::string word(uint32_t w) {
    w = htonl(w);
    return std::string(reinterpret_cast<const char *>(&w), 4);
}

struct layout_row {
    uint32_t proc = 0;
    std::string call, args, results;
};

// Parses one procedure per line, in the form "number call | args | results". For "362 name | H;
// handle | S", a is 8 and b is 20, which gives the call "name", the args "H; handle" and the
// results "S". std::stoul stops at the first blank after the number and throws on a line without
// one, so the text may hold no blank line.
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

// Splits an args or results column at each semicolon and drops the blanks in front of an item, so
// "H; handle" gives "H" and "handle". Blanks at an item's end are kept and would make the
// comparisons with "H", "S" or "handle" fail. An empty column gives no items.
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
        // An item reads "name: kind" or "name: opt type". The + 2 steps over the colon and the
        // blank after it, so "iter: opt dbrpc_iter_handle_t" gives the name iter, the kind opt and
        // then the type.
        std::string name = i.substr(0, i.find(':'));
        std::istringstream decl(i.substr(i.find(':') + 2));
        std::string kind, type;
        decl >> kind;
        if (kind == "string" || kind == "pname") {
            // An XDR string is its length, its bytes and zero padding up to a multiple of four: 00
            // 00 00 01, 'x', then three zero bytes, eight in all.
            out += word(1) + "x" + std::string(3, '\0');
            continue;
        }
        if (kind == "array") {
            out += word(0);
            continue;
        }
        if (kind == "opt") {
            decl >> type;
            // The presence flag of an optional value. The value itself must follow, so this branch
            // only reads the type and lets the code below append the bytes.
            out += word(1);
        } else {
            type = kind;
        }
        // This has to come before the lookup in zeros(): both dbid types are in that table too and
        // would be sent as 0 there, which is no existing object. The name max is tested as well
        // because its type alone does not set it apart from other integers.
        if (type == "ks_uint32_t" || type == "dbrpc_dbid_t" || name == "max") {
            out += word(name == "max" ? 1 : object);
            continue;
        }
        auto z = zeros().find(type);
        // An unknown type adds nothing to the request, so the server would meet too few bytes. The
        // failure names the procedure and the type to add to zeros().
        EXPECT_NE(z, zeros().end()) << r.proc << " " << type;
        if (z != zeros().end()) out += z->second;
    }
    return out;
}

// Wraps an already encoded request so that it can pass as the argument of ks_clnt_call. It borrows
// the string, which must outlive the call.
struct raw_args {
    const std::string *bytes;
};
int xdr_raw_args(ks_xdr_t *x, raw_args *a) {
    // For encoding only: the const_cast holds because the bytes are read and not written. XDR pads
    // opaque data to a multiple of four, and every piece zero_request appends is already such a
    // multiple, so nothing is added after the request.
    return xdr_opaque(x, const_cast<char *>(a->bytes->data()), static_cast<uint32_t>(a->bytes->size()));
}

// The decoded reply of a raw call, freed at the end.
struct raw_reply {
    const dbrpc_proc_t *p = nullptr;
    std::vector<unsigned char> buf;
    int rpc = -1;
    // Byte offset of the status within buf, worked out by call_raw from the results column.
    // status() copies the value out with memcpy, since buf is plain bytes and not a typed reply.
    size_t status_at = 0;
    db_status_t status() const {
        db_status_t s;
        std::memcpy(&s, buf.data() + status_at, sizeof s);
        return s;
    }
    ~raw_reply() {
        // Only a decoded reply owns memory to free; rpc stays -1 when the call was never made. A
        // copy of this object would hold the same decoded pointers and free them a second time, so
        // it is handed about by pointer.
        if (rpc == 0) xdr_free(p->rep_xdr, buf.data());
    }
};

// Sends prepared bytes as procedure r.proc and decodes the answer with the reply size and XDR
// routine that the dispatch table gives for it. The assertion returns from this function alone, so
// callers must check out->rpc before they read the status or any cell.
void call_raw(ks_clnt_t *c, const layout_row &r, const std::string &bytes, raw_reply *out) {
    out->p = dbrpc_proc_of(r.proc);
    ASSERT_NE(out->p, nullptr);
    out->buf.assign(out->p->rep_size + 16, 0);
    // Every result before the status is an out-cell (a pointer).
    for (const std::string &i : items(r.results)) {
        if (i == "S") break;
        // Results in front of the status are pointers. With one before it, as in the iterator
        // replies, the status lies at offset 8 where pointers have eight bytes; with two, at 16.
        out->status_at += sizeof(void *);
    }
    raw_args a{&bytes};
    out->rpc = ks_clnt_call(c, r.proc, ks_xdrproc<xdr_raw_args>, &a, out->p->rep_xdr, out->buf.data(),
                            recordd_timeout);
}

// ---- a server with one open database ----

int begin(ks_clnt_t *c, int32_t h, int32_t kind) {
    // Starts a transaction on handle h and gives the call's status, or -1000 minus the RPC status
    // when the call was not served, so an RPC status of 5 comes back as -1005 and cannot be
    // mistaken for a database status. The status is read before the reply is freed.
    dbrpc_start_trans_get_info_req_t req{};
    req.kind = kind;
    req.area = 1;
    dbrpc_start_trans_get_info_reply_t rep{};
    int r = dbrpc_clnt_322(c, h, &req, &rep, recordd_timeout);
    int st = r ? -1000 - r : rep.status;
    if (!r) xdr_free(ks_xdrproc<xdr_dbrpc_start_trans_get_info_reply_t>, &rep);
    return st;
}

// Ends the transaction begun by begin(): procedure 80 commits it and 81 abandons it. After a
// refused call the tests pass false and begin again.
int end(ks_clnt_t *c, int32_t h, bool commit = true) { return call_handle_only(c, commit ? 80 : 81, h); }

// A server process, one client connection and one open database handle. The destructor's body runs
// before the members are destroyed, so the client is closed while the server object still exists.
struct served_db {
    recordd_by_hand server;
    ks_clnt_t *c = nullptr;
    int32_t h = -1;
    std::string dir;
    bool open(const std::string &db, uint32_t fl = 9) {
        dir = db;
        // The order matters: start() has to come first because the client is made for server.port,
        // and the contact call precedes the open. Any failing step gives false and leaves h at -1;
        // a client already made is destroyed by the destructor.
        if (!server.start({}) || !(c = recordd_client(server.port)) || call_contact(c, 11) != 0) return false;
        dbrpc_open_db_req_t req{};
        req.client = const_cast<char *>("recordd_test");
        req.dir = const_cast<char *>(dir.c_str());
        req.intent = 2;
        req.fl = fl;
        dbrpc_open_db_reply_t rep{};
        if (dbrpc_clnt_337(c, 0, &req, &rep, recordd_timeout) != 0) return false;
        // The handle lives in memory that belongs to the reply, so both it and the status are
        // taken before xdr_free.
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
    // Each number becomes a test of its own below. It must have a row in the layout, since
    // layouts().at() throws otherwise, and it may stand here once only, because GoogleTest rejects
    // two parameterized tests of the same name.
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
    // The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
    // twice in "aaa".
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

// One schema-54 database serves all the parameters. It is created in this process once for the
// suite, and its VOB object supplies the dbid that zero_request puts into every dbid argument.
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
    // Counted before the server starts, because the logs may already hold the same message from
    // earlier parameters: it names the client and the directory but not the procedure. What the
    // test looks for is one more, not one in all.
    size_t before = count_of(recordd_env::server_logs(), m87);
    // A server of its own: after the first refusal (an internal error of
    // the database library) a server logs no further one.
    served_db s;
    ASSERT_TRUE(s.open(dir_));
    ASSERT_EQ(begin(s.c, s.h, 2), 0);
    {
        raw_reply rep;
        call_raw(s.c, r, zero_request(r, s.h, vob_), &rep);
        // The refusal is an ordinary reply with status 1, not an RPC error. So the zero request
        // must decode on the server; bytes that do not fit the layout would already fail here.
        ASSERT_EQ(rep.rpc, 0) << r.call;
        EXPECT_EQ(rep.status(), 1) << r.call;
    }
    end(s.c, s.h, false);
    std::string logs;
    // The message is written by another process and may appear after the reply, so the logs are
    // read again every 10 ms, up to 100 times or about a second. The assignment inside the
    // condition keeps the text last read for the check and for the failure message, which shows at
    // most its last 1500 characters.
    for (int i = 0; i < 100 && count_of(logs = recordd_env::server_logs(), m87) == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(count_of(logs, m87), before + 1) << r.call << logs.substr(logs.size() > 1500 ? logs.size() - 1500 : 0);
}

INSTANTIATE_TEST_SUITE_P(Schema80Only, RecorddSchema54, testing::ValuesIn(schema80_only()),
                         [](const testing::TestParamInfo<uint32_t> &i) { return "proc" + std::to_string(i.param); });

// ---- cases on a schema-80 database ----

// The objects put into the database before the server opens it.
struct cm_objects {
    uint32_t vob = 0, folder = 0, subfolder = 0, project = 0, stream = 0, child = 0, grandchild = 0,
             activity = 0, baseline = 0, component = 0, timeline = 0, policy = 0, rolemap = 0,
             role = 0;
    std::vector<uint32_t> elements;  // 120 file elements
};

// Builds the test objects through the database library and closes the handle before returning, so
// the server finds them committed. The flag ok gathers the outcome of every step; after the first
// failure the remaining calls are skipped, but the transaction is still ended and the database
// closed.
bool populate(const std::string &dir, cm_objects *o) {
    if ((o->vob = recordd_env::add_vob_object(dir)) == 0) return false;
    db_handle_t *h = nullptr;
    if (db_open_db_skip_host_check("recordd_test", dir.c_str(), 2, 9, &h) != 0) return false;
    bool ok = db_start_trans(h, 2, 1) == 0;
    // Creates one object of type m under a fresh oid and returns its dbid. It does nothing and
    // returns 0 once ok is false, and a dbid of 0 from a successful call also counts as a failure.
    auto make = [&](vob_mtype_t m, const char *name = nullptr) {
        tbs_oid_t oid;
        tbs_uuid_gen(&oid);
        tbs_dbid_t d = 0;
        ok = ok && db_obj_create(h, &oid, m, name, 0, 0, nullptr, &d) == 0 && d != 0;
        return d;
    };
    o->folder = make(36), o->subfolder = make(36), o->project = make(37);
    o->stream = make(39), o->child = make(39), o->grandchild = make(39), o->activity = make(38);
    o->baseline = make(41), o->component = make(35), o->timeline = make(40);
    o->policy = make(43, "policy one"), o->rolemap = make(44), o->role = make(31);
    // The number is relied on later: procedure 482 handles at most 50 objects a call, so 120
    // elements need slices of 50, 50 and 20.
    for (int i = 0; i < 120; ++i) o->elements.push_back(make(5));
    // The default role map, following the policy.
    db_rolemap_info_t rm{o->policy, nullptr};
    int32_t changed = 0;
    ok = ok && db_rolemap_set_info(h, o->rolemap, &rm, &changed) == 0 && db_set_wk_obj(h, 81, o->rolemap) == 0;
    // The tree that later tests expect: folder holds subfolder and project, project holds stream,
    // stream holds child and the activity, and child holds grandchild. Each record names only its
    // direct parent, so child and grandchild do not name the project themselves. A change here
    // must be matched in the subtree table of EveryIteratorWalksToItsEnd.
    const vob_tqx_folder_info_t sub{o->folder};
    const vob_tqx_project_info_t proj{o->folder, 0, 0};
    const vob_tqx_stream_info_t top{nullptr, o->project, 0, 0}, child{nullptr, o->stream, 0, 0},
        grand{nullptr, o->child, 0, 0};
    const vob_tqx_activity_info_t act{nullptr, o->stream, 0, 0};
    ok = ok && db_tqx_folder_set_info(h, o->subfolder, &sub) == 0 && db_tqx_project_set_info(h, o->project, &proj) == 0 &&
         db_tqx_stream_set_info(h, o->stream, &top) == 0 && db_tqx_stream_set_info(h, o->child, &child) == 0 &&
         db_tqx_stream_set_info(h, o->grandchild, &grand) == 0 &&
         db_tqx_activity_set_info(h, o->activity, &act) == 0;
    // db_end_trans stands on the left so that it runs even when ok is already false; the other way
    // round, && would skip it and the database would be closed inside a transaction.
    ok = db_end_trans(h) == 0 && ok;
    db_close_db(h);
    return ok;
}

// A reply of procedure N decoded by the client stub, freed at the end.
template <class Rep, int (*X)(ks_xdr_t *, Rep *)>
struct reply {
    // Starts zeroed, and is freed only when the call succeeded, since otherwise nothing was
    // decoded into it. The rpc member must therefore be set from the stub's result, or the decoded
    // memory is leaked.
    Rep r{};
    int rpc = -1;
    ~reply() {
        if (rpc == 0) xdr_free(ks_xdrproc<X>, &r);
    }
};
// Declares the reply REP in the caller's scope, makes call N on the fixture's server and stops the
// test if it was not served. Two calls in one scope need different REP names, REQ must be a
// variable because its address is taken, and the assertion limits the macro to functions returning
// void. The database status is left for the test to check.
#define RPC(N, NAME, REQ, REP)                                                        \
    reply<dbrpc_##NAME##_reply_t, xdr_dbrpc_##NAME##_reply_t> REP;                   \
    REP.rpc = dbrpc_clnt_##N(s_->c, s_->h, &REQ, &REP.r, recordd_timeout);           \
    ASSERT_EQ(REP.rpc, 0) << N

// All cases share one database and one server. Each runs inside an update transaction that
// TearDown commits, so what a case changes stays for the ones after it. A case that abandons the
// transaction must begin another, or TearDown has none to commit.
class RecorddCases : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(recordd_env::setup());
        dir_ = recordd_env::storage("cm");
        fs::create_directories(dir_);
        ASSERT_EQ(db_create_db_schema("t", dir_.c_str(), 0, 80), 0);
        ASSERT_TRUE(populate(dir_, &o_));
        // Held by pointer so that the client and the server end in TearDownTestSuite and not
        // during the destruction of statics. The database is populated before this open.
        s_ = new served_db;
        ASSERT_TRUE(s_->open(dir_));
    }
    static void TearDownTestSuite() {
        delete s_;
        s_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(begin(s_->c, s_->h, 2), 0); }
    void TearDown() override { EXPECT_EQ(end(s_->c, s_->h), 0); }
    static std::string dir_;
    static cm_objects o_;
    static served_db *s_;
};
std::string RecorddCases::dir_;
cm_objects RecorddCases::o_;
served_db *RecorddCases::s_ = nullptr;

TEST_F(RecorddCases, ReleaseInfoShowsSchema54ToClientsUpToLevel6) {
    for (uint32_t fl : {6u, 9u}) {
        // The level is given when the database is opened, so each one needs its own server; the
        // fixture's stays open on the same directory with level 9. The database has schema 80 in
        // both turns, and only the answer differs: 54 for level 6, 80 for level 9.
        served_db other;
        ASSERT_TRUE(other.open(dir_, fl));
        dbrpc_get_release_info_req_t req{};
        reply<dbrpc_get_release_info_reply_t, xdr_dbrpc_get_release_info_reply_t> rep;
        rep.rpc = dbrpc_clnt_326(other.c, other.h, &req, &rep.r, recordd_timeout);
        ASSERT_EQ(rep.rpc, 0);
        EXPECT_EQ(rep.r.status, 0);
        EXPECT_EQ(*rep.r.schema, fl == 6 ? 54u : 80u) << fl;
        EXPECT_EQ(*rep.r.fl, fl);
        EXPECT_EQ(*rep.r.flags, 1u);
    }
}

TEST_F(RecorddCases, OwnerWithThirtyTwoGroupsComesBackWhole) {
    auto sid = [](uint8_t kind, uint32_t v) {
        credutl_sid_t s{};
        // The length counts two bytes besides the body: 7 means five body bytes, the kind and a
        // four-byte value. The lambda same() below compares length - 2 bytes for that reason.
        s.length = 7, s.type = 2, s.body[0] = kind;
        std::memcpy(s.body + 1, &v, 4);
        return s;
    };
    credutl_sid_credentials_t owner{};
    owner.user = sid(1, 500), owner.group = sid(2, 600), owner.count = 32;
    // Thirty-two different values, 700 to 731, so a group that was lost, repeated or moved shows
    // up at its index.
    for (int i = 0; i < 32; ++i) owner.groups[i] = sid(2, 700 + i);
    dbrpc_vob_set_vob_owner_req_t set{0, nullptr, &owner};
    RPC(416, vob_set_vob_owner, set, a);
    EXPECT_EQ(a.r.status, 0);
    dbrpc_vob_get_vob_owner_req_t get{};
    RPC(415, vob_get_vob_owner, get, b);
    ASSERT_EQ(b.r.status, 0);
    ASSERT_EQ(b.r.owner->count, 32);
    auto same = [](const credutl_sid_t &x, const credutl_sid_t &y) {
        return x.length == y.length && x.type == y.type && std::memcmp(x.body, y.body, x.length - 2) == 0;
    };
    EXPECT_TRUE(same(b.r.owner->user, owner.user));
    EXPECT_TRUE(same(b.r.owner->group, owner.group));
    for (int i = 0; i < 32; ++i) EXPECT_TRUE(same(b.r.owner->groups[i], owner.groups[i])) << i;
}

TEST_F(RecorddCases, ChangeSetCountOnlyGrows) {
    dbrpc_tqx_activity_increment_cset_count_req_t inc{0, nullptr, o_.activity};
    uint32_t last = 0;
    for (int i = 0; i < 2; ++i) {
        RPC(437, tqx_activity_increment_cset_count, inc, r);
        ASSERT_EQ(r.r.status, 0);
        // The first increment only fixes the starting point, whatever count the activity had; the
        // second must be exactly one higher.
        if (i) EXPECT_EQ(*r.r.count, last + 1);
        last = *r.r.count;
    }
    struct row {
        uint32_t count;
        db_status_t status;
    };
    // With last at 2, setting the count to 1 is refused with status 1, setting it to 7 is
    // accepted, and the increment after the loop answers 8, which is last + 6.
    for (const row &c : {row{last - 1, 1}, row{last + 5, 0}}) {
        dbrpc_tqx_activity_cset_set_count_req_t set{0, nullptr, o_.activity, c.count};
        RPC(379, tqx_activity_cset_set_count, set, r);
        EXPECT_EQ(r.r.status, c.status) << c.count;
        if (c.status) {
            // The refused call's transaction is given up and a new one begun. Should the two
            // increments above go with it, the next row still holds, because it sets an absolute
            // count that lies above either value.
            end(s_->c, s_->h, false);
            ASSERT_EQ(begin(s_->c, s_->h, 2), 0);
        }
    }
    RPC(437, tqx_activity_increment_cset_count, inc, r);
    EXPECT_EQ(*r.r.count, last + 6);
}

// A list stored with count 0 (an empty array on the wire) and read back.
template <class SReq, class SRep, int (*SX)(ks_xdr_t *, SRep *), class GReq, class GRep,
          int (*GX)(ks_xdr_t *, GRep *)>
void empty_round(served_db *s, int (*set)(ks_clnt_t *, int32_t, SReq *, SRep *, struct timeval),
                 int (*get)(ks_clnt_t *, int32_t, GReq *, GRep *, struct timeval), uint32_t object) {
    // Both request types must have their members in this order, as they are filled by position:
    // the object third, then the count 0 and a null array. The calls are assigned to rpc inside
    // the assertions so that the replies get freed. A failed assertion leaves only this function,
    // and the next round in the test still runs.
    SReq sreq{0, nullptr, object, 0, nullptr};
    reply<SRep, SX> a;
    ASSERT_EQ(a.rpc = set(s->c, s->h, &sreq, &a.r, recordd_timeout), 0);
    EXPECT_EQ(a.r.status, 0);
    GReq greq{0, nullptr, object};
    reply<GRep, GX> b;
    ASSERT_EQ(b.rpc = get(s->c, s->h, &greq, &b.r, recordd_timeout), 0);
    EXPECT_EQ(b.r.status, 0);
    EXPECT_EQ(*b.r.count, 0u);
}
// Builds the request, reply and XDR names from the two procedure names. The numbers SN and GN must
// belong to SET and GET; a stub of another type does not match the function parameters and fails
// to compile.
#define EMPTY_ROUND(SN, SET, GN, GET, OBJ)                                                                \
    empty_round<dbrpc_##SET##_req_t, dbrpc_##SET##_reply_t, xdr_dbrpc_##SET##_reply_t, dbrpc_##GET##_req_t, \
                dbrpc_##GET##_reply_t, xdr_dbrpc_##GET##_reply_t>(s_, dbrpc_clnt_##SN, dbrpc_clnt_##GN, OBJ)

TEST_F(RecorddCases, EmptyListsTravelAsEmptyArrays) {
    EMPTY_ROUND(380, tqx_activity_set_changeset, 381, tqx_activity_get_changeset, o_.activity);
    EMPTY_ROUND(390, tqx_baseline_set_changeset, 391, tqx_baseline_get_changeset, o_.baseline);
    EMPTY_ROUND(406, tqx_component_set_baseline, 407, tqx_component_get_baseline, o_.component);
    EMPTY_ROUND(430, tqx_timeline_set_baseline, 431, tqx_timeline_get_baseline, o_.timeline);
}

TEST_F(RecorddCases, ProcessVariablesOneACallAndRemovedByAnEmptyValue) {
    for (const char *n : {"a", "b"}) {
        dbrpc_process_set_var_req_t set{0, nullptr, o_.activity, const_cast<char *>(n), 1, 38,
                                        const_cast<char *>("x")};
        RPC(289, process_set_var, set, r);
        ASSERT_EQ(r.r.status, 0);
    }
    std::set<std::string> seen;
    uint32_t iter = 0;
    // The iterator starts at 0, each reply gives the value for the next call, and 0 again marks
    // the end. Five steps are more than two variables need and stop a walk that would not end. The
    // name is tested for null first, and the failed insert of a name already seen reveals a
    // repeat.
    for (int step = 0; step < 5; ++step) {
        dbrpc_process_next_vars_req_t next{0, nullptr, o_.activity, &iter};
        RPC(301, process_next_vars, next, r);
        ASSERT_EQ(r.r.status, 0);
        if (*r.r.name) EXPECT_TRUE(seen.insert(*r.r.name).second);
        iter = *r.r.iter;
        if (!iter) break;
    }
    EXPECT_EQ(seen, (std::set<std::string>{"a", "b"}));
    dbrpc_process_set_var_req_t clear{0, nullptr, o_.activity, const_cast<char *>("a"), 1, 38, const_cast<char *>("")};
    RPC(289, process_set_var, clear, c);
    EXPECT_EQ(c.r.status, 0);
    dbrpc_process_get_var_req_t get{0, nullptr, o_.activity, const_cast<char *>("a")};
    RPC(290, process_get_var, get, g);
    EXPECT_EQ(g.r.status, 2);
    dbrpc_process_get_var_req_t kept{0, nullptr, o_.activity, const_cast<char *>("b")};
    RPC(290, process_get_var, kept, k);
    ASSERT_EQ(k.r.status, 0);
    EXPECT_STREQ(*k.r.value, "x");
}

TEST_F(RecorddCases, TasksAssociatedAndAllRemoved) {
    char name[] = "t1";
    vob_task_info_t task{0, 1, name};
    dbrpc_obj_tasks_associate_req_t assoc{0, nullptr, o_.activity, 0, 1, &task};
    RPC(461, obj_tasks_associate, assoc, a);
    ASSERT_EQ(a.r.status, 0);
    ASSERT_NE(a.r.task, nullptr);
    EXPECT_NE(a.r.task->dbid, 0u);  // the record as the call completed it
    // Asks for up to eight tasks of the activity and returns how many came, or -1 when the call
    // failed, so that a failure does not pass for the expected 0. It calls the stub directly
    // because the RPC macro's assertion cannot be used in a lambda that returns a value.
    auto tasks_of = [&]() {
        uint32_t iter = 0;
        dbrpc_obj_get_tasks_req_t get{0, nullptr, o_.activity, 0, &iter, 8};
        reply<dbrpc_obj_get_tasks_reply_t, xdr_dbrpc_obj_get_tasks_reply_t> r;
        r.rpc = dbrpc_clnt_463(s_->c, s_->h, &get, &r.r, recordd_timeout);
        return r.rpc == 0 && r.r.status == 0 ? *r.r.count : -1;
    };
    EXPECT_EQ(tasks_of(), 1);
    // The task's objects: the record travels back between S and the handle.
    uint32_t iter = 0;
    dbrpc_task_get_objs_req_t objs{0, nullptr, &task, &iter, 8};
    RPC(462, task_get_objs, objs, o);
    ASSERT_EQ(o.r.status, 0);
    EXPECT_STREQ(o.r.task->name, "t1");
    ASSERT_EQ(*o.r.count, 1);
    EXPECT_EQ(o.r.objects[0], o_.activity);
    // No task record is given, and the 1 before it asks for all of them; the count of 0 afterwards
    // confirms it.
    dbrpc_obj_task_remove_req_t all{0, nullptr, o_.activity, 1, nullptr};
    RPC(460, obj_task_remove, all, r);
    EXPECT_EQ(r.r.status, 0);
    EXPECT_EQ(tasks_of(), 0);
    // Two tasks cannot travel in one record.
    dbrpc_obj_tasks_associate_req_t two{0, nullptr, o_.activity, 0, 2, &task};
    dbrpc_obj_tasks_associate_reply_t rep{};
    // The count says two while the request has room for one record, so the server cannot decode
    // the arguments and answers with an RPC error instead of a status. The reply was not decoded
    // and needs no freeing.
    EXPECT_EQ(dbrpc_clnt_461(s_->c, s_->h, &two, &rep, recordd_timeout), KS_RPC_CANTDECODEARGS);
}

TEST_F(RecorddCases, ObjectQuestions) {
    // 436: a child stream answers its top stream's project.
    for (uint32_t st : {o_.stream, o_.child, o_.grandchild}) {
        // Only the top stream's record names the project. For grandchild the answer has to be
        // found by climbing to child, then to stream, and from there to the project.
        dbrpc_tqx_stream_get_project_req_t req{0, nullptr, st};
        RPC(436, tqx_stream_get_project, req, r);
        EXPECT_EQ(r.r.status, 0);
        EXPECT_EQ(*r.r.project, o_.project) << st;
    }
    // 418: an object whose type is no well-known object.
    dbrpc_obj_get_wkobj_type_req_t wk{0, nullptr, o_.activity};
    RPC(418, obj_get_wkobj_type, wk, w);
    EXPECT_EQ(w.r.status, 0);
    EXPECT_EQ(*w.r.wkobj, 0);
    // 473: kind 0 with the flag clear qualifies no second entry.
    uint32_t iter = 0;
    dbrpc_ns_find_evil_twins_req_t twins{0, nullptr, 0, 0, &iter, 0};
    RPC(473, ns_find_evil_twins, twins, t);
    EXPECT_EQ(t.r.status, 0);
    EXPECT_EQ(*t.r.iter, 0u);
    EXPECT_EQ(*t.r.second, 0u);
}

TEST_F(RecorddCases, ObjectsWithSecurity) {
    // 367 with the name of a policy that exists: 17 and nothing made.
    tbs_oid_t oid;
    tbs_uuid_gen(&oid);
    dbrpc_obj_create_with_security_req_t mk{0, nullptr, &oid, 43, const_cast<char *>("policy one"), 0, 0, nullptr, 0};
    RPC(367, obj_create_with_security, mk, a);
    EXPECT_EQ(a.r.status, 17);
    EXPECT_EQ(*a.r.object, 0u);
    const uint32_t policy = o_.policy;
    // 364 with -1: at most 45 entries a reply.
    uint32_t iter = 0;
    dbrpc_policy_get_info_req_t get{0, nullptr, policy, &iter, -1};
    RPC(364, policy_get_info, get, p);
    EXPECT_EQ(p.r.status, 0);
    EXPECT_LE(p.r.acls->count, 45u);
    // 482: 120 elements without a role map take three slices of at most 50.
    std::vector<int32_t> slices;
    iter = 0;
    // Each call continues from the iterator of the one before until it returns 0; the limit of ten
    // slices stops a loop that would not end. The expected counts require that no earlier case has
    // given an element a role map, since every case is committed to the shared database.
    do {
        dbrpc_obj_set_default_rolemap_req_t slice{0, nullptr, 5, &iter};
        RPC(482, obj_set_default_rolemap, slice, r);
        ASSERT_EQ(r.r.status, 0);
        slices.push_back(*r.r.count);
        iter = *r.r.iter;
    } while (iter && slices.size() < 10);
    EXPECT_EQ(slices, (std::vector<int32_t>{50, 50, 20}));
    // The element made last, checked to show that the final, shorter slice was applied too: it now
    // has the role map that populate registered as the default.
    dbrpc_obj_get_rolemap_req_t rm{0, nullptr, o_.elements[119]};
    RPC(369, obj_get_rolemap, rm, g);
    EXPECT_EQ(*g.r.rolemap, o_.rolemap);
}

TEST_F(RecorddCases, RoleMapsAndRuleSearchesWithNothingInThem) {
    // 265 with count 0: a map without entries.
    dbrpc_role_set_map_req_t set{0, 0, nullptr, o_.activity, o_.role, nullptr};
    RPC(265, role_set_map, set, a);
    EXPECT_EQ(a.r.status, 0);
    dbrpc_role_get_map_req_t get{0, nullptr, o_.activity, o_.role};
    RPC(266, role_get_map, get, b);
    EXPECT_EQ(b.r.status, 0);
    EXPECT_EQ(*b.r.count, 0);
    // 321 without originating activities: two empty arrays go.
    dbrpc_process_find_app_rules_req_t rules{};
    rules.object = o_.activity;
    RPC(321, process_find_app_rules, rules, c);
    EXPECT_EQ(*c.r.count, 0u);
}

TEST_F(RecorddCases, DefinitionReferencesNeverDropBelowOne) {
    tbs_uuid_t uuid;
    tbs_uuid_gen(&uuid);
    vob_procdef_rec_t def{};
    def.uuid = uuid;
    dbrpc_process_set_procdef_req_t set{0, nullptr, &uuid, 0, &def};
    RPC(284, process_set_procdef, set, a);
    ASSERT_EQ(a.r.status, 0);
    dbrpc_process_add_procdef_ref_req_t add{0, nullptr, &uuid};
    RPC(311, process_add_procdef_ref, add, b);
    ASSERT_EQ(b.r.status, 0);
    // One reference was added and three are removed, so without a lower limit the count would fall
    // below 1. Every removal still answers status 0, and the count read afterwards is exactly 1.
    for (int i = 0; i < 3; ++i) {
        dbrpc_process_rm_procdef_ref_req_t rm{0, nullptr, &uuid, 0};
        RPC(310, process_rm_procdef_ref, rm, r);
        EXPECT_EQ(r.r.status, 0);
        EXPECT_GE(*r.r.count, 1u) << i;
    }
    dbrpc_process_get_procdef_ref_cnt_req_t cnt{0, nullptr, &uuid};
    RPC(312, process_get_procdef_ref_cnt, cnt, c);
    EXPECT_EQ(*c.r.count, 1u);
    // The definition by its uuid, through its cell.
    dbrpc_process_get_procdef_req_t get{0, nullptr, &uuid};
    RPC(309, process_get_procdef, get, d);
    ASSERT_EQ(d.r.status, 0);
    ASSERT_NE(*d.r.def, nullptr);
}

TEST_F(RecorddCases, RoleMapWithoutBindingsAsked) {
    uint32_t iter = 0;
    dbrpc_rolemap_get_info_req_t get{0, nullptr, o_.rolemap, &iter, 0};
    RPC(362, rolemap_get_info, get, r);
    EXPECT_EQ(r.r.status, 0);
    ASSERT_NE(r.r.info, nullptr);
    // With a maximum of 0, either no entry list at all or a list of length 0 is accepted.
    EXPECT_TRUE(r.r.info->acl == nullptr || r.r.info->acl->count == 0);
}

// Every iterator of these procedures walked with max 1 to its end; the
// recursive ones give the whole subtree.
TEST_F(RecorddCases, EveryIteratorWalksToItsEnd) {
    // Values for arguments by their name in the layout. An argument with any other name gets
    // zero_request's value, with 0 as the object.
    const std::map<std::string, uint32_t> objects = {
        {"stream", o_.stream}, {"project", o_.project}, {"folder", o_.folder}, {"activity", o_.activity},
        {"object", o_.activity}, {"element", o_.elements[0]}, {"policy", o_.policy}, {"rolemap", o_.rolemap}, {"kind", 5}};
    // The full set of dbids expected from some procedures, taken from the tree populate builds.
    // For the stream, 410 goes down to the grandchild while 401 stops at the child; for the
    // project, 411 gives all three streams and 402 only the top one. Procedures without an entry
    // here are checked only for reaching their end without an error or a repeat.
    const std::map<uint32_t, std::set<uint32_t>> subtree = {
        {410, {o_.child, o_.grandchild}}, {401, {o_.child}}, {411, {o_.stream, o_.child, o_.grandchild}},
        {402, {o_.stream}}, {427, {o_.subfolder}}, {361, {o_.subfolder}}, {426, {o_.project}},
        {425, {o_.project}}, {393, {o_.activity}}, {392, {o_.activity}}};
    int walked = 0;
    // The procedures are picked by the shape of their results, count first and an iterator among
    // them, so a new one in the layout is walked without a change here. The offsets used below
    // rest on that shape.
    for (const auto &[n, r] : layouts()) {
        if (r.results.rfind("count: opt", 0) != 0 || r.results.find("iter: opt dbrpc_iter_handle_t = iter") ==
                                                         std::string::npos)
            continue;
        // 462 needs a task (TasksAssociatedAndAllRemoved); 281 and 282 a type
        // object that names the kind they list.
        if (n == 373 || n == 462 || n == 281 || n == 282) continue;
        SCOPED_TRACE(r.call);
        ++walked;
        std::set<uint32_t> got;
        uint32_t iter = 0;
        int steps = 0;
        do {
            std::string req;
            for (const std::string &i : items(r.args)) {
                std::string name = i.substr(0, i.find(':'));
                if (i == "H") req += word(0);
                else if (i == "handle") req += word(static_cast<uint32_t>(s_->h));
                else if (name == "iter") req += word(1) + word(iter);
                else if (name == "max") req += word(1);
                else if (objects.count(name)) req += word(objects.at(name));
                else req += zero_request(layout_row{n, "", i, ""}, s_->h, 0);
            }
            raw_reply rep;
            call_raw(s_->c, r, req, &rep);
            ASSERT_EQ(rep.rpc, 0);
            if (rep.status() != 0) {
                // The failure is recorded without leaving the test: the transaction is replaced by
                // a new one and the walk goes on with the next procedure, so one run shows every
                // procedure that fails.
                ADD_FAILURE() << "status " << rep.status();
                end(s_->c, s_->h, false);
                ASSERT_EQ(begin(s_->c, s_->h, 2), 0);
                break;
            }
            // The reply is read as slots the size of a pointer: the count cell at 0, the status at
            // 1, padded up to the next pointer, the iterator cell at 2, the echoed max at 3 and
            // the first array at 4. With eight-byte pointers the iterator cell is at offset 16 and
            // the array at 32.
            uint32_t *cell;
            std::memcpy(&cell, rep.buf.data() + 2 * sizeof(void *), sizeof cell);  // count, S, handle
            iter = *cell;
            int32_t *count;
            std::memcpy(&count, rep.buf.data(), sizeof count);
            ASSERT_LE(*count, 1);
            // The first array follows the echoed max.
            if (*count == 1 && r.results.find(": array dbrpc_dbid_t") != std::string::npos) {
                // Read only when an entry came. With a maximum of 1 there is just arr[0], and an
                // insert that fails means the iterator gave the same object twice.
                uint32_t *arr;
                std::memcpy(&arr, rep.buf.data() + 4 * sizeof(void *), sizeof arr);
                EXPECT_TRUE(got.insert(arr[0]).second);
            }
        } while (iter && ++steps < 200);
        // Not 0 here means the walk was cut off after 200 steps or stopped by an error.
        EXPECT_EQ(iter, 0u);
        if (subtree.count(n)) EXPECT_EQ(got, subtree.at(n));
    }
    // Keeps the test from passing emptily: if the filter on the results column stopped matching,
    // no procedure would be walked and nothing else would fail.
    EXPECT_GE(walked, 30);
}

}  // namespace

namespace {

// ---- the rule search remotely and locally ----

// A schema-54 activity governed by a definition of one rule: any operation
// on a file (mtype 5), under the condition "item (1, 8) or item (1, 9)".
struct rule_vob {
    uint32_t activity = 0, user = 0;
};

// Fills the database in one transaction, in the same manner as populate: ok gathers the failures,
// and the transaction is ended and the handle closed in either case. The definition is stored
// before the activity is given its uuid.
bool make_rule_vob(const std::string &dir, rule_vob *v) {
    if (recordd_env::add_vob_object(dir) == 0) return false;
    db_handle_t *h = nullptr;
    if (db_open_db_skip_host_check("recordd_test", dir.c_str(), 2, 9, &h) != 0) return false;
    bool ok = db_start_trans(h, 2, 1) == 0;
    auto make = [&](vob_mtype_t m) {
        tbs_oid_t oid;
        tbs_uuid_gen(&oid);
        tbs_dbid_t d = 0;
        ok = ok && db_obj_create(h, &oid, m, nullptr, 0, 0, nullptr, &d) == 0 && d != 0;
        return d;
    };
    v->user = make(32);
    v->activity = make(28);
    ok = ok && db_set_wk_obj(h, 41, v->user) == 0;
    char empty[1] = "";
    vob_procdef_item_sel_t file{1, 1, {}};
    file.u.mtype = 5;
    // The condition is in postfix order: the two operands first, then the operator that joins
    // them.
    vob_procdef_value_t terms[3] = {};
    terms[0].type = terms[1].type = VOB_PROCDEF_VALUE_OBJ_REF;
    terms[0].u.obj_ref = {1, 8, empty};
    terms[1].u.obj_ref = {1, 9, empty};
    terms[2].type = VOB_PROCDEF_VALUE_ENUM;
    terms[2].u.enum_value = 1;  // or
    vob_procdef_rule_t rule{};
    rule.str1 = rule.str2 = rule.str3 = empty;
    rule.named.name = empty;
    // def points at rule, and rule at file and terms, all locals of this function, so the
    // definition has to be stored before it returns.
    rule.match.selection = {1, &file, 3, terms};
    rule.match.scope = {1, 0, nullptr};
    vob_procdef_rec_t def{};
    tbs_uuid_gen(&def.uuid);
    def.str1 = def.str2 = empty;
    def.n_rules = 1;
    def.rules = &rule;
    ok = ok && db_process_set_procdef(h, &def.uuid, 0, &def) == 0;
    vob_activity_info_t ai{};
    ai.uuid = def.uuid;
    ok = ok && db_activity_set_info(h, v->activity, 0x80000 /* the uuid */, &ai) == 0;
    ok = db_end_trans(h) == 0 && ok;
    db_close_db(h);
    return ok;
}

// {rule position, status} of each entry.
using rule_entries = std::vector<std::pair<int32_t, int32_t>>;

}  // namespace

// The call takes the wire's item selectors as they are: a search through
// recordd and one in this process with the same selectors (a number
// selector, an mtype selector, and ones that match no term) give the same
// entries, the rule applying exactly when a selector meets a term.
TEST(RecorddRules, RemoteAndLocalSearchesAgreeOnEverySelector) {
    ASSERT_TRUE(recordd_env::setup());
    const std::string dir = recordd_env::storage("rules");
    fs::create_directories(dir);
    ASSERT_EQ(db_create_db_schema("t", dir.c_str(), 0, 54), 0);
    rule_vob v;
    ASSERT_TRUE(make_rule_vob(dir, &v));
    // The flag says how the value is read, 1 as an mtype and 0 as a number. Both are written
    // through u.number, as one member of the union.
    auto sel = [](int32_t kind, int32_t flag, uint32_t value) {
        vob_procdef_item_sel_t s{kind, flag, {}};
        s.u.number = value;
        return s;
    };
    // The rule's terms are (1, 8) and (1, 9). The selector {2, 0, 9} has a value that occurs in a
    // term but the wrong kind, and {1, 1, 7} has the right kind but a value that no term has, so
    // neither makes the rule apply.
    const struct {
        const char *what;
        std::vector<vob_procdef_item_sel_t> sels;
        bool applies;
    } cases[] = {
        {"an mtype selector meeting (1, 8)", {sel(1, 1, 8)}, true},
        {"a number selector meeting (1, 9)", {sel(1, 0, 9)}, true},
        {"an mtype selector of another mtype", {sel(1, 1, 7)}, false},
        {"a selector of another kind", {sel(2, 0, 9)}, false},
        {"none", {}, false},
    };
    const tbs_dbid_t acts[] = {v.activity};
    const vob_procdef_orig_act_flags_t flags[] = {0};
    std::vector<rule_entries> local;
    {
        db_handle_t *h = nullptr;
        ASSERT_EQ(db_open_db_skip_host_check("recordd_test", dir.c_str(), 2, 9, &h), 0);
        for (const auto &c : cases) {
            int32_t n = -1;
            db_process_app_rule_t *rules = nullptr;
            // These arguments must stay equal to the request fields filled in further down (one
            // activity, op 5, kind 5, the user as the object); otherwise the two searches ask
            // different questions and the comparison means nothing.
            ASSERT_EQ(db_process_find_app_rules(h, 1, acts, flags, 5, 5, 0, uint32_t(c.sels.size()), c.sels.data(),
                                                v.user, 0, &n, &rules),
                      0)
                << c.what;
            rule_entries e;
            // The entries are copied out because the library's array is freed right after.
            for (int32_t i = 0; i < n; ++i) e.push_back({rules[i].rule, rules[i].status});
            local.push_back(e);
            EXPECT_EQ(db_process_free_app_rules(h, n, rules), 0);
            // Applying: the rule's entry (status 0); else the marker 3; then
            // the end of the chain.
            ASSERT_FALSE(e.empty()) << c.what;
            EXPECT_EQ(e.front().second, c.applies ? 0 : 3) << c.what;
        }
        // A transaction may still be open on the handle after the searches; it is ended before the
        // close. All local work is finished before the server opens the same database.
        if (h->trans_kind) EXPECT_EQ(db_end_trans(h), 0);
        EXPECT_EQ(db_close_db(h), 0);
    }
    served_db s;
    ASSERT_TRUE(s.open(dir));
    ASSERT_EQ(begin(s.c, s.h, 1), 0);
    uint32_t activity = v.activity;
    vob_procdef_orig_act_flags_t flag = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        // A copy, because the request takes a pointer to non-const items while the cases are
        // const. It has to live until the call returns.
        std::vector<vob_procdef_item_sel_t> sels = cases[i].sels;
        dbrpc_process_find_app_rules_req_t req{};
        req.n = 1;
        req.activities = &activity;
        req.flags = &flag;
        req.op = 5;
        req.kind = 5;
        req.n_items = uint32_t(sels.size());
        req.items = sels.empty() ? nullptr : sels.data();
        req.object = v.user;
        reply<dbrpc_process_find_app_rules_reply_t, xdr_dbrpc_process_find_app_rules_reply_t> rep;
        rep.rpc = dbrpc_clnt_321(s.c, s.h, &req, &rep.r, recordd_timeout);
        ASSERT_EQ(rep.rpc, 0);
        ASSERT_EQ(rep.r.status, 0);
        ASSERT_NE(rep.r.count, nullptr);
        rule_entries remote;
        const dbrpc_app_rule_t *got = rep.r.rules ? *rep.r.rules : nullptr;
        // The wire entry's kind holds what the local entry calls status, so the pairs compare
        // directly. A reply without an array gives no entries, which then fails against the local
        // list, as that is never empty.
        for (uint32_t k = 0; got && k < *rep.r.count; ++k) remote.push_back({int32_t(got[k].rule), got[k].kind});
        EXPECT_EQ(remote, local[i]);
    }
    EXPECT_EQ(end(s.c, s.h), 0);
}
