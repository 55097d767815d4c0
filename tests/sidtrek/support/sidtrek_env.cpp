#include "tests/sidtrek/support/sidtrek_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/accounts.h"
#include "host/vobext/vob_ext.h"
#include "include/credutl_sid.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db3_do.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db6.h"
#include "lib/db/api/db6_perm.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/seeded_vob.h"
#include "lib/db/tests/support/vob_builder.h"
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "lib/ks/ks_product.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/server_id_nt.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_ob.h"
#include "nt/lib/nt_priv.h"
#include "sidtrek/tests/support/sidtrek_accounts.h"
#include "tests/common/temp_dir.h"
#include "tests/common/warden_proc.h"
#include "tests/hubd/support/broker_proc.h"
#include "tests/hubd/support/rgy_env.h"

namespace fs = std::filesystem;

namespace sidtrek_it {

namespace {

const std::string kLostGroupText = sidtrek_test::kLostGroup;
broker_proc *g_broker = nullptr;
warden_proc *g_warden = nullptr;
int g_serial = 0;

credutl_sid_t sid_of(const std::string &text) {
    credutl_sid_t s{};
    EXPECT_EQ(credutl_str_to_sid(text.c_str(), &s), 0) << text;
    return s;
}

std::string text_of(const credutl_sid_t &s) {
    char buf[CREDUTL_SID_STR_MAX];
    return credutl_sid_to_str(&s, buf);
}

std::string unix_of(const char *nt, bool group) {
    const credutl_sid_t s = sid_of(nt);
    const uint32_t id = uint32_t(group ? credutl_sid_to_gid(&s) : credutl_sid_to_uid(&s));
    return text_of(credutl_sid_unix(id, group ? CREDUTL_SID_UNIX_GID : CREDUTL_SID_UNIX_UID));
}

// f(h, builder) on the storage's database, then closed.
template <class F>
void edit_db(const vob &v, F &&f) {
    db_handle_t *h = nullptr;
    ASSERT_EQ(db_open_db_skip_host_check("sidtrek_test", (v.dir + "/db").c_str(), 2, 9, &h), 0);
    db_test::vob_builder b(h, 0x70000 + 0x1000 * uint32_t(g_serial));
    f(h, b);
    if (h->trans_kind) EXPECT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(db_close_db(h), 0);
}

void set_fstat(db_handle_t *h, tbs_dbid_t obj, const std::string &owner, const std::string &group, int mode) {
    EXPECT_EQ(db_test::update_in(h, [&] {
        tbs_fstat_db_t f{};
        const db_status_t r = db_obj_get_fstat_db(h, obj, &f);
        if (r && r != 2) return r;
        f.words[0] = 1;
        f.words[1] = uint32_t(mode);
        f.owner = sid_of(owner);
        f.group = sid_of(group);
        return db_obj_set_fstat_db(h, obj, &f);
    }), 0);
}

void write_container(const std::string &path, int mode) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "data of " << path << "\n";
    EXPECT_EQ(chmod(path.c_str(), mode_t(mode)), 0) << path;
}

// An NT group, else the storage identity's primary group (containers are
// made in a VOB group).
std::string container_group(const std::string &group, const vob_plan &plan) {
    return group.rfind("NT:", 0) == 0 && group != kLostGroupText ? group : plan.group;
}

// Every file and directory of the storage (the identity files aside) gets
// protections as the storage layer makes them: the VOB owner's, the
// group given for a container or else the primary group's, its mode.
void protect_storage(const vob &v, const std::map<std::string, std::string> &groups, const std::string &top) {
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        const std::string p = it->path().string(), leaf = it->path().filename().string();
        if (leaf == "identity.sd" || leaf == "groups.sd" || it->is_symlink()) continue;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) continue;
        credutl_sid_credentials_t c{};
        c.user = sid_of(v.plan.owner);
        auto g = groups.find(p);
        c.group = sid_of(g == groups.end() ? v.plan.group : g->second);
        EXPECT_EQ(server_protect_fsobj(p.c_str(), &c, -1, int(st.st_mode & 0777)), 0) << p;
    }
}

}  // namespace

