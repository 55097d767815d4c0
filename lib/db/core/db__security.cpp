/*
 * Policies, role maps and the effective ACLs (EACLs) computed from them are stored here as
 * database records, and permission checks are answered from those EACLs. Setting a policy or a
 * role map rewrites its records and then runs generate_eacl, which combines the policy's ACLs with
 * the role map's bindings into entries filed under an EACL id. A check turns the caller's
 * credentials into stored principals and looks up one entry for each. Principals are shared
 * between records and counted by reference, so a record that names one takes a reference when
 * written and gives it back when deleted. The engine calls act on the current record and current
 * set owner held in h->task, so the order of calls matters, and a helper that reads another record
 * moves that position.
 */
#include "lib/db/core/db__security.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "include/tbs_status.h"
#include "include/tbs_uuid.h"
#include "lib/db/core/db__ctrl.h"
#include "lib/db/core/db__key_resume.h"
#include "lib/db/core/db__kind.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__misc_common.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__str.h"
#include "lib/db/core/db__vob.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/stg.h"

namespace {

constexpr const char *kSrc = DB__SRC_SECURITY;
// Both check_permission and the effective ACL listing turn mtype 2 into 5 before they search, so
// directory elements are governed by the entries for file elements. Entries that a policy holds
// under mtype 2 are still stored, but those two searches do not ask for them.
constexpr vob_mtype_t kMtypeDirElem = 2, kMtypeFileElem = 5;

template <class S>
using principal_t = typename S::SEC_PRINCIPAL_t;

// Compound key values: 10009 (kind, hash, reserved), 9002 (policy, mtype),
// 14004 (policy, role map), 15005 (EACL, mtype, principal, permissions),
// 6024 (EACL, mtype, object).
struct identity_key {
    int32_t kind;
    uint32_t hash;
    uint32_t reserved;
};
struct mtype_key {
    tbs_dbid_t policy;
    vob_mtype_t mtype;
};
struct policy_rolemap_key {
    tbs_dbid_t policy;
    tbs_dbid_t rolemap;
};
// The order of the members is the order in which the key is searched. With perms last, a search
// with perms 0 lands on or just before the entry of a given EACL, mtype and principal, whatever
// permissions it carries.
struct entry_key {
    tbs_dbid_t eacl;
    vob_mtype_t mtype;
    tbs_dbid_t principal;
    uint32_t pad;
    uint64_t perms;
};
struct object_key {
    tbs_dbid_t eacl;
    vob_mtype_t mtype;
    tbs_dbid_t object;
};

// These four kinds are identified by SID bytes; the others go by name, except Everyone, which has
// neither.
bool is_sid_kind(int32_t kind) {
    return kind == TBS_ACL_ID_KIND_USER || kind == TBS_ACL_ID_KIND_GROUP ||
           kind == TBS_ACL_ID_KIND_OWNER_USER || kind == TBS_ACL_ID_KIND_OWNER_GROUP;
}
// Kinds a policy, a binding or a stored entry may name.
bool storable_kind(int32_t kind) {
    // This is a range test, so it depends on the numeric order of the enumerators: a kind added
    // between USER and ROLE becomes storable without a change here.
    return kind >= TBS_ACL_ID_KIND_USER && kind <= TBS_ACL_ID_KIND_ROLE &&
           kind != TBS_ACL_ID_KIND_DOMAIN;
}

// The bytes that stand for an identity: the SID's first length bytes, or
// the name (Everyone: nothing).  null bytes with a length of 0 for a name
// kind without a name.
struct identity {
    int32_t kind;
    const void *bytes;
    int32_t length;
};
// The result borrows its bytes from sid or name, which must outlive it. For SID kinds the bytes
// run from the start of the structure itself, not from one of its members. Everyone gets a
// non-null empty string, so that find_principal can tell it from a name kind whose name is null.
identity identity_of(db_handle_t *h, int32_t kind, const credutl_sid_t *sid, const char *name) {
    if (kind == TBS_ACL_ID_KIND_EVERYONE) return {kind, "", 0};
    if (is_sid_kind(kind)) {
        // The length is later used as a byte count for hashing, comparing and storing, so an
        // oversized one is stopped before it is used.
        DB__REQUIRE(h, sid->length <= CREDUTL_SID_MAX, kSrc);
        return {kind, sid, sid->length};
    }
    return {kind, name, name ? int32_t(std::strlen(name)) : 0};
}
identity identity_of(db_handle_t *h, const tbs_sid_acl_id_t &id) {
    return identity_of(h, id.kind, &id.sid, id.name);
}

// Expects the caller to have compared the lengths already: for a wanted length of 0 it answers
// true without reading the stored string, which is right only when the record's own length is 0
// too.
template <class S>
bool stored_bytes_equal(db_handle_t *h, db__str_id_t id, const identity &want) {
    if (want.length == 0) return true;
    char *buf = nullptr;
    int32_t n = 0;
    db__str_get_str<S>(h, id, &buf, &n);
    bool eq = n == want.length && std::memcmp(buf, want.bytes, size_t(n)) == 0;
    db__str_free_str<S>(&buf);
    return eq;
}

// The principal of an identity, or 0.
template <class S>
tbs_dbid_t find_principal(db_handle_t *h, const identity &id) {
    // Null bytes mean a name kind without a name, which matches no principal. Everyone passes this
    // test because its bytes are an empty string, not null.
    if (!id.bytes) return 0;
    uint32_t hash = db__misc_hash(id.bytes, size_t(id.length));
    // With reserved 0 this is the lowest key for the kind and hash. If that exact key is absent,
    // the scan goes on from where it would stand, so the next key is the first candidate.
    identity_key k{id.kind, hash, 0};
    int32_t st = d_lookup_key(S::SEC_PRINCIPAL_F::by_identity, &k, &h->task, -1);
    if (st == DBE_NOT_FOUND) st = d_next_key(S::SEC_PRINCIPAL_F::by_identity, &h->task, -1);
    for (;; st = d_next_key(S::SEC_PRINCIPAL_F::by_identity, &h->task, -1)) {
        if (st == DBE_NOT_FOUND || st == DBE_END_OF_SET) {
            db_status = 0;
            return 0;
        }
        DB__CHECK(h, st, kSrc);
        principal_t<S> r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        // Keys are sorted by kind and hash, so the first record that differs in either ends the
        // search. Records that agree may still be hash collisions: if the wanted name has 7 bytes
        // and the first record with the hash has 5, the loop moves on to the next key instead of
        // giving up.
        if (r.kind != id.kind || r.hash != hash) return 0;
        if (r.length == id.length && stored_bytes_equal<S>(h, r.identity, id)) return r.dbid;
    }
}

// Leaves the principal as the current record. get_principal relies on that to write the record
// back in place; a caller that still needs another record must save its address first. The line
// argument is the caller's own, so that a failed search is reported there.
template <class S>
principal_t<S> read_principal(db_handle_t *h, tbs_dbid_t dbid, int line) {
    db__misc_really_find_dbid<S>(h, S::SEC_PRINCIPAL_F::dbid, dbid, kSrc, line);
    principal_t<S> r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    return r;
}

// Finds or creates the principal of an identity and takes one reference.
template <class S>
tbs_dbid_t get_principal(db_handle_t *h, const identity &id) {
    if (tbs_dbid_t d = find_principal<S>(h, id)) {
        principal_t<S> r = read_principal<S>(h, d, __LINE__);
        ++r.ref_count;
        DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
        return d;
    }
    // A new principal starts with one reference, the one this call hands out. Its hash must be
    // computed just as find_principal does it, or the record could not be found again and the same
    // identity would be stored twice.
    principal_t<S> r{};
    r.identity = db__str_store_str<S>(h, id.bytes, id.length);
    r.dbid = db__misc_gen_dbid<S>(h);
    r.kind = id.kind;
    r.hash = db__misc_hash(id.bytes ? id.bytes : "", size_t(id.length));
    r.length = id.length;
    r.ref_count = 1;
    DB__CHECK(h, d_create_record(S::SEC_PRINCIPAL, &r, &h->task, -1), kSrc);
    return r.dbid;
}

// Gives back one reference. A principal named by two records has ref_count 2: the first call
// writes 1, and the second deletes the record together with its strings. A principal that is
// already gone is accepted, and db_status is cleared so that the failed lookup does not linger as
// an error.
template <class S>
void drop_principal(db_handle_t *h, tbs_dbid_t dbid) {
    int32_t st = d_lookup_key(S::SEC_PRINCIPAL_F::dbid, &dbid, &h->task, -1);
    if (st == DBE_NOT_FOUND) {
        db_status = 0;
        return;
    }
    DB__CHECK(h, st, kSrc);
    principal_t<S> r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    if (r.ref_count > 1) {
        --r.ref_count;
        DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
        return;
    }
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    // The string ids come from the copy in r, which stays valid after the record is deleted.
    db__str_delete_str<S>(h, r.identity);
    db__str_delete_str<S>(h, r.second);
}

// Deletes every member of set's current owner, handing each record read
// to done (which drops its principal).
template <class S, class R, class Done>
void clear_members(db_handle_t *h, int32_t set, Done done) {
    // The caller must have made the set's owner current. Each turn takes the first member again
    // instead of stepping to the next, because the member just read has been deleted and there is
    // no position to step from. The record is read before it goes, since done needs its principal
    // afterwards.
    for (;;) {
        int32_t st = d_first_member(set, &h->task, -1);
        if (st == DBE_END_OF_SET) return;
        DB__CHECK(h, st, kSrc);
        R r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
        done(r);
    }
}

// Used with make_current to return to a record after work that moves the position, such as
// clearing a set or reading a principal.
db_address current_address(db_handle_t *h) {
    db_address a = 0;
    DB__CHECK(h, d_get_current_address(&a, &h->task, -1), kSrc);
    return a;
}
void make_current(db_handle_t *h, db_address a) {
    DB__CHECK(h, d_set_current_address(&a, &h->task, -1), kSrc);
}

// ---- SID ACLs and bindings built from stored entries ----

char *dup_text(db_handle_t *h, const char *s, int32_t n) {
    // One byte more than n leaves room for the NUL. With n 0 the result is still an allocated
    // empty string, so that its owner can free it like a longer one.
    char *p = static_cast<char *>(stg_malloc(size_t(n) + 1));
    if (!p) db__err_internal(h, kSrc, __LINE__);
    if (n) std::memcpy(p, s, size_t(n));
    p[n] = 0;
    return p;
}

// The identity of a stored principal: kind, SID (DONTCARE for Everyone and
// Role) and name (the Role's name, else empty).  The strings are the
// caller's (tbs_sid_acl_free_id).
template <class S>
tbs_sid_acl_id_t stored_identity(db_handle_t *h, const principal_t<S> &p) {
    DB__REQUIRE(h, storable_kind(p.kind), kSrc);
    char *bytes = nullptr;
    int32_t n = 0;
    db__str_get_str<S>(h, p.identity, &bytes, &n);
    tbs_sid_acl_id_t id{tbs_acl_id_kind_t(p.kind), nullptr, nullptr, CREDUTL_SID_NOBODY};
    if (is_sid_kind(p.kind)) {
        // The SID is zeroed first because the stored string may be shorter than the structure:
        // with 12 stored bytes, the rest stays zero. A string longer than CREDUTL_SID_MAX is cut
        // to that size.
        std::memset(&id.sid, 0, sizeof id.sid);
        std::memcpy(&id.sid, bytes, size_t(n < CREDUTL_SID_MAX ? n : CREDUTL_SID_MAX));
        db__str_free_str<S>(&bytes);
        // The name and domain get allocated empty strings, so whoever frees the identity need not
        // treat SID kinds differently from names.
        id.name = dup_text(h, "", 0);
    } else {
        id.sid = CREDUTL_SID_DONTCARE;
        id.name = bytes;  // stg_malloc'd with its NUL
    }
    id.domain = dup_text(h, "", 0);
    return id;
}

// A SID ACL that owns its entries, freed unless released.
struct acl_builder {
    tbs_sid_acl_h_t acl = nullptr;
    // Builds the ACL, its cooked part and the entry array. A room of 0 becomes 1, because add
    // grows the array by doubling and twice 0 would still be 0.
    acl_builder(db_handle_t *h, uint32_t room) {
        acl = static_cast<tbs_acl_t *>(stg_malloc(sizeof(tbs_acl_t)));
        if (acl) {
            *acl = {};
            acl->cooked = static_cast<tbs_acl_cooked_info_t *>(stg_malloc(sizeof(tbs_acl_cooked_info_t)));
        }
        if (acl && acl->cooked) {
            *acl->cooked = {};
            acl->cooked->ents = static_cast<tbs_acl_cooked_ent_t *>(
                stg_malloc(sizeof(tbs_acl_cooked_ent_t) * (room ? room : 1)));
            acl->cooked->capacity = room ? room : 1;
        }
        // The destructor does not run for an object whose constructor is left by an exception, so
        // whatever was allocated so far is freed here before the error is raised.
        if (!acl || !acl->cooked || !acl->cooked->ents) {
            tbs_sid_acl_free(&acl);
            db__err_internal(h, kSrc, __LINE__);
        }
    }
    acl_builder(const acl_builder &) = delete;
    ~acl_builder() { tbs_sid_acl_free(&acl); }
    // Takes id's strings.
    void add(db_handle_t *h, tbs_sid_acl_id_t id, tbs_acl_permission_set_t perms) {
        tbs_acl_cooked_info_t *l = acl->cooked;
        // A full array doubles, for example from 16 to 32. The list keeps its old pointer and
        // capacity until the larger block exists, so a failure leaves the builder with a
        // consistent ACL to free. The id is not yet in the list at that point, and since add has
        // taken over its strings they are freed separately.
        if (l->count == l->capacity) {
            uint32_t cap = l->capacity * 2;
            auto *e = static_cast<tbs_acl_cooked_ent_t *>(stg_realloc(l->ents, sizeof(tbs_acl_cooked_ent_t) * cap));
            if (!e) {
                tbs_sid_acl_free_id(&id);
                db__err_internal(h, kSrc, __LINE__);
            }
            l->ents = e;
            l->capacity = cap;
        }
        l->ents[l->count++] = {id, perms};
    }
    // Passes ownership to the caller; clearing acl keeps the destructor from freeing what was
    // handed out.
    tbs_sid_acl_h_t release() {
        tbs_sid_acl_h_t a = acl;
        acl = nullptr;
        return a;
    }
};

// The ACL of the current policy mtype record's entries (set 20001).
template <class S>
tbs_sid_acl_h_t read_policy_acl(db_handle_t *h) {
    // The mtype record must be current on entry, since it is made the owner of the set that is
    // walked. Reading a principal moves the current record, but the walk goes on from the set's
    // own current member, so nothing has to be restored between entries.
    const int32_t set = S::SET_POLICY_ENTRIES;
    DB__CHECK(h, d_current_to_owner(set, &h->task, -1), kSrc);
    int32_t n = 0;
    DB__CHECK(h, d_member_count(set, &n, &h->task, -1), kSrc);
    DB__REQUIRE(h, n >= 0, kSrc);
    // The stored count serves two ends. It sets the first room, at most 16, so a set of 40 starts
    // at 16 and grows to 32 and then 64. It also checks the walk: a chain that yields more members
    // than counted is stopped inside the loop, and one that yields fewer fails the test after it.
    acl_builder b(h, uint32_t(std::min(n, 16)));
    int32_t got = 0;
    int32_t st = d_first_member(set, &h->task, -1);
    for (; st == DBE_OK; st = d_next_member(set, &h->task, -1)) {
        DB__REQUIRE(h, got < n, kSrc);
        typename S::SEC_POLICY_ENTRY_t e{};
        DB__CHECK(h, d_read_record(&e, &h->task, -1), kSrc);
        principal_t<S> p = read_principal<S>(h, e.principal, __LINE__);
        b.add(h, stored_identity<S>(h, p), tbs_acl_permission_set_t(e.perms));
        ++got;
    }
    if (st != DBE_END_OF_SET) DB__CHECK(h, st, kSrc);
    DB__REQUIRE(h, got == n, kSrc);
    return b.release();
}

// Policy data being read, freed unless kept.
template <class S>
struct policy_guard {
    // db__security_policy_get_info sets keep once its result is complete. generate_eacl leaves it
    // false, so there the guard frees the policy when the function ends or unwinds.
    db__security_policy_data_t *data;
    bool keep = false;
    ~policy_guard() {
        if (!keep) db__security_policy_free_data<S>(data);
    }
};

// The role map's EACL header: makes it current; false when it has none.
// A header filed under the role map that names another is stored damage.
template <class S>
bool find_header(db_handle_t *h, tbs_dbid_t rolemap, typename S::EACL_t *hdr) {
    int32_t st = d_lookup_key(S::EACL_F::rolemap, &rolemap, &h->task, -1);
    if (st == DBE_NOT_FOUND) {
        db_status = 0;
        return false;
    }
    DB__CHECK(h, st, kSrc);
    DB__CHECK(h, d_read_record(hdr, &h->task, -1), kSrc);
    DB__REQUIRE(h, hdr->rolemap == rolemap, kSrc);
    return true;
}

// Finds the entries through the id in the header, so a role map without a header has nothing to
// delete. The header goes first, while find_header still has it current. The entry lookup starts
// afresh each turn because the entry it found has just been deleted, and it ends when none is left
// under the id. Each entry gives back the one reference that generate_eacl took for it.
template <class S>
void delete_eacl(db_handle_t *h, tbs_dbid_t rolemap) {
    typename S::EACL_t hdr{};
    if (!find_header<S>(h, rolemap, &hdr)) return;
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    for (;;) {
        int32_t st = d_lookup_key(S::EACL_ENTRY_F::eacl, &hdr.dbid, &h->task, -1);
        if (st == DBE_NOT_FOUND) {
            db_status = 0;
            return;
        }
        DB__CHECK(h, st, kSrc);
        typename S::EACL_ENTRY_t e{};
        DB__CHECK(h, d_read_record(&e, &h->task, -1), kSrc);
        DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
        drop_principal<S>(h, e.principal);
    }
}

// Recomputes the role map's EACL from policy under id eacl (0: a new id).
template <class S>
tbs_dbid_t generate_eacl(db_handle_t *h, tbs_dbid_t rolemap, tbs_dbid_t policy, tbs_dbid_t eacl) {
    // This removes the old header, and with it the old EACL id, so callers that want to keep the
    // id must read it before they call. Keeping it matters because objects store the EACL id and
    // not the role map: under a new id they would still point at the old one.
    delete_eacl<S>(h, rolemap);
    db__security_policy_data_t pol{};
    policy_guard<S> pg{&pol};
    {
        // Asking for -1 reads all mtypes in one call. The cursor can still be open afterwards when
        // the policy fills every mtype, so the holder and its small scope see to its release
        // before the role map is read.
        db__cursor_holder c(h);
        db__security_policy_get_info<S>(h, policy, &c.c, &pol, -1);
    }
    db__security_rolemap_data_t rm{};
    struct rolemap_guard {
        db__security_rolemap_data_t *d;
        ~rolemap_guard() { db__security_rolemap_free_data<S>(d); }
    } rg{&rm};
    {
        db__cursor_holder c(h);
        db__security_rolemap_get_info<S>(h, rolemap, &c.c, &rm, -1);
    }
    if (eacl == 0) eacl = db__misc_gen_dbid<S>(h);
    int32_t count = 0;
    // Each mtype of the policy is combined with the bindings separately, and the results are filed
    // under the one EACL id, told apart by mtype. A policy with two mtypes whose effective ACLs
    // have three entries each gives six records and an entry_count of 6.
    for (int32_t i = 0; i < pol.count; ++i) {
        tbs_sid_acl_h_t eff = nullptr;
        DB__REQUIRE(h, tbs_rolemap_acl_generate_effective_acl(pol.pairs[i].acl, rm.bindings, &eff) == 0,
                    kSrc);
        struct acl_guard {
            tbs_sid_acl_h_t *a;
            ~acl_guard() { tbs_sid_acl_free(a); }
        } ag{&eff};
        unsigned cur = 0;
        while (tbs_acl_cooked_ent_t *e = tbs_sid_acl_next_entry(eff, &cur)) {
            DB__REQUIRE(h, storable_kind(e->id.kind), kSrc);
            typename S::EACL_ENTRY_t r{};
            // One reference is taken for each entry, even when the same principal appears under
            // several mtypes, because delete_eacl drops one for each entry.
            r.principal = get_principal<S>(h, identity_of(h, e->id));
            r.eacl = eacl;
            r.mtype = pol.pairs[i].mtype;
            r.perms = e->perms;
            DB__CHECK(h, d_create_record(S::EACL_ENTRY, &r, &h->task, -1), kSrc);
            ++count;
        }
    }
    // The header is written last because it holds the number of entries. It is written even when
    // there are none, so the role map still has an EACL id and remembers its policy, which later
    // recomputations read back from here.
    typename S::EACL_t hdr{};
    hdr.dbid = eacl;
    hdr.rolemap = rolemap;
    hdr.policy = policy;
    hdr.entry_count = count;
    DB__CHECK(h, d_create_record(S::EACL, &hdr, &h->task, -1), kSrc);
    return eacl;
}

// The EACL id of the object's role map (the default one for 0).
template <class S>
tbs_dbid_t object_eacl(db_handle_t *h, tbs_dbid_t eacl) {
    // An object with EACL id 0 falls under the default role map. That role map must already have a
    // header: unlike in find_header, a lookup that finds nothing goes to DB__CHECK as an error.
    if (eacl) return eacl;
    tbs_dbid_t rm = db__obj_lookup_wk_obj<S>(h, DB_WK_DEFAULT_ROLEMAP);
    DB__CHECK(h, d_lookup_key(S::EACL_F::rolemap, &rm, &h->task, -1), kSrc);
    DB__CHECK(h, d_read_field(S::EACL_F::dbid, &eacl, &h->task, -1), kSrc);
    return eacl;
}

// One identity against an EACL: ORs its entry for mtype into *running;
// true when that entry exists and *running then covers wanted.
template <class S>
bool match_entry(db_handle_t *h, tbs_dbid_t eacl, vob_mtype_t mtype, const identity &id,
                 uint32_t wanted, uint32_t *running) {
    tbs_dbid_t p = find_principal<S>(h, id);
    if (!p) return false;
    // Perms 0 makes this the lowest key for the principal. Searching for EACL 7, mtype 5,
    // principal 30 lands on a stored {7, 5, 30, 0, 6} by way of the next key.
    entry_key at{eacl, mtype, p, 0, 0};
    const int32_t key = S::EACL_ENTRY_F::by_mtype;
    int32_t st = d_lookup_key(key, &at, &h->task, -1);
    if (st == DBE_NOT_FOUND) st = d_next_key(key, &h->task, -1);
    if (st == DBE_NOT_FOUND || st == DBE_END_OF_SET) {
        db_status = 0;
        return false;
    }
    DB__CHECK(h, st, kSrc);
    entry_key k{};
    DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
    // When the principal has no entry, the next key belongs to someone else, say {7, 5, 31, ...},
    // so all three parts are compared before its permissions count.
    if (k.eacl != eacl || k.mtype != mtype || k.principal != p) return false;
    // Permissions add up over the calls made for one check. With wanted 6, an entry giving 2
    // answers false and leaves 2 in *running; a later one giving 4 brings it to 6 and answers
    // true.
    return tbs_acl_add_and_check_perms(wanted, tbs_acl_permission_set_t(k.perms), running) != 0;
}

// Compares as many bytes as the stored SID's length says, at most CREDUTL_SID_MAX. Bytes of the
// other SID beyond that length do not count, so the argument order matters.
bool sid_prefix_eq(const credutl_sid_t &have, const credutl_sid_t &stored) {
    size_t n = stored.length < CREDUTL_SID_MAX ? stored.length : CREDUTL_SID_MAX;
    return std::memcmp(&have, &stored, n) == 0;
}

template <class S>
void log_denial(db_handle_t *h, tbs_dbid_t object, int32_t op) {
    tbs_oid_t oid{};
    db__obj_dbid_to_oid<S>(h, object, &oid);
    char oid_text[64] = "";
    tbs_oid_to_str(&oid, oid_text);
    char name[256];
    db__security_op_name(op, name, sizeof name);
    // The log names the directory that holds the database directory: "/stg/a/db" becomes "/stg/a".
    // Either kind of slash is accepted, and a path without one gives an empty string.
    std::string storage = h->directory ? h->directory : "";
    size_t cut = storage.find_last_of("/\\");
    storage = cut == std::string::npos ? std::string() : storage.substr(0, cut);
    // The process changes to root just for the log call and then back to the VOB owner. The object
    // id, the operation name and the path are worked out beforehand, so no database work runs as
    // root.
    db__ctrl_become_root();
    tbs_log_access_failure("libdb", _db_db_msg_table_adr(), 106, oid_text, name, storage.c_str(),
                           h->client ? h->client : "");
    db__ctrl_become_vob_owner();
}

// The check of the four permission operations; get mode collects every
// matching entry's permissions into *perms.
template <class S>
void check_permission(db_handle_t *h, tbs_dbid_t object, int32_t op,
                      const credutl_whole_credentials_t *creds, uint32_t wanted, bool get_mode,
                      int32_t *granted, uint32_t *perms) {
    // Tries the caller's identities in a fixed order: Everyone, the object's owner and owning
    // group if they apply, the user, the primary group, then the other groups. Each adds its
    // permissions to running, and the first one to complete the wanted set ends the check. The
    // groups array may be null only when the count is 0.
    DB__REQUIRE(h, creds && (creds->count == 0 || creds->groups) && creds->count >= 0, kSrc);
    *granted = 0;
    uint32_t running = 0;
    // Get mode must visit every identity, so match ignores coverage there and does not set
    // *granted. The caller's wanted and op are replaced, and 129 is among the operations whose
    // outcome is not logged below.
    if (get_mode) {
        wanted = 0;
        op = 129;
    }
    db__misc_really_find_dbid<S>(h, S::OBJECT_F::dbid, object, kSrc, __LINE__);
    vob_mtype_t mtype = 0;
    tbs_dbid_t eacl = 0;
    DB__CHECK(h, d_read_field(S::OBJECT_F::mtype, &mtype, &h->task, -1), kSrc);
    DB__CHECK(h, d_read_field(S::OBJECT_F::eacl, &eacl, &h->task, -1), kSrc);
    eacl = object_eacl<S>(h, eacl);
    vob_mtype_t m = mtype == kMtypeDirElem ? kMtypeFileElem : mtype;
    auto match = [&](int32_t kind, const credutl_sid_t *sid) {
        bool covered = match_entry<S>(h, eacl, m, identity_of(h, kind, sid, nullptr), wanted, &running);
        if (covered && !get_mode) *granted = 1;
        return *granted != 0;
    };
    const credutl_sid_t nobody = CREDUTL_SID_NOBODY;
    if (match(TBS_ACL_ID_KIND_EVERYONE, &nobody)) return;

    // NOBODY is no one: an unauthenticated caller owns nothing, even an
    // object whose stored owner or group is NOBODY.
    auto someone = [](const credutl_sid_t &s) { return s.type != CREDUTL_SID_TYPE_NOBODY; };
    bool have_owner = true, is_owner = false, is_group = false;
    // The VOB object takes its owner and group from the VOB itself; other objects take them from
    // their stored file status. An object without such a status has no owner to compare with, so
    // the two owner kinds are skipped for it.
    if (mtype == VOB_MTYPE_VOB) {
        credutl_sid_credentials_t owner{};
        owner.user = owner.group = CREDUTL_SID_NOBODY;
        db__vob_get_vob_owner<S>(h, &owner);
        is_owner = someone(owner.user) && credutl_has_user(&owner.user, creds) != 0;
        is_group = someone(owner.group) && credutl_has_group_whole(&owner.group, creds) != 0;
    } else {
        tbs_fstat_db_t fs{};
        have_owner = db__obj_get_fstat_db<S>(h, object, &fs) != 0;
        if (have_owner) {
            is_owner = someone(creds->user) && sid_prefix_eq(creds->user, fs.owner);
            is_group = someone(creds->group) && sid_prefix_eq(creds->group, fs.group);
            for (int32_t i = 0; !is_group && i < creds->count; ++i)
                is_group = someone(creds->groups[i]) && sid_prefix_eq(creds->groups[i], fs.group);
        }
    }
    if (have_owner) {
        // An owner entry stands for whoever owns the object at the time of the check, so it names
        // no real SID. It is looked up with NOBODY's bytes, and an entry stored with other bytes
        // would not be found.
        if (is_owner && match(TBS_ACL_ID_KIND_OWNER_USER, &nobody)) return;
        if (is_group && match(TBS_ACL_ID_KIND_OWNER_GROUP, &nobody)) return;
    }
    if (match(TBS_ACL_ID_KIND_USER, &creds->user)) return;
    if (match(TBS_ACL_ID_KIND_GROUP, &creds->group)) return;
    for (int32_t i = 0; i < creds->count; ++i)
        if (match(TBS_ACL_ID_KIND_GROUP, &creds->groups[i])) return;
    // Reached when nothing granted the request, which in get mode is the normal way out. A check
    // that succeeds returns earlier and leaves *perms untouched.
    if (perms) *perms = running;
    // Refusals of these operations are not logged. principal_lookup passes 129 when it merely
    // tests which objects the caller may see, so filtering a list leaves no trail of denials.
    if (op == 0 || op == 128 || op == 129 || op == 133 || op == 134) return;
    log_denial<S>(h, object, op);
}

// Runs f with the whole form of SID credentials (null stays null), freed
// afterwards, also when f unwinds.
template <class F>
void with_whole(db_handle_t *h, const credutl_sid_credentials_t *creds, F &&f) {
    if (!creds) {
        f(static_cast<const credutl_whole_credentials_t *>(nullptr));
        return;
    }
    credutl_whole_credentials_t w{};
    DB__REQUIRE(h, credutl_sid_credentials_to_whole(creds, &w) == 0, kSrc);
    struct release {
        credutl_whole_credentials_t *w;
        ~release() { credutl_free_whole_credentials(w); }
    } r{&w};
    // f receives a pointer into this frame and must not keep it, as the credentials are freed when
    // f returns or throws.
    f(&w);
}

// A principal list: a heap block {capacity, element size, area, spare}
// before the dbids.
struct principal_list {
    db_handle_t *h;
    fileutl_vec_head_t *head = nullptr;
    int32_t count = 0;
    std::unordered_set<tbs_dbid_t> seen;
    // The first block is allocated at once, so release has a valid list to hand out even if
    // nothing was added.
    explicit principal_list(db_handle_t *handle) : h(handle) { grow(16); }
    ~principal_list() { stg_free(head); }
    // The dbids start right behind the head. The address changes whenever grow moves the block, so
    // it is computed anew for each use.
    tbs_dbid_t *items() { return reinterpret_cast<tbs_dbid_t *>(head + 1); }
    void grow(uint32_t cap) {
        auto *n = static_cast<fileutl_vec_head_t *>(
            stg_realloc(head, sizeof(fileutl_vec_head_t) + sizeof(tbs_dbid_t) * cap));
        if (!n) db__err_internal(h, kSrc, __LINE__);
        head = n;
        head->capacity = cap;
        head->elem_size = sizeof(tbs_dbid_t);
        head->area = nullptr;
        head->spare = nullptr;
    }
    void add(tbs_dbid_t d) {
        // A dbid is listed once, at its first appearance. A policy that names the principal under
        // three mtypes is found three times but added once.
        if (!seen.insert(d).second) return;
        // One slot beyond the last dbid stays free. A block of 16 holds 15 dbids, and the
        // sixteenth makes it grow to 32.
        if (uint32_t(count) + 1 >= head->capacity) {
            uint32_t cap = head->capacity * 2;
            grow(cap > uint32_t(count) + 2 ? cap : uint32_t(count) + 2);
        }
        items()[count++] = d;
    }
    // The caller gets the address of the first dbid, not of the allocated block, so the list has
    // to go back through db__security_principal_free_list, which steps back over the head.
    tbs_dbid_t *release() {
        tbs_dbid_t *p = items();
        head = nullptr;
        return p;
    }
};

// The dbids read from the owners of every record filed under principal p
// in dbid key `key`; owner_of reads one (the record current).
template <class S, class Owner>
std::vector<tbs_dbid_t> owners_of(db_handle_t *h, int32_t key, tbs_dbid_t p, Owner owner_of) {
    // Walks the duplicates of one key value until a key names another principal or the keys run
    // out. owner_of moves the current record up to an owner, while d_next_key continues from the
    // key position, so the two do not get in each other's way. An owner may appear several times
    // in the result.
    std::vector<tbs_dbid_t> out;
    int32_t st = d_lookup_key(key, &p, &h->task, -1);
    for (; st == DBE_OK; st = d_next_key(key, &h->task, -1)) {
        tbs_dbid_t k = 0;
        DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
        if (k != p) break;
        out.push_back(owner_of());
    }
    if (st != DBE_OK && st != DBE_NOT_FOUND && st != DBE_END_OF_SET) DB__CHECK(h, st, kSrc);
    db_status = 0;
    return out;
}

// Climbs from the records that name the principal to the policy or role map above them. A policy
// is one step up from its entry. A role is named by the binding itself, one step below the role
// map; other kinds are members of a binding, two steps below. If the identity has no principal,
// *count is 0 and *list is not written; if it has one that nothing names, *list is an allocated
// list of length 0.
template <class S>
void principal_lookup(db_handle_t *h, const tbs_sid_acl_id_t &principal,
                      const credutl_whole_credentials_t *creds, uint32_t perms, int32_t visible,
                      bool rolemaps, tbs_dbid_t **list, int32_t *count) {
    *count = 0;
    tbs_dbid_t p = find_principal<S>(h, identity_of(h, principal));
    if (!p) return;
    std::vector<tbs_dbid_t> found;
    auto read_dbid = [&](int32_t field) {
        tbs_dbid_t d = 0;
        DB__CHECK(h, d_read_field(field, &d, &h->task, -1), kSrc);
        return d;
    };
    if (!rolemaps) {
        found = owners_of<S>(h, S::SEC_POLICY_ENTRY_F::principal, p, [&] {
            DB__CHECK(h, d_find_owner(S::SET_POLICY_ENTRIES, &h->task, -1), kSrc);
            return read_dbid(S::SEC_POLICY_MTYPE_F::policy);
        });
    } else {
        auto to_rolemap = [&] {
            DB__CHECK(h, d_find_owner(S::SET_ROLE_BINDINGS, &h->task, -1), kSrc);
            return read_dbid(S::SEC_ROLEMAP_F::dbid);
        };
        if (principal.kind == TBS_ACL_ID_KIND_ROLE) {
            found = owners_of<S>(h, S::SEC_ROLE_BINDING_F::principal, p, to_rolemap);
        } else {
            found = owners_of<S>(h, S::SEC_ROLE_MEMBER_F::principal, p, [&] {
                DB__CHECK(h, d_find_owner(S::SET_ROLE_MEMBERS, &h->task, -1), kSrc);
                return to_rolemap();
            });
        }
    }
    // All candidates are gathered before the first permission check, because the checks make
    // lookups of their own on the same task and would disturb a walk still in progress.
    principal_list out(h);
    for (tbs_dbid_t d : found) {
        // Filtering needs both the visible flag and credentials; without either one, the whole
        // list is returned. The object checked is the policy or role map itself.
        if (visible && creds) {
            int32_t granted = 0;
            check_permission<S>(h, d, 129, creds, perms, false, &granted, nullptr);
            if (!granted) continue;
        }
        out.add(d);
    }
    *count = out.count;
    *list = out.release();
}

struct op_name {
    int32_t op;
    const char *name;
};
constexpr op_name kOpNames[] = {
    {8, "lock"},        {9, "unlock"},       {10, "checkout"},    {11, "mkelem"},
    {12, "mkbranch"},   {13, "checkin"},     {14, "rmelem"},      {15, "rmbranch"},
    {19, "mklabel"},    {20, "mkattr"},      {21, "mkhlink"},     {22, "mktrigger"},
    {23, "rmlabel"},    {24, "rmattr"},      {25, "rmhlink"},     {26, "rmtrigger"},
    {30, "protect"},    {33, "mkslink"},     {49, "chmaster"},    {55, "rmslink"},
    {120, "protectvob"}, {121, "mktask"},    {122, "rmtask"},     {123, "mkpolicy"},
    {124, "rmpolicy"},  {125, "mkrolemap"},  {126, "rmrolemap"},  {130, "modpolicy"},
    {131, "modrolemap"}, {132, "write_info"},
};

}  // namespace

