// The dump notation: assembler, layout-driven disassembler, canonical form.
#include "tests/tools/dump_notation.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "lib/db/dump/db__dump_fmt.h"
#include "lib/db/dump/db__dump_in.h"
#include "lib/db/dump/db__strfile.h"

namespace dump_notation {

namespace {

// ---- layouts ----
// Codes: w word, t time32, e event word, x wide, v timeval (two words),
// s string, r raw string, b bytes (count and raw string), o oid, u oid
// string, i SID, l value.  A capital after w keeps its value in that slot.
// n*( ... ) repeats by the last word, A*( ... ) by slot A; ?( k:... | *:... )
// chooses by the last value (a word or a string offset), ?A( ... ) by slot
// A; {35: ... } holds from format 35 on, {-35: ... } below it; ! leaves the
// rest of the record raw.
struct layout_row {
    // Kinds are decimal in this table, while print_record writes them in hex: row 19 describes the
    // records printed as "[ 13 ... ]".
    int32_t kind;
    const char *layout;
};
// A kind without a row still prints, with its tokens as they stand. For kind 15, "w w *( w w )",
// the tokens 7 2 a b c d set the last value to 2, so the group runs twice and takes a b, then c d.
constexpr layout_row layouts[] = {
    {1, "w w"},
    {2, ""},
    {3, "e o o w s s s s t s o w"},
    {4, "w o w s w"},
    {5, "o w w w {35: w i i x } {-35: w w w w w w w } w {35: v } v v v"},
    {6, "o w o o w"},
    {7, "o o w s w v"},
    {8, "w o o w s s o w w"},
    {9, "o s o"},
    {10, "o s"},
    {11, "o w w w s"},
    {14, "w o"},
    {15, "w w *( w w )"},
    {17, "o o"},
    {18, "o wA wB ?B( 1: ?A( 1: s | 0: u s s | *: ) | *: ) o w *( o s )"},
    {19, "w wA wB w w wC u ?( 0: w b w | *: s s ) A*( o ) B*( o ) C*( w w )"},
    {26, "o o"},
    {27, "o o w"},
    {28, "o w *( o )"},
    {29, "o w *( o )"},
    {30, "o w l w"},
    {31, "o w w *( l )"},
    {32, "o w w l w l"},
    {33, "o o w l"},
    {35, "o w s w s w"},
    {36, "o u u u o o o"},
    {38, "o w *( o )"},
    {40, "o w w w w s"},
    {41, "o w w w w w w w"},
    {42, "o o w"},
    {43, "o w w *( s )"},
    {44, "o"},
    {45, "w"},
    {46, "o w"},
    {47, "o o w *( w o )"},
    {48, "o s t w *( o w )"},
    {49, "o w t t b o w *( e )"},
    {50, "o o"},
    {53, "o w s w o s"},
    {54, "o s o o w t t w t t w w *( o ) o o s s o t w w w *( t w o )"},
    {55, "o s s w b w *( o s s )"},
    {56, "o o u s s"},
    {58, "o o w *( o )"},
    {59, "o s"},
    {60, "o t w *( o w )"},
    {61, "o o s w s w *( o w )"},
    {62, "o o w w s s wA wB w wC wD o A*( s w w s s w ) B*( o s w w w *( o ) ) C*( w s ) "
         "D*( s s wE w wF wG F*( w w w ) G*( w ?( 0: w w s | 1: w | 2: s | 3: w | 4: s s | "
         "5: w w | *: ! ) ) w w *( o ) s w w *( o ) E*( s s w w s w w *( o ) ) )"},
    {63, "o s w w s"},
    {64, "o s s"},
    {65, "o w *( w w *( w s s w ) )"},
    {66, "o o w *( w s s w *( w s s ) )"},
    {67, "o o"},
    {68, "w w i i w *( i ) w w"},
    {69, "o o"},
    {70, "o w *( t o )"},
    {71, "o s o o w w *( t w o )"},
    {72, "o o w s s w *( o w )"},
    {73, "o o w *( t w o )"},
    {74, "o o w s w o o o"},
    {75, "o o w"},
    {76, "o o o o o o o o o o"},
    {77, "u s s o o"},
    {78, "o w w w w w w w w w w w"},
    {79, "o w s"},
    {80, "e o o w s s s s v s o w"},
};

// What the canonical form hides, and why a load changes it.
struct mask_row {
    int32_t kind;
    // Counts what is printed, not the tokens read: a b field takes two tokens but normally prints
    // as one, so a mask placed after one must allow for that.
    size_t field;  // 1-based printed field
    const char *why;
};
constexpr mask_row masks[] = {
    {4, 1, "the source dbid of an object: a load gives new dbids"},
    {8, 1, "the source dbid of a checkout record"},
    {19, 1, "the source dbid of a configuration record"},
    {15, 1, "the generation number: a load starts the next generation"},
};
// Runs of these kinds come back in the order of new dbids after a load.
struct sort_row {
    int32_t kind;
    const char *why;
};
// Sorting covers a run of consecutive records of one kind, not the whole pass. None of these kinds
// has an e field, so reordering their lines cannot disturb the event numbers that canon_state
// hands out in file order.
constexpr sort_row sorts[] = {
    {17, "labels of one version, listed by label-type dbid"},
    {27, "link counts of one derived object, listed by view dbid"},
    {43, "object locks, listed by object dbid"},
    {56, "work-table entries, listed by entry dbid"},
    {58, "role-map entries, listed by object dbid"},
    {77, "view associations, listed by view dbid"},
};

// ---- text helpers ----

std::string quote(std::string_view s) {
    std::string q = "\"";
    // The unsigned type keeps bytes from 0x80 up out of the negative range, so they format as two
    // hex digits and fit buf: backslash, x, two digits and the terminator. A newline becomes \x0a,
    // which unquote reads back.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += char(c);
        } else if (c >= 0x20 && c < 0x7f) {
            q += char(c);
        } else {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            q += buf;
        }
    }
    return q + "\"";
}

