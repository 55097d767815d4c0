/*
 * Turns a dictionary schema into the bytes of a stored dictionary file, and builds such a schema
 * from a line-based text description. On the text side each line is split into words and handed to
 * a parser that appends rows to the caller's schema. It remembers the latest record and set, so
 * the order of lines decides what a field or member belongs to. Names are resolved to table
 * indexes as they are read, so a row can only refer to rows above it. The finished tables pass
 * dbd_check before parsing succeeds, whereas encoding and writing do no such check themselves.
 */
#include "lib/db/engine/dbe_dictgen.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "lib/db/engine/dbe_fileio.h"
#include "lib/db/engine/dbe_filelayout.h"

namespace {

// Low byte first, whatever the host's byte order. Negative values keep their two's complement
// bits, so -1 is stored as FF FF.
void put16(std::vector<uint8_t> &b, int v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(uint16_t(v) >> 8));
}

}  // namespace

std::vector<uint8_t> dbd_encode(const dbd_schema &s) {
    const dbe_dictionary &d = s.dict;
    // The 6 version bytes, the page size and seven 2-byte counts make 6 + 2 + 14 = 22 bytes, which
    // is DBD_HEADER_BYTES.
    std::vector<uint8_t> b(DBD_VERSION, DBD_VERSION + 6);
    int ps = d.page_size;
    // Zero means no page size was given, so the largest one among the files is stored: files of
    // 512 and 1024 give 1024. The schema itself is left unchanged.
    if (ps == 0)
        for (const auto &f : d.files) ps = std::max<int>(ps, f.page_size);
    put16(b, ps);
    for (size_t n : {d.files.size(), d.records.size(), d.fields.size(), d.sets.size(),
                     d.members.size(), d.sorts.size(), d.keys.size()})
        put16(b, int(n));
    for (const auto &f : d.files) {
        size_t at = b.size();
        // The new row is zero-filled, and at most 1025 name bytes are copied into its 1026, so the
        // stored name always ends in a zero byte. Addresses into b are taken only after the
        // resize, which may move the buffer.
        b.resize(at + DBD_FILE_ROW, 0);
        std::memcpy(&b[at], f.name.data(), std::min<size_t>(f.name.size(), DBD_FILE_NAME_BYTES - 1));
        // Run-time state is not carried into the file: the descriptor is stored as -1, the status
        // as closed, and the written flag is masked out below, whatever the row in memory says.
        le_put16(&b[at + 1026], uint16_t(-1));
        b[at + 1028] = 'c';
        b[at + 1029] = uint8_t(f.type);
        le_put16(&b[at + 1030], uint16_t(f.slots));
        le_put16(&b[at + 1032], uint16_t(f.slot_size));
        le_put16(&b[at + 1034], uint16_t(f.page_size));
        le_put16(&b[at + 1036], uint16_t(f.flags & ~DBE_FILE_WRITTEN));
    }
    for (const auto &r : d.records)
        for (int v : {r.file, r.length, r.data_offset, r.first_field, r.field_count, r.flags})
            put16(b, v);
    // Two single bytes and nine 16-bit values give the 20 bytes of DBD_FIELD_ROW. The order of the
    // values is the file format, so it must not follow a reordering of the struct.
    for (const auto &f : d.fields) {
        b.push_back(uint8_t(f.key_kind));
        b.push_back(uint8_t(f.type));
        for (int v : {int(f.length), int(f.dims[0]), int(f.dims[1]), int(f.dims[2]),
                      int(f.key_file), int(f.key_number), int(f.offset), int(f.record),
                      int(f.flags)})
            put16(b, v);
    }
    for (const auto &t : d.sets)
        for (int v : {t.order, t.owner, t.owner_offset, t.first_member, t.member_count, t.flags})
            put16(b, v);
    for (const auto &m : d.members)
        for (int v : {m.record, m.offset, m.first_sort, m.sort_count}) put16(b, v);
    for (const auto &r : d.sorts)
        for (int v : {r.field, r.set}) put16(b, v);
    for (const auto &k : d.keys)
        for (int v : {k.compound_field, k.component_field, k.offset, k.order}) put16(b, v);
    // Names follow the tables in row order, first records, then fields, then sets, each ended by a
    // newline. They carry no index, so each name list must stay parallel to its table.
    for (const auto *names : {&s.record_names, &s.field_names, &s.set_names})
        for (const std::string &n : *names) {
            b.insert(b.end(), n.begin(), n.end());
            b.push_back('\n');
        }
    return b;
}