// Returns buf, which holds the name or, for a number without a row in the table, the number
// itself: 10 gives "checkout" and 16 gives "op_kind(16)". A text too long for size is cut.
const char *db__security_op_name(int32_t op, char *buf, size_t size) {
    for (const op_name &o : kOpNames) {
        if (o.op == op) {
            std::snprintf(buf, size, "%s", o.name);
            return buf;
        }
    }
    std::snprintf(buf, size, "op_kind(%d)", op);
    return buf;
}

// ---- policies ----

template <class S>
void db__security_policy_create_obj(db_handle_t *, tbs_dbid_t) {}
// Creating a policy writes no records here; db__security_policy_set_info does that. Until then,
// db__security_policy_get_info finds no mtype and returns an empty policy.
DB__INSTANTIATE80(db__security_policy_create_obj);

// Removes the mtype records one by one, each with its entries and their references. EACLs computed
// from the policy are left in place, and db__security_policy_set_info depends on this: it finds
// the role maps to recompute through their headers.
template <class S>
void db__security_policy_delete_obj(db_handle_t *h, tbs_dbid_t policy) {
    db__err_inhibit();
    for (;;) {
        int32_t st = d_lookup_key(S::SEC_POLICY_MTYPE_F::policy, &policy, &h->task, -1);
        if (st == DBE_NOT_FOUND) break;
        DB__CHECK(h, st, kSrc);
        // Clearing the entries moves the current record, so the mtype record's address is kept and
        // made current again; otherwise the delete below would act on whatever record came last.
        // The entries go first because this record owns their set.
        db_address a = current_address(h);
        DB__CHECK(h, d_current_to_owner(S::SET_POLICY_ENTRIES, &h->task, -1), kSrc);
        clear_members<S, typename S::SEC_POLICY_ENTRY_t>(
            h, S::SET_POLICY_ENTRIES,
            [&](const typename S::SEC_POLICY_ENTRY_t &e) { drop_principal<S>(h, e.principal); });
        make_current(h, a);
        DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    }
    db_status = 0;
    db__err_enable();
}
DB__INSTANTIATE80(db__security_policy_delete_obj);

