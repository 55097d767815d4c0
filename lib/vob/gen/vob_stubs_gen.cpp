// vob_stubs_gen: writes the stub definitions of the object library's calls
// whose modules are not built yet, from the stub table and the headers.
//
//   vob_stubs_gen TABLE OUTDIR SRCROOT HEADER...
//
// HEADERs are the library's headers, relative to SRCROOT.  A declaration is
// one function per statement ("RET NAME(PARAMS);"), as the headers write
// them.  Table lines ('#' starts a comment):
//   NAME ANSWER [quiet]
// ANSWER: a number (returned as the call's value), null (a pointer result)
// or - (a void call).  Each stub logs the internal error of basic-types
// message 35 at its table line, unless quiet, and returns ANSWER.
// Writes into OUTDIR:
//   vob_stubs.cpp      the definitions
//   vob_stubs_list.h   for the tests: each stub's row with a call of it, and
//                      the address of every function the headers declare
// Fails (status 1) when a row names an undeclared function, a name is
// declared twice, a row repeats, or an answer does not fit the result type.
// A table without rows is valid: both files still compile.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct decl {
    std::string ret, name, params, header;
    bool defined = false;  // with its body in the header
};

struct row {
    std::string name, answer;
    bool quiet = false;
    int line = 0;
};

int g_errors = 0;

void fail(const std::string &where, const std::string &what) {
    std::cerr << where << ": " << what << "\n";
    ++g_errors;
}

std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool starts_with_word(const std::string &s, const char *w) {
    size_t n = std::char_traits<char>::length(w);
    return s.compare(0, n, w) == 0 && (s.size() == n || !ident_char(s[n]));
}

// The header's text without comments and preprocessor lines, each brace
// block at file level reduced to "{}" and a statement end.
std::string flatten(const std::string &in) {
    std::string a;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in.compare(i, 2, "//") == 0) {
            while (i < in.size() && in[i] != '\n') ++i;
            a += '\n';
        } else if (in.compare(i, 2, "/*") == 0) {
            size_t e = in.find("*/", i + 2);
            i = e == std::string::npos ? in.size() : e + 1;
            a += ' ';
        } else if (in[i] == '"' || in[i] == '\'') {
            char q = in[i];
            a += in[i++];
            while (i < in.size() && in[i] != q) {
                if (in[i] == '\\') a += in[i++];
                if (i < in.size()) a += in[i++];
            }
            if (i < in.size()) a += in[i];
        } else {
            a += in[i];
        }
    }
    std::string b;
    std::istringstream lines(a);
    std::string line;
    bool cont = false;
    while (std::getline(lines, line)) {
        std::string t = trim(line);
        bool pre = cont || (!t.empty() && t[0] == '#');
        cont = pre && !t.empty() && t.back() == '\\';
        if (!pre) b += line + " ";
    }
    std::string c;
    int depth = 0;
    for (char ch : b) {
        if (ch == '{') {
            if (depth++ == 0) c += "{}";
        } else if (ch == '}') {
            if (depth > 0 && --depth == 0) c += ';';
        } else if (depth == 0) {
            c += std::isspace(static_cast<unsigned char>(ch)) ? ' ' : ch;
        }
    }
    return c;
}

