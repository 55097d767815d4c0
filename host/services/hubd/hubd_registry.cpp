// The stand-in registry behind the broker: twelve databases of entries
// kept in <host root>/hubd/registry (rewritten through a temporary file and
// a rename), each with a stamp of two uuids that every change renews; ids
// counted per database; pages that continue after the id of their last
// entry; patterns as the runtime's wildcards over entry texts; the registry
// password in <host root>/hubd/rgy_password, readable by its owner only.
#include "host/services/hubd/hubd.h"

#include "platform/registry.h"
#include "lib/hubd/client/rgy.h"
#include "lib/ks/rpc_auth.h"
#include "lib/ks/svc.h"
#include "lib/ks/wildcard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string.h>

namespace {

// In this reply form a page carries at most one entry; see page().
constexpr int FORM_SINGLE = 1;

// Id 0 is not used for an entry, because a position of 0 stands for the start of a search and for
// its end.
struct entry {
    uint32_t id;
    std::string text;
};
// New entries take next_id and go to the back, which keeps them in ascending order of id; page()
// depends on that. Removing an entry does not lower next_id, so an old id does not come back for a
// new entry.
struct database {
    rgy_dtm_t dtm{};
    tbs_uuid_t uuid_b{};  // made with the database, never renewed
    uint32_t next_id = 1;
    std::vector<entry> entries;
};

struct registry {
    bool enabled = false;
    std::string file, password_file;
    tbs_uuid_t uuid_a{};  // the registry's own
    std::string backup;
    database dbs[RGY_DB_COUNT];
    // The form put into entry replies, which the script's "rgy form" can change.
    int32_t reply_form = RGY_FORM;

    // Makes every stamp handed out before stale. A caller must save() afterwards, or the file
    // keeps the old stamp.
    void renew(database &d) {
        tbs_uuid_gen(&d.dtm.uuid[0]);
        tbs_uuid_gen(&d.dtm.uuid[1]);
    }
    // Gives a new registry its identity. It is used when load() finds no file; the result has to
    // be saved, or the next start would make up other uuids.
    void create() {
        tbs_uuid_gen(&uuid_a);
        for (database &d : dbs) {
            renew(d);
            tbs_uuid_gen(&d.uuid_b);
        }
    }
    bool load();
    void save() const;
    // The one range check for database numbers that come from clients, the file or the script.
    // Null means out of range, and the callers test for it before use.
    database *db(int32_t n) { return n >= 0 && n < RGY_DB_COUNT ? &dbs[n] : nullptr; }
};
registry g_rgy;

std::string text_of(const tbs_uuid_t &u) {
    char buf[TBS_UUID_STR_SIZE];
    return tbs_uuid_to_str(&u, buf);
}

bool uuid_of(const std::string &s, tbs_uuid_t *u) { return tbs_str_to_uuid(s.c_str(), u) == 0; }

// Reads the file line by line by its first word and passes over words it does not know. False
// means that the file could not be opened; bad lines are reported on standard error and skipped,
// so one of them does not lose the rest.
bool registry::load() {
    std::ifstream in(file);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // Accepts a file whose lines end in CR LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream l(line);
        std::string kind;
        l >> kind;
        if (kind == "registry") {
            std::string u;
            l >> u;
            uuid_of(u, &uuid_a);
        } else if (kind == "backup") {
            // Takes the rest of the line and not one word, so the value may contain blanks.
            std::getline(l >> std::ws, backup);
            if (backup.size() > RGY_BACKUP_MAX) backup.clear();
        } else if (kind == "db") {
            int n = -1;
            std::string a, b, c;
            uint32_t next = 0;
            l >> n >> a >> b >> c >> next;
            database *d = db(n);
            if (!d || !uuid_of(a, &d->dtm.uuid[0]) || !uuid_of(b, &d->dtm.uuid[1]) ||
                !uuid_of(c, &d->uuid_b) || next == 0) {
                std::fprintf(stderr, "hubd: registry line ignored: %s\n", line.c_str());
                continue;
            }
            d->next_id = next;
        } else if (kind == "entry") {
            int n = -1;
            uint32_t id = 0;
            std::string text;
            l >> n >> id;
            std::getline(l >> std::ws, text);
            database *d = db(n);
            rgy_items_t items{};
            // The text is expanded only to see that it parses, and the items are released again
            // below. Entries in memory can therefore be expanded later by the searches.
            if (!d || id == 0 || text.size() > RGY_TEXT_MAX ||
                rgy_expand_flex_entry(text.c_str(), &items) != 0) {
                std::fprintf(stderr, "hubd: registry line ignored: %s\n", line.c_str());
                continue;
            }
            rgy_destroy_flex_entry(&items);
            d->entries.push_back({id, text});
            // Lifts next_id above each id read: an entry with id 7 under a stored next_id of 5
            // makes it 8, so that the next add cannot repeat an id.
            if (id >= d->next_id) d->next_id = id + 1;
        }
    }
    return true;
}