// Takes both cases, so hand-written sources may use either; -1 marks a character that is no hex
// digit, and callers test for it before combining two digits.
int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string hex_of(const uint8_t *b, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

// FNV-1a on 32 bits, relying on unsigned wraparound. The result is part of the symbolic oids, so
// another hash would make symbolic_name stop recognizing those in dumps assembled earlier.
uint32_t fnv(std::string_view s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

// The cast is required: isalnum is undefined for a negative char.
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// ---- the layout walker ----

struct node {
    enum kind_t { FIELD, REPEAT, CHOOSE, FORMAT, RAW } kind = FIELD;
    char code = 0;
    char slot = 0;       // FIELD w: capture; REPEAT, CHOOSE: source (0 = last)
    int32_t from = 0;    // FORMAT: >= from, or < -from
    // Holds the nested items of REPEAT and FORMAT; CHOOSE keeps one sequence per alternative in
    // alts instead.
    std::vector<node> body;
    std::vector<std::pair<int64_t, std::vector<node>>> alts;  // key -1: default
};

// Declared ahead because parse_item and parse_seq call each other for nested groups.
bool parse_seq(std::vector<std::string_view> &t, size_t &i, std::vector<node> *out, std::string_view end1,
               std::string_view end2 = {});

// Turns the token at i, and for a group everything up to its closing token, into one node. i ends
// up past what was used; false means the layout text is malformed.
bool parse_item(std::vector<std::string_view> &t, size_t &i, std::vector<node> *out) {
    std::string_view a = t[i++];
    node n;
    if (a == "!") {
        n.kind = node::RAW;
    } else if (a.size() >= 2 && a.back() == '(' && a[a.size() - 2] == '*') {
        n.kind = node::REPEAT;
        // "*(" has two characters and repeats by the last value, slot 0; "A*(" has three and names
        // its slot in front.
        n.slot = a.size() == 3 ? a[0] : 0;
        if (!parse_seq(t, i, &n.body, ")")) return false;
        // parse_seq stops on the closing token without consuming it, so it is stepped over here;
        // otherwise the parenthesis would be parsed as a field code.
        ++i;
    } else if (a.front() == '?' && a.back() == '(') {
        n.kind = node::CHOOSE;
        n.slot = a.size() == 3 ? a[1] : 0;
        for (;;) {
            if (i >= t.size()) return false;
            std::string_view k = t[i++];
            if (k.size() < 2 || k.back() != ':') return false;
            // "1:" gives key 1 and "*:" gives -1, the default. An alternative may be empty, as in
            // "*: )": it then matches and takes no tokens.
            int64_t key = k == "*:" ? -1 : std::stoll(std::string(k.substr(0, k.size() - 1)));
            std::vector<node> body;
            if (!parse_seq(t, i, &body, "|", ")")) return false;
            n.alts.emplace_back(key, std::move(body));
            // This consumes the separator: "|" goes on to the next key, ")" ends the group. The
            // index is in range because parse_seq succeeds with an end token only when it stands
            // on one.
            if (t[i++] == ")") break;
        }
    } else if (a.front() == '{') {
        n.kind = node::FORMAT;
        // "{35:" yields 35 and "{-35:" yields -35; the sign tells seq which side of the format
        // limit the body is for.
        n.from = std::stoi(std::string(a.substr(1, a.size() - 2)));
        if (!parse_seq(t, i, &n.body, "}")) return false;
        ++i;
    } else {
        n.code = a[0];
        if (a.size() == 2) n.slot = a[1];
    }
    out->push_back(std::move(n));
    return true;
}

bool parse_seq(std::vector<std::string_view> &t, size_t &i, std::vector<node> *out, std::string_view end1,
               std::string_view end2) {
    while (i < t.size() && t[i] != end1 && (end2.empty() || t[i] != end2))
        if (!parse_item(t, i, out)) return false;
    // With no end token, as at the top level, running out of tokens is success; inside a group it
    // means the closing token is absent.
    return end1.empty() || i < t.size();
}

// The pieces are views into s, which must outlive them. Layout texts are string literals, so that
// holds for layout_nodes.
std::vector<std::string_view> split(std::string_view s) {
    std::vector<std::string_view> v;
    size_t p = 0;
    while (p < s.size()) {
        while (p < s.size() && s[p] == ' ') ++p;
        size_t q = p;
        while (q < s.size() && s[q] != ' ') ++q;
        if (q > p) v.push_back(s.substr(p, q - p));
        p = q;
    }
    return v;
}

const std::vector<node> *layout_nodes(int32_t kind) {
    // Parsed layouts stay here until the process ends, so the returned pointers remain valid as
    // more kinds are added. A null entry is cached too, for a kind with no layout or one that does
    // not parse.
    static std::map<int32_t, std::unique_ptr<std::vector<node>>> cache;
    auto it = cache.find(kind);
    if (it != cache.end()) return it->second.get();
    const char *text = layout_of(kind);
    std::unique_ptr<std::vector<node>> nodes;
    if (text) {
        auto t = split(text);
        size_t i = 0;
        nodes = std::make_unique<std::vector<node>>();
        if (!parse_seq(t, i, nodes.get(), {}) || i != t.size()) nodes.reset();
    }
    return (cache[kind] = std::move(nodes)).get();
}

// State of one record's walk: toks are consumed from pos on, and printed fields collect in out.
// The tokens are views that do not own their text, so a printer is used up before the next record
// is read.
struct printer {
    std::vector<std::string_view> toks;
    size_t pos = 0;
    int32_t format = 0;
    strfile_t *strings = nullptr;
    std::vector<std::string> out;     // printed fields
    // Kept parallel to out by emit; print_record uses it to find the event fields by position.
    std::vector<char> codes;          // the code of each printed field
    // The value that an unslotted repeat or choice reads: a word, a string's offset or a byte
    // count. Oid fields leave it alone, so a count may have an oid between it and its group.
    uint64_t last = 0;
    // Indexed by the slot letter itself; the & 127 at each use keeps the index within bounds. A
    // slot inside a repeated group is overwritten on each round, so its value belongs to the
    // current round.
    uint64_t slots[128] = {};
    bool raw_rest = false;

    bool take(std::string_view *t) {
        if (pos >= toks.size()) return false;
        *t = toks[pos++];
        return true;
    }
    void emit(std::string s, char code) {
        out.push_back(std::move(s));
        codes.push_back(code);
    }
    std::string string_at(std::string_view tok, bool raw) {
        uint64_t off;
        if (!db__dump_parse_wide(tok, &off)) return std::string(tok);
        // Offset 0 means no string and prints as a bare 0, distinct from an empty string, which
        // has an offset of its own and prints as "".
        if (off == 0) return "0";
        std::string s;
        // A string that cannot be read leaves its offset visible instead of failing the record.
        if (!strings || strfile_read_all(strings, off, &s) != 1) return std::string(tok);
        // The ~ survives a round trip: the assembler reads it as a string to be stored without
        // sharing.
        return (raw ? "~" : "") + quote(s);
    }
    // false when the record does not follow the layout from here on.
    bool field(const node &n) {
        std::string_view t;
        switch (n.code) {
        case 'w': case 't': case 'e': case 'x': {
            if (!take(&t)) return false;
            uint64_t v;
            // x accepts a wide value, the other three codes a 32-bit word. On a parse failure the
            // token is put back by --pos, so that print_record can still print it raw.
            if (!(n.code == 'x' ? db__dump_parse_wide(t, &v) : [&] {
                    uint32_t w;
                    bool ok = db__dump_parse_word(t, &w);
                    v = w;
                    return ok;
                }()))
                return --pos, false;
            last = v;
            if (n.slot) slots[size_t(n.slot) & 127] = v;
            emit(std::string(t), n.code);
            return true;
        }
        case 'v': {
            node w;
            w.code = 'w';
            // Prints as two separate fields, and the second word becomes the last value.
            return field(w) && field(w);
        }
        case 's': case 'u': case 'i': case 'l': case 'r': {
            uint64_t off;
            if (!take(&t)) return false;
            if (!db__dump_parse_wide(t, &off)) return --pos, false;
            // The offset, not the text, becomes the last value. In kind 19 the choice after u
            // therefore takes alternative 0 when there is no string, and the default for a string
            // that is present.
            last = off;
            emit(string_at(t, n.code == 'r'), n.code);
            return true;
        }
        case 'b': {
            std::string_view c, o;
            uint32_t count;
            uint64_t off;
            // Both tokens are checked before either is taken, so a mismatch has nothing to put
            // back.
            if (pos + 1 >= toks.size() || !db__dump_parse_word(toks[pos], &count) ||
                !db__dump_parse_wide(toks[pos + 1], &off))
                return false;
            take(&c);
            take(&o);
            std::string text;
            std::vector<uint8_t> bytes;
            if (off != 0 && strings && strfile_read_all(strings, off, &text) == 1 &&
                db__dump_unescape(text, count, &bytes) && (count != 0 || bytes.empty()))
                emit("bytes:" + hex_of(bytes.data(), bytes.size()), 'b');
            else {
                // When the bytes cannot be recovered, the count and the offset print as two plain
                // tokens, which shifts the numbers of the printed fields after them by one.
                emit(std::string(c), 'w');
                emit(std::string(o), 'r');
            }
            last = count;
            return true;
        }
        case 'o': {
            if (!take(&t)) return false;
            tbs_oid_t oid;
            if (!db__dump_oid_from_text(t, &oid)) return --pos, false;
            std::string name = symbolic_name(oid);
            // Symbolic oids print as @name, the form assemble_field accepts; others keep their
            // text.
            emit(name.empty() ? std::string(t) : "@" + name, 'o');
            return true;
        }
        default: return false;
        }
    }
    // Walks the nodes in order against the tokens. On false, the fields emitted so far stay in out
    // and pos marks the first token not placed, so a mismatch costs the layout for the rest of the
    // record but loses no data.
    bool seq(const std::vector<node> &nodes) {
        for (const node &n : nodes) {
            switch (n.kind) {
            case node::FIELD:
                if (!field(n)) return false;
                break;
            case node::REPEAT: {
                // The count is read once before the body runs, because the fields of the body
                // overwrite last and may overwrite slots.
                uint64_t count = n.slot ? slots[size_t(n.slot) & 127] : last;
                // Each repetition takes at least one token.
                if (count > toks.size() - pos && !n.body.empty()) return false;
                for (uint64_t k = 0; k < count; ++k)
                    if (!seq(n.body)) return false;
                break;
            }
            case node::CHOOSE: {
                // An exact key wins over the default, whatever their order. With neither, the
                // choice takes no tokens and the walk goes on.
                int64_t key = int64_t(n.slot ? slots[size_t(n.slot) & 127] : last);
                const std::vector<node> *body = nullptr, *other = nullptr;
                for (const auto &a : n.alts) {
                    if (a.first == key) body = &a.second;
                    if (a.first == -1) other = &a.second;
                }
                if (!body) body = other;
                if (body && !seq(*body)) return false;
                break;
            }
            case node::FORMAT:
                // With from 35 the body applies at formats 35 and up, with -35 at 34 and below, so
                // the paired groups of kind 5 never both apply.
                if ((n.from >= 0 ? format >= n.from : format < -n.from) && !seq(n.body)) return false;
                break;
            // Reported like a mismatch on purpose of the same result: the tokens left over are
            // printed raw by print_record.
            case node::RAW: return false;
            }
        }
        return true;
    }
};

// ---- canonical form ----

struct canon_state {
    // Maps an event token to its number in order of first appearance: tokens 5f, 60, 5f become E1,
    // E2, E1. Two dumps thus compare equal when their events follow the same pattern, whatever the
    // stored values.
    std::unordered_map<std::string, uint32_t> events;
    std::string event_name(const std::string &tok) {
        uint32_t w;
        // A zero word, or a token that is no word, keeps its text and uses up no number.
        if (!db__dump_parse_word(tok, &w) || w == 0) return tok;
        // emplace leaves an existing entry untouched, so a token seen before keeps its first
        // number.
        auto it = events.emplace(tok, uint32_t(events.size() + 1)).first;
        return "E" + std::to_string(it->second);
    }
};

std::string print_record(dump_rec_kind kind, printer &p, bool canon, canon_state *cs) {
    // Without a layout the walk is skipped and the loop below prints the whole record raw.
    const std::vector<node> *lay = layout_nodes(kind);
    bool ok = lay && p.seq(*lay) && p.pos == p.toks.size();
    // What the layout could not place stays raw.
    for (; p.pos < p.toks.size(); ++p.pos) p.emit(std::string(p.toks[p.pos]), '?');
    (void)ok;
    char kb[16];
    std::snprintf(kb, sizeof kb, "%x", unsigned(kind));
    std::string line = std::string("[ ") + kb;
    for (size_t f = 0; f < p.out.size(); ++f) {
        std::string v = p.out[f];
        if (canon) {
            // Masking comes after the walk, so the real value has already served as a count or
            // key; only the printed text becomes "*".
            for (const mask_row &m : masks)
                if (m.kind == kind && m.field == f + 1) v = "*";
            if (p.codes[f] == 'e') v = cs->event_name(v);
        }
        line += ' ';
        line += v;
    }
    return line + " ]";
}

bool is_sorted_kind(dump_rec_kind k) {
    for (const sort_row &s : sorts)
        if (s.kind == k) return true;
    return false;
}

// ---- assembler ----

struct asm_state {
    strfile_t *strings = nullptr;
    // Text to offset, so that equal shared strings are written once.
    std::unordered_map<std::string, uint64_t> shared;
    // Offset of the one empty string; 0 means it is not written yet, which works because a write
    // returning 0 counts as a failure.
    uint64_t empty = 0;
    bool store(const std::string &s, bool share, uint64_t *off) {
        // The empty string goes into the file ahead of the first other string, whether or not the
        // source uses one.
        if (empty == 0 && (empty = strfile_write(strings, "")) == 0) return false;
        if (s.empty()) return *off = empty, true;
        // Raw strings and byte strings pass share as false: each gets its own copy, even when the
        // text repeats, and is not offered to later fields.
        if (share) {
            auto it = shared.find(s);
            if (it != shared.end()) return *off = it->second, true;
        }
        if ((*off = strfile_write(strings, s.c_str())) == 0) return false;
        if (share) shared[s] = *off;
        return true;
    }
};

// A quoted text at s[i] (the opening quote); i moves past the closing one.
bool unquote(std::string_view s, size_t &i, std::string *text, std::string *err) {
    text->clear();
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') return ++i, true;
        if (c != '\\') {
            *text += c;
            continue;
        }
        // A backslash at the end of the line leaves the loop and is reported as an unterminated
        // string.
        if (++i >= s.size()) break;
        switch (s[i]) {
        case 'n': *text += '\n'; break;
        case 'r': *text += '\r'; break;
        case 't': *text += '\t'; break;
        case '"': case '\\': *text += s[i]; break;
        case 'x': {
            // Both digits must be present; i stays on the x until they are checked and is then
            // moved over them.
            int h = i + 2 < s.size() ? hexval(s[i + 1]) : -1, l = i + 2 < s.size() ? hexval(s[i + 2]) : -1;
            if (h < 0 || l < 0) return *err = "bad \\x escape", false;
            *text += char(h << 4 | l);
            i += 2;
            break;
        }
        default: return *err = "bad escape", false;
        }
    }
    *err = "unterminated string";
    return false;
}

// Translates the field at i into record text and moves i past it. Strings, bytes and values go to
// the string file and leave their offset in the record, @names become oid text, and other words
// are copied unchecked.
bool assemble_field(asm_state &st, std::string_view line, size_t &i, std::string *out,
                    std::string *err) {
    auto word_end = [&](size_t from) {
        size_t q = from;
        while (q < line.size() && line[q] != ' ' && line[q] != '\t') ++q;
        return q;
    };
    char buf[32];
    auto offset = [&](uint64_t off) {
        std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(off));
        *out = buf;
    };
    std::string text;
    uint64_t off;
    if (line[i] == '"' || (line[i] == '~' && i + 1 < line.size() && line[i + 1] == '"')) {
        bool raw = line[i] == '~';
        if (raw) ++i;
        if (!unquote(line, i, &text, err)) return false;
        // A \x00 escape can produce a NUL, but store writes through c_str, which would cut the
        // text there. Binary data goes in bytes: fields instead.
        if (text.find('\0') != std::string::npos) return *err = "a string holds a NUL", false;
        if (!st.store(text, !raw, &off)) return *err = "cannot write the string file", false;
        offset(off);
        return true;
    }
    size_t q = word_end(i);
    std::string_view tok = line.substr(i, q - i);
    if (tok.substr(0, 6) == "bytes:") {
        std::string_view h = tok.substr(6);
        if (h.size() % 2) return *err = "odd bytes", false;
        std::string b;
        for (size_t k = 0; k < h.size(); k += 2) {
            int a = hexval(h[k]), c = hexval(h[k + 1]);
            if (a < 0 || c < 0) return *err = "bad bytes", false;
            b += char(a << 4 | c);
        }
        if (!st.store(db__dump_escape(b.data(), b.size()), false, &off))
            return *err = "cannot write the string file", false;
        // One source field becomes two record tokens, count and offset: bytes:0aff gives "2" and
        // the offset, both in hex. This is the pair that the b code reads back.
        std::snprintf(buf, sizeof buf, "%x %llx", unsigned(b.size()), static_cast<unsigned long long>(off));
        *out = buf;
        i = q;
        return true;
    }
    if (tok.substr(0, 6) == "value:") {
        size_t colon = tok.find(':', 6);
        if (colon == std::string_view::npos) return *err = "value:<kind>:<text>", false;
        int32_t vt = std::atoi(std::string(tok.substr(6, colon - 6)).c_str());
        // Works on line rather than tok, since a quoted value may hold blanks at which tok was
        // cut; q then moves to just past the closing quote.
        size_t t0 = i + colon + 1;
        if (t0 < line.size() && line[t0] == '"') {
            if (!unquote(line, t0, &text, err)) return false;
            q = t0;
        } else {
            text = std::string(line.substr(t0, q - t0));
        }
        db__dump_value_t v;
        if (db__dump_value_from_text(vt, text, &v) != 1) return *err = "bad value text", false;
        std::string formatted;
        // The text is parsed and formatted again before storing, so different spellings that
        // format alike share one string.
        db__dump_value_to_text(vt, v, &formatted);
        if (!st.store(formatted, true, &off)) return *err = "cannot write the string file", false;
        offset(off);
        i = q;
        return true;
    }
    if (tok[0] == '@') {
        tbs_oid_t oid;
        if (!symbolic_oid(tok.substr(1), &oid)) return *err = "bad symbolic oid", false;
        char t[DB__DUMP_OID_TEXT_SIZE];
        *out = db__dump_oid_to_text(&oid, t);
        i = q;
        return true;
    }
    *out = std::string(tok);
    i = q;
    return true;
}

}  // namespace

