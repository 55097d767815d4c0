// Entry-data wire bytes for tests: a unit-by-unit builder, and random
// bytes of any arm built from its field list (fixed seed), nested values,
// value constraints, role maps and process definitions filled too.
#pragma once

#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "include/credutl_sid.h"
#include "lib/vob/query/oplog.h"

namespace oplog_test {

using bytes_t = std::vector<uint8_t>;

// Wire bytes built unit by unit; element types through their routines.
struct wire {
    // Padding in str() is worked out from the total size, so the size must be a multiple of 4
    // whenever a text starts.
    bytes_t b;
    // Appends the high byte first, as XDR does: 0x01020304 becomes 01 02 03 04. The shift count
    // must be signed for the loop to end below 0.
    wire &w(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
        return *this;
    }
    // Null is a length of all ones with no bytes after it, which keeps it apart from an empty text
    // of length 0. "abcde" takes 12 bytes: the length 5, five letters and three zeros.
    wire &str(const char *s) {
        if (!s) return w(0xffffffffu);
        size_t n = std::strlen(s);
        w(uint32_t(n));
        b.insert(b.end(), s, s + n);
        while (b.size() % 4) b.push_back(0);
        return *this;
    }
    // Takes v by value because the routine wants a modifiable address. The copy is shallow, so
    // whatever v points to must outlive the call. The encoding has to fit in buf, since a memory
    // stream refuses to write beyond its end.
    template <class T, class F> wire &el(F fn, T v) {
        char buf[512];
        ks_xdr_t x{};
        xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
        if (!fn(&x, &v)) std::abort();  // a builder fault
        b.insert(b.end(), buf, buf + xdr_getpos(&x));
        return *this;
    }
    wire &oid(const tbs_oid_t &o) { return el(xdr_tbs_oid_t, o); }
    // Adds the bytes as they are, with no length and no padding, so o should be whole 4-byte
    // units.
    wire &append(const bytes_t &o) {
        b.insert(b.end(), o.begin(), o.end());
        return *this;
    }
};

// Each random choice comes from the one generator, so the bytes depend on the seed and on the
// order of the draws. Adding, removing or moving a draw changes everything generated after it.
struct arm_writer {
    std::mt19937 rng;
    explicit arm_writer(uint32_t seed) : rng(seed) {}
    uint32_t r() { return rng(); }

