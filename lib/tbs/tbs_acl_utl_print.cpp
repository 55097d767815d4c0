// Listings of ACLs and role maps: to standard output (serialised by the
// ACL print mutex), to stdio streams and to message lists.
#include "lib/tbs/tbs_acl_int.h"
#include "lib/tbs/tbs_acl_utl.h"

#include "lib/ks/imsg.h"
#include "lib/ks/kvthread.h"

using namespace tbs_acl;

namespace {

// Turns ACL and role map entries into text and sends them to standard output, a stdio stream or a
// message list. The ACL listings share one walk, each, which renders an identity into a stack
// buffer, looks up the permission text and passes both to a callback that picks the destination;
// role maps go through each_binding in the same way. An identity without text stops either walk,
// and what was emitted before it stays emitted. ACL printing and the message list functions hold
// the mutex below during their walk, so two such listings do not interleave.
kvthread_mutex_t tbs_acl_print_mutex = KVTHREAD_MUTEX_INITIALIZER;

// Holds the mutex for the life of the object, so early returns release it too. Copies are deleted
// because a second object would unlock the same mutex again.
struct print_lock {
    print_lock() { kvthread_mutex_lock(&tbs_acl_print_mutex); }
    ~print_lock() { kvthread_mutex_unlock(&tbs_acl_print_mutex); }
    print_lock(const print_lock &) = delete;
    print_lock &operator=(const print_lock &) = delete;
};

// Borrows the caller's name table and generic map so that a walk carries them as one argument; it
// owns nothing.
struct perm_names {
    const tbs_acl_perm_name_t *table;
    int count;
    const tbs_acl_generic_map_t *map;
    const char *text(tbs_acl_permission_set_t p) const {
        return tbs_acl_utl_perm_set_to_str(p, table, count, map);
    }
};

// The two overloads let the walk templates take either identity type. Both pass 1024 as the size,
// so buf must have at least that many bytes.
tbs_status_t id_text(const tbs_acl_id_t &id, char *buf) { return tbs_acl_utl_id_to_str(&id, 1024, buf); }
tbs_status_t id_text(const tbs_sid_acl_id_t &id, char *buf) {
    return tbs_sid_acl_utl_id_to_str(&id, 1024, buf);
}

// fn(identity text, permission text) for each entry; the first identity
// without text ends the walk with its status.
template <class Ent, class Fn> tbs_status_t each(const Ent *ents, uint32_t n, const perm_names &pn, Fn fn) {
    for (uint32_t i = 0; i < n; i++) {
        // Reused for each entry, so fn must use the text before it returns.
        char buf[1024];
        if (tbs_status_t st = id_text(ents[i].id, buf)) return st;
        fn(buf, pn.text(ents[i].perms));
    }
    return TBS_ST_OK;
}

// An empty list gives null without reading acl->cooked; the zero count passed beside it keeps the
// walk from touching the pointer.
const tbs_acl_cooked_ent_t *sid_ents(tbs_sid_acl_h_t acl) { return sid_count(acl) ? acl->cooked->ents : nullptr; }

template <class Ent> tbs_status_t to_list(const Ent *ents, uint32_t n, const perm_names &pn,
                                          imsg_list_t *list) {
    // An empty ACL adds nothing to the list, whereas the print functions emit a message for it.
    if (!n) return TBS_ST_OK;
    print_lock lock;
    return each(ents, n, pn, [&](const char *id, const char *perms) {
        imsg_list_add_msg(list, _tbs_acl_tbs_msg_table_adr(), M_ENTRY, id, perms);
    });
}

}  // namespace

tbs_status_t tbs_acl_utl_print(tbs_acl_h_t acl, const tbs_acl_perm_name_t *table, int count,
                               const tbs_acl_generic_map_t *map) {
    print_lock lock;
    if (!tbs_acl_num_entries(acl)) {
        print(IMSG_TYPE_OUTPUT, M_EMPTY_ACL);
        return TBS_ST_OK;
    }
    return each(acl->ents, acl->count, {table, count, map}, [](const char *id, const char *perms) {
        print(IMSG_TYPE_OUTPUT, M_ENTRY, id, perms);
    });
}