// Replaces the whole policy: an mtype that is absent from data is gone afterwards. The EACLs built
// from the policy are then recomputed, since permission checks read those and not the policy's own
// records.
template <class S>
void db__security_policy_set_info(db_handle_t *h, tbs_dbid_t policy,
                                  const db__security_policy_data_t *data, int32_t *changed,
                                  tbs_dbid_t *rolemap) {
    DB__REQUIRE(h, data && data->count >= 0 && (data->count == 0 || data->pairs), kSrc);
    db__err_inhibit();
    db__security_policy_delete_obj<S>(h, policy);
    for (int32_t i = 0; i < data->count; ++i) {
        tbs_sid_acl_h_t flat = nullptr;
        DB__REQUIRE(h, tbs_sid_acl_get_acl(data->pairs[i].acl, &flat) == 0, kSrc);
        struct flat_guard {
            tbs_sid_acl_h_t *f;
            ~flat_guard() { tbs_sid_acl_free_acl(f); }
        } fg{&flat};
        typename S::SEC_POLICY_MTYPE_t m{};
        m.policy = policy;
        m.mtype = data->pairs[i].mtype;
        DB__CHECK(h, d_create_record(S::SEC_POLICY_MTYPE, &m, &h->task, -1), kSrc);
        // Makes the new mtype record the owner for the connects below. get_principal moves the
        // current record but not this set's owner, and the entry is current again once created, so
        // d_connect_member joins the right pair.
        DB__CHECK(h, d_current_to_owner(S::SET_POLICY_ENTRIES, &h->task, -1), kSrc);
        unsigned cur = 0;
        while (tbs_acl_cooked_ent_t *e = tbs_sid_acl_next_entry(flat, &cur)) {
            DB__REQUIRE(h, storable_kind(e->id.kind), kSrc);
            typename S::SEC_POLICY_ENTRY_t r{};
            r.principal = get_principal<S>(h, identity_of(h, e->id));
            r.perms = e->perms;
            DB__CHECK(h, d_create_record(S::SEC_POLICY_ENTRY, &r, &h->task, -1), kSrc);
            DB__CHECK(h, d_connect_member(S::SET_POLICY_ENTRIES, &h->task, -1), kSrc);
        }
    }
    // Every role map computed from the policy, then each EACL again.
    std::vector<tbs_dbid_t> maps;
    // The role maps are collected before any is recomputed, because generate_eacl deletes and
    // recreates the very headers this key walks over. With keys {8, 3}, {8, 5} and {9, 2}, policy
    // 8 yields 3 and 5, and {9, 2} ends the walk.
    policy_rolemap_key at{policy, 0};
    int32_t st = d_lookup_key(S::EACL_F::by_policy, &at, &h->task, -1);
    // Both outcomes step on, so a key equal to {policy, 0} is passed over and the walk starts with
    // the first real role map id.
    if (st == DBE_OK) st = d_next_key(S::EACL_F::by_policy, &h->task, -1);
    else if (st == DBE_NOT_FOUND) st = d_next_key(S::EACL_F::by_policy, &h->task, -1);
    for (; st == DBE_OK; st = d_next_key(S::EACL_F::by_policy, &h->task, -1)) {
        policy_rolemap_key k{};
        DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
        if (k.policy != policy) break;
        maps.push_back(k.rolemap);
    }
    if (st != DBE_OK && st != DBE_NOT_FOUND && st != DBE_END_OF_SET) DB__CHECK(h, st, kSrc);
    db_status = 0;
    // The present EACL id is read as an argument, that is, before generate_eacl deletes the
    // header, so each role map keeps its id.
    for (tbs_dbid_t rm : maps)
        generate_eacl<S>(h, rm, policy, db__security_rolemap_get_eacl<S>(h, rm));
    *changed = 1;
    *rolemap = 0;
    db__err_enable();
}
DB__INSTANTIATE80(db__security_policy_set_info);