void registry::save() const {
    // The process id in the name keeps two brokers on one directory from writing the same
    // temporary file.
    std::string tmp = file + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(tmp);
        out << "registry " << text_of(uuid_a) << "\n";
        out << "backup " << backup << "\n";
        // The db lines go out ahead of all entries because load() sets next_id outright from them
        // and then lifts it as entries arrive.
        for (int n = 0; n < RGY_DB_COUNT; ++n)
            out << "db " << n << " " << text_of(dbs[n].dtm.uuid[0]) << " "
                << text_of(dbs[n].dtm.uuid[1]) << " " << text_of(dbs[n].uuid_b) << " "
                << dbs[n].next_id << "\n";
        for (int n = 0; n < RGY_DB_COUNT; ++n)
            for (const entry &e : dbs[n].entries) out << "entry " << n << " " << e.id << " " << e.text << "\n";
    }
    // The inner block has closed the stream by now, so its buffered text is written out before the
    // rename. The rename swaps the file in one step: a reader finds the old registry or the new
    // one, not half of one.
    std::rename(tmp.c_str(), file.c_str());
}

// ---- matching ----

// The value of the last item of that name in an entry's text.
bool item_value(const std::string &text, const char *name, std::string *value) {
    // False covers both a text that does not parse and an item that is missing; value is then left
    // untouched.
    rgy_items_t items{};
    if (rgy_expand_flex_entry(text.c_str(), &items) != 0) return false;
    const rgy_item_pair_t *p = rgy_find_item(&items, name);
    // Copied before the items are destroyed, since p points into them.
    if (p) *value = p->value;
    rgy_destroy_flex_entry(&items);
    return p != nullptr;
}

// An entry is in a region when the question names none or it has no
// "-region" item or the same one.
bool in_region(const std::string &text, const char *region) {
    std::string r;
    return !region || !*region || !item_value(text, "-region", &r) || r == region;
}

typedef std::function<bool(const std::string &)> matcher;

// A page of matches after position: at most count entries; the position
// of the next page, 0 when none follows.
void page(database &d, const hubd_registry_get_fields_t &g, const matcher &match,
          hubd_registry_get_reply_t &rep) {
    // Static because the reply points at it after the return. The entry texts are not copied
    // either, so the database must stay as it is until the reply is sent.
    static std::vector<hubd_registry_entry_t> out;
    out.clear();
    int32_t room = g.count;
    if (g_rgy.reply_form == FORM_SINGLE && room > 1) room = 1;
    rep.form = g_rgy.reply_form;
    rep.dtm = d.dtm;
    rep.position = 0;
    for (entry &e : d.entries) {
        // Entries up to the position were sent before. The cheap id test comes first and spares
        // the parsing of their texts.
        if (e.id <= g.position || !in_region(e.text, g.region) || !match(e.text)) continue;
        // Reached when one more match turns up than there is room for, so a position other than 0
        // promises that more follows. With ids 3, 5 and 9 and a count of 2, the first page holds 3
        // and 5 with position 5; the next holds 9 with position 0.
        if (int32_t(out.size()) >= room) {
            rep.position = out.empty() ? g.position : out.back().id;
            break;
        }
        out.push_back({e.id, const_cast<char *>(e.text.c_str())});
    }
    rep.count = uint32_t(out.size());
    rep.entries = out.empty() ? nullptr : out.data();
}