// The function declared by statement s, if it is one.
bool parse_decl(std::string s, decl *d) {
    std::string one;
    for (char c : trim(s))
        if (c != ' ' || (!one.empty() && one.back() != ' ')) one += c;
    s = one;
    for (const char *w : {"using", "typedef", "struct", "enum", "class", "union", "template",
                          "namespace", "friend", "return", "extern", "static_assert"})
        if (starts_with_word(s, w)) return false;
    size_t p = s.find('(');
    if (p == std::string::npos) return false;
    std::string before = trim(s.substr(0, p));
    size_t n = before.size();
    while (n > 0 && ident_char(before[n - 1])) --n;
    if (n == before.size()) return false;
    std::string name = before.substr(n), ret = trim(before.substr(0, n));
    if (ret.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    if (ret.find('=') != std::string::npos || ret.find('(') != std::string::npos) return false;
    int depth = 0;
    size_t close = std::string::npos;
    for (size_t i = p; i < s.size(); ++i) {
        if (s[i] == '(') ++depth;
        if (s[i] == ')' && --depth == 0) {
            close = i;
            break;
        }
    }
    if (close == std::string::npos) return false;
    std::string tail = trim(s.substr(close + 1));
    d->defined = tail == "{}" || tail == "noexcept {}";
    if (!tail.empty() && tail != "noexcept" && !d->defined) return false;
    d->ret = ret;
    d->name = name;
    d->params = trim(s.substr(p + 1, close - p - 1));
    return true;
}

int param_count(const std::string &params) {
    if (params.empty() || params == "void") return 0;
    int depth = 0, n = 1;
    for (char c : params) {
        if (c == '(' || c == '<' || c == '[') ++depth;
        if (c == ')' || c == '>' || c == ']') --depth;
        if (c == ',' && depth == 0) ++n;
    }
    return n;
}

enum class kind { none, pointer, number };

kind result_kind(const std::string &ret) {
    if (ret == "void") return kind::none;
    if (ret.back() == '*') return kind::pointer;
    return kind::number;
}

bool is_number(const std::string &s) {
    size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        std::cerr << "usage: vob_stubs_gen TABLE OUTDIR SRCROOT HEADER...\n";
        return 2;
    }
    const std::string table = argv[1], outdir = argv[2], root = argv[3];

    std::vector<decl> decls;
    std::map<std::string, size_t> by_name;
    std::vector<std::string> headers;
    for (int i = 4; i < argc; ++i) {
        headers.push_back(argv[i]);
        std::ifstream in(root + "/" + argv[i]);
        if (!in) {
            fail(argv[i], "cannot read");
            continue;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        std::string flat = flatten(ss.str());
        size_t b = 0;
        for (size_t e; (e = flat.find(';', b)) != std::string::npos; b = e + 1) {
            decl d;
            if (!parse_decl(flat.substr(b, e - b), &d)) continue;
            d.header = argv[i];
            auto [it, fresh] = by_name.emplace(d.name, decls.size());
            if (!fresh) {
                fail(d.header, d.name + " is declared again (first in " +
                                   decls[it->second].header + ")");
                continue;
            }
            decls.push_back(d);
        }
    }

    std::vector<row> rows;
    std::set<std::string> seen;
    std::ifstream tin(table);
    if (!tin) fail(table, "cannot read");
    std::string line;
    for (int ln = 1; std::getline(tin, line); ++ln) {
        if (size_t h = line.find('#'); h != std::string::npos) line.resize(h);
        std::istringstream ws(line);
        row r;
        std::string flag, extra;
        if (!(ws >> r.name)) continue;
        r.line = ln;
        const std::string where = table + ":" + std::to_string(ln);
        if (!(ws >> r.answer)) {
            fail(where, "no answer for " + r.name);
            continue;
        }
        if (ws >> flag) {
            if (flag != "quiet" || (ws >> extra)) fail(where, "unknown flag " + flag);
            r.quiet = true;
        }
        if (!seen.insert(r.name).second) fail(where, r.name + " repeats");
        auto it = by_name.find(r.name);
        if (it == by_name.end()) {
            fail(where, r.name + " is declared in no header");
            continue;
        }
        const decl &d = decls[it->second];
        kind k = result_kind(d.ret);
        bool ok = (k == kind::none && r.answer == "-") ||
                  (k == kind::pointer && r.answer == "null") ||
                  (k == kind::number && is_number(r.answer));
        if (!ok) fail(where, r.name + ": answer " + r.answer + " does not fit " + d.ret);
        if (d.defined || starts_with_word(d.ret, "static") || starts_with_word(d.ret, "inline"))
            fail(where, r.name + " is defined in its header");
        rows.push_back(r);
    }
    if (g_errors) return 1;

    std::ofstream cpp(outdir + "/vob_stubs.cpp");
    cpp << "// Written by vob_stubs_gen from lib/vob/stubs.tab: do not edit.\n";
    for (const std::string &h : headers) cpp << "#include \"" << h << "\"\n";
    cpp << "\n#pragma GCC diagnostic ignored \"-Wunused-parameter\"\n\n"
           "namespace {\n\n"
           "[[maybe_unused]] void not_built(int line) {\n"
           "    map__tbs_int_error_at(\"lib/vob/stubs.tab\", line, MAP_B_UNEXPECTED);\n"
           "}\n\n}  // namespace\n";
    for (const row &r : rows) {
        const decl &d = decls[by_name[r.name]];
        cpp << "\n" << d.ret << (d.ret.back() == '*' ? "" : " ") << d.name << "(" << d.params
            << ") {\n";
        if (!r.quiet) cpp << "    not_built(" << r.line << ");\n";
        kind k = result_kind(d.ret);
        if (k == kind::pointer) cpp << "    return nullptr;\n";
        if (k == kind::number) cpp << "    return static_cast<" << d.ret << ">(" << r.answer << ");\n";
        cpp << "}\n";
    }

    std::ofstream lst(outdir + "/vob_stubs_list.h");
    lst << "// Written by vob_stubs_gen from lib/vob/stubs.tab: do not edit.\n"
           "// The stub rows with a call of each (every argument value-initialised),\n"
           "// and the address of every function the library's headers declare.\n"
           "#pragma once\n\n#include <array>\n\n";
    for (const std::string &h : headers) lst << "#include \"" << h << "\"\n";
    lst << "\nnamespace vob_stubs {\n\n"
           "struct stub_row {\n"
           "    const char *name;\n"
           "    int line;           // of the table\n"
           "    long long answer;   // null and void: 0\n"
           "    bool quiet;\n"
           "    long long (*call)();\n"
           "};\n\n"
           "inline const std::array<stub_row, "
        << rows.size() << "> rows = {{\n";
    for (const row &r : rows) {
        const decl &d = decls[by_name[r.name]];
        std::string args;
        for (int i = 0, n = param_count(d.params); i < n; ++i) args += i ? ", {}" : "{}";
        std::string call = d.name + "(" + args + ")";
        kind k = result_kind(d.ret);
        std::string body = k == kind::none    ? call + ", 0LL"
                           : k == kind::pointer ? "(" + call + " == nullptr ? 0LL : 1LL)"
                                                : "static_cast<long long>(" + call + ")";
        lst << "    {\"" << r.name << "\", " << r.line << ", "
            << (k == kind::number ? r.answer : "0") << "LL, " << (r.quiet ? "true" : "false")
            << ", [] { return (" << body << "); }},\n";
    }
    lst << "}};\n\n"
           "struct declared_fn {\n"
           "    const char *name;\n"
           "    void (*address)();\n"
           "};\n\n"
           "inline const declared_fn declared[] = {\n";
    for (const decl &d : decls)
        lst << "    {\"" << d.name << "\", reinterpret_cast<void (*)()>(&" << d.name << ")},\n";
    lst << "};\n\n}  // namespace vob_stubs\n";
    if (!cpp || !lst) {
        std::cerr << outdir << ": cannot write\n";
        return 1;
    }
    return 0;
}