// Reads up to max mtypes a call and remembers the last one in the cursor; when resuming, the
// policy comes from the cursor and not from the argument. With mtypes 1, 2 and 5 and max 2, the
// first call returns 1 and 2, and the second finds 2 again, steps to 5 and closes the cursor. If
// the first call had used up all mtypes, the next would return none and close it. A remembered
// mtype that has since been deleted gives 8 and closes the cursor.
template <class S>
int32_t db__security_policy_get_info(db_handle_t *h, tbs_dbid_t policy, db__cursor_t **cursor,
                                     db__security_policy_data_t *data, int32_t max) {
    if (max == -1) max = DB_SECURITY_MTYPES;
    DB__REQUIRE(h, max >= 0, kSrc);
    *data = {};
    struct state {
        tbs_dbid_t policy;
        vob_mtype_t mtype;
    };
    const int32_t key = S::SEC_POLICY_MTYPE_F::by_policy;
    int32_t st;
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<state>(*cursor) = {policy, 0};
        mtype_key at{policy, 0};
        st = d_lookup_key(key, &at, &h->task, -1);
        if (st == DBE_NOT_FOUND) st = d_next_key(key, &h->task, -1);
    } else {
        state *s = db__cursor_state<state>(*cursor);
        mtype_key at{s->policy, s->mtype};
        st = d_lookup_key(key, &at, &h->task, -1);
        if (st == DBE_NOT_FOUND) {
            db_status = 0;
            db__cursor_close(h, cursor);
            return 8;
        }
        DB__CHECK(h, st, kSrc);
        st = d_next_key(key, &h->task, -1);
    }
    state *s = db__cursor_state<state>(*cursor);
    policy_guard<S> g{data};
    std::vector<tbs_mtype_sid_acl_t> pairs;
    struct pairs_guard {
        std::vector<tbs_mtype_sid_acl_t> *p;
        ~pairs_guard() {
            for (auto &x : *p) tbs_sid_acl_free(&x.acl);
        }
    } pgd{&pairs};
    for (; st == DBE_OK && int32_t(pairs.size()) < max; st = d_next_key(key, &h->task, -1)) {
        mtype_key k{};
        DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
        if (k.policy != s->policy) break;
        // The pair is pushed with a null ACL before the ACL is read. Were the ACL read first and
        // push_back then threw, nobody would own it.
        pairs.push_back({k.mtype, nullptr});
        pairs.back().acl = read_policy_acl<S>(h);
        s->mtype = k.mtype;
    }
    if (st != DBE_OK && st != DBE_NOT_FOUND && st != DBE_END_OF_SET) DB__CHECK(h, st, kSrc);
    db_status = 0;
    if (!pairs.empty()) {
        data->pairs = static_cast<tbs_mtype_sid_acl_t *>(stg_malloc(sizeof *data->pairs * pairs.size()));
        if (!data->pairs) db__err_internal(h, kSrc, __LINE__);
        // The copy moves the ACL pointers into the result, so pairs is emptied right after; its
        // guard would otherwise free ACLs that data now owns.
        std::memcpy(data->pairs, pairs.data(), sizeof *data->pairs * pairs.size());
        data->count = int32_t(pairs.size());
        pairs.clear();
    }
    if (data->count < max) db__cursor_close(h, cursor);
    g.keep = true;
    return 0;
}
DB__INSTANTIATE80(db__security_policy_get_info);