// The common end of the search procedures: they differ in the matcher they pass. The matcher is
// run before this returns, so it may refer to the request and to locals of its caller.
template <class Req>
void lookup(Req &req, hubd_registry_get_reply_t &rep, const matcher &match) {
    database *d = g_rgy.db(req.get.db);
    if (!d) {
        rep.hdr.status = RGY_ST_INVALID;
        return;
    }
    page(*d, req.get, match, rep);
}

void report(hubd_broker &b, ks_svc_req_t *rq, const std::string &what) {
    // The caller's AUTH_UNIX uid, "sid" for the identity flavour, else "-".
    std::string uid = "-";
    // The flavour is tested before the cast, because it decides what rq_clntcred points to.
    if (rq->rq_cred.oa_flavor == 1 && rq->rq_clntcred)
        uid = std::to_string(static_cast<ks_authunix_parms *>(rq->rq_clntcred)->aup_uid);
    else if (rq->rq_cred.oa_flavor == 127)
        uid = "sid";
    b.report("rgy " + what + " uid=" + uid);
}

// ---- handlers ----

// The database of a stamp request, its form and stamp in the reply.
template <class Req, class Rep>
database *stamp(Req &req, Rep &rep) {
    // Works for any request with db and form and any reply with form and dtm. On a bad number it
    // sets the status itself, so callers have nothing to add.
    database *d = g_rgy.db(req.db);
    if (!d) {
        rep.hdr.status = RGY_ST_INVALID;
        return nullptr;
    }
    rep.form = req.form;
    rep.dtm = d->dtm;
    return d;
}

void on_GET_ID(hubd_broker &, ks_svc_req_t *, hubd_registry_get_id_req_t &req,
               hubd_registry_get_id_reply_t &rep) {
    stamp(req, rep);
}

void on_GET_DTM(hubd_broker &, ks_svc_req_t *, hubd_registry_get_dtm_req_t &req,
                hubd_registry_get_dtm_reply_t &rep) {
    if (database *d = stamp(req, rep)) {
        // The registry's uuid and the database's own one stay the same through changes, unlike the
        // stamp. A client can so tell a changed database from a different one.
        rep.uuid_a = g_rgy.uuid_a;
        rep.uuid_b = d->uuid_b;
    }
}

void on_GET(hubd_broker &, ks_svc_req_t *, hubd_registry_get_req_t &req,
            hubd_registry_get_reply_t &rep) {
    // Accepts each entry, leaving the position, the count and the region to choose.
    lookup(req, rep, [](const std::string &) { return true; });
}

void on_FINDBYSTRING(hubd_broker &, ks_svc_req_t *, hubd_registry_findbystring_req_t &req,
                     hubd_registry_get_reply_t &rep) {
    lookup(req, rep, [&](const std::string &text) {
        std::string v;
        // Compares the whole value with regard to case, and an entry without the item does not
        // match.
        return item_value(text, req.item, &v) && v == req.string;
    });
}

void on_FINDBYUUID(hubd_broker &, ks_svc_req_t *, hubd_registry_findbyuuid_req_t &req,
                   hubd_registry_get_reply_t &rep) {
    lookup(req, rep, [&](const std::string &text) {
        std::string v;
        tbs_uuid_t u;
        // Both sides are compared as uuids and not as text; an item whose value does not parse is
        // no match.
        return item_value(text, req.item, &v) && uuid_of(v, &u) && tbs_uuid_eq(&u, &req.uuid);
    });
}

void on_FINDBYATTR(hubd_broker &, ks_svc_req_t *, hubd_registry_findbyattr_req_t &req,
                   hubd_registry_get_reply_t &rep) {
    lookup(req, rep, [&](const std::string &text) {
        std::string v;
        if (!item_value(text, req.item, &v)) return false;
        char *value = nullptr;
        // Works on the local copy v, which must outlive value since value may point into it.
        if (rgy_find_attrval(v.data(), req.attr, &value) != 0) return false;
        // An empty value in the request asks just for the attribute to be present; otherwise the
        // two must be equal.
        return !*req.value || (value && std::strcmp(value, req.value) == 0);
    });
}

