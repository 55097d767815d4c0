// dbrpc_gen: writes the procedure code of an RPC server from its table
// (recordd's dbrpc_procs.tab, objectd's vobrpc_procs.tab).
//
//   dbrpc_gen TABLE OUTDIR
//
// Writes into OUTDIR, P being the table's prefix:
//   P_gen.h      records, XDR routines, client stubs
//   P_gen.cpp    XDR routines, handlers, free routines, the dispatch
//                table and the client stubs
//   P_wire.txt   the wire layout of every procedure, one line each
// Every name the code defines starts with P (P_handle_N, P_procs, ...);
// what it builds on (P_alloc, P_xdr_opt, P_hook_NAME, ...) is in the
// header and hooks the table names.
//
// Table lines (a '#' starts a comment; an indented line continues a row):
//   prefix P CALL_PREFIX       the names' prefix; record names are P_ and
//                              the call without CALL_PREFIX
//   header PATH, hooks PATH    the support and hooks headers
//   handle CTYPE XDR CLIENT    the handle item: its C type, its routine, and
//                              what client stubs send (int: the index word
//                              P_client_handle_index; else CLIENT(x))
//   status CTYPE XDR           the status item
//   bounds clamp|refuse        out-sizes past the bounds clamped, or the
//                              call refused (P_count_ok, P_bytes_ok) with
//                              P_ST_REFUSED, as is an absent required option
//   records pending            pending rows get records, routines, client
//                              stubs and wire lines too
//   type NAME CTYPE XDR [CLIENT]
//                              a wire type: its C type and XDR routine, and
//                              the routine of client stubs when they code
//                              its cell another way (requests encoded,
//                              replies decoded: P_req_t_client and
//                              P_reply_t_client)
//   include PATH               a header the generated code includes
//   proc N CALL [FLAGS]        a procedure; flags: admin, pending,
//                              pre=HOOK, post=HOOK, call=HOOK, shape=SHAPE,
//                              bare (no header word), nostatus (no S; a
//                              call hook)
//   shapes (checked): plain, iterator, batch, event, listio, text, string,
//                              counted, dirent, own (a call hook), special
//     req: ITEM; ITEM ...      the argument record in wire order
//     rep: ITEM; ITEM ...      the result record in wire order
//     call: NAME, NAME ...     the database call's arguments in order
//                              (default: the arguments, then the out-values;
//                              req.NAME and rep.NAME pick a side when both
//                              records have NAME)
//     free: FN(NAME, ...)      the database free call of the results
// Argument items: H (the header word), handle, NAME: TYPE [atmost=N],
//   NAME: string, NAME: pname [nullable], NAME: opt TYPE [nullable | absent=0 |
//   absent_if=FIELD | needed_if=FIELD], NAME: array TYPE count=FIELD,
//   NAME: bytes count=FIELD (counted bytes, as long as FIELD says),
//   NAME: parray TYPE count=FIELD (FIELD optional values, each present)
//   (atmost: a larger value fails to decode; absent=0: an absent value
//   decodes as a zeroed cell; absent_if: may be absent when
//   the earlier FIELD is not 0; needed_if: may be absent unless FIELD > 0)
// Result items: S (the status), NAME: opt TYPE (an out-cell), NAME: TYPE =
//   FIELD and NAME: opt TYPE = FIELD (echoes of argument FIELD),
//   NAME: array TYPE max=FIELD count=CELL [via=xdr_array],
//   NAME: p2array TYPE count=CELL, NAME: ppointer TYPE,
//   NAME: text size=FIELD [cap=N] (with cap: a buffer of N bytes, and the
//   call gets min(FIELD, N) as the size),
//   NAME: bytes max=FIELD count=CELL (counted bytes, max of them allocated),
//   NAME: dirents base=BYTES max=FIELD count=CELL (directory entries whose
//   names lie in the result bytes BYTES).  A result array's count= may also
//   name an echo (T = FIELD): exactly that many elements.
// Default call order: the arguments, then the out-values; a count that
// travels before H or S is passed after its (last) array.  A call item may
// be an integer literal, or build a value from fields: TYPE{NAME, ...} or
// FN(NAME, ...).  Free items: handle, NAME (the value, or the cell's
// pointer) and *NAME (what the cell holds; 0 when there is none); a missing
// cell skips the database free call.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct wtype {
    std::string ctype, xdr;
    std::string client;  // the client stubs' routine ("": xdr)
};

struct item {
    std::string name, kind, type;  // kind: hdr handle scalar string pname opt array
                                   // status cell echo oecho oarray p2array ppointer text
    std::string count, max, size, echo, via, base, cap, upto;
    bool nullable = false;
    std::string absent_if, needed_if, atmost;
    bool absent_zero = false;  // an absent option decodes as a zeroed cell
};

struct row {
    int number = 0;
    std::string call;
    bool admin = false, pending = false, bare = false, nostatus = false;
    std::string pre, post, callhook, shape = "plain";
    std::vector<item> req, rep;
    std::vector<std::string> args;  // call order
    bool has_call = false;
    std::string free_fn;
    std::vector<std::string> free_args;
    int line = 0;
};

std::map<std::string, wtype> g_types;
std::vector<std::string> g_includes;
// The table's own items: the name prefix of what the code defines and the
// leading part of the calls it replaces, the support and hooks headers, the
// handle (C type, server routine, client form) and the status.
std::string g_prefix, g_call_prefix, g_header, g_hooks;
wtype g_handle, g_status;
std::string g_handle_client;
// refuse: an out-size past the bounds, or an absent required option, is
// answered with the refusal status and the call not made (else clamped, and
// an absent required option fails to decode).
bool g_refuse = false;
// Records and routines are written for pending rows too.
bool g_pending_records = false;
std::vector<row> g_rows;
std::string g_file;

[[noreturn]] void fail(int line, const std::string &what) {
    std::cerr << g_file << ":" << line << ": " << what << "\n";
    std::exit(1);
}