// Returns 0, or -1 with the path and system error in err, which may be null. The whole image is
// encoded before the open truncates the target.
int dbd_write_file(const dbd_schema &s, const std::string &path, std::string *err) {
    std::vector<uint8_t> b = dbd_encode(s);
    int fd = dbe_fio_open(path.c_str(), DBE_FIO_WRITE | DBE_FIO_CREATE | DBE_FIO_TRUNC);
    if (fd < 0) {
        if (err) *err = path + ": " + std::strerror(errno);
        return -1;
    }
    size_t done = 0;
    while (done < b.size()) {
        long w = dbe_fio_write(fd, b.data() + done, b.size() - done);
        // A write may take only part of the buffer, so the loop goes on from done. A result of
        // zero counts as failure, or the loop might never end. The message is built before the
        // close, which could change errno.
        if (w <= 0) {
            if (err) *err = path + ": " + std::strerror(errno);
            dbe_fio_close(fd);
            return -1;
        }
        done += size_t(w);
    }
    // An error in storing the data may surface only at close, so its result decides success too.
    if (dbe_fio_close(fd) != 0) {
        if (err) *err = path + ": " + std::strerror(errno);
        return -1;
    }
    return 0;
}

namespace {

// State carried from one text line to the next. cur_set and cur_record are -1 until a set or
// record row appears; file_names runs parallel to the file table so that files can be found by
// name.
struct parser {
    dbd_schema &s;
    std::string err;
    int line = 0;
    int cur_set = -1;
    int cur_record = -1;
    std::vector<std::string> file_names;

    // Returns false so that callers can write return fail(...). A later call replaces the message,
    // which is how a row's usage text can take the place of a bad number report.
    bool fail(const std::string &m) {
        err = "line " + std::to_string(line) + ": " + m;
        return false;
    }
    // Base 0 accepts decimal, hex and octal, so 0x10 is 16 and 010 is 8. The default limits are
    // those of int16_t, which keeps the callers' narrowing casts lossless. v is written only on
    // success.
    bool num(const std::string &t, int &v, int lo = INT16_MIN, int hi = INT16_MAX) {
        char *end = nullptr;
        errno = 0;
        long n = std::strtol(t.c_str(), &end, 0);
        if (t.empty() || *end || errno || n < lo || n > hi) return fail("bad number '" + t + "'");
        v = int(n);
        return true;
    }
    // Names are tried before numbers, so a file named 2 wins over index 2, and the first of two
    // equal names is taken. With an empty list the upper limit is -1 and every number is refused.
    bool index_of(const std::vector<std::string> &names, const std::string &t, int &v,
                  const char *what) {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == t) { v = int(i); return true; }
        if (!t.empty() && (std::isdigit(static_cast<unsigned char>(t[0])))) {
            if (!num(t, v, 0, int(names.size()) - 1)) return fail(std::string("no ") + what + " " + t);
            return true;
        }
        return fail(std::string("no ") + what + " '" + t + "'");
    }
    bool field_in_record(const std::string &t, int &v) {
        const dbe_record_row &r = s.dict.records[size_t(cur_record)];
        for (int i = r.first_field; i < int(s.dict.fields.size()); ++i)
            if (s.field_names[size_t(i)] == t) { v = i; return true; }
        return fail("no field '" + t + "' in this record");
    }
    bool need_record() { return cur_record >= 0 || fail("no record above"); }