void setup() {
    if (g_broker) return;
    const hubd_test_env &env = hubd_env();
    env.root.make_dirs("hubd");
    env.root.make_dirs("var/cache");
    const std::string accounts = env.root / "accounts";
    std::ofstream(accounts) << sidtrek_test::kAccounts;
    setenv("ORVO_ACCOUNTS_FILE", accounts.c_str(), 1);
    setenv("DBUSERID", "sidtrek_test", 1);
    host_accounts_reload();
    nt_flush_identity_caches();
    for (const char *t : {"vob_db_80.dbd", "vob_db_54.dbd"})
        fs::copy_file(std::string(DB_DICT_DIR) + "/" + t, env.home + "/bin/" + t, fs::copy_options::overwrite_existing);
    fs::remove(env.home + "/bin/korvask");
    fs::create_symlink(KORVASK, env.home + "/bin/korvask");
    ntregy_set_param(NTREGY_KORVEL_GROUP_NAME, "korvel", nullptr);
    g_broker = new broker_proc;
    ASSERT_TRUE(g_broker->start({"-r"})) << "the broker did not start (" << HUBD << ")";
    g_warden = new warden_proc;
    ASSERT_TRUE(g_warden->start("warden")) << "the warden did not start";
    rgy_short_times();
    rgy_use_hosts("localhost", "");
    ntregy_set_param(NTREGY_REGION, "north", nullptr);
    ks_system_init();
}

const std::string &root() { return hubd_env().root.path(); }
std::string broker_cmd(const std::string &line) { return g_broker->cmd(line); }

std::string unix_user(const char *nt) { return unix_of(nt, false); }
std::string unix_group(const char *nt) { return unix_of(nt, true); }

std::string vob::file(const std::string &rel) const {
    const std::string pool = "s/sdft/";
    if (!mapped_root.empty() && rel.rfind(pool, 0) == 0) return mapped_root + "/" + rel.substr(pool.size());
    return dir + "/" + rel;
}