template <class S>
void db__security_policy_get_rolemaps(db_handle_t *h, tbs_dbid_t policy, db__cursor_t **cursor,
                                      int32_t max, tbs_dbid_t *rolemaps, int32_t *count) {
    DB__REQUIRE(h, max > 0, kSrc);
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<policy_rolemap_key>(*cursor) = {policy, 0};
    }
    auto *at = db__cursor_state<policy_rolemap_key>(*cursor);
    // The test below must hold to the policy the walk began with, so it uses a copy:
    // db__key_resume is handed the cursor's state itself. On a resumed call this also means that
    // the policy argument plays no part.
    const tbs_dbid_t p = at->policy;
    db__key_resume(h, S::EACL_F::by_policy, at, cursor, max, count, kSrc,
                   [&](const policy_rolemap_key &k) { return k.policy == p; },
                   [&](const policy_rolemap_key &k, int32_t i) {
                       rolemaps[i] = k.rolemap;
                       return true;
                   });
}
DB__INSTANTIATE80(db__security_policy_get_rolemaps);

// Accepts null data and a null array. It resets the fields, so a second call finds nothing to
// free; the structure itself stays with the caller.
template <class S>
void db__security_policy_free_data(db__security_policy_data_t *data) {
    if (!data) return;
    for (int32_t i = 0; data->pairs && i < data->count; ++i) tbs_sid_acl_free(&data->pairs[i].acl);
    stg_free(data->pairs);
    data->pairs = nullptr;
    data->count = 0;
}
DB__INSTANTIATE(db__security_policy_free_data);

