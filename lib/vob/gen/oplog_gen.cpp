// oplog_gen: writes the records and XDR routines of the operation-log
// entry data from its table.
//
//   oplog_gen TABLE OUTDIR
//
// Writes OUTDIR/oplog_data_gen.h (the element and arm records, the body
// union, their routines) and OUTDIR/oplog_data_gen.cpp (the routines, the
// body switch and the arm list).
//
// Table lines (a '#' starts a comment):
//   elem RECORD: FIELD; FIELD ...      a record used inside arms
//   arm CODE RECORD: FIELD; FIELD ...  the arm of op code CODE
//   none CODE                          a code without an arm
// Fields, in coding order: TYPE (one value), string, optional TYPE,
// int n / u_int n (a count), TYPE[n] (an array of the latest count).
// A record named by several arms is defined once.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct field {
    enum kind_t { SCALAR, STRING, OPTIONAL, COUNT, ARRAY } kind;
    std::string type;   // table type
    std::string name;   // member name
    std::string count;  // arrays: the member holding the count
};

struct record {
    std::string name;
    std::vector<field> fields;
    bool elem = false;
};

struct wtype {
    std::string ctype, xdr;
};

std::map<std::string, wtype> builtin_types() {
    return {
        {"int", {"int32_t", "xdr_int32_t"}},
        {"u_int", {"uint32_t", "xdr_u_int32_t"}},
        {"u_long", {"uint32_t", "xdr_u_int32_t"}},
        {"timeval", {"struct timeval", "xdr_timeval"}},
        {"string", {"char *", ""}},
    };
}

[[noreturn]] void die(const std::string &m) {
    std::cerr << "oplog_gen: " << m << "\n";
    std::exit(1);
}