std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The items of s between the separators; separators inside (), {} do not
// count.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    int depth = 0;
    for (char c : s) {
        if (c == '(' || c == '{') ++depth;
        if (c == ')' || c == '}') --depth;
        if (c == sep && depth == 0) {
            out.push_back(trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!trim(cur).empty()) out.push_back(trim(cur));
    return out;
}

std::vector<std::string> words(const std::string &s) {
    std::istringstream in(s);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    return w;
}

const wtype &type_of(const std::string &t, int line) {
    auto it = g_types.find(t);
    if (it == g_types.end()) fail(line, "unknown wire type " + t);
    return it->second;
}

// key=value words after the type.
std::map<std::string, std::string> options(const std::vector<std::string> &w, size_t from,
                                           int line) {
    std::map<std::string, std::string> o;
    for (size_t i = from; i < w.size(); ++i) {
        size_t eq = w[i].find('=');
        if (w[i] == "nullable") {
            o["nullable"] = "1";
        } else if (w[i] == "absent=0") {
            o["absent0"] = "1";
        } else if (eq == std::string::npos) {
            fail(line, "unexpected word " + w[i]);
        } else {
            o[w[i].substr(0, eq)] = w[i].substr(eq + 1);
        }
    }
    return o;
}

item parse_item(const std::string &text, bool request, int line) {
    item it;
    if (text == "H" && request) return it.kind = "hdr", it.name = "hdr", it;
    if (text == "handle" && request) return it.kind = "handle", it.name = "handle", it;
    if (text == "S" && !request) return it.kind = "status", it.name = "status", it;
    size_t colon = text.find(':');
    if (colon == std::string::npos) fail(line, "item without a name: " + text);
    it.name = trim(text.substr(0, colon));
    std::string decl = trim(text.substr(colon + 1));
    std::string echo;
    if (size_t eq = decl.find(" = "); eq != std::string::npos) {
        echo = trim(decl.substr(eq + 3));
        decl = trim(decl.substr(0, eq));
    }
    std::vector<std::string> w = words(decl);
    if (w.empty()) fail(line, "item without a type: " + text);
    if (w[0] == "string" || w[0] == "pname") {
        if (!request) fail(line, "a result string is a text item");
        it.kind = w[0];
        if (w[0] == "pname" && w.size() == 2 && w[1] == "nullable") it.nullable = true;
        else if (w.size() != 1) fail(line, "unknown option of a text: " + text);
        return it;
    }
    if (w[0] == "opt") {
        if (w.size() < 2) fail(line, "opt without a type");
        it.type = w[1];
        type_of(it.type, line);
        auto o = options(w, 2, line);
        it.nullable = o.count("nullable");
        it.absent_zero = o.count("absent0");
        if (it.absent_zero && !request) fail(line, "absent=0 is an argument option");
        it.absent_if = o["absent_if"], it.needed_if = o["needed_if"];
        if (!request && (!it.absent_if.empty() || !it.needed_if.empty()))
            fail(line, "absent_if and needed_if are argument options");
        if (request) {
            it.kind = "opt";
        } else if (!echo.empty()) {
            it.kind = "oecho", it.echo = echo;
        } else {
            it.kind = "cell";
        }
        return it;
    }
    if (w[0] == "bytes") {
        auto o = options(w, 1, line);
        it.count = o["count"], it.max = o["max"], it.upto = o["upto"];
        if (!it.upto.empty() && (request || !it.count.empty())) fail(line, "upto= is a result's count");
        if (it.count.empty() && it.upto.empty()) fail(line, "bytes without count=");
        if (request) {
            it.kind = "ibytes";
        } else {
            it.kind = "bytes";
            if (it.max.empty()) fail(line, "result bytes without max=");
        }
        return it;
    }
    if (w[0] == "parray") {
        if (!request) fail(line, "parray is an argument shape");
        if (w.size() < 2) fail(line, "parray without a type");
        it.type = w[1];
        type_of(it.type, line);
        auto o = options(w, 2, line);
        it.kind = "parray", it.count = o["count"];
        if (it.count.empty()) fail(line, "parray without count=");
        return it;
    }
    if (w[0] == "array" || w[0] == "p2array" || w[0] == "ppointer") {
        if (w.size() < 2) fail(line, w[0] + " without a type");
        it.type = w[1];
        type_of(it.type, line);
        auto o = options(w, 2, line);
        it.count = o["count"], it.max = o["max"], it.via = o["via"];
        if (w[0] == "array") {
            it.kind = request ? "array" : "oarray";
            if (it.count.empty()) fail(line, "array without count=");
            if (!request && it.max.empty()) fail(line, "result array without max=");
        } else {
            if (request) fail(line, w[0] + " is a result shape");
            it.kind = w[0];
            if (w[0] == "p2array" && it.count.empty()) fail(line, "p2array without count=");
        }
        return it;
    }
    if (w[0] == "dirents") {
        if (request) fail(line, w[0] + " is a result shape");
        auto o = options(w, 1, line);
        it.kind = w[0], it.max = o["max"], it.count = o["count"], it.base = o["base"];
        if (it.max.empty() || it.count.empty()) fail(line, w[0] + " without max= and count=");
        if (w[0] == "dirents" && it.base.empty()) fail(line, "dirents without base=");
        return it;
    }
    if (w[0] == "text") {
        if (request) fail(line, "text is a result shape");
        auto o = options(w, 1, line);
        it.kind = "text", it.size = o["size"], it.cap = o["cap"];
        if (it.size.empty()) fail(line, "text without size=");
        if (!it.cap.empty() && std::atoi(it.cap.c_str()) <= 0) fail(line, "cap= is a positive size");
        return it;
    }
    it.type = w[0];
    type_of(it.type, line);
    if (w.size() > 1) {
        auto o = options(w, 1, line);
        it.atmost = o["atmost"];
        if (!request || it.atmost.empty() || o.size() != 1) fail(line, "unexpected words after " + w[0]);
    }
    if (request) {
        it.kind = "scalar";
    } else {
        if (echo.empty()) fail(line, "a plain result value must echo an argument (T = FIELD)");
        it.kind = "echo", it.echo = echo;
    }
    return it;
}

std::string ctype(const std::string &t);

const item *find(const std::vector<item> &v, const std::string &name) {
    for (const item &i : v)
        if (i.name == name) return &i;
    return nullptr;
}

// The fields of a composite call argument TYPE{A, B} or FN(A, B); empty
// for a plain field.
std::vector<std::string> composite_parts(const std::string &a) {
    size_t open = a.find_first_of("({");
    if (open == std::string::npos) return {};
    return split(a.substr(open + 1, a.size() - open - 2), ',');
}

void check_row(row &r) {
    std::set<std::string> seen;
    for (const item &i : r.req) {
        if (!seen.insert(i.name).second) fail(r.line, "argument " + i.name + " twice");
        if (i.kind == "array" || i.kind == "ibytes" || i.kind == "parray") {
            const item *c = find(r.req, i.count);
            if (!c || c->kind != "scalar") fail(r.line, "array " + i.name + ": no count field");
        }
        for (const std::string &f : {i.absent_if, i.needed_if}) {
            if (f.empty()) continue;
            const item *c = find(r.req, f);
            if (!c || c->kind != "scalar" || c >= &i) fail(r.line, i.name + ": no earlier field " + f);
        }
    }
    if (!r.bare && (r.req.empty() || (r.req[0].kind != "hdr" && !find(r.req, "hdr"))))
        fail(r.line, "argument record without the header H");
    std::set<std::string> rseen;
    bool status = false;
    for (const item &i : r.rep) {
        if (!rseen.insert(i.name).second) fail(r.line, "result " + i.name + " twice");
        status |= i.kind == "status";
        if (i.kind == "echo" || i.kind == "oecho") {
            const item *a = find(r.req, i.echo);
            if (!a) fail(r.line, "echo of unknown argument " + i.echo);
            if ((i.kind == "oecho") != (a->kind == "opt"))
                fail(r.line, "echo " + i.name + " must match the argument's optionality");
        }
        if (!i.upto.empty()) {
            const item *d = find(r.rep, i.upto);
            if (!d || d->kind != "dirents" || d->base != i.name) fail(r.line, i.name + ": upto= names no dirents of it");
        }
        if (i.kind == "oarray" || i.kind == "p2array" || (i.kind == "bytes" && i.upto.empty()) ||
            i.kind == "dirents") {
            const item *c = find(r.rep, i.count);
            bool echo_ok = i.kind != "p2array" && c && c->kind == "echo";
            if (!c || (c->kind != "cell" && !echo_ok)) fail(r.line, i.name + ": count= names no out-cell");
            if (i.kind == "p2array" && c > &i) fail(r.line, i.name + ": its count travels after it");
        }
        if (i.kind == "oarray" || i.kind == "bytes" || i.kind == "dirents") {
            const item *m = find(r.req, i.max);
            if (!m || m->kind != "scalar") fail(r.line, i.name + ": max= names no argument");
        }
        if (i.kind == "dirents") {
            const item *b = find(r.rep, i.base);
            if (!b || (b->kind != "bytes" && !(b->kind == "oarray" && ctype(b->type) == "char")))
                fail(r.line, i.name + ": base= names no result bytes");
        }
        if (i.kind == "text") {
            const item *m = find(r.req, i.size);
            if (!m || m->kind != "scalar") fail(r.line, i.name + ": size= names no argument");
        }
    }
    if (!status && !r.nostatus) fail(r.line, "result record without the status S");
    if (status && r.nostatus) fail(r.line, "nostatus with the status S");
    if (r.nostatus && r.callhook.empty()) fail(r.line, "nostatus needs a call hook");
    // Shapes: the fixed places of their items.
    auto kinds = [&](size_t n) {
        std::string k;
        for (size_t i = 0; i < n && i < r.rep.size(); ++i) k += r.rep[i].kind + " ";
        return k;
    };
    if (r.shape == "iterator") {
        if (kinds(5) != "cell status oecho echo oarray ") fail(r.line, "not an iterator: " + kinds(5));
    } else if (r.shape == "batch") {
        // count, status, [cursor,] maximum, the arrays
        if (kinds(4) != "cell status echo oarray " && kinds(5) != "cell status oecho echo oarray ")
            fail(r.line, "not a batch read: " + kinds(5));
    } else if (r.shape == "event") {
        if (kinds(4) != "cell status echo oarray ") fail(r.line, "not an event batch: " + kinds(4));
    } else if (r.shape == "string") {
        if (kinds(3) != "status echo text ") fail(r.line, "not a string result: " + kinds(3));
    } else if (r.shape == "dirent") {
        bool d = false;
        for (const item &i : r.rep) d |= i.kind == "dirents";
        if (!d) fail(r.line, "a directory batch needs dirents");
    } else if (r.shape == "own") {
        if (r.callhook.empty()) fail(r.line, "an own stub names its call hook");
    } else if (r.shape == "listio") {
        if (r.req.empty() || r.req[0].kind != "scalar") fail(r.line, "list in: the count travels first");
    } else if (r.shape == "text") {
        if (kinds(3) != "status echo text ") fail(r.line, "not a text result: " + kinds(3));
    } else if (r.shape == "counted") {
        bool p2 = false;
        for (const item &i : r.rep) p2 |= i.kind == "p2array";
        if (!p2) fail(r.line, "a counted list needs a p2array");
    } else if (r.shape != "plain" && r.shape != "special") {
        fail(r.line, "unknown shape " + r.shape);
    }
    if (!r.has_call) {
        // A count before H or S goes after the last array it counts.
        auto lead = [](const std::vector<item> &v, const char *mark) {
            std::set<std::string> s;
            for (const item &i : v) {
                if (i.kind == mark) break;
                s.insert(i.name);
            }
            return s;
        };
        auto add = [&](const std::vector<item> &v, const char *mark, const char *side, auto passed) {
            std::set<std::string> first = lead(v, mark);
            std::map<std::string, const item *> last;
            for (const item &i : v)
                if (!i.count.empty() && first.count(i.count)) last[i.count] = &i;
            for (const item &i : v) {
                if (!passed(i) || last.count(i.name)) continue;
                r.args.push_back(side + i.name);
                for (const auto &[count, arr] : last)
                    if (arr == &i && passed(*find(v, count))) r.args.push_back(side + count);
            }
        };
        add(r.req, "hdr", "req.", [&r](const item &i) {
            return i.kind != "hdr" && !(i.kind == "scalar" && r.shape == "listio" && &i == &r.req[0]);
        });
        add(r.rep, "status", "rep.", [](const item &i) {
            return i.kind == "cell" || i.kind == "oarray" || i.kind == "p2array" || i.kind == "ppointer" ||
                   i.kind == "text" || i.kind == "bytes" || i.kind == "dirents";
        });
    }
    for (const std::string &whole : r.args) {
        std::vector<std::string> parts = composite_parts(whole);
        for (const std::string &a : parts.empty() ? std::vector<std::string>{whole} : parts) {
        if (a.find_first_not_of("-0123456789") == std::string::npos) continue;
        bool ok = a.rfind("req.", 0) == 0   ? find(r.req, a.substr(4)) != nullptr
                  : a.rfind("rep.", 0) == 0 ? find(r.rep, a.substr(4)) != nullptr
                                            : find(r.req, a) || find(r.rep, a);
        if (!ok) fail(r.line, "call argument " + a + " is no field");
        }
    }
    for (const std::string &a : r.free_args) {
        std::string n = a[0] == '*' ? a.substr(1) : a;
        if (n != "handle" && !find(r.rep, n)) fail(r.line, "free argument " + a + " is no result");
    }
    // Every size that sizes an allocation is refused when negative.
}

void parse(const std::string &path) {
    g_file = path;
    std::ifstream in(path);
    if (!in) fail(0, "cannot read the table");
    std::string raw;
    int n = 0;
    row *cur = nullptr;
    std::string pending_key, pending_text;
    int pending_line = 0;
    auto flush = [&]() {
        if (pending_key.empty()) return;
        if (!cur) fail(pending_line, pending_key + " outside a proc");
        if (pending_key == "req" || pending_key == "rep") {
            auto &v = pending_key == "req" ? cur->req : cur->rep;
            for (const std::string &t : split(pending_text, ';'))
                v.push_back(parse_item(t, pending_key == "req", pending_line));
        } else if (pending_key == "call") {
            cur->args = split(pending_text, ',');
            cur->has_call = true;
        } else if (pending_key == "free") {
            std::string t = trim(pending_text);
            size_t p = t.find('(');
            if (p == std::string::npos || t.back() != ')') fail(pending_line, "free: FN(ARGS)");
            cur->free_fn = trim(t.substr(0, p));
            cur->free_args = split(t.substr(p + 1, t.size() - p - 2), ',');
        } else {
            fail(pending_line, "unknown key " + pending_key);
        }
        pending_key.clear();
        pending_text.clear();
    };
    while (std::getline(in, raw)) {
        ++n;
        if (size_t h = raw.find('#'); h != std::string::npos) raw.erase(h);
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        if (trim(raw).empty()) continue;
        bool indented = raw[0] == ' ' || raw[0] == '\t';
        std::string t = trim(raw);
        if (!indented) {
            flush();
            std::vector<std::string> w = words(t);
            if (w[0] == "include") {
                if (w.size() != 2) fail(n, "include PATH");
                g_includes.push_back(w[1]);
                cur = nullptr;
            } else if (w[0] == "prefix") {
                if (w.size() != 3) fail(n, "prefix NAME CALL_PREFIX");
                g_prefix = w[1], g_call_prefix = w[2];
                cur = nullptr;
            } else if (w[0] == "header" || w[0] == "hooks") {
                if (w.size() != 2) fail(n, w[0] + " PATH");
                (w[0] == "header" ? g_header : g_hooks) = w[1];
                cur = nullptr;
            } else if (w[0] == "handle") {
                if (w.size() != 4) fail(n, "handle CTYPE XDR CLIENT (int: the index word)");
                g_handle = {w[1], w[2]}, g_handle_client = w[3];
                cur = nullptr;
            } else if (w[0] == "status") {
                if (w.size() != 3) fail(n, "status CTYPE XDR");
                g_status = {w[1], w[2]};
                cur = nullptr;
            } else if (w[0] == "bounds") {
                if (w.size() != 2 || (w[1] != "refuse" && w[1] != "clamp")) fail(n, "bounds refuse|clamp");
                g_refuse = w[1] == "refuse";
                cur = nullptr;
            } else if (w[0] == "records") {
                if (w.size() != 2 || w[1] != "pending") fail(n, "records pending");
                g_pending_records = true;
                cur = nullptr;
            } else if (w[0] == "type") {
                if (w.size() != 4 && w.size() != 5) fail(n, "type NAME CTYPE XDR [CLIENT]");
                g_types[w[1]] = {w[2], w[3], w.size() == 5 ? w[4] : ""};
                cur = nullptr;
            } else if (w[0] == "proc") {
                if (w.size() < 3) fail(n, "proc N CALL [FLAGS]");
                g_rows.emplace_back();
                cur = &g_rows.back();
                cur->line = n;
                cur->number = std::atoi(w[1].c_str());
                cur->call = w[2];
                for (size_t i = 3; i < w.size(); ++i) {
                    const std::string &f = w[i];
                    if (f == "admin") cur->admin = true;
                    else if (f == "pending") cur->pending = true;
                    else if (f == "bare") cur->bare = true;
                    else if (f == "nostatus") cur->nostatus = true;
                    else if (f.rfind("pre=", 0) == 0) cur->pre = f.substr(4);
                    else if (f.rfind("post=", 0) == 0) cur->post = f.substr(5);
                    else if (f.rfind("call=", 0) == 0) cur->callhook = f.substr(5);
                    else if (f.rfind("shape=", 0) == 0) cur->shape = f.substr(6);
                    else fail(n, "unknown flag " + f);
                }
            } else {
                fail(n, "expected type or proc");
            }
            continue;
        }
        size_t colon = t.find(':');
        std::string key = colon == std::string::npos ? "" : t.substr(0, colon);
        if (key == "req" || key == "rep" || key == "call" || key == "free") {
            flush();
            pending_key = key;
            pending_text = t.substr(colon + 1);
            pending_line = n;
        } else if (!pending_key.empty()) {
            pending_text += " " + t;
        } else {
            fail(n, "continuation without a key");
        }
    }
    flush();
    if (g_prefix.empty() || g_header.empty() || g_hooks.empty() || g_handle.ctype.empty() ||
        g_status.ctype.empty())
        fail(n, "the table names its prefix, header, hooks, handle and status");
    std::set<int> numbers;
    for (row &r : g_rows) {
        if (r.number < 1 || r.number > 498) fail(r.line, "number out of 1..498");
        if (!numbers.insert(r.number).second) fail(r.line, "number twice");
        if (!r.pending || (g_pending_records && !r.req.empty())) check_row(r);
    }
}

// The record name of a row: dbrpc in place of the call's leading db.
std::string rec(const row &r) {
    if (r.number == 1) return "@_contact";
    if (r.call.rfind(g_call_prefix, 0) == 0) return "@_" + r.call.substr(g_call_prefix.size());
    if (r.call.rfind(g_prefix + "_", 0) == 0) return r.call;
    return "@_" + r.call;
}

// Whether the routines being written are the client stubs'.
bool g_client = false;

std::string ctype(const std::string &t) { return g_types.at(t).ctype; }
std::string xdrfn(const std::string &t) {
    const wtype &w = g_types.at(t);
    return g_client && !w.client.empty() ? w.client : w.xdr;
}

// Whether a row's reply codes a type that client stubs code another way.
bool client_reply(const row &r) {
    for (const item &i : r.rep)
        if (!i.type.empty() && g_types.count(i.type) && !g_types.at(i.type).client.empty()) return true;
    return false;
}

// C member declarations of a record.
void members(std::ostream &o, const row &r, bool request) {
    for (const item &i : request ? r.req : r.rep) {
        const std::string &k = i.kind;
        if (k == "hdr") o << "    int32_t hdr;\n";
        else if (k == "handle") o << "    " << g_handle.ctype << " *handle;\n";
        else if (k == "status") o << "    " << g_status.ctype << " status;\n";
        else if (k == "scalar" || k == "echo") o << "    " << ctype(i.type) << " " << i.name << ";\n";
        else if (k == "string" || k == "pname") o << "    char *" << i.name << ";\n";
        else if (k == "opt" || k == "cell" || k == "oecho")
            o << "    " << ctype(i.type) << " *" << i.name << ";\n";
        else if (k == "array") o << "    " << ctype(i.type) << " *" << i.name << ";\n";
        else if (k == "ibytes") o << "    char *" << i.name << ";\n";
        else if (k == "parray") o << "    " << ctype(i.type) << " **" << i.name << ";\n";
        else if (k == "oarray")
            o << "    " << ctype(i.type) << " *" << i.name << ";\n    uint32_t " << i.name
              << "_len, " << i.name << "_max;\n";
        else if (k == "p2array")
            o << "    " << ctype(i.type) << " **" << i.name << ";\n    uint32_t " << i.name << "_len;\n";
        else if (k == "ppointer")
            o << "    " << ctype(i.type) << " **" << i.name << ";\n";
        else if (k == "text") o << "    char *" << i.name << ";\n";
        else if (k == "bytes")
            o << "    char *" << i.name << ";\n    uint32_t " << i.name << "_len, " << i.name << "_max;\n";
        else if (k == "dirents")
            o << "    tbs_dirent_t *" << i.name << ";\n    uint32_t " << i.name << "_len, " << i.name
              << "_max;\n";
    }
}

std::string zq(const std::string &t) { return "xdr_zq_proc<" + xdrfn(t) + ">"; }

// The body of an argument routine.
void code_req(std::ostream &o, const row &r, bool client) {
    g_client = client;
    for (const item &i : r.req) {
        const std::string &k = i.kind;
        o << "    if (!";
        if (k == "hdr") o << "xdr_@_args_hdr(x, &r->hdr)";
        else if (k == "handle" && client)
            o << (g_handle_client == "int" ? "xdr_int32_t(x, &@_client_handle_index)" : g_handle_client + "(x)");
        else if (k == "handle") o << g_handle.xdr << "(x, &r->handle)";
        else if (k == "scalar" && !i.atmost.empty())
            o << "(" << xdrfn(i.type) << "(x, &r->" << i.name << ") && (x->op != XDR_DECODE || r->" << i.name
              << " <= " << i.atmost << "))";
        else if (k == "scalar") o << xdrfn(i.type) << "(x, &r->" << i.name << ")";
        else if (k == "string") o << "xdr_zq_string8(x, &r->" << i.name << ", @@_MAX_INPUT_BYTES)";
        else if (k == "pname") o << "@_xdr_pname(x, &r->" << i.name << (i.nullable ? ", 1)" : ")");
        else if (k == "opt")
            o << "@_xdr_opt(x, reinterpret_cast<void **>(&r->" << i.name << "), sizeof(" << ctype(i.type)
              << "), " << zq(i.type) << ", "
              << (!i.absent_if.empty()   ? "r->" + i.absent_if + " != 0"
                  : !i.needed_if.empty() ? "r->" + i.needed_if + " <= 0"
                  : i.absent_zero        ? "2"
                  : i.nullable           ? "1"
                                         : "0")
              << ")";
        else if (k == "array")
            o << "@_xdr_in_array(x, reinterpret_cast<void **>(&r->" << i.name << "), r->" << i.count
              << ", sizeof(" << ctype(i.type) << "), " << zq(i.type) << ")";
        else if (k == "ibytes") o << "@_xdr_in_bytes(x, &r->" << i.name << ", r->" << i.count << ")";
        else if (k == "parray")
            o << "@_xdr_in_parray(x, reinterpret_cast<void ***>(&r->" << i.name << "), r->" << i.count
              << ", sizeof(" << ctype(i.type) << "), " << zq(i.type) << ")";
        o << ") return 0;\n";
    }
    // Sizes of the result's allocations: never negative.
    for (const item &i : r.rep) {
        std::string f = i.kind == "oarray" || i.kind == "bytes" || i.kind == "dirents" ? i.max
                        : i.kind == "text" ? i.size : "";
        if (!f.empty() && !g_refuse)
            o << "    if (x->op == XDR_DECODE && @_negative(r->" << f << ")) return 0;\n";
    }
    o << "    return 1;\n";
    g_client = false;
}

// A count cell as the coding routine takes it: the cell's pointer, or the
// address of an echoed value.
std::string count_ref(const row &r, const std::string &name) {
    const item *c = find(r.rep, name);
    return c && c->kind == "echo" ? "&r->" + name : "r->" + name;
}

void code_rep(std::ostream &o, const row &r, bool client = false) {
    g_client = client;
    for (const item &i : r.rep) {
        const std::string &k = i.kind;
        o << "    if (!";
        if (k == "status") o << g_status.xdr << "(x, &r->status)";
        else if (k == "echo") o << xdrfn(i.type) << "(x, &r->" << i.name << ")";
        else if (k == "cell" || k == "oecho")
            o << "xdr_zq_pointer(x, reinterpret_cast<void **>(&r->" << i.name << "), sizeof(" << ctype(i.type)
              << "), " << zq(i.type) << ", nullptr)";
        else if (k == "oarray") {
            o << "@_xdr_out_array(x, reinterpret_cast<void **>(&r->" << i.name << "), &r->" << i.name
              << "_len, " << count_ref(r, i.count) << ", r->" << i.name << "_max, sizeof(" << ctype(i.type) << "), " << zq(i.type) << ", "
              << (i.via == "xdr_array" ? 1 : 0) << ")";
        } else if (k == "p2array") {
            o << "@_xdr_p2array(x, reinterpret_cast<void ***>(&r->" << i.name << "), &r->" << i.name
              << "_len, r->" << i.count << ", sizeof(" << ctype(i.type) << "), " << zq(i.type) << ")";
        } else if (k == "ppointer") {
            o << "xdr_zq_ppointer(x, reinterpret_cast<void ***>(&r->" << i.name << "), sizeof("
              << ctype(i.type) << "), " << zq(i.type) << ", nullptr)";
        } else if (k == "text") {
            o << "xdr_zq_string8(x, &r->" << i.name << ", -1)";
        } else if (k == "bytes" && !i.upto.empty()) {
            const item *d = find(r.rep, i.upto);
            o << "@_xdr_out_bytes(x, &r->" << i.name << ", &r->" << i.name << "_len, @_names_used(r->" << i.name
              << ", r->" << i.name << "_max, r->" << d->name << ", @_count_of(" << count_ref(r, d->count)
              << ")), r->" << i.name << "_max)";
        } else if (k == "bytes") {
            o << "@_xdr_out_bytes(x, &r->" << i.name << ", &r->" << i.name << "_len, @_count_of("
              << count_ref(r, i.count) << "), r->" << i.name << "_max)";
        } else if (k == "dirents") {
            o << "@_xdr_out_dirents(x, &r->" << i.name << ", &r->" << i.name << "_len, r->" << i.base
              << ", @_count_of(" << count_ref(r, i.count) << "), r->" << i.name << "_max)";
        }
        o << ") return 0;\n";
    }
    o << "    return 1;\n";
    g_client = false;
}

// How the handler passes a field to the database call.
// A name is looked for among the arguments first; req. and rep. pick a side.
std::string pass(const row &r, const std::string &qualified) {
    if (qualified.find_first_not_of("-0123456789") == std::string::npos) return qualified;
    if (size_t open = qualified.find_first_of("({"); open != std::string::npos) {
        std::string out = qualified.substr(0, open + 1);
        std::vector<std::string> parts = composite_parts(qualified);
        for (size_t k = 0; k < parts.size(); ++k) out += (k ? ", " : "") + pass(r, parts[k]);
        return out + qualified.back();
    }
    std::string name = qualified;
    bool rep_side = qualified.rfind("rep.", 0) == 0;
    if (rep_side || qualified.rfind("req.", 0) == 0) name = qualified.substr(4);
    if (const item *a = rep_side ? nullptr : find(r.req, name)) {
        if (a->kind == "handle") return "req->handle";
        if (a->kind == "scalar" || a->kind == "string" || a->kind == "pname" || a->kind == "ibytes")
            return "req->" + name;
        return "@_cell(req->" + name + ")";
    }
    const item *i = find(r.rep, name);
    if (i->kind == "p2array" || i->kind == "ppointer") return "@_cell2(rep->" + name + ")";
    if (i->kind == "text") return "rep->" + name;
    return "@_cell(rep->" + name + ")";
}

void handler_refusing(std::ostream &o, const row &r);

void handler(std::ostream &o, const row &r) {
    if (g_refuse) return handler_refusing(o, r);
    std::string R = rec(r);
    o << "void *@_handle_" << r.number << "(void *a, void *p, ks_xprt_t *xprt) {\n"
      << "    auto *req = static_cast<" << R << "_req_t *>(a);\n"
      << "    auto *rep = static_cast<" << R << "_reply_t *>(p);\n"
      << "    (void)req;\n    (void)xprt;\n"
      << "    *rep = {};\n";
    // Output sizes are clamped in place, so the call and the echo see the same value.
    for (const item &i : r.rep) {
        if (i.kind == "oarray")
            o << "    req->" << i.max << " = @_clamp_count(req->" << i.max << ", sizeof(" << ctype(i.type)
              << "));\n";
        if (i.kind == "text")
            o << "    req->" << i.size << " = @_clamp_bytes(req->" << i.size << ");\n";
        if (i.kind == "bytes")
            o << "    req->" << i.max << " = @_clamp_bytes(req->" << i.max << ");\n";
        if (i.kind == "dirents")
            o << "    req->" << i.max << " = @_clamp_count(req->" << i.max << ", sizeof(tbs_dirent_t));\n";
        if (i.kind == "text" && !i.cap.empty())
            o << "    if (req->" << i.size << " > " << i.cap << ") req->" << i.size << " = " << i.cap << ";\n";
    }
    for (const item &i : r.rep) {
        std::string c = ctype(i.type.empty() ? std::string("int") : i.type);
        if (i.kind == "cell")
            o << "    if (!(rep->" << i.name << " = @_alloc<" << c << ">(1))) return @_no_memory(&rep->status, rep);\n";
        else if (i.kind == "oarray")
            o << "    if (!(rep->" << i.name << " = @_alloc<" << c << ">(req->" << i.max
              << "))) return @_no_memory(&rep->status, rep);\n    rep->" << i.name
              << "_max = static_cast<uint32_t>(req->" << i.max << ");\n";
        else if (i.kind == "p2array" || i.kind == "ppointer")
            o << "    if (!(rep->" << i.name << " = @_alloc<" << c
              << " *>(1))) return @_no_memory(&rep->status, rep);\n";
        else if (i.kind == "text" && !i.cap.empty())
            o << "    if (!(rep->" << i.name << " = @_alloc<char>(" << i.cap
              << "))) return @_no_memory(&rep->status, rep);\n";
        else if (i.kind == "text")
            o << "    if (!(rep->" << i.name << " = @_alloc<char>(static_cast<size_t>(req->" << i.size
              << ") + 1))) return @_no_memory(&rep->status, rep);\n";
        else if (i.kind == "bytes" || i.kind == "dirents")
            o << "    if (!(rep->" << i.name << " = @_alloc<" << (i.kind == "bytes" ? "char" : "tbs_dirent_t")
              << ">(static_cast<size_t>(req->" << i.max << ")))) return @_no_memory(&rep->status, rep);\n    rep->"
              << i.name << "_max = static_cast<uint32_t>(req->" << i.max << ");\n";
    }
    std::string gate = r.pre.empty() ? "" : "@_hook_" + r.pre + "(req, rep, xprt)";
    std::string indent = "    ";
    if (!gate.empty()) {
        o << "    if ((rep->status = " << gate << ") == 0) {\n";
        indent = "        ";
    }
    if (!r.callhook.empty()) {
        o << indent << "rep->status = @_hook_" << r.callhook << "(req, rep, xprt);\n";
    } else {
        o << indent << "rep->status = " << r.call << "(";
        for (size_t k = 0; k < r.args.size(); ++k) o << (k ? ", " : "") << pass(r, r.args[k]);
        o << ");\n";
    }
    if (!gate.empty()) o << "    }\n";
    if (!r.post.empty()) o << "    @_hook_" << r.post << "(req, rep, xprt);\n";
    for (const item &i : r.rep) {
        if (i.kind == "echo") o << "    rep->" << i.name << " = req->" << i.echo << ";\n";
        if (i.kind == "oecho") o << "    rep->" << i.name << " = req->" << i.echo << ";\n";
    }
    o << "    return rep;\n}\n\n";
}

// The handler of a table whose bounds refuse: single cells first, then
// the bounds and the required options (the refusal status, no call), then
// the sized cells and the call; the echoes always.
void handler_refusing(std::ostream &o, const row &r) {
    std::string R = rec(r);
    o << "void *@_handle_" << r.number << "(void *a, void *p, ks_xprt_t *xprt) {\n"
      << "    auto *req = static_cast<" << R << "_req_t *>(a);\n"
      << "    auto *rep = static_cast<" << R << "_reply_t *>(p);\n"
      << "    (void)req;\n    (void)xprt;\n"
      << "    *rep = {};\n";
    std::string st = r.nostatus ? "nullptr" : "&rep->status";
    for (const item &i : r.rep) {
        std::string c = ctype(i.type.empty() ? std::string("int") : i.type);
        if (i.kind == "cell")
            o << "    if (!(rep->" << i.name << " = @_alloc<" << c << ">(1))) return @_no_memory(" << st << ", rep);\n";
        else if (i.kind == "p2array" || i.kind == "ppointer")
            o << "    if (!(rep->" << i.name << " = @_alloc<" << c << " *>(1))) return @_no_memory(" << st
              << ", rep);\n";
    }
    std::vector<std::string> checks;
    for (const item &i : r.rep) {
        if (i.kind == "oarray") checks.push_back("@_count_ok(req->" + i.max + ", sizeof(" + ctype(i.type) + "))");
        if (i.kind == "dirents") checks.push_back("@_count_ok(req->" + i.max + ", sizeof(tbs_dirent_t))");
        if (i.kind == "text") checks.push_back("@_bytes_ok(req->" + i.size + ")");
        if (i.kind == "bytes") checks.push_back("@_bytes_ok(req->" + i.max + ")");
    }
    for (const item &i : r.req)
        if ((i.kind == "opt" && !i.nullable && !i.absent_zero && i.absent_if.empty() && i.needed_if.empty()) ||
            ((i.kind == "string" || i.kind == "pname") && !i.nullable))
            checks.push_back("req->" + i.name);
    std::string indent = "    ";
    if (!checks.empty()) {
        o << "    if (";
        for (size_t k = 0; k < checks.size(); ++k) o << (k ? " && " : "") << checks[k];
        o << ") {\n";
        indent = "        ";
    }
    for (const item &i : r.rep) {
        std::string c = ctype(i.type.empty() ? std::string("int") : i.type);
        std::string size;
        if (i.kind == "oarray") size = "static_cast<size_t>(req->" + i.max + ")";
        else if (i.kind == "text" && !i.cap.empty()) size = i.cap;
        else if (i.kind == "text") size = "static_cast<size_t>(req->" + i.size + ") + 1";
        else if (i.kind == "bytes" || i.kind == "dirents") size = "static_cast<size_t>(req->" + i.max + ")";
        if (size.empty()) continue;
        if (i.kind == "text" || i.kind == "bytes") c = "char";
        if (i.kind == "dirents") c = "tbs_dirent_t";
        o << indent << "if (!(rep->" << i.name << " = @_alloc<" << c << ">(" << size << "))) return @_no_memory("
          << st << ", rep);\n";
        if (i.kind != "text") o << indent << "rep->" << i.name << "_max = static_cast<uint32_t>(req->" << i.max << ");\n";
    }
    std::string lhs = r.nostatus ? "" : "rep->status = ";
    if (!r.callhook.empty()) {
        o << indent << lhs << "@_hook_" << r.callhook << "(req, rep, xprt);\n";
    } else {
        o << indent << lhs << r.call << "(";
        for (size_t k = 0; k < r.args.size(); ++k) o << (k ? ", " : "") << pass(r, r.args[k]);
        o << ");\n";
    }
    if (!checks.empty()) o << "    } else {\n        rep->status = @@_ST_REFUSED;\n    }\n";
    if (!r.pre.empty() || !r.post.empty()) fail(r.line, "pre= and post= hooks need bounds clamp");
    for (const item &i : r.rep)
        if (i.kind == "echo" || i.kind == "oecho") o << "    rep->" << i.name << " = req->" << i.echo << ";\n";
    o << "    return rep;\n}\n\n";
}

void free_routine(std::ostream &o, const row &r) {
    if (r.free_fn.empty()) return;
    std::string R = rec(r);
    o << "void @_free_" << r.number << "(int32_t proc, void *a, void *p) {\n"
      << "    auto *req = static_cast<" << R << "_req_t *>(a);\n"
      << "    auto *rep = static_cast<" << R << "_reply_t *>(p);\n";
    std::string cells, args;
    for (size_t k = 0; k < r.free_args.size(); ++k) {
        std::string n = r.free_args[k];
        bool deref = !n.empty() && n[0] == '*';
        if (deref) n = trim(n.substr(1));
        const item *i = n == "handle" ? nullptr : find(r.rep, n);
        if (n != "handle" && !i) fail(r.line, "free: " + n + " is no result field");
        if (n != "handle") cells += std::string(cells.empty() ? "" : " && ") + "rep->" + n;
        std::string e = "req->handle";
        if (i && deref) {
            bool ptr = i->kind == "p2array" || i->kind == "ppointer";
            e = ptr ? "@_cell(@_deref(rep->" + n + "))" : "@_deref(rep->" + n + ")";
        } else if (i) {
            e = "@_cell(rep->" + n + ")";
        }
        args += std::string(k ? ", " : "") + e;
    }
    o << "    " << (cells.empty() ? "" : "if (" + cells + ") ") << r.free_fn << "(" << args << ");\n"
      << "    @_free_result(proc, a, p);\n}\n\n";
}

std::string wire(const row &r, bool request) {
    std::string s;
    for (const item &i : request ? r.req : r.rep) {
        if (!s.empty()) s += "; ";
        const std::string &k = i.kind;
        if (k == "hdr") s += "H";
        else if (k == "handle") s += "handle";
        else if (k == "status") s += "S";
        else if (k == "scalar") s += i.name + ": " + i.type;
        else if (k == "string" || k == "pname") s += i.name + ": " + k + (i.nullable ? " nullable" : "");
        else if (k == "opt")
            s += i.name + ": opt " + i.type + (i.nullable ? " nullable" : "") + (i.absent_zero ? " absent=0" : "");
        else if (k == "array") s += i.name + ": array " + i.type + " count=" + i.count;
        else if (k == "cell") s += i.name + ": opt " + i.type;
        else if (k == "echo") s += i.name + ": " + i.type + " = " + i.echo;
        else if (k == "oecho") s += i.name + ": opt " + i.type + " = " + i.echo;
        else if (k == "oarray") s += i.name + ": array " + i.type + " max=" + i.max + " count=" + i.count + (i.via.empty() ? "" : " via=" + i.via);
        else if (k == "p2array") s += i.name + ": p2array " + i.type + " count=" + i.count;
        else if (k == "ppointer") s += i.name + ": ppointer " + i.type;
        else if (k == "text") s += i.name + ": text size=" + i.size + (i.cap.empty() ? "" : " cap=" + i.cap);
        else if (k == "ibytes") s += i.name + ": bytes count=" + i.count;
        else if (k == "parray") s += i.name + ": parray " + i.type + " count=" + i.count;
        else if (k == "bytes" && !i.upto.empty()) s += i.name + ": bytes max=" + i.max + " upto=" + i.upto;
        else if (k == "bytes") s += i.name + ": bytes max=" + i.max + " count=" + i.count;
        else if (k == "dirents") s += i.name + ": dirents base=" + i.base + " max=" + i.max + " count=" + i.count;
    }
    return s;
}

// The emitted text names what the code defines with @ for the table's
// prefix and @@ for it in capitals.
std::string expand(const std::string &text) {
    std::string upper = g_prefix;
    for (char &ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '@') {
            out += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '@') {
            out += upper;
            ++i;
        } else {
            out += g_prefix;
        }
    }
    return out;
}

