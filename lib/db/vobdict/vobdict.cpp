// vobdict: writes the VOB database dictionaries and the layout header of
// the record layer, all from the schema table.  Built on the 64-bit engine
// it writes schemas 54 and 80 and the header (S80, S54, S53); built on the
// 32-bit engine (vobdict53) the dictionary of schema 53 only.
//   vobdict DICT_DIR [LAYOUT_HEADER]
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/db/core/db__dict.h"
#include "lib/db/core/db__schema.h"

namespace {

using namespace db__sch;

const char *ctype(const fdef &f) {
    switch (f.kind) {
    case vk::i32: return "int32_t";
    case vk::u32: return "uint32_t";
    case vk::i64: return "int64_t";
    case vk::sid: return f.len == 4 ? "uint32_t" : "uint64_t";
    default: return "uint8_t";
    }
}

bool same_layout(const rdef &r) { return r.f54.empty() && !r.len54; }
// Schema 53's structs are always its own (its addresses are narrower).
int layout_of(const rdef &r, int schema) { return schema == 53 ? 53 : same_layout(r) ? 80 : schema; }

std::string sname(const rdef &r, int schema) {
    return std::string("db__") + r.name + "_" + std::to_string(schema) + "_t";
}

// One layout struct with its static_asserts against the table.
void emit_struct(std::ostream &o, const rdef &r, int schema) {
    std::string n = sname(r, schema);
    auto fs = fields(r, schema);
    int len = data_len(r, schema);
    // A schema-53 area whose length is no multiple of 4 is packed so that
    // the struct is exactly the area.
    o << "struct " << (schema == 53 && len % 4 ? "__attribute__((packed)) " : "") << n << " {\n";
    int at = 0;
    for (const fdef &f : fs) {
        if (f.kind == vk::group || f.kind == vk::compound) continue;
        if (f.off > at) o << "    uint8_t pad" << at << "_[" << f.off - at << "];\n";
        o << "    " << ctype(f) << " " << f.name;
        if (f.kind == vk::bytes) o << "[" << f.len << "]";
        else if (f.elems > 1) o << "[" << int(f.elems) << "]";
        o << ";\n";
        at = f.off + f.len;
    }
    if (len > at) o << "    uint8_t pad" << at << "_[" << len - at << "];\n";
    o << "};\n";
    // Literal numbers from the table: the compiler checks each struct against
    // them once per unit at no cost (a constexpr table walk per assert made
    // every including unit seconds slower).
    o << "static_assert(sizeof(" << n << ") == " << len << ");\n";
    for (const fdef &f : fs)
        if (f.kind != vk::group && f.kind != vk::compound)
            o << "static_assert(offsetof(" << n << ", " << f.name << ") == " << f.off << ");\n";
}

void emit_traits(std::ostream &o, int schema) {
    o << "struct S" << schema << " {\n";
    o << "    static constexpr int schema = " << schema << ";\n";
    o << "    static constexpr const char *suffix = \"_" << schema << "\";\n";
    // Schemas 54 and 53 share the record code of schema 54; addresses and
    // list elements are addr_bytes wide; a string keeps str_inline bytes.
    o << "    static constexpr bool v54 = " << (schema == 80 ? "false" : "true") << ";\n";
    o << "    static constexpr int addr_bytes = " << (schema == 53 ? 4 : 8) << ";\n";
    o << "    using addr_t = " << (schema == 53 ? "uint32_t" : "uint64_t") << ";\n";
    for (const rdef &r : kRecords) {
        int num = number(r, schema);
        o << "    static constexpr bool has_" << r.name << " = " << (num >= 0 ? "true" : "false") << ";\n";
        if (num < 0) continue;
        o << "    static constexpr int32_t " << r.name << " = " << kRecordBase + num << ";\n";
        if (r.alias) o << "    static constexpr int32_t " << r.alias << " = " << kRecordBase + num << ";\n";
        if (r.system) continue;
        o << "    using " << r.name << "_t = " << sname(r, layout_of(r, schema)) << ";\n";
        o << "    struct " << r.name << "_F {\n";
        auto fs = fields(r, schema);
        for (size_t i = 0; i < fs.size(); ++i)
            o << "        static constexpr int32_t " << fs[i].name << " = " << num * 1000 + int(i) << ";\n";
        o << "    };\n";
    }
    for (const sdef &s : kSets) {
        int num = set_number(s, schema);
        o << "    static constexpr bool has_" << s.name << " = " << (num >= 0 ? "true" : "false") << ";\n";
        if (num >= 0) o << "    static constexpr int32_t " << s.name << " = " << kSetBase + num << ";\n";
    }
    o << "};\n";
}

std::string layout_header() {
    std::ostringstream o;
    o << "// Layout structs of every record's data area and the schema traits S80 and\n"
         "// S54, written by vobdict from the schema table (db__schema_tab.h).\n"
         "#pragma once\n\n#include <cstddef>\n#include <cstdint>\n\n#include \"lib/db/core/db__schema.h\"\n\n";
    for (const rdef &r : kRecords) {
        if (r.system) continue;
        emit_struct(o, r, 80);
        if (r.n54 >= 0 && !same_layout(r)) emit_struct(o, r, 54);
        if (r.n54 >= 0) emit_struct(o, r, 53);
    }
    o << "\n";
    emit_traits(o, 80);
    emit_traits(o, 54);
    emit_traits(o, 53);
    o << "\n// The schema-53 build compiles the record code for S53 alone.\n"
         "#if ORVO_DB_SCHEMA53\n#define S80 S53\n#define S54 S53\n#endif\n";
    return o.str();
}

// Writes path only when its contents change, so that dependents rebuild
// only after a change of the table.
bool write_if_changed(const std::string &path, const std::string &text) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::stringstream cur;
        cur << in.rdbuf();
        if (cur.str() == text) return true;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out.flush());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: vobdict DICT_DIR [LAYOUT_HEADER]\n");
        return 2;
    }
    for (int schema : db__dict_schemas) {
        std::string path = std::string(argv[1]) + "/" + db__dict_template_name(schema);
        std::string err;
        dbd_schema s = db__dict_build(schema);
        std::string bad = dbd_check(s.dict);
        if (!bad.empty()) {
            std::fprintf(stderr, "vobdict: schema %d: %s\n", schema, bad.c_str());
            return 1;
        }
        if (dbd_write_file(s, path, &err) != 0) {
            std::fprintf(stderr, "vobdict: %s\n", err.c_str());
            return 1;
        }
        // Templates are read by every database creator.
        ::chmod(path.c_str(), 0644);
    }
    if (argc == 3 && !write_if_changed(argv[2], layout_header())) {
        std::fprintf(stderr, "vobdict: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