std::string trim(std::string s) {
    size_t a = s.find_first_not_of(" \t");
    size_t b = s.find_last_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Short member stem of a type.
std::string stem(const std::string &t) {
    static const std::map<std::string, std::string> m = {
        {"tbs_oid_t", "oid"},        {"tbs_uuid_t", "uuid"},       {"tbs_boolean_t", "flag"},
        {"time_t", "time"},          {"timeval", "tv"},            {"int", "i"},
        {"u_int", "u"},              {"u_long", "ul"},             {"string", "str"},
        {"tbs_fstat_t", "fstat"},    {"tbs_fstat_db_t", "fstat"},  {"tbs_sid_acl_h_t", "acl"},
        {"tbs_rolemap_acl_h_t", "rolemap"},
        {"vob_oplog_epoch_entry_t", "epoch"},   {"vob_oplog_filter_entry_t", "filter"},
        {"vob_oplog_user_entry_t", "user"},     {"vob_oplog_policy_entry_t", "policy"},
    };
    auto it = m.find(t);
    if (it != m.end()) return it->second;
    std::string s = t;
    if (s.rfind("vob_", 0) == 0) s = s.substr(4);
    if (s.size() > 2 && s.substr(s.size() - 2) == "_t") s.resize(s.size() - 2);
    return s;
}

std::vector<field> parse_fields(const std::string &list, const std::string &where) {
    std::vector<field> out;
    std::stringstream ss(list);
    std::string item;
    std::map<std::string, int> total, seen;
    std::vector<std::pair<field::kind_t, std::string>> raw;
    while (std::getline(ss, item, ';')) {
        item = trim(item);
        if (item.empty()) die(where + ": empty field");
        if (item.rfind("optional ", 0) == 0) {
            raw.push_back({field::OPTIONAL, trim(item.substr(9))});
        } else if (item == "int n" || item == "u_int n") {
            raw.push_back({field::COUNT, item.substr(0, item.size() - 2)});
        } else if (item.size() > 3 && item.substr(item.size() - 3) == "[n]") {
            raw.push_back({field::ARRAY, item.substr(0, item.size() - 3)});
        } else if (item == "string") {
            raw.push_back({field::STRING, item});
        } else {
            raw.push_back({field::SCALAR, item});
        }
    }
    auto key = [](field::kind_t k, const std::string &t) {
        if (k == field::COUNT) return std::string("n");
        if (k == field::ARRAY) return t == "int" ? std::string("ints") : stem(t) + "s";
        return stem(t);
    };
    for (auto &[k, t] : raw) ++total[key(k, t)];
    std::string count;
    for (auto &[k, t] : raw) {
        std::string base = key(k, t);
        int ord = ++seen[base];
        std::string name = base;
        // Counts and arrays: n, n2 and oids, oids2; other repeated fields
        // are numbered from 1.
        bool counted = k == field::COUNT || k == field::ARRAY;
        if (counted ? ord > 1 : total[base] > 1) name = base + std::to_string(ord);
        field f{k, t, name, ""};
        if (k == field::COUNT) count = name;
        if (k == field::ARRAY) {
            if (count.empty()) die(where + ": array without a count before it");
            f.count = count;
        }
        out.push_back(f);
    }
    return out;
}

std::string ctype_of(const std::string &t, const std::map<std::string, wtype> &bt) {
    auto it = bt.find(t);
    return it != bt.end() ? it->second.ctype : t;
}

std::string xdr_of(const std::string &t, const std::map<std::string, wtype> &bt) {
    auto it = bt.find(t);
    return it != bt.end() ? it->second.xdr : "xdr_" + t;
}

std::string elem_proc(const field &f, const std::map<std::string, wtype> &bt) {
    if (f.type == "string") return "oplog_xdr_string_elem";
    return "xdr_zq_proc<" + xdr_of(f.type, bt) + ">";
}

// Fields of one fixed size that a run codes in place: words and ids.
int fixed_size(const field &f) {
    static const std::set<std::string> words = {
        "int", "u_int", "u_long", "tbs_boolean_t", "vob_mtype_t", "vob_oplog_id_t",
        "vob_occurs_t", "vob_master_kind_t", "vob_globalness_t", "vob_fx_preserve_t",
        "vob_config_kind_t", "vob_sched_priority_t", "vob_namegen_rule_t",
        "vob_cset_ent_kind_t", "vob_mergetype_t", "vob_feature_level_t", "vob_wkobj_t",
        "vob_user_update_t", "vob_timeline_kind_t", "vob_lock_kind_t",
        "vob_filter_entry_kind_t", "vob_evkind_t", "vob_evil_twin_enforcement_t",
        "vob_chkpnt_update_t", "vob_act_update_t", "vob_acl_enforced_t"};
    if (f.kind != field::SCALAR && f.kind != field::COUNT) return 0;
    if (f.type == "tbs_oid_t" || f.type == "tbs_uuid_t") return 16;
    return words.count(f.type) ? 4 : 0;
}

std::string member(const std::string &rec) {
    std::string s = rec.substr(10);  // vob_oplog_
    return s.substr(0, s.size() - 2);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) die("usage: oplog_gen TABLE OUTDIR");
    std::ifstream in(argv[1]);
    if (!in) die(std::string("cannot read ") + argv[1]);
    auto bt = builtin_types();
    std::vector<record> records;
    std::map<std::string, size_t> by_name;
    std::map<int, std::string> arms;
    std::set<int> none;
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        ++lineno;
        std::string where = std::string(argv[1]) + ":" + std::to_string(lineno);
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        line = trim(line);
        if (line.empty()) continue;
        std::stringstream ss(line);
        std::string word;
        ss >> word;
        if (word == "none") {
            int code;
            if (!(ss >> code)) die(where + ": none needs a code");
            if (arms.count(code) || !none.insert(code).second) die(where + ": code twice");
            continue;
        }
        int code = -1;
        if (word == "arm" && !(ss >> code)) die(where + ": arm needs a code");
        if (word != "arm" && word != "elem") die(where + ": unknown row " + word);
        std::string rest;
        std::getline(ss, rest);
        size_t colon = rest.find(':');
        if (colon == std::string::npos) die(where + ": no ':'");
        std::string name = trim(rest.substr(0, colon));
        if (name.rfind("vob_oplog_", 0) != 0 || name.substr(name.size() - 2) != "_t")
            die(where + ": record name " + name);
        auto fields = parse_fields(rest.substr(colon + 1), where);
        if (code >= 0) {
            if (code < 1 || code > 218 || arms.count(code) || none.count(code))
                die(where + ": bad or repeated code");
            arms[code] = name;
        }
        auto it = by_name.find(name);
        if (it != by_name.end()) {
            const record &r = records[it->second];
            bool same = r.fields.size() == fields.size();
            for (size_t i = 0; same && i < fields.size(); ++i)
                same = r.fields[i].type == fields[i].type && r.fields[i].kind == fields[i].kind;
            if (!same) die(where + ": record " + name + " with other fields");
            continue;
        }
        by_name[name] = records.size();
        records.push_back({name, fields, word == "elem"});
    }
    for (int c = 1; c <= 218; ++c)
        if (!arms.count(c) && !none.count(c)) die("code " + std::to_string(c) + " has no row");

    std::string out = argv[2];
    std::ofstream h(out + "/oplog_data_gen.h"), cpp(out + "/oplog_data_gen.cpp");
    if (!h || !cpp) die("cannot write to " + out);
    h << "// Written by oplog_gen from oplog_arms.tab; do not edit.\n#pragma once\n\n"
         "#include \"lib/ks/xdr.h\"\n#include \"lib/tbs/tbs_acl_xdr.h\"\n"
         "#include \"lib/tbs/tbs_procdef_xdr.h\"\n#include \"lib/tbs/tbs_vob_xdr.h\"\n"
         "#include \"lib/tbs/tbs_xdr.h\"\n\n";
    for (auto &r : records) {
        h << "struct " << r.name << " {\n";
        for (auto &f : r.fields) {
            std::string ct = ctype_of(f.type, bt);
            switch (f.kind) {
            case field::SCALAR:
            case field::COUNT: h << "    " << ct << " " << f.name << ";\n"; break;
            case field::STRING: h << "    char *" << f.name << ";\n"; break;
            case field::OPTIONAL: h << "    " << ct << " *" << f.name << ";\n"; break;
            case field::ARRAY:
                h << "    " << ct << (ct.back() == '*' ? "" : " ") << "*" << f.name << ";  // "
                  << f.count << " of them\n";
                break;
            }
        }
        h << "};\nint xdr_" << r.name << "(ks_xdr_t *xdrs, " << r.name << " *v);\n\n";
    }
    h << "union vob_oplog_data_body_u {\n";
    for (auto &r : records)
        if (!r.elem) h << "    " << r.name << " " << member(r.name) << ";\n";
    h << "};\n\n"
         "struct vob_oplog_data_t {\n    vob_oplog_op_t op;\n    vob_oplog_data_body_u body;\n};\n\n"
         "// The arm of `op` on the body; 0 for a code without an arm.\n"
         "int xdr_vob_oplog_data_body(ks_xdr_t *xdrs, vob_oplog_data_body_u *body, "
         "vob_oplog_op_t op);\n"
         "int xdr_vob_oplog_data_t(ks_xdr_t *xdrs, vob_oplog_data_t *v);\n\n"
         "// The record name of the arm of `op`, or null when it has none.\n"
         "const char *oplog_arm_record(vob_oplog_op_t op);\n"
         "// The fields of the arm of `op` as the table lists them, or null.\n"
         "const char *oplog_arm_fields(vob_oplog_op_t op);\n";

    cpp << "// Written by oplog_gen from oplog_arms.tab; do not edit.\n"
           "#include \"lib/vob/oplog_data_gen.h\"\n\n#include \"lib/ks/xdr_rt.h\"\n"
           "#include \"lib/vob/query/oplog_xdr_rt.h\"\n\n";
    for (auto &r : records) {
        cpp << "int xdr_" << r.name << "(ks_xdr_t *x, " << r.name << " *v) {\n";
        auto one = [&](const field &f, const std::string &ind) {
            std::string ct = ctype_of(f.type, bt);
            switch (f.kind) {
            case field::SCALAR:
            case field::COUNT:
                cpp << ind << "if (!" << xdr_of(f.type, bt) << "(x, &v->" << f.name << ")) return 0;\n";
                break;
            case field::STRING:
                cpp << ind << "if (!oplog_xdr_string(x, &v->" << f.name << ")) return 0;\n";
                break;
            case field::OPTIONAL:
                cpp << ind << "if (!xdr_zq_pointer(x, reinterpret_cast<void **>(&v->" << f.name
                    << "), sizeof(" << ct << "), xdr_zq_proc<" << xdr_of(f.type, bt)
                    << ">, nullptr)) return 0;\n";
                break;
            case field::ARRAY:
                cpp << ind << "if (!oplog_xdr_counted(x, reinterpret_cast<void **>(&v->" << f.name
                    << "), static_cast<uint32_t>(v->" << f.count << "), sizeof(" << ct << "), "
                    << elem_proc(f, bt) << ")) return 0;\n";
                break;
            }
        };
        // Runs of fixed-size fields go in place when the stream lends its
        // buffer, else field by field.
        for (size_t i = 0; i < r.fields.size();) {
            size_t j = i;
            int bytes = 0;
            while (j < r.fields.size() && fixed_size(r.fields[j])) bytes += fixed_size(r.fields[j++]);
            if (j == i) {
                one(r.fields[i++], "    ");
                continue;
            }
            if (bytes < 8) {
                for (; i < j; ++i) one(r.fields[i], "    ");
                continue;
            }
            std::string enc, dec;
            int at = 0;
            for (size_t k = i; k < j; ++k) {
                const field &f = r.fields[k];
                std::string off = at ? "p + " + std::to_string(at) : "p";
                if (fixed_size(f) == 16) {
                    enc += "            oplog_put_id(" + off + ", &v->" + f.name + ");\n";
                    dec += "            oplog_get_id(" + off + ", &v->" + f.name + ");\n";
                } else {
                    enc += "            oplog_put_word(" + off + ", static_cast<uint32_t>(v->" +
                           f.name + "));\n";
                    dec += "            v->" + f.name + " = static_cast<decltype(v->" + f.name +
                           ")>(oplog_get_word(" + off + "));\n";
                }
                at += fixed_size(f);
            }
            cpp << "    if (char *p = oplog_xdr_run(x, " << bytes << ")) {\n"
                << "        if (x->op == XDR_ENCODE) {\n" << enc << "        } else {\n" << dec
                << "        }\n    } else {\n";
            for (; i < j; ++i) one(r.fields[i], "        ");
            cpp << "    }\n";
        }
        cpp << "    return 1;\n}\n\n";
    }
    cpp << "int xdr_vob_oplog_data_body(ks_xdr_t *x, vob_oplog_data_body_u *b, vob_oplog_op_t op) {\n"
           "    switch (op) {\n";
    for (auto &[code, name] : arms)
        cpp << "    case " << code << ": return xdr_" << name << "(x, &b->" << member(name)
            << ") ? 1 : 0;\n";
    cpp << "    default: return 0;\n    }\n}\n\n"
           "int xdr_vob_oplog_data_t(ks_xdr_t *x, vob_oplog_data_t *v) {\n"
           "    if (!xdr_vob_oplog_op_t(x, &v->op)) return 0;\n"
           "    return xdr_vob_oplog_data_body(x, &v->body, v->op);\n}\n\n";
    cpp << "namespace {\nstruct arm_row {\n    const char *record;\n    const char *fields;\n};\n"
           "const arm_row kArms[219] = {\n    {nullptr, nullptr},\n";
    for (int c = 1; c <= 218; ++c) {
        if (!arms.count(c)) {
            cpp << "    {nullptr, nullptr},\n";
            continue;
        }
        const record &r = records[by_name[arms[c]]];
        std::string list;
        for (auto &f : r.fields) {
            if (!list.empty()) list += "; ";
            switch (f.kind) {
            case field::OPTIONAL: list += "optional " + f.type; break;
            case field::COUNT: list += f.type + " n"; break;
            case field::ARRAY: list += f.type + "[n]"; break;
            default: list += f.type;
            }
        }
        cpp << "    {\"" << r.name << "\", \"" << list << "\"},\n";
    }
    cpp << "};\n}  // namespace\n\n"
           "const char *oplog_arm_record(vob_oplog_op_t op) {\n"
           "    return op >= 0 && op <= 218 ? kArms[op].record : nullptr;\n}\n\n"
           "const char *oplog_arm_fields(vob_oplog_op_t op) {\n"
           "    return op >= 0 && op <= 218 ? kArms[op].fields : nullptr;\n}\n";
    return h && cpp ? 0 : 1;
}