void on_GET_PATTERN(hubd_broker &, ks_svc_req_t *, hubd_registry_get_pattern_req_t &req,
                    hubd_registry_get_reply_t &rep) {
    // The count is sent twice, as a number and as the array's length, and both must agree. The
    // sign is tested first, because the cast would turn -1 into a large number.
    if (req.pattern_count < 0 || uint32_t(req.pattern_count) != req.patterns_len) {
        rep.hdr.status = RGY_ST_INVALID;
        return;
    }
    std::vector<std::string> compiled;
    for (uint32_t i = 0; i < req.patterns_len; ++i) {
        // Leaves room for a compiled form longer than its source: a pattern of 3 characters gets
        // 28 bytes.
        std::string buf(std::strlen(req.patterns[i]) * 4 + 16, '\0');
        // One pattern that does not compile fails the whole request before any entry is searched.
        if (wild_compile_pattern(req.patterns[i], buf.size(), buf.data(), nullptr) < 0) {
            rep.hdr.status = RGY_ST_INVALID;
            return;
        }
        compiled.push_back(buf);
    }
    lookup(req, rep, [&](const std::string &text) {
        // One matching pattern is enough, and a request with no patterns matches no entry.
        for (const std::string &c : compiled)
            if (wild_match(c.data(), text.c_str(), 0)) return true;
        return false;
    });
}

void on_ADD(hubd_broker &b, ks_svc_req_t *rq, hubd_registry_add_req_t &req,
            hubd_registry_add_reply_t &rep) {
    database *d = g_rgy.db(req.db);
    rgy_items_t items{};
    // The file holds one entry per line, so a text with a line break would come back from load()
    // as two lines. The pointer from db() is tested first, as the stamp check below uses it.
    if (!d || std::strpbrk(req.text, "\r\n") || rgy_expand_flex_entry(req.text, &items) != 0) {
        rep.hdr.status = RGY_ST_INVALID;
        return;
    }
    rgy_destroy_flex_entry(&items);
    // The client must show the stamp of the state it has seen. If two clients hold the same stamp,
    // the first add renews it and the second gets RGY_ST_MODIFIED, and has to read again before it
    // can add.
    if (std::memcmp(&req.dtm, &d->dtm, sizeof d->dtm) != 0) {
        rep.hdr.status = RGY_ST_MODIFIED;
        return;
    }
    // Stands after the checks and before the first change: hubd_serve will put the scripted status
    // into the reply, and the registry must not have changed behind it.
    if (b.scripted(RGY_PROC_ADD)) return;
    uint32_t id = d->next_id++;
    d->entries.push_back({id, req.text});
    // Renewed before the save, so that the file carries the stamp clients will see.
    g_rgy.renew(*d);
    g_rgy.save();
    report(b, rq, "add " + std::to_string(req.db) + " " + std::to_string(id));
}

void on_REMOVE(hubd_broker &b, ks_svc_req_t *rq, hubd_registry_remove_req_t &req,
               hubd_registry_remove_reply_t &rep) {
    database *d = g_rgy.db(req.db);
    if (!d) {
        rep.hdr.status = RGY_ST_INVALID;
        return;
    }
    // Same rule as in on_ADD: an answer taken from the script goes with an unchanged database.
    if (b.scripted(RGY_PROC_REMOVE)) return;
    for (size_t i = 0; i < d->entries.size(); ++i)
        if (d->entries[i].id == req.id) {
            // The erase shifts the entries behind it, so the loop is left at once and not
            // continued.
            d->entries.erase(d->entries.begin() + long(i));
            g_rgy.renew(*d);
            g_rgy.save();
            report(b, rq, "remove " + std::to_string(req.db) + " " + std::to_string(req.id));
            return;
        }
    rep.hdr.status = TBS_ST_NOT_FOUND;
}