const char *layout_of(int32_t kind) {
    for (const layout_row &r : layouts)
        if (r.kind == kind) return r.layout;
    return nullptr;
}

// Packs a name of 1 to 8 letters, digits or underscores into an oid: hash in time_low, two fixed
// markers, then the name's bytes padded with zeros. For "dev1" the clock bytes are d and e, and
// node starts with v and 1.
bool symbolic_oid(std::string_view name, tbs_oid_t *oid) {
    if (name.empty() || name.size() > 8 || !std::all_of(name.begin(), name.end(), name_char))
        return false;
    *oid = tbs_oid_t{};
    oid->time_low = fnv(name);
    oid->time_mid = 0x5359;
    oid->time_hi_and_version = 0x4d42;
    uint8_t b[8] = {};
    std::memcpy(b, name.data(), name.size());
    oid->clock_seq_hi_and_reserved = b[0];
    oid->clock_seq_low = b[1];
    std::memcpy(oid->node, b + 2, 6);
    return true;
}

std::string symbolic_name(const tbs_oid_t &oid) {
    // Cheap first test: an oid without both markers is ordinary and gives an empty name.
    if (oid.time_mid != 0x5359 || oid.time_hi_and_version != 0x4d42) return {};
    uint8_t b[8];
    b[0] = oid.clock_seq_hi_and_reserved;
    b[1] = oid.clock_seq_low;
    std::memcpy(b + 2, oid.node, 6);
    // A name of eight characters fills b without a terminator, so the length is bounded by 8.
    std::string name(reinterpret_cast<const char *>(b), strnlen(reinterpret_cast<const char *>(b), 8));
    tbs_oid_t again;
    // Rebuilding the oid and comparing it whole rejects one that merely carries the markers: the
    // hash, the padding and the allowed characters must all agree.
    if (!symbolic_oid(name, &again) || std::memcmp(&again, &oid, sizeof oid) != 0) return {};
    return name;
}