void write(const std::string &dir) {
    std::ostringstream h, c, w;
    std::string table = g_file.substr(g_file.find_last_of('/') + 1);
    h << "// Written by dbrpc_gen from " << table << ": do not edit.\n#pragma once\n\n"
      << "#include \"" << g_header << "\"\n\n";
    c << "// Written by dbrpc_gen from " << table << ": do not edit.\n"
      << "#include \"@_gen.h\"\n\n#include \"" << g_hooks << "\"\n";
    for (const std::string &inc : g_includes) c << "#include \"" << inc << "\"\n";
    c << "\n";
    for (const row &r : g_rows) {
        if (r.pending && (!g_pending_records || r.req.empty())) continue;
        std::string R = rec(r);
        h << "// " << r.number << " " << r.call << "\nstruct " << R << "_req_t {\n";
        members(h, r, true);
        h << "};\nstruct " << R << "_reply_t {\n";
        members(h, r, false);
        h << "};\nint xdr_" << R << "_req_t(ks_xdr_t *x, " << R << "_req_t *r);\n"
          << "int xdr_" << R << "_reply_t(ks_xdr_t *x, " << R << "_reply_t *r);\n"
          << "int xdr_" << R << "_req_t_client(ks_xdr_t *x, " << R << "_req_t *r);\n";
        const bool split = client_reply(r);
        if (split) h << "int xdr_" << R << "_reply_t_client(ks_xdr_t *x, " << R << "_reply_t *r);\n";
        h << "int @_clnt_" << r.number << "(ks_clnt_t *c, int32_t handle, " << R << "_req_t *req, " << R
          << "_reply_t *rep, struct timeval timeout);\n\n";
        c << "int xdr_" << R << "_req_t(ks_xdr_t *x, " << R << "_req_t *r) {\n";
        code_req(c, r, false);
        c << "}\n\nint xdr_" << R << "_req_t_client(ks_xdr_t *x, " << R << "_req_t *r) {\n";
        code_req(c, r, true);
        c << "}\n\nint xdr_" << R << "_reply_t(ks_xdr_t *x, " << R << "_reply_t *r) {\n";
        code_rep(c, r);
        c << "}\n\n";
        if (split) {
            c << "int xdr_" << R << "_reply_t_client(ks_xdr_t *x, " << R << "_reply_t *r) {\n";
            code_rep(c, r, true);
            c << "}\n\n";
        }
        if (!r.pending) {
            handler(c, r);
            free_routine(c, r);
        }
        c << "int @_clnt_" << r.number << "(ks_clnt_t *c, int32_t handle, " << R << "_req_t *req, " << R
          << "_reply_t *rep, struct timeval timeout) {\n"
          << "    @_client_handle_index = handle;\n"
          << "    return ks_clnt_call(c, " << r.number << ", ks_xdrproc<xdr_" << R << "_req_t_client>, req, "
          << "ks_xdrproc<xdr_" << R << "_reply_t" << (split ? "_client" : "") << ">, rep, timeout);\n}\n\n";
        w << r.number << " " << r.call << (r.pending ? " pending" : "") << " | " << wire(r, true) << " | "
          << wire(r, false) << "\n";
    }
    c << "const @_proc_t @_procs[@@_PROC_LIMIT] = {\n";
    std::map<int, const row *> by;
    for (const row &r : g_rows) by[r.number] = &r;
    for (int n = 0; n < 499; ++n) {
        auto it = by.find(n);
        if (it == by.end()) {
            c << "    {},\n";
            continue;
        }
        const row &r = *it->second;
        std::string R = rec(r);
        if (r.pending && (!g_pending_records || r.req.empty())) {
            c << "    {" << n << ", \"" << r.call << "\", @@_F_PENDING" << (r.admin ? " | @@_F_ADMIN" : "")
              << ", 0, 0, nullptr, nullptr, nullptr, nullptr},\n";
            continue;
        }
        c << "    {" << n << ", \"" << r.call << "\", "
          << (r.pending ? (r.admin ? "@@_F_PENDING | @@_F_ADMIN" : "@@_F_PENDING") : r.admin ? "@@_F_ADMIN" : "0")
          << ", sizeof(" << R << "_req_t), sizeof(" << R << "_reply_t), ks_xdrproc<xdr_" << R
          << "_req_t>, ks_xdrproc<xdr_" << R << "_reply_t>, "
          << (r.pending ? "nullptr" : "@_handle_" + std::to_string(n)) << ", "
          << (r.pending ? "nullptr" : r.free_fn.empty() ? "@_free_result" : "@_free_" + std::to_string(n))
          << "},\n";
    }
    c << "};\n\nconst char *const @_wire_layout =\n";
    std::istringstream lines(w.str());
    for (std::string l; std::getline(lines, l);) c << "    \"" << l << "\\n\"\n";
    c << "    \"\";\n";
    std::ofstream(dir + "/" + expand("@_gen.h")) << expand(h.str());
    std::ofstream(dir + "/" + expand("@_gen.cpp")) << expand(c.str());
    std::ofstream(dir + "/" + expand("@_wire.txt")) << w.str();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::cerr << "usage: dbrpc_gen TABLE OUTDIR\n";
        return 2;
    }
    parse(argv[1]);
    write(argv[2]);
    return 0;
}