// ---- role maps ----

template <class S>
void db__security_rolemap_create_obj(db_handle_t *, tbs_dbid_t) {}
DB__INSTANTIATE80(db__security_rolemap_create_obj);

// Returns 0 for a role map without a header, which is also the value that makes generate_eacl
// assign a new id, so the result can be passed on as it is.
template <class S>
tbs_dbid_t db__security_rolemap_get_eacl(db_handle_t *h, tbs_dbid_t rolemap) {
    typename S::EACL_t hdr{};
    return find_header<S>(h, rolemap, &hdr) ? hdr.dbid : 0;
}
DB__INSTANTIATE80(db__security_rolemap_get_eacl);

// Works from the bottom up: a binding's members, then the binding, then the role map record, since
// each owns the set of the one before. The EACL is deleted even if the role map record was not
// found.
template <class S>
void db__security_rolemap_delete_obj(db_handle_t *h, tbs_dbid_t rolemap) {
    db__err_inhibit();
    int32_t st = d_lookup_key(S::SEC_ROLEMAP_F::dbid, &rolemap, &h->task, -1);
    if (st == DBE_OK) {
        db_address rm = current_address(h);
        DB__CHECK(h, d_current_to_owner(S::SET_ROLE_BINDINGS, &h->task, -1), kSrc);
        for (;;) {
            st = d_first_member(S::SET_ROLE_BINDINGS, &h->task, -1);
            if (st == DBE_END_OF_SET) break;
            DB__CHECK(h, st, kSrc);
            db_address b = current_address(h);
            DB__CHECK(h, d_current_to_owner(S::SET_ROLE_MEMBERS, &h->task, -1), kSrc);
            clear_members<S, typename S::SEC_ROLE_MEMBER_t>(
                h, S::SET_ROLE_MEMBERS,
                [&](const typename S::SEC_ROLE_MEMBER_t &m) { drop_principal<S>(h, m.principal); });
            // Clearing the members has moved the position, so the binding is made current again
            // before it is read and deleted. Its principal is dropped last, from the copy in r.
            make_current(h, b);
            typename S::SEC_ROLE_BINDING_t r{};
            DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
            DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
            drop_principal<S>(h, r.principal);
            // The next turn asks for the first binding of this role map, so the role map is made
            // current and set as owner again after the deletes.
            make_current(h, rm);
            DB__CHECK(h, d_current_to_owner(S::SET_ROLE_BINDINGS, &h->task, -1), kSrc);
        }
        make_current(h, rm);
        DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    } else if (st != DBE_NOT_FOUND) {
        DB__CHECK(h, st, kSrc);
    }
    db_status = 0;
    delete_eacl<S>(h, rolemap);
    db__err_enable();
}
DB__INSTANTIATE80(db__security_rolemap_delete_obj);

// The order matters. The EACL id and the policy are kept in the header, which
// db__security_rolemap_delete_obj removes, so both are read first. The new bindings are also
// unpacked before the delete, so that unusable input is refused while the old records still stand.
template <class S>
void db__security_rolemap_set_info(db_handle_t *h, tbs_dbid_t rolemap,
                                   const db__security_rolemap_data_t *data, int32_t *changed) {
    DB__REQUIRE(h, data, kSrc);
    db__err_inhibit();
    tbs_dbid_t eacl = db__security_rolemap_get_eacl<S>(h, rolemap);
    tbs_dbid_t policy = data->policy;
    // A policy of 0 means keep the present one. With a header holding id 40 and policy 9, the role
    // map is recomputed from policy 9 under id 40.
    if (policy == 0) {
        typename S::EACL_t hdr{};
        if (find_header<S>(h, rolemap, &hdr)) policy = hdr.policy;
    }
    tbs_rolemap_acl_bindings_t *flat = nullptr;
    DB__REQUIRE(h, tbs_rolemap_acl_get_bindings(data->bindings, &flat) == 0, kSrc);
    struct flat_guard {
        tbs_rolemap_acl_bindings_t **f;
        ~flat_guard() { tbs_rolemap_acl_bindings_free(f); }
    } fg{&flat};
    db__security_rolemap_delete_obj<S>(h, rolemap);

    typename S::SEC_ROLEMAP_t rm{};
    rm.dbid = rolemap;
    DB__CHECK(h, d_create_record(S::SEC_ROLEMAP, &rm, &h->task, -1), kSrc);
    DB__CHECK(h, d_current_to_owner(S::SET_ROLE_BINDINGS, &h->task, -1), kSrc);
    for (uint32_t i = 0; flat && i < flat->count; ++i) {
        const tbs_rolemap_acl_role_binding_t &b = flat->bindings[i];
        typename S::SEC_ROLE_BINDING_t r{};
        r.principal = get_principal<S>(h, identity_of(h, TBS_ACL_ID_KIND_ROLE, nullptr, b.role.name));
        DB__CHECK(h, d_create_record(S::SEC_ROLE_BINDING, &r, &h->task, -1), kSrc);
        DB__CHECK(h, d_connect_member(S::SET_ROLE_BINDINGS, &h->task, -1), kSrc);
        // Two owners are in force here: the role map for bindings, set once above, and the new
        // binding for its members, set anew for each binding. Without this line the members would
        // join the binding before it.
        DB__CHECK(h, d_current_to_owner(S::SET_ROLE_MEMBERS, &h->task, -1), kSrc);
        for (uint32_t k = 0; k < b.count; ++k) {
            DB__REQUIRE(h, storable_kind(b.ids[k].kind), kSrc);
            typename S::SEC_ROLE_MEMBER_t m{};
            m.principal = get_principal<S>(h, identity_of(h, b.ids[k]));
            DB__CHECK(h, d_create_record(S::SEC_ROLE_MEMBER, &m, &h->task, -1), kSrc);
            DB__CHECK(h, d_connect_member(S::SET_ROLE_MEMBERS, &h->task, -1), kSrc);
        }
    }
    generate_eacl<S>(h, rolemap, policy, eacl);
    *changed = 1;
    db__err_enable();
}
DB__INSTANTIATE80(db__security_rolemap_set_info);

// Changes just the EACL and the policy named in its header; the role map's own record and bindings
// stay as they are. The id is read first so that it survives the recomputation.
template <class S>
void db__security_rolemap_set_policy(db_handle_t *h, tbs_dbid_t rolemap, tbs_dbid_t policy,
                                     int32_t *changed) {
    db__err_inhibit();
    tbs_dbid_t eacl = db__security_rolemap_get_eacl<S>(h, rolemap);
    generate_eacl<S>(h, rolemap, policy, eacl);
    *changed = 1;
    db__err_enable();
}
DB__INSTANTIATE80(db__security_rolemap_set_policy);

