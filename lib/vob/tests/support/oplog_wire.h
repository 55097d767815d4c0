// Entry-data wire bytes for tests: a unit-by-unit builder, and random
// bytes of any arm built from its field list (fixed seed).
#pragma once

#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "include/credutl_sid.h"
#include "lib/vob/oplog.h"

namespace oplog_test {

using bytes_t = std::vector<uint8_t>;

// Wire bytes built unit by unit; element types through their routines.
struct wire {
    bytes_t b;
    wire &w(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
        return *this;
    }
    wire &str(const char *s) {
        if (!s) return w(0xffffffffu);
        size_t n = std::strlen(s);
        w(uint32_t(n));
        b.insert(b.end(), s, s + n);
        while (b.size() % 4) b.push_back(0);
        return *this;
    }
    template <class T, class F> wire &el(F fn, T v) {
        char buf[512];
        ks_xdr_t x{};
        xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
        if (!fn(&x, &v)) std::abort();  // a builder fault
        b.insert(b.end(), buf, buf + xdr_getpos(&x));
        return *this;
    }
    wire &oid(const tbs_oid_t &o) { return el(xdr_tbs_oid_t, o); }
    wire &append(const bytes_t &o) {
        b.insert(b.end(), o.begin(), o.end());
        return *this;
    }
};

struct arm_writer {
    std::mt19937 rng;
    explicit arm_writer(uint32_t seed) : rng(seed) {}
    uint32_t r() { return rng(); }

    void unit(wire &w) { w.w(r()); }
    void text(wire &w) {
        int n = int(r() % 7) - 1;
        if (n < 0) {
            w.str(nullptr);
            return;
        }
        std::string s;
        for (int i = 0; i < n; ++i) s.push_back(char('a' + r() % 26));
        w.str(s.c_str());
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
            tbs_fstat_db_t f{};
            for (auto &x : f.words) x = r();
            f.owner = CREDUTL_SID_NOBODY;
            f.group = CREDUTL_SID_NOBODY;
            f.size = (uint64_t(r()) << 32) | r();
            f.word = r();
            w.el(xdr_tbs_fstat_db_t, f);
        } else if (t == "vob_value_t") {
            vob_value_t v{};
            v.vtype = VOB_VTYPE_INTEGER;
            v.u.integer = int32_t(r());
            w.el(xdr_vob_value_t, v);
        } else if (t == "vob_attype_vinfo_t") {
            w.el(xdr_vob_attype_vinfo_t, vob_attype_vinfo_t{});
        } else if (t == "vob_procdef_rec_t") {
            w.el(xdr_vob_procdef_rec_t, vob_procdef_rec_t{});
        } else if (t == "vob_replica_info_t") {
            w.str("rep").w(r() % 100000);
        } else if (t == "vob_replica_info_v2_t") {
            if (r() % 2) w.w(1).w(r());
            else w.w(0);
        } else if (t == "tbs_sid_acl_h_t") {
            sid_acl(w);
        } else if (t == "tbs_rolemap_acl_h_t") {
            w.w(0);
        } else if (t == "vob_oplog_epoch_entry_t") {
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
                count = r() % 4;
                w.w(count);
            } else if (f.size() > 3 && f.compare(f.size() - 3, 3, "[n]") == 0) {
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