vob make_vob(const std::string &name, const vob_plan &plan) {
    vob v;
    v.name = name + std::to_string(++g_serial);
    v.dir = root() + "/vobs/" + v.name;
    v.tag = "/vobs/" + v.name;
    v.plan = plan;
    fs::create_directories(root() + "/vobs");
    std::vector<std::string> args = {"-level", std::to_string(plan.level), "-elements",
                                     std::to_string(plan.vobgen_elements), "-storage", v.dir, "-tag", v.tag};
    if (plan.map_source_pool) {
        v.mapped_root = root() + "/pools/" + v.name + "/sdft";
        fs::create_directories(v.mapped_root);
        args.insert(args.end(), {"-mount_options", "ro,s/sdft=" + v.mapped_root});
    }
    const orvo_test::program_result g = orvo_test::run_program(VOBGEN, "vobgen", args, root());
    EXPECT_EQ(g.status, 0) << g.out << g.err;
    if (g.status != 0) return v;
    // vobgen's level-8 records leave the account directory of its own:
    // this process reads the test's again.
    host_accounts_reload();
    std::ofstream(root() + "/hubd/servers.conf", std::ios::app)
        << "390514 3 udp,tcp " << v.dir << " " << POOLD << " " << v.dir << "\n";
    edit_db(v, [&](db_handle_t *h, db_test::vob_builder &b) {
        // Each object made here gets its creation event (what the dump walks).
        int32_t when = 1767300000;
        auto made = [&](tbs_dbid_t d, tbs_dbid_t elem = 0) {
            b.event(d, elem, ++when);
            return d;
        };
        tbs_dbid_t vob_obj = 0, replica = 0;
        EXPECT_EQ(db_test::update_in(h, [&] {
            db_status_t r = db_get_wk_obj(h, 1, &vob_obj);
            return r ? r : db_get_wk_obj(h, 21, &replica);
        }), 0);
        if (plan.preserving_replica) {
            b.flags(vob_obj, 0x40);
            b.flags(replica, 0x100);
        }
        // At level 8 the VOB enforces its ACLs (sidtrek's ACL mode).
        if (plan.level >= 8)
            EXPECT_EQ(db_test::update_in(h, [&] { return db_vob_set_acl_enforcement(h, 2); }), 0);
        // The pools vobgen made, by kind.
        int32_t iter = 0, n = 0;
        tbs_dbid_t ids[64];
        EXPECT_EQ(db_test::update_in(h, [&] {
            db_status_t r = 0;
            do {
                r = db_next_objs(h, 12, &iter, 64, ids, &n);
                for (int32_t i = 0; !r && i < n; ++i) {
                    vob_pool_info_t info{};
                    r = db_pool_get_info(h, ids[i], &info);
                    if (!r && info.kind >= 1 && info.kind <= 3) v.pools[info.kind] = ids[i];
                    std::free(info.name);
                }
            } while (!r && iter);
            return r;
        }), 0);
        const tbs_dbid_t delta = made(b.type(13, "sid_delta", 0, 5, "text_file_delta"));
        const tbs_dbid_t whole = made(b.type(13, "sid_whole", 0, 5, "whole_copy"));
        const tbs_dbid_t main = made(b.branch_type("sid_main"));
        for (size_t i = 0; i < plan.elems.size(); ++i) {
            const elem_plan &es = plan.elems[i];
            made_elem m;
            m.plan = es;
            m.elem = made(b.object(5, ("e" + std::to_string(i)).c_str(), es.delta ? delta : whole));
            const tbs_dbid_t info[4] = {0, v.pools[1], v.pools[2], v.pools[3]};
            EXPECT_EQ(db_test::update_in(h, [&] { return db_elem_set_info(h, m.elem, info, 4); }), 0);
            m.branch = made(b.object(11, nullptr, main), m.elem);
            EXPECT_EQ(db_test::update_in(h, [&] { return db_elem_sprout_main_branch(h, m.elem, m.branch); }), 0);
            set_fstat(h, m.elem, es.owner, es.group, es.mode);
            set_fstat(h, m.branch, es.owner, es.group, es.mode);
            tbs_dbid_t shared = 0;
            for (int k = 0; k < es.versions; ++k) {
                const tbs_dbid_t ver = made(b.append(m.branch), m.elem);
                m.versions.push_back(ver);
                set_fstat(h, ver, es.version_owner.empty() ? es.owner : es.version_owner, es.group, es.mode);
                tbs_dbid_t c = shared;
                if (!c) {
                    const std::string leaf = "sid/e" + std::to_string(i) + "." + std::to_string(k);
                    EXPECT_EQ(db_test::update_in(h, [&] { return db_container_create(h, leaf.c_str(), &c); }), 0);
                    m.sources.push_back("s/sdft/" + leaf);
                    if (es.delta) shared = c;
                }
                EXPECT_EQ(db_test::update_in(h, [&] { return db_ver_set_container(h, ver, c); }), 0);
            }
            v.elems.push_back(m);
        }
        tbs_dbid_t dir = 0;
        for (size_t i = 0; i < plan.dos.size(); ++i) {
            if (!dir) dir = made(b.object(2, "sid_dos"));
            const uint32_t n = 0x7100 + uint32_t(g_serial) * 0x100 + uint32_t(i);
            const tbs_dbid_t cr = db_test::seeded_cr(h, {n});
            const tbs_dbid_t d = made(db_test::seeded_do(h, n));
            const std::string leaf = "sid/do" + std::to_string(i) + ".o";
            tbs_dbid_t c = 0;
            EXPECT_EQ(db_test::update_in(h, [&] { return db_container_create(h, leaf.c_str(), &c); }), 0);
            const char *do_name = "out.o";
            EXPECT_EQ(db_test::update_in(h, [&] {
                return db_do_set_info(h, d, &dir, &do_name, 1, 1, c, v.pools[2], cr);
            }), 0);
            set_fstat(h, d, plan.dos[i].first, plan.dos[i].second, 0644);
            v.dos.push_back(d);
            v.do_files.push_back("d/ddft/" + leaf);
        }
        int labels = 0;
        for (const auto &[owner, group] : plan.other_owners) {
            const tbs_dbid_t lt = made(b.label_type(("SID_LABEL" + std::to_string(++labels)).c_str()));
            set_fstat(h, lt, owner, group, 0644);
            v.others.push_back(lt);
        }
    });
    // The storage identity.
    credutl_sid_credentials_t ids{};
    ids.user = sid_of(plan.owner);
    ids.group = sid_of(plan.group);
    for (const std::string &g : plan.groups) ids.groups[ids.count++] = sid_of(g);
    EXPECT_EQ(server_set_ids(v.dir.c_str(), &ids), 0);
    // The container files, owned as the database says, and the cleartexts
    // the object library names (a version's data pathname and one with a
    // suffix).
    // The object library of this process in ACL recovery mode (as sidtrek
    // runs it): the VOB's ACLs, vobgen's, name no account of this host.
    setenv("ZEPH_ACL_RECOVERY_MODE", "QUIET", 1);
    vobinfo_t *vh = nullptr;
    EXPECT_EQ(vob_resolve_vob(v.tag.c_str(), &vh), 0);
    std::map<std::string, std::string> groups;
    auto container = [&](const std::string &rel, int mode, const std::string &group) {
        write_container(v.file(rel), mode);
        groups[v.file(rel)] = container_group(group, plan);
    };
    for (made_elem &m : v.elems) {
        for (const std::string &s : m.sources) container(s, m.plan.mode, m.plan.group);
        for (tbs_dbid_t ver : m.versions) {
            char buf[1024] = "";
            if (vh && vob_ver_get_data_pname(vh, ver, nullptr, m.elem, 1, sizeof buf, buf) == 0) {
                m.cleartexts.push_back(buf);
                container(buf, m.plan.mode, m.plan.group);
                container(std::string(buf) + ".txt", m.plan.mode, m.plan.group);
            }
        }
    }
    for (size_t i = 0; i < v.do_files.size(); ++i) container(v.do_files[i], 0644, plan.dos[i].second);
    vob_ob_close_all();
    protect_storage(v, groups, v.dir);
    if (!v.mapped_root.empty()) protect_storage(v, groups, v.mapped_root);
    return v;
}

