/*
 * Computes the engine dictionary of a schema from the record and set tables, and compares a
 * dictionary the engine has loaded with those same tables. db__dict_build fixes the order of
 * records and sets, then the slot layouts, then the grouping into data and key files, and writes
 * the rows last, because each step uses the numbers of the one before. db__dict_verify walks the
 * tables again and returns the first difference as text. The two lock helpers read from finished
 * rows which files given record types use. Nothing is kept between calls.
 */
#include "lib/db/core/db__dict.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "lib/db/core/db__schema.h"
#include "lib/db/engine/dbe_config.h"
#include "lib/db/engine/dbe_task.h"

namespace {

using namespace db__sch;

constexpr int kPage = 4096;
constexpr int kSlotHeader = dbe_lay::slot_header_bytes;
constexpr int kBlock = dbe_lay::link_bytes + 2 * dbe_lay::addr_bytes;  // owner or member block

// The dictionary type of a field.
char engine_type(const fdef &f) {
    switch (f.kind) {
    case vk::i32:
    case vk::u32: return 'l';
    // A sid has no fixed width: at 4 bytes it shares the letter of the 32-bit integers, otherwise
    // that of the 64-bit ones.
    case vk::sid: return f.len == 4 ? 'l' : 'd';
    case vk::i64: return 'd';
    case vk::bytes:
    case vk::flag: return 'c';
    case vk::group: return 'g';
    case vk::compound: return 'k';
    }
    return 'c';
}

std::string lower(const char *s) {
    std::string o(s);
    // tolower is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    for (char &c : o) c = char(std::tolower(static_cast<unsigned char>(c)));
    return o;
}

struct rec_plan {
    const rdef *r = nullptr;
    int data_offset = 0, length = 0, opt_bytes = 0;
    int group = -1;  // index into the lock list of its area
};

}  // namespace

std::string db__dict_template_name(int schema) { return "vob_db_" + std::to_string(schema) + ".dbd"; }