// The password file, refused unless only its owner may read it.
bool read_password(std::string *out) {
    struct stat st;
    if (stat(g_rgy.password_file.c_str(), &st) != 0) return false;
    // Any permission bit for group or others refuses the file: 0600 passes, 0640 leaves 040 and
    // does not.
    if (st.st_mode & 077) {
        std::fprintf(stderr, "hubd: %s is readable by others: no password\n",
                     g_rgy.password_file.c_str());
        return false;
    }
    std::ifstream in(g_rgy.password_file);
    // The password is the first line. An empty file counts as having none.
    if (!std::getline(in, *out)) return false;
    if (!out->empty() && out->back() == '\r') out->pop_back();
    return true;
}

void on_CHK_ACCESS(hubd_broker &, ks_svc_req_t *, hubd_registry_chk_access_req_t &req,
                   hubd_registry_chk_access_reply_t &rep) {
    std::string want;
    if (!read_password(&want)) {
        rep.hdr.status = TBS_ST_NOT_FOUND;
    } else {
        // Every byte is compared, whatever the first difference.
        size_t n = std::strlen(req.password);
        // A difference in length is noted here and does not end the comparison. For "abc" on file
        // and "ab" sent, diff starts at 1 and the third byte is compared with 0.
        unsigned diff = unsigned(n != want.size());
        for (size_t i = 0; i < want.size(); ++i)
            diff |= unsigned(uint8_t(want[i]) ^ uint8_t(i < n ? req.password[i] : 0));
        rep.hdr.status = diff ? RGY_ST_DENIED : 0;
    }
    // Both copies are cleared, the one from the file and the one in the request, before hubd_serve
    // frees the latter. explicit_bzero is used because the compiler may not drop it as a dead
    // store.
    explicit_bzero(want.data(), want.size());
    explicit_bzero(req.password, std::strlen(req.password));
}

void on_GET_DB(hubd_broker &, ks_svc_req_t *, hubd_registry_get_db_req_t &req,
               hubd_registry_get_db_reply_t &rep) {
    // Static since the reply points at it; it has room for every database, and each is added at
    // most once.
    static hubd_registry_db_info_t infos[RGY_DB_COUNT];
    rep.form = req.form;
    rep.count = 0;
    for (int n = 0; n < RGY_DB_COUNT; ++n) {
        // A negative selector lists all databases, another value the one of that number. A number
        // with no database gives a count of 0 and no error.
        if (req.selector >= 0 && req.selector != n) continue;
        infos[rep.count++] = {n, const_cast<char *>(registry_db_name(n)), g_rgy.dbs[n].dtm.uuid[0],
                              g_rgy.dbs[n].dtm.uuid[1], int32_t(g_rgy.dbs[n].entries.size())};
    }
    rep.infos = infos;
}

void on_CLNT_CONF(hubd_broker &b, ks_svc_req_t *rq, hubd_registry_clnt_conf_req_t &req,
                  hubd_registry_clnt_conf_reply_t &) {
    // The client's configuration is noted in a report and not stored.
    report(b, rq, "clnt_conf " + std::to_string(req.kind) + " " + req.host);
}

void on_SVR_CONF(hubd_broker &b, ks_svc_req_t *rq, hubd_registry_svr_conf_req_t &req,
                 hubd_registry_svr_conf_reply_t &) {
    report(b, rq, "svr_conf " + std::to_string(req.kind) + " " + req.text);
}

void on_GET_BACKUP(hubd_broker &, ks_svc_req_t *, hubd_registry_get_backup_req_t &,
                   hubd_registry_get_backup_reply_t &rep) {
    // Points at the registry's own string, which must not change before the reply is sent.
    rep.backup = const_cast<char *>(g_rgy.backup.c_str());
}

void on_SET_BACKUP(hubd_broker &b, ks_svc_req_t *rq, hubd_registry_set_backup_req_t &req,
                   hubd_registry_set_backup_reply_t &) {
    // Checked ahead of the assignment, so a scripted answer leaves both the value in memory and
    // the file alone.
    if (b.scripted(RGY_PROC_SET_BACKUP)) return;
    g_rgy.backup = req.backup;
    g_rgy.save();
    report(b, rq, "set_backup " + g_rgy.backup);
}