    void unit(wire &w) { w.w(r()); }
    // Null (false) or a text of 0 to 5 letters in *s.
    bool letters(std::string *s) {
        // The range is -1 to 5, where -1 stands for null and 0 for an empty text.
        int n = int(r() % 7) - 1;
        s->clear();
        for (int i = 0; i < n; ++i) s->push_back(char('a' + r() % 26));
        return n >= 0;
    }
    void text(wire &w) {
        std::string s;
        w.str(letters(&s) ? s.c_str() : nullptr);
    }
    // An attribute value of any kind.
    void value(wire &w) {
        // The value only points into s and bytes, so both are declared out here to last until the
        // encoding at the end.
        vob_value_t v{};
        std::string s;
        std::vector<uint8_t> bytes;
        // Relies on the five kinds having consecutive numbers from VOB_VTYPE_INTEGER.
        v.vtype = vob_vtype_t(VOB_VTYPE_INTEGER + r() % 5);
        switch (v.vtype) {
        case VOB_VTYPE_INTEGER: v.u.integer = int32_t(r()); break;
        // A 32-bit integer divided by 16 is exact in a double, so the value can be compared after
        // decoding without rounding.
        case VOB_VTYPE_REAL: v.u.real = double(int32_t(r())) / 16; break;
        case VOB_VTYPE_TIME: v.u.time = {int32_t(r() & 0x7fffffff), int32_t(r() % 1000000)}; break;
        case VOB_VTYPE_STRING: v.u.string = letters(&s) ? s.data() : nullptr; break;
        default:
            bytes.resize(r() % 4);
            for (auto &c : bytes) c = uint8_t(r());
            v.u.opaque = {bytes.size(), bytes.data()};
        }
        w.el(xdr_vob_value_t, v);
    }
    // Value constraints: the count, the kind, three optional values (the
    // second and third with their booleans), then the count's values.
    void attype_vinfo(wire &w) {
        // The count is drawn once and written twice, before the kind and before the list, so that
        // the two agree.
        const uint32_t n = r() % 3;
        w.w(n).w(VOB_VTYPE_INTEGER + r() % 5);
        for (int k = 0; k < 3; ++k) {
            const bool on = r() % 2;
            w.w(on);
            if (on) value(w);
            // This boolean follows the second and third values even when the value itself is
            // absent. With no values at all the result is 8 units, or 32 bytes.
            if (k) w.w(r() % 2);
        }
        w.w(n);
        for (uint32_t i = 0; i < n; ++i) value(w);
    }
    // No role map, or one or two roles each played by one or two users.
    void rolemap(wire &w) {
        // An absent role map is a single 0, whereas sid_acl() writes a single 1 for an absent ACL.
        if (r() % 2) {
            w.w(0);
            return;
        }
        tbs_rolemap_acl_h_t h = nullptr;
        tbs_rolemap_acl_create(&h);
        const char *roles[2] = {"admin", "dev"};
        const uint32_t nroles = 1 + r() % 2;
        for (uint32_t k = 0; k < nroles; ++k) {
            tbs_sid_acl_id_t role{TBS_ACL_ID_KIND_ROLE, nullptr, const_cast<char *>(roles[k]),
                                  CREDUTL_SID_NOBODY};
            const uint32_t nids = 1 + r() % 2;
            for (uint32_t i = 0; i < nids; ++i) {
                // Each binding draws from its own block of 10000 ids, so no user appears twice:
                // the second user of the second role falls in 30000 to 39999.
                tbs_sid_acl_id_t id{TBS_ACL_ID_KIND_USER, nullptr, nullptr,
                                    credutl_sid_unix(k * 20000 + i * 10000 + r() % 10000,
                                                     CREDUTL_SID_UNIX_UID)};
                if (tbs_rolemap_acl_add_role_binding(h, &role, &id) != 0) std::abort();
            }
        }
        // The encoding copies the contents into w, so the map can be freed right after it.
        w.el(xdr_tbs_rolemap_acl_h_t, h);
        tbs_rolemap_acl_free(&h);
    }
    // A process definition with its words, strings and libraries (no
    // entries, object sets or rules).
    void procdef(wire &w) {
        // The record points into the strings and arrays below, which stay in scope until it is
        // encoded.
        vob_procdef_rec_t p{};
        std::string s1, s2, names[2];
        vob_procdef_subr_library_t libs[2] = {};
        p.word1 = r();
        uint32_t u[4] = {r(), r(), r(), r()};
        std::memcpy(&p.uuid, u, sizeof p.uuid);
        p.str1 = letters(&s1) ? s1.data() : nullptr;
        p.str2 = letters(&s2) ? s2.data() : nullptr;
        p.word2 = r();
        // At most 2, the size of both names and libs; raising it means enlarging them.
        p.n_libraries = r() % 3;
        for (uint32_t i = 0; i < p.n_libraries; ++i) {
            libs[i].exec_type = vob_procdef_exec_type_t(r() % 4);
            libs[i].name = letters(&names[i]) ? names[i].data() : nullptr;
        }
        p.libraries = p.n_libraries ? libs : nullptr;
        w.el(xdr_vob_procdef_rec_t, p);
    }
    // No ACL, or one user entry.
    void sid_acl(wire &w) {
        if (r() % 2) {
            w.w(1);
            return;
        }
        tbs_sid_acl_h_t h = nullptr;
        tbs_sid_acl_create(&h);
        tbs_sid_acl_id_t id{TBS_ACL_ID_KIND_USER, nullptr, nullptr,
                            credutl_sid_unix(r() % 60000, CREDUTL_SID_UNIX_UID)};
        tbs_sid_acl_set_entry(h, &id, 1 + r() % 0xff);  // never empty
        w.el(xdr_tbs_sid_acl_h_t, h);
        tbs_sid_acl_free(&h);
    }
    // Types are matched by their exact spelling in the field list. An unknown name falls through
    // to one unit, so a new type with any other layout needs its own branch here, or the fields
    // after it will be out of place.
    void type(wire &w, const std::string &t) {
        if (t == "tbs_oid_t" || t == "tbs_uuid_t") {
            for (int i = 0; i < 4; ++i) unit(w);
        } else if (t == "tbs_boolean_t") {
            w.w(r() % 2);
        } else if (t == "timeval") {
            unit(w), unit(w);
        } else if (t == "string") {
            text(w);
        } else if (t == "tbs_fstat_t") {
            for (int i = 0; i < 17; ++i) unit(w);
        } else if (t == "tbs_fstat_db_t") {
            // This one goes through its routine, with random numbers but a fixed owner and group.
            tbs_fstat_db_t f{};
            for (auto &x : f.words) x = r();
            f.owner = CREDUTL_SID_NOBODY;
            f.group = CREDUTL_SID_NOBODY;
            f.size = (uint64_t(r()) << 32) | r();
            f.word = r();
            w.el(xdr_tbs_fstat_db_t, f);
        } else if (t == "vob_value_t") {
            value(w);
        } else if (t == "vob_attype_vinfo_t") {
            attype_vinfo(w);
        } else if (t == "vob_procdef_rec_t") {
            procdef(w);
        } else if (t == "vob_replica_info_t") {
            // Takes 12 bytes: a length, three letters with one zero of padding, and a number.
            w.str("rep").w(r() % 100000);
        } else if (t == "vob_replica_info_v2_t") {
            if (r() % 2) w.w(1).w(r());
            else w.w(0);
        } else if (t == "tbs_sid_acl_h_t") {
            sid_acl(w);
        } else if (t == "tbs_rolemap_acl_h_t") {
            rolemap(w);
        } else if (t == "vob_oplog_epoch_entry_t") {
            // The id comes before the number here; the filter entry below has them the other way
            // round.
            type(w, "tbs_oid_t"), unit(w);
        } else if (t == "vob_oplog_filter_entry_t") {
            unit(w), type(w, "tbs_oid_t");
        } else if (t == "vob_oplog_user_entry_t") {
            type(w, "tbs_oid_t"), text(w), text(w);
        } else if (t == "vob_oplog_policy_entry_t") {
            unit(w), sid_acl(w);
        } else {
            unit(w);  // one-unit numbers and enumerations, time_t
        }
    }
    // Bytes of the arm of op from its field list; *length_at: the offset of
    // the first array length word (0: none).
    bytes_t arm(vob_oplog_op_t op, size_t *length_at) {
        wire w;
        w.w(uint32_t(op));
        std::stringstream ss(oplog_arm_fields(op));
        std::string f;
        uint32_t count = 0;
        *length_at = 0;
        while (std::getline(ss, f, ';')) {
            if (f[0] == ' ') f.erase(0, 1);
            if (f.rfind("optional ", 0) == 0) {
                bool on = r() % 2;
                w.w(on);
                if (on) type(w, f.substr(9));
            } else if (f == "int n" || f == "u_int n") {
                // Kept for the arrays that follow, so the count field must come before them in the
                // list; each array then repeats it as its own length word.
                count = r() % 4;
                w.w(count);
            } else if (f.size() > 3 && f.compare(f.size() - 3, 3, "[n]") == 0) {
                // With a list of "int n" and then "tbs_uuid_t[n]", the operation is at 0, the
                // count at 4 and the length word at 8, so *length_at is 8. Offset 0 always holds
                // the operation, which is why 0 can mean none.
                if (!*length_at) *length_at = w.b.size();
                w.w(count);
                for (uint32_t i = 0; i < count; ++i) type(w, f.substr(0, f.size() - 3));
            } else {
                type(w, f);
            }
        }
        return w.b;
    }
};

}  // namespace oplog_test
