// Schema 53's field lists, narrowed from schema 54's (db__schema.h).
#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "lib/db/core/db__schema.h"

namespace db__sch {

// A record with its own schema 53 list (r.f53) is returned unchanged. Otherwise the schema 54 list
// is repacked from offset 0 in list order, without alignment gaps: kNarrow53 aside, SLINK_TEXT's
// text moves from 8 to 4 behind the four-byte dbid.
std::vector<fdef> derive53(const rdef &r) {
    std::span<const fdef> in = r.f53.empty() ? fields(r, 54) : r.f53;
    std::vector<fdef> out(in.begin(), in.end());
    if (!r.f53.empty()) return out;
    int at = 0, group = -1;
    for (size_t i = 0; i < out.size(); ++i) {
        fdef &f = out[i];
        if (f.kind == vk::compound) continue;
        if (group >= 0 && !f.member) {
            // A group's length is known only once its members are placed: VERSION's created starts
            // at 20 and its two integers end at 28, giving 8.
            out[size_t(group)].len = int16_t(at - out[size_t(group)].off);
            group = -1;
        }
        f.off = int16_t(at);
        if (f.kind == vk::group) {
            group = int(i);
            continue;
        }
        if (f.kind == vk::sid) f.len = 4;
        if (f.kind == vk::i64) {
            f.kind = vk::i32;
            f.len = 4;
        }
        for (const narrow53 &n : kNarrow53)
            if (std::string_view(n.record) == r.name && std::string_view(n.field) == f.name) f.len = n.len;
        at += f.len;
    }
    if (group >= 0) out[size_t(group)].len = int16_t(at - out[size_t(group)].off);
    return out;
}

namespace {

const std::vector<std::vector<fdef>> &table53() {
    static const std::vector<std::vector<fdef>> t = [] {
        std::vector<std::vector<fdef>> v;
        for (const rdef &r : kRecords) v.push_back(r.n54 >= 0 && !r.system ? derive53(r) : std::vector<fdef>{});
        return v;
    }();
    return t;
}

}  // namespace

// The index comes from r's address, so r must be the element of kRecords itself, not a copy. The
// table is built once and never changed, which keeps the returned spans valid.
std::span<const fdef> fields53(const rdef &r) { return table53()[size_t(&r - kRecords)]; }
int data_len53(const rdef &r) {
    int end = 0;
    for (const fdef &f : fields53(r))
        if (f.kind != vk::compound && f.kind != vk::group) end = std::max(end, f.off + f.len);
    return end;
}

}  // namespace db__sch