    bool row(std::vector<std::string> &w) {
        dbe_dictionary &d = s.dict;
        const std::string &k = w[0];
        int v;
        if (k == "pagesize") {
            if (w.size() != 2 || !num(w[1], v, 1)) return fail("pagesize N");
            d.page_size = int16_t(v);
        } else if (k == "file") {
            if (w.size() < 6) return fail("file NAME d|k PAGESIZE SLOTS SLOTSIZE [static]");
            dbe_file_row f;
            if (w[1].size() > 1025) return fail("file name too long");
            f.name = w[1];
            if (w[2] != "d" && w[2] != "k") return fail("file type is d or k");
            f.type = w[2][0];
            int a, b, c;
            if (!num(w[3], a, 1) || !num(w[4], b, 1) || !num(w[5], c, 1)) return false;
            f.page_size = int16_t(a); f.slots = int16_t(b); f.slot_size = int16_t(c);
            for (size_t i = 6; i < w.size(); ++i)
                if (w[i] == "static") f.flags |= DBE_FILE_STATIC;
                else return fail("unknown '" + w[i] + "'");
            d.files.push_back(f);
            file_names.push_back(w[1]);
        } else if (k == "record") {
            if (w.size() < 5) return fail("record NAME FILE LENGTH DATAOFFSET [system] [timestamped]");
            dbe_record_row r;
            int f, len, off;
            if (!index_of(file_names, w[2], f, "file") || !num(w[3], len, 0) || !num(w[4], off, 0))
                return false;
            r.file = int16_t(f); r.length = int16_t(len); r.data_offset = int16_t(off);
            // The record's fields start at the present end of the field table. After a record with
            // 4 fields and 1 compound key, the next record has first_field 5.
            r.first_field = int16_t(d.fields.size());
            for (size_t i = 5; i < w.size(); ++i)
                if (w[i] == "system") r.field_count = -1;
                else if (w[i] == "timestamped") r.flags |= DBE_REC_TIMESTAMPED;
                else return fail("unknown '" + w[i] + "'");
            d.records.push_back(r);
            s.record_names.push_back(w[1]);
            cur_record = int(d.records.size()) - 1;
        } else if (k == "field" || k == "compound") {
            if (!need_record()) return false;
            dbe_record_row &r = d.records[size_t(cur_record)];
            if (r.field_count == -1) return fail("the system record has no fields");
            // A record's compound keys follow its data fields and are not
            // in its field count.
            if (k == "field" && !d.fields.empty() && d.fields.back().record == cur_record &&
                d.fields.back().type == 'k' && int(d.fields.size()) > r.first_field)
                return fail("field after a compound key");
            dbe_field_row f;
            f.record = int16_t(cur_record);
            if (k == "field") {
                if (w.size() < 5 || w[2].size() != 1) return fail("field NAME TYPE LENGTH OFFSET ...");
                f.type = w[2][0];
                int len, off;
                if (!num(w[3], len, 0) || !num(w[4], off, 0)) return false;
                f.length = int16_t(len); f.offset = int16_t(off);
                for (size_t i = 5; i < w.size(); ++i) {
                    const std::string &o = w[i];
                    // In key=u:names the kind is the character at 4, the colon is at 5 and the
                    // file name or index starts at 6.
                    if (o.rfind("key=", 0) == 0 && o.size() > 6 && o[5] == ':') {
                        int kf;
                        f.key_kind = o[4];
                        if (!index_of(file_names, o.substr(6), kf, "file")) return false;
                        f.key_file = int16_t(kf);
                    } else if (o.rfind("dims=", 0) == 0) {
                        std::stringstream ds(o.substr(5));
                        std::string part;
                        for (int j = 0; j < 3 && std::getline(ds, part, ','); ++j) {
                            if (!num(part, v, 0)) return false;
                            f.dims[j] = int16_t(v);
                        }
                    } else if (o == "unsigned") f.flags |= DBE_FLD_UNSIGNED;
                    else if (o == "group") f.flags |= DBE_FLD_GROUP_MEMBER;
                    else if (o.rfind("optkey=", 0) == 0) {
                        // The number takes the six bits from bit 10 up, clear of the other field
                        // flags: optkey=2 adds 2048, and 63 fills bits 10 to 15. From 32 on the
                        // stored flags are negative as int16_t.
                        if (!num(o.substr(7), v, 1, 63)) return false;
                        f.flags = int16_t(f.flags | (v << 10));
                    } else return fail("unknown '" + o + "'");
                }
            } else {
                if (w.size() < 6 || w[2].size() != 1)
                    return fail("compound NAME KIND KEYFILE LENGTH FIELD:OFFSET[:d] ...");
                f.type = 'k';
                f.key_kind = w[2][0];
                int kf, len;
                if (!index_of(file_names, w[3], kf, "file") || !num(w[4], len, 0)) return false;
                f.key_file = int16_t(kf); f.length = int16_t(len);
                // For a compound key, offset holds the index of its first row in the key table,
                // not a byte position.
                f.offset = int16_t(d.keys.size());
                // The index this field will get when it is pushed below. Nothing may be added to
                // the field table before then, or the key rows would point at the wrong field.
                int self = int(d.fields.size());
                for (size_t i = 5; i < w.size(); ++i) {
                    // A component such as zip:4:d means field zip at offset 4, descending; without
                    // the d it is ascending. The field must already be declared, as its flag is
                    // set in place.
                    std::stringstream cs(w[i]);
                    std::string name, off, ord;
                    std::getline(cs, name, ':');
                    std::getline(cs, off, ':');
                    std::getline(cs, ord, ':');
                    int comp, o;
                    if (!field_in_record(name, comp) || !num(off, o, 0)) return false;
                    d.keys.push_back({int16_t(self), int16_t(comp), int16_t(o),
                                      int16_t(ord == "d" ? 'd' : 'a')});
                    d.fields[size_t(comp)].flags |= DBE_FLD_COMPONENT;
                }
                r.flags |= DBE_REC_COMPOUND;
            }
            // Keyed fields are numbered across the whole dictionary, not per record or file. The
            // count is taken before this field is pushed, so the first gets 0 and the third gets
            // 2.
            if (f.key_kind != 'n') {
                int n = 0;
                for (const auto &g : d.fields) n += g.key_kind != 'n';
                f.key_number = int16_t(n);
            }
            d.fields.push_back(f);
            s.field_names.push_back(w[1]);
            if (k == "field") ++r.field_count;
        } else if (k == "set") {
            if (w.size() < 5 || w[2].size() != 1) return fail("set NAME ORDER OWNER OWNEROFFSET [timestamped]");
            dbe_set_row t;
            t.order = int16_t(w[2][0]);
            int o, off;
            if (!index_of(s.record_names, w[3], o, "record") || !num(w[4], off, 0)) return false;
            t.owner = int16_t(o); t.owner_offset = int16_t(off);
            // Member rows are appended to the latest set, so first_member and member_count
            // describe one unbroken run.
            t.first_member = int16_t(d.members.size());
            for (size_t i = 5; i < w.size(); ++i)
                if (w[i] == "timestamped") t.flags |= DBE_SET_TIMESTAMPED;
                else return fail("unknown '" + w[i] + "'");
            d.sets.push_back(t);
            s.set_names.push_back(w[1]);
            cur_set = int(d.sets.size()) - 1;
        } else if (k == "member") {
            if (cur_set < 0) return fail("no set above");
            if (w.size() < 3) return fail("member RECORD OFFSET [SORTFIELD ...]");
            dbe_member_row m;
            int r, off;
            if (!index_of(s.record_names, w[1], r, "record") || !num(w[2], off, 0)) return false;
            m.record = int16_t(r); m.offset = int16_t(off);
            m.first_sort = int16_t(d.sorts.size());
            // field_in_record starts from cur_record, so it is pointed at the member's record
            // while the sort fields are looked up. It is then put back, so later field rows still
            // attach to the last declared record.
            int saved = cur_record;
            cur_record = r;
            for (size_t i = 3; i < w.size(); ++i) {
                int fld = 0;
                if (!field_in_record(w[i], fld)) { cur_record = saved; return false; }
                d.sorts.push_back({int16_t(fld), int16_t(cur_set)});
                d.fields[size_t(fld)].flags |= DBE_FLD_SORT;
                ++m.sort_count;
            }
            cur_record = saved;
            d.members.push_back(m);
            ++d.sets[size_t(cur_set)].member_count;
        } else {
            return fail("unknown row '" + k + "'");
        }
        return true;
    }
};

}  // namespace

// out is cleared first and filled as lines are read, so after a failure it can hold the rows up to
// that point. err may be null.
bool dbd_parse_text(const std::string &text, dbd_schema &out, std::string *err) {
    out = dbd_schema{};
    parser p{out, {}, 0, -1, -1, {}};
    std::stringstream in(text);
    std::string ln;
    while (std::getline(in, ln)) {
        // Counted before blank and comment lines are skipped, so messages give the true line of
        // the text.
        ++p.line;
        if (!ln.empty() && ln.back() == '\r') ln.pop_back();
        // A # starts a comment anywhere in a line, even inside a word, so no name can contain one.
        if (size_t h = ln.find('#'); h != std::string::npos) ln.resize(h);
        std::stringstream ws(ln);
        std::vector<std::string> w;
        for (std::string t; ws >> t;) w.push_back(t);
        if (w.empty()) continue;
        if (!p.row(w)) {
            if (err) *err = p.err;
            return false;
        }
    }
    // Runs once all rows are in, since counts and indexes can only be judged together. Its message
    // therefore carries no line number.
    std::string bad = dbd_check(out.dict);
    if (!bad.empty()) {
        if (err) *err = bad;
        return false;
    }
    return true;
}