dbd_schema db__dict_build(int schema) {
    std::vector<const rdef *> recs;
    for (const rdef &r : kRecords)
        if (number(r, schema) >= 0) recs.push_back(&r);
    // After the sort the position in recs serves as the record number in every row written below.
    // db__dict_verify finds rows by number(), so the numbers of a schema must run from 0 without
    // gaps; the same holds for the sets.
    std::sort(recs.begin(), recs.end(),
              [&](const rdef *a, const rdef *b) { return number(*a, schema) < number(*b, schema); });
    std::vector<const sdef *> sets;
    for (const sdef &s : kSets)
        if (set_number(s, schema) >= 0) sets.push_back(&s);
    std::sort(sets.begin(), sets.end(), [&](const sdef *a, const sdef *b) {
        return set_number(*a, schema) < set_number(*b, schema);
    });
    auto rindex = [&](const char *name) {
        for (size_t i = 0; i < recs.size(); ++i)
            if (std::string_view(recs[i]->name) == name) return int(i);
        return -1;
    };

    // Slot layout: header, optional-key bitmap, owner blocks, member blocks,
    // then the data area.
    std::vector<rec_plan> plan(recs.size());
    std::vector<int> owner_off(sets.size()), member_off(sets.size());
    for (size_t i = 0; i < recs.size(); ++i) {
        rec_plan &p = plan[i];
        p.r = recs[i];
        int nopt = 0;
        for (const fdef &f : fields(*p.r, schema)) nopt += f.optional;
        // One bit for each optional field, rounded up to whole bytes: none takes 0 bytes, 8 take
        // 1, 9 take 2.
        p.opt_bytes = (nopt + 7) / 8;
        int at = kSlotHeader + p.opt_bytes;
        // A record gets one block for each set it owns, then one for each set it is a member of,
        // both in set order. The offsets are kept by set because the set rows at the end need
        // them.
        for (size_t s = 0; s < sets.size(); ++s)
            if (rindex(sets[s]->owner) == int(i)) { owner_off[s] = at; at += kBlock; }
        for (size_t s = 0; s < sets.size(); ++s)
            if (rindex(sets[s]->member) == int(i)) { member_off[s] = at; at += kBlock; }
        p.data_offset = at;
        // A system record has no data area, so its slot ends where the data would begin.
        p.length = at + (p.r->system ? 0 : data_len(*p.r, schema));
    }

    // Files: one data file and one key file per area-lock record type; every
    // other record type of the area joins the smallest whose slots fit it.
    std::vector<int> locks;
    auto add_locks = [&](std::span<const char *const> names) {
        std::vector<int> l;
        for (const char *n : names) l.push_back(rindex(n));
        // Ascending slot length lets the search below stop at the first file that fits, which is
        // then the smallest.
        std::sort(l.begin(), l.end(), [&](int a, int b) { return plan[size_t(a)].length < plan[size_t(b)].length; });
        return l;
    };
    std::vector<int> l1 = schema == 54 || schema == 53 ? add_locks(kArea1Locks54) : add_locks(kArea1Locks80);
    std::vector<int> l2 = add_locks(kArea2Locks);
    locks = l1;
    locks.insert(locks.end(), l2.begin(), l2.end());
    for (size_t i = 0; i < plan.size(); ++i) {
        const std::vector<int> &l = plan[i].r->ar == area::two ? l2 : l1;
        // The groups of area two are numbered after all groups of area one, matching the order of
        // locks.
        int base = plan[i].r->ar == area::two ? int(l1.size()) : 0;
        // The last, largest file is the fallback. With lock records of 60, 120 and 300 bytes, a
        // record of 100 joins the second file; one of 400 fits none, joins the third and widens
        // its slots to 400 below.
        int g = int(l.size()) - 1;
        for (size_t k = 0; k < l.size(); ++k)
            if (plan[size_t(l[k])].length >= plan[i].length) { g = int(k); break; }
        plan[i].group = base + g;
    }

    dbd_schema out;
    dbe_dictionary &d = out.dict;
    d.page_size = kPage;
    int ngroups = int(locks.size());
    for (int g = 0; g < ngroups; ++g) {
        dbe_file_row f;
        f.name = "vob_db.d0" + std::to_string(g + 1);
        f.type = 'd';
        f.page_size = kPage;
        int slot = 0;
        for (const rec_plan &p : plan)
            if (p.group == g) slot = std::max(slot, p.length);
        // Rounded up to a multiple of 4: a longest record of 101 bytes gives slots of 104, and
        // (4096 - 4) / 104 = 39 of them to a page.
        slot = (slot + 3) / 4 * 4;
        f.slot_size = int16_t(slot);
        f.slots = int16_t((kPage - 4) / slot);
        d.files.push_back(f);
    }
    // Key files: one per area-lock record type with a key on a data field
    // (a record-type lock takes the key files of those keys only).  A group
    // whose lock record has none files its keys with the area's first.
    std::vector<int> key_file_of(size_t(ngroups), -1);
    std::vector<int> key_entry;
    for (int g = 0; g < ngroups; ++g) {
        const rdef &lr = *plan[size_t(locks[size_t(g)])].r;
        for (const fdef &f : fields(lr, schema))
            if (f.kind != vk::compound && f.key != kk::none) {
                key_file_of[size_t(g)] = int(key_entry.size());
                // The entry length starts at 0 and grows to the longest key once every record has
                // its key file.
                key_entry.push_back(0);
                break;
            }
    }
    for (int g = 0; g < ngroups; ++g) {
        if (key_file_of[size_t(g)] >= 0) continue;
        int first = g < int(l1.size()) ? 0 : int(l1.size());
        int last = g < int(l1.size()) ? int(l1.size()) : ngroups;
        // Borrowing stays within the area. An area with keyed records therefore needs at least one
        // lock record with a key on a data field, or -1 would remain and be used as an index
        // below.
        for (int h = first; h < last && key_file_of[size_t(g)] < 0; ++h)
            key_file_of[size_t(g)] = key_file_of[size_t(h)];
    }
    for (rec_plan &p : plan) {
        if (p.r->system) continue;
        auto fs = fields(*p.r, schema);
        for (const fdef &f : fs) {
            if (f.key == kk::none) continue;
            int len = f.kind == vk::compound ? compound_len(fs, f) : f.len;
            // Keys of all records sharing the file count here, compound ones included, as one
            // entry size must hold the longest.
            int &e = key_entry[size_t(key_file_of[size_t(p.group)])];
            e = std::max(e, len);
        }
    }
    for (size_t k = 0; k < key_entry.size(); ++k) {
        dbe_file_row f;
        f.name = "vob_db.k0" + std::to_string(k + 1);
        f.type = 'k';
        f.page_size = kPage;
        // The key, counted as at least 4 bytes, plus 2 bytes and two addresses, rounded up to a
        // multiple of 4.
        int entry = (std::max(key_entry[k], 4) + 2 + 2 * dbe_lay::addr_bytes + 3) / 4 * 4;
        f.slot_size = int16_t(entry);
        f.slots = int16_t((kPage - 6 - dbe_lay::link_bytes) / entry);
        d.files.push_back(f);
    }

    int key_count = 0;
    for (size_t i = 0; i < plan.size(); ++i) {
        const rec_plan &p = plan[i];
        dbe_record_row rr;
        rr.file = int16_t(p.group);
        rr.length = int16_t(p.length);
        rr.data_offset = int16_t(p.data_offset);
        rr.first_field = int16_t(d.fields.size());
        out.record_names.push_back(lower(p.r->name));
        if (p.r->system) {
            // -1 marks the system record, and db__dict_verify tests for it. The row is still
            // added, so that later records keep their numbers.
            rr.field_count = -1;
            d.records.push_back(rr);
            continue;
        }
        auto fs = fields(*p.r, schema);
        int first = int(d.fields.size());
        int opt_no = 0;
        for (const fdef &f : fs) {
            dbe_field_row fr;
            fr.type = engine_type(f);
            fr.record = int16_t(i);
            fr.key_kind = char(f.key);
            if (f.key != kk::none) {
                // Key files follow the data files in d.files, so their index is shifted by
                // ngroups.
                fr.key_file = int16_t(ngroups + key_file_of[size_t(p.group)]);
                fr.key_number = int16_t(key_count++);
            }
            // Optional fields are numbered from 1 within their record, in the bits from 10 up: the
            // first adds 1024, the third 3072. Zero there means not optional.
            if (f.optional) fr.flags = int16_t(fr.flags | (++opt_no << 10));
            if (f.member) fr.flags |= DBE_FLD_GROUP_MEMBER;
            if (f.kind == vk::u32 || f.kind == vk::flag || (f.kind == vk::sid && f.len == 4))
                fr.flags |= DBE_FLD_UNSIGNED;
            if (f.kind == vk::compound) {
                fr.length = int16_t(compound_len(fs, f));
                // For a compound key the offset is no byte position but the index of its first
                // part in d.keys.
                fr.offset = int16_t(d.keys.size());
                for (int k = 0; k < f.nparts; ++k) {
                    int comp = first + f.parts[size_t(k)].field;
                    // This field's row is not added yet, so d.fields.size() is its own index. Its
                    // components must already have rows, because the flag below is set in them; a
                    // compound field therefore comes after its parts.
                    d.keys.push_back({int16_t(d.fields.size()), int16_t(comp),
                                      int16_t(compound_offset(fs, f, k)),
                                      int16_t(f.parts[size_t(k)].desc ? 'd' : 'a')});
                    d.fields[size_t(comp)].flags |= DBE_FLD_COMPONENT;
                }
                rr.flags |= DBE_REC_COMPOUND;
            } else {
                fr.length = f.len;
                fr.offset = int16_t(p.data_offset + f.off);
                if (f.kind == vk::bytes) {
                    fr.dims[0] = f.len;
                    fr.dims[1] = 1;
                } else if (f.elems > 1) {
                    fr.dims[0] = f.elems;
                }
                // Compound fields are left out of the count. db__dict_files_of reads field_count
                // rows from first_field, which covers exactly the data fields as long as the
                // compound ones stand last in the record.
                ++rr.field_count;
            }
            d.fields.push_back(fr);
            out.field_names.push_back(lower(p.r->name) + "." + f.name);
        }
        d.records.push_back(rr);
    }

    for (size_t s = 0; s < sets.size(); ++s) {
        dbe_set_row sr;
        sr.order = 'l';
        sr.owner = int16_t(rindex(sets[s]->owner));
        sr.owner_offset = int16_t(owner_off[s]);
        sr.first_member = int16_t(d.members.size());
        sr.member_count = 1;
        d.sets.push_back(sr);
        // Each set has exactly one member type, so set and member rows run in step.
        d.members.push_back({int16_t(rindex(sets[s]->member)), int16_t(member_off[s]), 0, 0});
        out.set_names.push_back(lower(sets[s]->name));
    }
    return out;
}