// A registry procedure of a broker that serves no registry.
template <class Req, class Rep>
void not_registry(hubd_broker &, ks_svc_req_t *, Req &, Rep &rep) {
    // Shared by all registry procedures; the rest of the reply stays as hubd_serve set it up.
    rep.hdr.status = RGY_ST_NOT_REGISTRY;
}

}  // namespace

void hubd_add_registry_procs(bool enabled) {
    g_rgy.enabled = enabled;
    if (enabled) {
        // A directory that is there already is left as it is, so the result is not looked at.
        mkdir((host_root() + "/hubd").c_str(), 0755);
        g_rgy.file = host_root() + "/hubd/registry";
        g_rgy.password_file = host_root() + "/hubd/rgy_password";
        // On the first start there is no file yet. Saving at once fixes the uuids, so that the
        // next start loads the same ones.
        if (!g_rgy.load()) {
            g_rgy.create();
            g_rgy.save();
        }
#define RGY_X(n, name, req, rep, call, lookup) \
    hubd_add_proc(n, hubd_serve<xdr_##req, xdr_##rep, on_##name>);
        // Each entry of the table needs a handler on_<name> above. The last two columns are not
        // used here.
        RGY_PROC_TABLE(RGY_X)
#undef RGY_X
    } else {
#define RGY_X(n, name, req, rep, call, lookup) \
    hubd_add_proc(n, hubd_serve<xdr_##req, xdr_##rep, not_registry<req, rep>>);
        // The same numbers and wire types are registered, so a client gets a well-formed reply
        // with the status and not an unknown procedure.
        RGY_PROC_TABLE(RGY_X)
#undef RGY_X
    }
}

// Runs one command and returns the answer text, which starts with "error" on failure. Changes made
// here go through renew() and save() as a client's would, but ask for no stamp.
std::string hubd_registry_script(std::istringstream &in) {
    std::string what;
    in >> what;
    if (!g_rgy.enabled) return "error no registry";
    std::ostringstream out;
    int n = -1;
    // Handled before the database number is read, because this command has none.
    if (what == "form") {
        // rgy form N: the form of the entry replies.
        in >> g_rgy.reply_form;
        return "ok";
    }
    in >> n;
    database *d = g_rgy.db(n);
    if (!d) return "error bad database";
    if (what == "add") {
        // rgy add DB TEXT: an entry added behind the clients' backs.
        std::string text;
        // The text is the rest of the line, blanks included.
        std::getline(in >> std::ws, text);
        rgy_items_t items{};
        if (text.size() > RGY_TEXT_MAX || rgy_expand_flex_entry(text.c_str(), &items) != 0)
            return "error bad entry";
        rgy_destroy_flex_entry(&items);
        uint32_t id = d->next_id++;
        d->entries.push_back({id, text});
        // The new stamp makes a client's next add with its old one fail as modified.
        g_rgy.renew(*d);
        g_rgy.save();
        out << "ok " << id;
    } else if (what == "remove") {
        uint32_t id = 0;
        in >> id;
        size_t before = d->entries.size();
        std::erase_if(d->entries, [&](const entry &e) { return e.id == id; });
        // An unchanged size means that no entry had the id; returning here keeps the stamp and the
        // file as they were.
        if (d->entries.size() == before) return "error no entry";
        g_rgy.renew(*d);
        g_rgy.save();
        out << "ok";
    } else if (what == "touch") {
        // Changes the stamp and no entry, which lets a script make the clients' stamps stale
        // without altering the data.
        g_rgy.renew(*d);
        g_rgy.save();
        out << "ok";
    } else if (what == "list") {
        // The entries come first, one per line, and "ok" closes the answer, also for an empty
        // database.
        for (const entry &e : d->entries) out << e.id << " " << e.text << "\n";
        out << "ok";
    } else {
        return "error unknown rgy command " + what;
    }
    return out.str();
}