orvo_test::program_result sidtrek(const std::vector<std::string> &args, const std::vector<std::string> &env) {
    return orvo_test::run_program(SIDTREK, "sidtrek", args, root(), env);
}

std::string canon(const vob &v) {
    orvo_test::temp_dir out{"sidtrek_spill_"};
    const orvo_test::program_result s = orvo_test::run_program(DBSPILL, "dbspill", {v.dir + "/db"}, out.path());
    EXPECT_EQ(s.status, 0) << s.out << s.err;
    const orvo_test::program_result d = orvo_test::run_program(DUMPDIS, "dumpdis", {"--canon", out.path()}, root());
    EXPECT_EQ(d.status, 0) << d.err;
    return d.out;
}

std::string stat_list(const std::string &dir) {
    std::vector<std::string> rows;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().string().substr(dir.size() + 1);
        if (rel == "db" || rel.rfind("db/", 0) == 0) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        struct stat st;
        if (lstat(it->path().c_str(), &st) != 0) continue;
        char line[1200];
        std::snprintf(line, sizeof line, "%s %u %u %04o", rel.c_str(), unsigned(st.st_uid), unsigned(st.st_gid),
                      unsigned(st.st_mode & 07777));
        rows.push_back(line);
    }
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string &r : rows) out += r + "\n";
    return out;
}

std::string identity(const vob &v) {
    credutl_sid_credentials_t c{};
    EXPECT_EQ(server_get_ids(v.dir.c_str(), &c), 0);
    std::string out = text_of(c.user) + " " + text_of(c.group);
    for (int i = 0; i < c.count; ++i) out += " " + text_of(c.groups[i]);
    return out;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

file_stat stat_of(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid, st.st_mode & 07777, S_ISLNK(st.st_mode)};
}

void expect_file(const vob &v, const std::string &rel, uid_t uid, gid_t gid, mode_t mode) {
    const file_stat s = stat_of(v.file(rel));
    EXPECT_EQ(s.uid, uid) << rel;
    EXPECT_EQ(s.gid, gid) << rel;
    EXPECT_EQ(s.mode, mode) << rel;
}

void set_owner(const vob &v, tbs_dbid_t obj, const std::string &owner, const std::string &group) {
    edit_db(v, [&](db_handle_t *h, db_test::vob_builder &) { set_fstat(h, obj, owner, group, 0644); });
}

}  // namespace sidtrek_it