std::vector<int> db__dict_files_of(const dbe_dictionary &d, int rt) {
    std::set<int> out;
    // An unknown record type gives an empty list, not an error.
    if (rt < 0 || size_t(rt) >= d.records.size()) return {};
    const dbe_record_row &r = d.records[size_t(rt)];
    // std::set drops the repeats of fields that share a key file and yields the file numbers in
    // ascending order.
    out.insert(r.file);
    // As the engine's record-type lock: the keys of the data fields only.
    for (int i = 0; i < r.field_count; ++i) {
        // For the system record field_count is -1, so the loop does not run and its data file
        // alone is returned.
        const dbe_field_row &f = d.fields[size_t(r.first_field + i)];
        if (f.key_kind != 'n') out.insert(f.key_file);
    }
    return {out.begin(), out.end()};
}

std::vector<int> db__dict_lock_files(const dbe_dictionary &d, const std::vector<int> &record_types) {
    std::set<int> out;
    for (int rt : record_types)
        for (int f : db__dict_files_of(d, rt)) out.insert(f);
    return {out.begin(), out.end()};
}

// An empty string means agreement. Lengths and offsets are compared relative to the data area;
// file and key file numbers are not compared.
std::string db__dict_verify(const dbe_task &t, int db, int schema) {
    if (db < 0 || size_t(db) >= t.dbs.size()) return "no such database";
    const dbe_db_entry &e = t.dbs[size_t(db)];
    auto in = [](int first, int count, size_t size) {
        // The sign tests come first because a negative number cast to size_t would turn into a
        // huge one.
        return first >= 0 && count >= 0 && size_t(first) + size_t(count) <= size;
    };
    if (!in(e.first[DBT_RECORD], e.count[DBT_RECORD], t.records.size()) ||
        !in(e.first[DBT_SET], e.count[DBT_SET], t.sets.size()))
        return "tables out of range";
    int nrec = 0, nset = 0;
    for (const rdef &r : kRecords) nrec += number(r, schema) >= 0;
    for (const sdef &s : kSets) nset += set_number(s, schema) >= 0;
    // The counts are compared before any row is fetched, as the numbers from the tables index the
    // rows below.
    if (e.count[DBT_RECORD] != nrec) return "record types: " + std::to_string(e.count[DBT_RECORD]);
    if (e.count[DBT_SET] != nset) return "sets: " + std::to_string(e.count[DBT_SET]);
    for (const rdef &r : kRecords) {
        int n = number(r, schema);
        if (n < 0) continue;
        std::string w = std::string(r.name) + ": ";
        // The task's tables can hold several databases, so a record number is counted from this
        // database's first row: with a first row of 100, record 3 is row 103.
        const dbe_record_row &row = t.records[size_t(e.first[DBT_RECORD] + n)];
        if (r.system) {
            if (row.field_count != -1) return w + "not the system record";
            continue;
        }
        auto fs = fields(r, schema);
        int data_fields = 0;
        for (const fdef &f : fs) data_fields += f.kind != vk::compound;
        if (row.length - row.data_offset != data_len(r, schema)) return w + "data length";
        if (row.field_count != data_fields) return w + "field count";
        if (!in(row.first_field, int(fs.size()), t.fields.size())) return w + "fields out of range";
        for (size_t i = 0; i < fs.size(); ++i) {
            const fdef &f = fs[i];
            const dbe_field_row &fr = t.fields[size_t(row.first_field) + i];
            std::string wf = w + f.name + ": ";
            if (fr.record != e.first[DBT_RECORD] + n || fr.type != engine_type(f) ||
                fr.key_kind != char(f.key) || (((uint16_t(fr.flags) >> 10) & 0x3F) != 0) != f.optional)
                return wf + "kind";
            if (f.kind != vk::compound) {
                if (fr.length != f.len || fr.offset - row.data_offset != f.off) return wf + "place";
                continue;
            }
            // The offset is checked as a range of the key table before the parts are read through
            // it.
            if (fr.length != compound_len(fs, f) || !in(fr.offset, f.nparts, t.keys.size()))
                return wf + "key length";
            for (int p = 0; p < f.nparts; ++p) {
                const dbe_key_row &k = t.keys[size_t(fr.offset + p)];
                if (k.compound_field != row.first_field + int(i) ||
                    k.component_field - row.first_field != f.parts[size_t(p)].field ||
                    k.order != (f.parts[size_t(p)].desc ? 'd' : 'a') ||
                    k.offset != compound_offset(fs, f, p))
                    return wf + "key part " + std::to_string(p);
            }
        }
    }
    for (const sdef &s : kSets) {
        int n = set_number(s, schema);
        if (n < 0) continue;
        const dbe_set_row &row = t.sets[size_t(e.first[DBT_SET] + n)];
        std::string w = std::string(s.name) + ": ";
        // The owner and the member of a set must be records of the same schema, since their
        // numbers are used here without a test.
        if (row.owner != e.first[DBT_RECORD] + number(*record(s.owner), schema)) return w + "owner";
        if (row.member_count != 1 || !in(row.first_member, 1, t.members.size()) ||
            t.members[size_t(row.first_member)].record != e.first[DBT_RECORD] + number(*record(s.member), schema))
            return w + "member";
    }
    return {};
}
