// The writer's records on the dump format's record writer
// (db__dump_out.h): object references by dbid and attribute values read
// through the exported calls.
#include <vector>

#include "include/tbs_status.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/dump/db__dump_int.h"
#include "lib/db/core/db__err.h"
#include "lib/ks/imsg.h"

namespace {

// A string or opaque value's bytes from its holder.
std::string value_bytes(db__dump_t *s, db_attr_bytes_h_t holder) {
    int32_t len = 0;
    DB__DUMP_CK(s, db_attr_get_value_size(s->h, holder, &len));
    std::string bytes(size_t(len > 0 ? len : 0), '\0');
    int32_t got = 0;
    if (len > 0) DB__DUMP_CK(s, db_attr_next_bytes(s->h, holder, 0, len, bytes.data(), &got));
    bytes.resize(size_t(got));
    return bytes;
}

}  // namespace

db__dump_rec::db__dump_rec(db__dump_t *s, int kind) : s_(s) { db__dump_rec_begin(&s->out, kind); }

db__dump_rec &db__dump_rec::word(uint32_t v) {
    db__dump_put_word(&s_->out, v);
    return *this;
}

db__dump_rec &db__dump_rec::time32(int64_t t) {
    if (t < INT32_MIN || t > INT32_MAX) db__dump_time_too_far(s_, __LINE__);
    db__dump_put_time32(&s_->out, t);
    return *this;
}

db__dump_rec &db__dump_rec::timeval(const tbs_timeval_t &t) {
    db__dump_put_timeval(&s_->out, uint32_t(t.tv_sec), uint32_t(t.tv_usec));
    return *this;
}

db__dump_rec &db__dump_rec::wide(uint64_t v) {
    db__dump_put_wide(&s_->out, v);
    return *this;
}

db__dump_rec &db__dump_rec::str(const char *text) {
    db__dump_put_str(&s_->out, text);
    return *this;
}

db__dump_rec &db__dump_rec::raw(const char *text) {
    db__dump_put_raw_str(&s_->out, text);
    return *this;
}

db__dump_rec &db__dump_rec::bytes(const void *data, uint32_t n) {
    db__dump_put_bytes(&s_->out, data, n);
    return *this;
}

db__dump_rec &db__dump_rec::oid(const tbs_oid_t &o) {
    db__dump_put_oid(&s_->out, &o);
    return *this;
}

db__dump_rec &db__dump_rec::dbid(tbs_dbid_t obj) {
    tbs_oid_t o{};
    db__dump_oid_of(s_, obj, &o);
    return oid(o);
}

db__dump_rec &db__dump_rec::oid_str(const tbs_oid_t &o) {
    db__dump_put_oid_str(&s_->out, &o);
    return *this;
}

db__dump_rec &db__dump_rec::sid(const credutl_sid_t &sid) {
    db__dump_put_sid(&s_->out, &sid);
    return *this;
}

db__dump_rec &db__dump_rec::value(int32_t vtype, const db_attr_value_t *v) {
    if (!v) {
        db__dump_put_value(&s_->out, vtype, nullptr);
        return *this;
    }
    db__dump_value_t d;
    d.integer = v->integer;
    d.real = v->real;
    d.seconds = uint32_t(v->time.tv_sec);
    d.microseconds = uint32_t(v->time.tv_usec);
    if (vtype == VOB_VTYPE_STRING || vtype == VOB_VTYPE_OPAQUE) d.bytes = value_bytes(s_, db_attr_bytes_h_t(v->holder));
    db__dump_put_value(&s_->out, vtype, &d);
    return *this;
}

void db__dump_rec::end() { db__dump_rec_end(&s_->out); }