// Reads up to max bindings a call, or all for -1, and remembers the role of the last one. The
// policy is taken from the header when the cursor is created, so later calls of the same walk
// report the same policy even if the header has changed. A max of 0 returns the policy alone and
// does not need the role map record to exist.
template <class S>
int32_t db__security_rolemap_get_info(db_handle_t *h, tbs_dbid_t rolemap, db__cursor_t **cursor,
                                      db__security_rolemap_data_t *data, int32_t max) {
    *data = {};
    struct state {
        tbs_dbid_t policy;
        tbs_dbid_t last_role;  // 0: start at the first binding
    };
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        typename S::EACL_t hdr{};
        tbs_dbid_t policy = find_header<S>(h, rolemap, &hdr) ? hdr.policy : 0;
        *db__cursor_state<state>(*cursor) = {policy, 0};
    }
    state *s = db__cursor_state<state>(*cursor);
    data->policy = s->policy;
    if (max == 0) {
        db__cursor_close(h, cursor);
        return 0;
    }
    DB__REQUIRE(h, max >= -1, kSrc);
    db__misc_really_find_dbid<S>(h, S::SEC_ROLEMAP_F::dbid, rolemap, kSrc, __LINE__);
    const int32_t bset = S::SET_ROLE_BINDINGS, mset = S::SET_ROLE_MEMBERS;
    DB__CHECK(h, d_current_to_owner(bset, &h->task, -1), kSrc);
    int32_t n = 0;
    DB__CHECK(h, d_member_count(bset, &n, &h->task, -1), kSrc);
    DB__REQUIRE(h, n >= 0, kSrc);
    int32_t st = d_first_member(bset, &h->task, -1);
    if (s->last_role) {
        // Set members cannot be looked up by role here, so a resumed call walks from the first
        // binding to the one it stopped at and then one further. If that binding is gone the place
        // is lost: the cursor is closed and 8 is returned.
        for (; st == DBE_OK; st = d_next_member(bset, &h->task, -1)) {
            tbs_dbid_t role = 0;
            DB__CHECK(h, d_read_field(S::SEC_ROLE_BINDING_F::principal, &role, &h->task, -1), kSrc);
            if (role == s->last_role) break;
        }
        if (st == DBE_END_OF_SET) {
            db__cursor_close(h, cursor);
            return 8;
        }
        DB__CHECK(h, st, kSrc);
        st = d_next_member(bset, &h->task, -1);
    }
    // The bindings read so far, freed unless they become the result.
    std::vector<tbs_rolemap_acl_role_binding_t> list;
    struct list_guard {
        std::vector<tbs_rolemap_acl_role_binding_t> *l;
        ~list_guard() {
            for (auto &b : *l) tbs_rolemap_acl_role_binding_free(&b);
        }
    } lg{&list};
    int32_t read = 0;
    for (; st == DBE_OK && (max == -1 || read < max); st = d_next_member(bset, &h->task, -1)) {
        db_address baddr = current_address(h);
        typename S::SEC_ROLE_BINDING_t b{};
        DB__CHECK(h, d_read_record(&b, &h->task, -1), kSrc);
        // An empty binding goes into the list first and is filled in place, so the guard frees
        // whatever it holds if a later step fails. The reference stays valid because nothing more
        // is pushed during this turn.
        list.push_back({});
        tbs_rolemap_acl_role_binding_t &out = list.back();
        principal_t<S> role = read_principal<S>(h, b.principal, __LINE__);
        DB__REQUIRE(h, role.kind == TBS_ACL_ID_KIND_ROLE, kSrc);
        out.role = stored_identity<S>(h, role);
        // Reading the role's principal has moved the current record; without going back, the
        // principal and not the binding would be taken as owner of the member set.
        make_current(h, baddr);
        DB__CHECK(h, d_current_to_owner(mset, &h->task, -1), kSrc);
        int32_t m = 0;
        DB__CHECK(h, d_member_count(mset, &m, &h->task, -1), kSrc);
        DB__REQUIRE(h, m >= 0, kSrc);
        int32_t mst = d_first_member(mset, &h->task, -1);
        for (; mst == DBE_OK; mst = d_next_member(mset, &h->task, -1)) {
            DB__REQUIRE(h, int32_t(out.count) < m, kSrc);
            // The array starts at 4 and doubles, so 9 members take it through 4 and 8 to 16.
            // out.ids changes only after the new block exists.
            if (out.count == out.capacity) {
                uint32_t cap = out.capacity ? out.capacity * 2 : 4;
                auto *ids = static_cast<tbs_sid_acl_id_t *>(stg_realloc(out.ids, sizeof(tbs_sid_acl_id_t) * cap));
                if (!ids) db__err_internal(h, kSrc, __LINE__);
                out.ids = ids;
                out.capacity = cap;
            }
            typename S::SEC_ROLE_MEMBER_t rm{};
            DB__CHECK(h, d_read_record(&rm, &h->task, -1), kSrc);
            out.ids[out.count++] = stored_identity<S>(h, read_principal<S>(h, rm.principal, __LINE__));
        }
        if (mst != DBE_END_OF_SET) DB__CHECK(h, mst, kSrc);
        DB__REQUIRE(h, int32_t(out.count) == m, kSrc);
        ++read;
        s->last_role = b.principal;
        // The member walk has left another record current. Both the record and its place in the
        // role map's set are restored, so that d_next_member steps on from this binding.
        make_current(h, baddr);
        DB__CHECK(h, d_current_to_member(bset, &h->task, -1), kSrc);
    }
    if (st != DBE_OK && st != DBE_END_OF_SET) DB__CHECK(h, st, kSrc);
    tbs_rolemap_acl_bindings_t *flat =
        static_cast<tbs_rolemap_acl_bindings_t *>(stg_malloc(sizeof(tbs_rolemap_acl_bindings_t)));
    if (!flat) db__err_internal(h, kSrc, __LINE__);
    *flat = {};
    struct flat_guard {
        tbs_rolemap_acl_bindings_t **f;
        ~flat_guard() { tbs_rolemap_acl_bindings_free(f); }
    } fg{&flat};
    if (!list.empty()) {
        flat->bindings = static_cast<tbs_rolemap_acl_role_binding_t *>(
            stg_malloc(sizeof *flat->bindings * list.size()));
        if (!flat->bindings) db__err_internal(h, kSrc, __LINE__);
        // The bindings' pointers now belong to flat, and list is emptied so that its guard does
        // not free them as well.
        std::memcpy(flat->bindings, list.data(), sizeof *flat->bindings * list.size());
        flat->count = flat->capacity = uint32_t(list.size());
        list.clear();
    }
    DB__REQUIRE(h, tbs_rolemap_acl_set_bindings(&data->bindings, flat) == 0, kSrc);
    // The extra step past the last binding read tells whether any is left.
    if (max == -1 || read < max || st == DBE_END_OF_SET) db__cursor_close(h, cursor);
    return 0;
}
DB__INSTANTIATE80(db__security_rolemap_get_info);

// Lists the objects that store this EACL id, either of one mtype or, with mtype 0, of all. The
// wanted mtype is kept apart from the key position, because the position takes on the mtypes of
// the keys it passes and would no longer show whether 0 was asked for.
template <class S>
void db__security_rolemap_next_objs(db_handle_t *h, tbs_dbid_t eacl, vob_mtype_t mtype,
                                    db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                                    int32_t *count) {
    DB__REQUIRE(h, max > 0, kSrc);
    struct state {
        object_key at;
        vob_mtype_t want;
    };
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<state>(*cursor) = {{eacl, mtype, 0}, mtype};
    }
    state *s = db__cursor_state<state>(*cursor);
    const state fixed = *s;
    db__key_resume(h, S::OBJECT_F::by_eacl, &s->at, cursor, max, count, kSrc,
                   [&](const object_key &k) {
                       return k.eacl == fixed.at.eacl && (fixed.want == 0 || k.mtype == fixed.want);
                   },
                   [&](const object_key &k, int32_t i) {
                       dbids[i] = k.object;
                       return true;
                   });
}
DB__INSTANTIATE80(db__security_rolemap_next_objs);

template <class S>
void db__security_rolemap_free_data(db__security_rolemap_data_t *data) {
    if (!data) return;
    if (data->bindings) tbs_rolemap_acl_free(&data->bindings);
    data->bindings = nullptr;
}
DB__INSTANTIATE(db__security_rolemap_free_data);

// ---- effective ACLs ----

template <class S>
int32_t db__security_effective_acl_get_info_whole(db_handle_t *h, tbs_dbid_t rolemap,
                                                  db__cursor_t **cursor,
                                                  db__security_eacl_data_t *data, int32_t,
                                                  const db__security_eacl_filter_whole_t *filter) {
    // Returns the whole result in one call: the batch size is ignored, and the holder takes over
    // the cursor while the caller's pointer becomes null, so there is no second part to fetch. A
    // role map of 0 means the default one, and 8 means that the role map has no EACL.
    std::memset(data, 0, sizeof *data);
    db__cursor_holder holder(h);
    holder.c = *cursor ? *cursor : db__cursor_create(h, nullptr);
    *cursor = nullptr;
    if (rolemap == 0) rolemap = db__obj_lookup_wk_obj<S>(h, DB_WK_DEFAULT_ROLEMAP);
    typename S::EACL_t hdr{};
    if (!find_header<S>(h, rolemap, &hdr)) return 8;
    const credutl_whole_credentials_t *creds = filter ? filter->creds : nullptr;
    vob_mtype_t *fm = filter ? filter->mtype : nullptr;
    // The change is written through the filter's pointer, so a caller that passed 2 finds 5 in its
    // own variable afterwards, matching the mtype of the list it gets.
    if (fm && *fm == kMtypeDirElem) *fm = kMtypeFileElem;
    const tbs_acl_permission_set_t *fp = filter ? filter->perms : nullptr;
    DB__REQUIRE(h, !creds || (creds->count >= 0 && (creds->count == 0 || creds->groups)), kSrc);

    // The principals the credentials stand for.
    std::unordered_set<tbs_dbid_t> mine;
    // Identities without a stored principal are left out, as no entry can name them. The two owner
    // kinds are included whoever the caller is, since no object is at hand to compare with.
    // Everyone is not added, so a filter by credentials leaves out entries for Everyone.
    if (creds) {
        const credutl_sid_t nobody = CREDUTL_SID_NOBODY;
        auto add = [&](int32_t kind, const credutl_sid_t *sid) {
            if (tbs_dbid_t p = find_principal<S>(h, identity_of(h, kind, sid, nullptr))) mine.insert(p);
        };
        add(TBS_ACL_ID_KIND_USER, &creds->user);
        add(TBS_ACL_ID_KIND_GROUP, &creds->group);
        for (int32_t i = 0; i < creds->count; ++i) add(TBS_ACL_ID_KIND_GROUP, &creds->groups[i]);
        add(TBS_ACL_ID_KIND_OWNER_USER, &nobody);
        add(TBS_ACL_ID_KIND_OWNER_GROUP, &nobody);
    }

    struct lists_t {
        acl_builder *by_mtype[DB_SECURITY_MTYPES] = {};
        ~lists_t() {
            for (acl_builder *b : by_mtype) delete b;
        }
    } lists;
    const int32_t key = S::EACL_ENTRY_F::by_mtype;
    // Starts at the first entry of the EACL, or of the wanted mtype. The filters in the loop skip
    // entries instead of ending it, and the walk stops when the keys reach another EACL id.
    entry_key at{hdr.dbid, fm ? *fm : 0, 0, 0, fp ? *fp : 0};
    int32_t st = d_lookup_key(key, &at, &h->task, -1);
    if (st == DBE_NOT_FOUND) st = d_next_key(key, &h->task, -1);
    for (; st == DBE_OK; st = d_next_key(key, &h->task, -1)) {
        entry_key k{};
        DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
        if (k.eacl != hdr.dbid) break;
        if (fm && k.mtype != *fm) continue;
        if (fp && tbs_acl_permission_set_t(k.perms) != *fp) continue;
        if (creds && !mine.count(k.principal)) continue;
        // Kinds above 44 are never written; such an entry has no list.
        if (k.mtype < 0 || k.mtype >= DB_SECURITY_MTYPES) continue;
        principal_t<S> p = read_principal<S>(h, k.principal, __LINE__);
        acl_builder *&b = lists.by_mtype[k.mtype];
        // The header's count is only a hint: the lists grow with what is read.
        if (!b) b = new acl_builder(h, uint32_t(std::clamp(hdr.entry_count, 1, 16)));
        b->add(h, stored_identity<S>(h, p), tbs_acl_permission_set_t(k.perms));
    }
    if (st != DBE_OK && st != DBE_NOT_FOUND && st != DBE_END_OF_SET) DB__CHECK(h, st, kSrc);
    db_status = 0;
    // The lists come out in ascending mtype order without gaps: entries for mtypes 5 and 1 give
    // pairs[0] for 1 and pairs[1] for 5. Each ACL is released to data, and lists later deletes the
    // emptied builders.
    for (int32_t m = 0; m < DB_SECURITY_MTYPES; ++m) {
        if (!lists.by_mtype[m]) continue;
        data->pairs[data->count++] = {m, lists.by_mtype[m]->release()};
    }
    return 0;
}
DB__INSTANTIATE80(db__security_effective_acl_get_info_whole);