// Reads the source line by line: a pass file name selects the output, and the records below go
// there while their strings collect in one string file shared by the passes. It stops at the first
// bad line, which err names.
bool assemble(const std::string &src, const std::string &dir, std::string *err) {
    asm_state st;
    const std::string base = dir + "/";
    if (!strfile_start_dump((base + DB__DUMP_STRING_NAME).c_str(), &st.strings)) {
        *err = "cannot create " + base + DB__DUMP_STRING_NAME;
        return false;
    }
    // A pass name that returns later in the source finds its open file here, so its records are
    // appended instead of starting the file over.
    std::map<std::string, FILE *> files;
    FILE *cur = nullptr;
    bool ok = true;
    size_t lineno = 0, p = 0;
    while (ok && p < src.size()) {
        size_t e = src.find('\n', p);
        // The last line may lack its newline; p then ends up past the end of src and the loop
        // stops.
        if (e == std::string::npos) e = src.size();
        std::string_view line(src.data() + p, e - p);
        p = e + 1;
        ++lineno;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        line.remove_prefix(i);
        if (line.empty() || line[0] == '#') continue;
        auto fail = [&](const std::string &why) {
            *err = "line " + std::to_string(lineno) + ": " + why;
            ok = false;
        };
        if (line[0] != '[') {
            std::string name(line.substr(0, line.find_first_of(" \t#")));
            if (name != DB__DUMP_PASS1_NAME && name != DB__DUMP_PASS2_NAME && name != DB__DUMP_PASS3_NAME) {
                fail("neither a record nor a pass file name");
                break;
            }
            FILE *&f = files[name];
            if (!f && !(f = std::fopen((base + name).c_str(), "wb"))) {
                fail("cannot create " + name);
                break;
            }
            cur = f;
            continue;
        }
        if (!cur) {
            fail("a record before its file name");
            break;
        }
        std::vector<std::string> fields;
        i = 1;
        bool closed = false;
        while (ok) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            if (i >= line.size()) break;
            // The closing bracket must stand alone: in "5]" it would be read as part of the field,
            // and the record would count as unclosed.
            if (line[i] == ']' && (i + 1 == line.size() || line[i + 1] == ' ' || line[i + 1] == '\t')) {
                closed = true;
                ++i;
                break;
            }
            std::string f, why;
            if (!assemble_field(st, line, i, &f, &why)) fail(why);
            fields.push_back(f);
        }
        if (!ok) break;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // After the closing bracket only blanks or a # comment may follow, and the kind must be
        // present.
        if (!closed || fields.empty() || (i < line.size() && line[i] != '#')) {
            fail("a record is \"[ kind fields ]\" on one line");
            break;
        }
        uint32_t kind;
        // A kind that reads as a number is used as written; otherwise it is looked up by name and
        // replaced by its hex number, so a name that also parses as a number is taken as the
        // number.
        if (!db__dump_parse_word(fields[0], &kind)) {
            dump_rec_kind k = db__dump_kind_by_name(fields[0]);
            if (!k) {
                fail("unknown kind " + fields[0]);
                break;
            }
            char kb[16];
            std::snprintf(kb, sizeof kb, "%x", unsigned(k));
            fields[0] = kb;
        }
        std::string rec = "[";
        for (const std::string &f : fields) rec += " " + f;
        rec += " ]\n";
        if (std::fputs(rec.c_str(), cur) == EOF) fail("cannot write");
    }
    for (auto &f : files)
        if (std::fclose(f.second) != 0) ok = false;
    if (strfile_close_and_free(&st.strings) != 0) ok = false;
    // The other two passes may be left out; disassemble likewise insists on the first pass alone.
    if (ok && files.find(DB__DUMP_PASS1_NAME) == files.end()) {
        *err = "no pass1_dump_file section";
        ok = false;
    }
    return ok;
}