tbs_status_t tbs_sid_acl_utl_print(tbs_sid_acl_h_t acl, const tbs_acl_perm_name_t *table,
                                   int count, const tbs_acl_generic_map_t *map) {
    // Takes no lock here, since the callee does and would otherwise lock the same mutex twice on
    // one thread.
    return tbs_sid_acl_utl_print_indent(acl, table, count, map, 4);
}

tbs_status_t tbs_sid_acl_utl_print_indent(tbs_sid_acl_h_t acl, const tbs_acl_perm_name_t *table,
                                          int count, const tbs_acl_generic_map_t *map,
                                          int indent) {
    print_lock lock;
    if (!sid_count(acl)) {
        print(IMSG_TYPE_OUTPUT, M_SID_EMPTY_ACL);
        return TBS_ST_OK;
    }
    // The listing ends quietly at an identity without text.
    each(sid_ents(acl), sid_count(acl), {table, count, map}, [&](const char *id, const char *perms) {
        // The indent is a message of its own with empty text, and the entry follows as its
        // continuation.
        print(IMSG_TYPE_OUTPUT, M_INDENT, indent, "");
        print(IMSG_TYPE_OUTPUT_CONT, M_SID_ENTRY, id, perms);
    });
    return TBS_ST_OK;
}

tbs_status_t tbs_sid_acl_utl_output(FILE *stream, tbs_sid_acl_h_t acl,
                                    const tbs_acl_perm_name_t *table, int count,
                                    const tbs_acl_generic_map_t *map) {
    return each(sid_ents(acl), sid_count(acl), {table, count, map},
                [&](const char *id, const char *perms) { std::fprintf(stream, "%s %s\n", id, perms); });
}

tbs_status_t tbs_acl_to_imsg_list(tbs_acl_h_t acl, const tbs_acl_perm_name_t *table, int count,
                                  const tbs_acl_generic_map_t *map, imsg_list_t *list) {
    return to_list(acl ? acl->ents : nullptr, tbs_acl_num_entries(acl), {table, count, map}, list);
}

tbs_status_t tbs_sid_acl_to_imsg_list(tbs_sid_acl_h_t acl, const tbs_acl_perm_name_t *table,
                                      int count, const tbs_acl_generic_map_t *map,
                                      imsg_list_t *list) {
    return to_list(sid_ents(acl), sid_count(acl), {table, count, map}, list);
}

namespace {

// fn(role text, identity text) for each bound identity, or fn(role text,
// nullptr) once per binding before its identities.
template <class Fn> tbs_status_t each_binding(tbs_rolemap_acl_h_t map, bool heads, Fn fn) {
    for (uint32_t b = 0; b < tbs_rolemap_acl_num_role_bindings(map); b++) {
        const tbs_rolemap_acl_role_binding_t &bd = map->bindings[b];
        char role[1024], id[1024];
        if (tbs_status_t st = id_text(bd.role, role)) return st;
        // A role R with identities A and B gives (R, null), (R, A), (R, B) when heads is set, and
        // just (R, A), (R, B) when it is not. A role without identities is therefore reported only
        // with heads.
        if (heads) fn(role, nullptr);
        for (uint32_t k = 0; k < bd.count; k++) {
            if (tbs_status_t st = id_text(bd.ids[k], id)) return st;
            fn(role, id);
        }
    }
    return TBS_ST_OK;
}

}  // namespace

tbs_status_t tbs_rolemap_acl_utl_print(tbs_rolemap_acl_h_t map) {
    if (!tbs_rolemap_acl_num_role_bindings(map)) {
        print(IMSG_TYPE_OUTPUT, M_EMPTY_ROLEMAP);
        return TBS_ST_OK;
    }
    return each_binding(map, true, [](const char *role, const char *id) {
        // A null id marks the call that introduces a binding; later calls for that binding print
        // the identity alone.
        if (id)
            print(IMSG_TYPE_OUTPUT, M_ROLE_ID, id);
        else
            print(IMSG_TYPE_OUTPUT, M_ROLE, role);
    });
}

tbs_status_t tbs_rolemap_acl_utl_output(FILE *stream, tbs_rolemap_acl_h_t map) {
    // With heads false id is never null, so both texts can go to %s.
    return each_binding(map, false, [&](const char *role, const char *id) {
        std::fprintf(stream, "%s --> %s\n", role, id);
    });
}