template <class S>
int32_t db__security_effective_acl_get_info(db_handle_t *h, tbs_dbid_t rolemap,
                                            db__cursor_t **cursor, db__security_eacl_data_t *data,
                                            int32_t batch, const db__security_eacl_filter_t *filter) {
    // Without a filter, or with a filter that has no credentials, the inner call gets null
    // credentials and does not select by principal. The mtype pointer is passed through, so its
    // change from 2 to 5 reaches this caller too.
    int32_t r = 0;
    with_whole(h, filter ? filter->creds : nullptr, [&](const credutl_whole_credentials_t *w) {
        db__security_eacl_filter_whole_t f{w, filter ? filter->mtype : nullptr,
                                           filter ? filter->perms : nullptr};
        r = db__security_effective_acl_get_info_whole<S>(h, rolemap, cursor, data, batch, &f);
    });
    return r;
}
DB__INSTANTIATE80(db__security_effective_acl_get_info);

template <class S>
void db__security_effective_acl_free_data(db__security_eacl_data_t *data) {
    if (!data) return;
    // The loop is also bounded by the size of the fixed pairs array, so a wrong count cannot lead
    // it past the end. Clearing the count makes a second call free nothing.
    for (int32_t i = 0; i < data->count && i < DB_SECURITY_MTYPES; ++i)
        tbs_sid_acl_free(&data->pairs[i].acl);
    data->count = 0;
}
DB__INSTANTIATE(db__security_effective_acl_free_data);

// ---- permission checks ----

template <class S>
void db__obj_check_permission_whole(db_handle_t *h, tbs_dbid_t object, int32_t op,
                                    const credutl_whole_credentials_t *creds, uint32_t wanted,
                                    int32_t *granted) {
    // With if constexpr the unused branch is not instantiated, so check_permission need not
    // compile for a schema where S::v54 is true; there the call just raises the stub error.
    if constexpr (S::v54) {
        db__err_schema_stub(h, kSrc, __LINE__);
    } else {
        db__err_inhibit();
        check_permission<S>(h, object, op, creds, wanted, false, granted, nullptr);
        db__err_enable();
    }
}
DB__INSTANTIATE(db__obj_check_permission_whole);

template <class S>
void db__obj_check_permission(db_handle_t *h, tbs_dbid_t object, vob_op_t op,
                              const credutl_sid_credentials_t *creds, uint32_t wanted,
                              int32_t *granted) {
    // with_whole would pass null credentials on as null, but a permission check needs a caller to
    // check, so they are refused here.
    DB__REQUIRE(h, creds, kSrc);
    with_whole(h, creds, [&](const credutl_whole_credentials_t *w) {
        db__obj_check_permission_whole<S>(h, object, op, w, wanted, granted);
    });
}
DB__INSTANTIATE80(db__obj_check_permission);

// The result is the union of the permissions from all entries that apply to the caller, and 0 if
// none does. The wanted value of 0 and granted are placeholders, as get mode uses neither.
template <class S>
void db__obj_get_permission_whole(db_handle_t *h, tbs_dbid_t object,
                                  const credutl_whole_credentials_t *creds, uint32_t *perms) {
    db__err_inhibit();
    int32_t granted = 0;
    *perms = 0;
    check_permission<S>(h, object, 129, creds, 0, true, &granted, perms);
    db__err_enable();
}
DB__INSTANTIATE80(db__obj_get_permission_whole);

template <class S>
void db__obj_get_permission(db_handle_t *h, tbs_dbid_t object,
                            const credutl_sid_credentials_t *creds, uint32_t *perms) {
    DB__REQUIRE(h, creds, kSrc);
    with_whole(h, creds, [&](const credutl_whole_credentials_t *w) {
        db__obj_get_permission_whole<S>(h, object, w, perms);
    });
}
DB__INSTANTIATE80(db__obj_get_permission);

// ---- principals ----

// The whole and SID forms of the two lookups.
#define DB__PRINCIPAL_LOOKUP(name, rolemaps)                                                        \
    template <class S>                                                                              \
    void name##_whole(db_handle_t *h, tbs_sid_acl_id_t principal,                                   \
                      const credutl_whole_credentials_t *creds, uint32_t perms, int32_t visible,    \
                      tbs_dbid_t **list, int32_t *count) {                                          \
        db__err_inhibit();                                                                          \
        principal_lookup<S>(h, principal, creds, perms, visible, rolemaps, list, count);            \
        db__err_enable();                                                                           \
    }                                                                                               \
    DB__INSTANTIATE80(name##_whole);                                                                \
    template <class S>                                                                              \
    void name(db_handle_t *h, tbs_sid_acl_id_t principal, const credutl_sid_credentials_t *creds,   \
              uint32_t perms, int32_t visible, tbs_dbid_t **list, int32_t *count) {                 \
        with_whole(h, creds, [&](const credutl_whole_credentials_t *w) {                            \
            name##_whole<S>(h, principal, w, perms, visible, list, count);                          \
        });                                                                                         \
    }                                                                                               \
    DB__INSTANTIATE80(name);
// Each use defines two functions, one taking whole credentials and one that converts SID
// credentials first. The flag selects what is listed: false for policies, true for role maps. Null
// credentials turn off the visibility filter.
DB__PRINCIPAL_LOOKUP(db__security_principal_get_policies, false)
DB__PRINCIPAL_LOOKUP(db__security_principal_get_rolemaps, true)
#undef DB__PRINCIPAL_LOOKUP

template <class S>
void db__security_principal_free_list(tbs_dbid_t *list) {
    // The list pointer is one head past the start of its heap block, so it has to be moved back
    // before it is freed. A null list is accepted.
    if (list) stg_free(reinterpret_cast<fileutl_vec_head_t *>(list) - 1);
}
DB__INSTANTIATE(db__security_principal_free_list);

// ---- the registry's entries of policies (43) and role maps (44) ----

template <class S>
void db__security_kind_create(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype, tbs_dbid_t) {
    // Any mtype other than the policy one is treated as a role map, here and in
    // db__security_kind_delete. The function called is chosen through the handle and not through
    // S.
    if (mtype == VOB_MTYPE_POLICY)
        DB__BY_SCHEMA(h, db__security_policy_create_obj)(h, dbid);
    else
        DB__BY_SCHEMA(h, db__security_rolemap_create_obj)(h, dbid);
}
DB__INSTANTIATE(db__security_kind_create);

template <class S>
int32_t db__security_kind_delete(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype) {
    if (mtype == VOB_MTYPE_POLICY)
        DB__BY_SCHEMA(h, db__security_policy_delete_obj)(h, dbid);
    else
        DB__BY_SCHEMA(h, db__security_rolemap_delete_obj)(h, dbid);
    return 0;
}
DB__INSTANTIATE(db__security_kind_delete);

// Policies and role maps are listed by the type objects' own walk.
template <class S>
int32_t db__security_kind_next_objs(db_handle_t *h, vob_mtype_t, db__cursor_t **, int32_t,
                                    tbs_dbid_t *, int32_t *) {
    db__err_internal(h, kSrc, __LINE__);
}
DB__INSTANTIATE(db__security_kind_next_objs);