bool disassemble(const std::string &dir, bool canon, std::string *out, std::string *err) {
    const std::string base = dir + "/";
    strfile_t *strings = nullptr;
    strfile_start_load((base + DB__DUMP_STRING_NAME).c_str(), &strings);
    out->clear();
    // Lives across the three passes, so an event named in pass 1 keeps its number in the later
    // ones.
    canon_state cs;
    // Taken from the header in pass 1 and kept for later passes; until a header is seen it is 0,
    // which selects the layout parts for older formats.
    int32_t format = 0;
    bool ok = true;
    for (int32_t pass = 1; pass <= 3; ++pass) {
        db__dump_in_t in;
        if (!db__dump_in_open(&in, (base + db__dump_pass_name(pass)).c_str())) {
            if (pass == 1) {
                *err = "cannot open " + base + DB__DUMP_PASS1_NAME;
                ok = false;
                break;
            }
            continue;
        }
        *out += std::string(db__dump_pass_name(pass)) + "\n";
        std::vector<std::string> run;
        dump_rec_kind run_kind = 0;
        // Ends a run of one kind. Sorting uses the finished lines, with masks already applied, so
        // differing source dbids cannot influence the order.
        auto flush = [&] {
            if (canon && is_sorted_kind(run_kind)) std::sort(run.begin(), run.end());
            for (const std::string &l : run) *out += l + "\n";
            run.clear();
        };
        for (;;) {
            dump_rec_kind kind = 0;
            int32_t r = db__dump_in_next(&in, &kind);
            if (r == 0) break;
            if (r < 0) {
                // The pending run goes out first so that the unreadable line appears at its place
                // in the file. Records on either side of it are therefore sorted separately.
                flush();
                *out += "?? " + in.line + "\n";
                if (r == -2) break;
                continue;
            }
            printer p;
            p.format = format;
            p.strings = strings;
            std::string_view t;
            while (db__dump_get_token(&in, &t)) p.toks.push_back(t);
            if (pass == 1 && kind == DUMP_HEADER && !p.toks.empty()) {
                uint32_t f;
                // Set on the current printer as well, so the header itself is already laid out by
                // the format it announces.
                if (db__dump_parse_word(p.toks[0], &f)) format = int32_t(f), p.format = format;
            }
            std::string line = print_record(kind, p, canon, &cs);
            // Flushing must come before the new line is added, or that line would be sorted and
            // printed with the previous kind.
            if (kind != run_kind) flush();
            run_kind = kind;
            run.push_back(line);
        }
        // The last run has no following record to push it out.
        flush();
        db__dump_in_close(&in);
    }
    strfile_close_and_free(&strings);
    return ok;
}

}  // namespace dump_notation
