// Registry properties kept on this host: the registry host and its backups,
// the regions, the process default region, the region map of web users, the
// names of the registry configuration files, the per-thread block and the
// text form of item lists.
#include "lib/hubd/client/rgy_int.h"

#include "lib/ks/credutl.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"
#include "lib/ks/strutl.h"
#include "lib/tbs/tbs_product.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Holds this host's registry settings and the helpers around them. The getters and setters for
// hosts and regions move pairs of ntregy parameters through read_param, give_pair and write_pair.
// A process default region, guarded by registry_prop_lock, takes precedence over the stored one,
// and the same lock covers the one-time forming of the configuration file names. The user's region
// comes from parsing a map file against the caller's user and group names. The rest hands each
// thread its zeroed block and converts between "name=value;" text and a growable array that owns
// its strings.
constexpr const char *kSource = "lib/hubd/client/registry_prop.cpp";
// HOST_BUF, REGION_BUF and FLEX_SIZE count the final NUL, CONF_NAME_MAX does not. A region buffer
// of 33 therefore holds the 32 characters that MAP_REGION_MAX allows.
constexpr size_t HOST_BUF = 64, REGION_BUF = 33, FLEX_SIZE = 4096, CONF_NAME_MAX = 1023;
constexpr size_t MAP_LINE = 1023, MAP_REGION_MAX = 32;
constexpr unsigned PARAM_MISSING = 2;

kvthread_mutex_t registry_prop_lock = KVTHREAD_MUTEX_INITIALIZER;
// A heap copy owned here; null means there is no process default and the stored region applies.
char *g_process_region;
// Set last, under the lock, once both names are complete. The names do not change afterwards,
// which lets the getters return pointers into them.
bool g_conf_formed;
std::string g_conf_name, g_conf_old_name;

struct prop_locked {
    prop_locked() { kvthread_mutex_lock(&registry_prop_lock); }
    ~prop_locked() { kvthread_mutex_unlock(&registry_prop_lock); }
};

// One parameter into a buffer of `size`: 0, PARAM_MISSING, or another code.
unsigned read_param(int id, char *buf, size_t size) {
    // Zeroing first and ending the last byte by hand keep buf terminated even when a value fills
    // it. On error it is left empty, so a caller may ignore the code of an optional parameter.
    std::memset(buf, 0, size);
    unsigned rc = ntregy_get_param(id, size, buf, nullptr);
    buf[size - 1] = 0;
    if (rc) buf[0] = 0;
    return rc;
}

// Copies value with its NUL when it fits in size; *len gets the bytes.
bool put(const char *value, size_t size, size_t *len, char *out) {
    // n includes the NUL: "abc" needs a size of 4 and reports 4. When it does not fit, out and
    // *len are left alone, so they keep what clear() put there.
    size_t n = std::strlen(value) + 1;
    if (!out || n > size) return false;
    std::memcpy(out, value, n);
    if (len) *len = n;
    return true;
}

// The getters call this before any other work, so a failure leaves empty strings and zero lengths
// behind.
void clear(char *out, size_t size, size_t *len) {
    if (out && size) out[0] = 0;
    if (len) *len = 0;
}

// Both values into the caller's buffers: 1001 when the first does not fit
// (the second is still copied), at once when the second does not.
tbs_status_t give_pair(const char *first, const char *second, size_t first_size,
                       size_t second_size, size_t *first_len, size_t *second_len, char *first_out,
                       char *second_out) {
    // A null output counts as not fitting, so status 0 needs both buffers.
    tbs_status_t st = put(first, first_size, first_len, first_out) ? 0 : TBS_ST_ERROR;
    if (!put(second, second_size, second_len, second_out)) return TBS_ST_ERROR;
    return st;
}

tbs_status_t write_pair(int first, const char *a, int second, const char *b) {
    // The second parameter is written even when the first fails, so an error can leave one of the
    // two changed. Null is stored as an empty string.
    unsigned r1 = ntregy_set_param(first, a ? a : "", nullptr);
    unsigned r2 = ntregy_set_param(second, b ? b : "", nullptr);
    return r1 || r2 ? TBS_ST_ERROR : 0;
}

// ---- the region map ----

bool has_domain(const char *name) { return std::strpbrk(name, "\\/") != nullptr; }

// A name of the file against an account "DOMAIN\name": whole, or by the
// account name when the file's name has no domain.
bool name_matches(const std::string &file_name, const char *account) {
    if (!account || !*account || file_name.empty()) return false;
    if (strcasecmp(file_name.c_str(), account) == 0) return true;
    // A file name with a domain had its only chance in the whole comparison above. A bare "joe"
    // goes on and is compared with the account part of "CORP\joe".
    if (has_domain(file_name.c_str())) return false;
    char domain[256], name[1024];
    credutl_crack_fq_name(account, domain, sizeof domain, name, sizeof name);
    return strcasecmp(file_name.c_str(), name) == 0;
}

// The words of a line with their offsets: separators are "=", blanks, tabs,
// "{" and line ends; a double-quoted run stays inside its word.
struct word {
    std::string text;
    size_t at;
};
// The line east={ joe "a b" } gives the words east, joe, "a b" with its quotes, and }. A closing
// brace is not a separator, so it must start a word to be seen as the end of a block. No word is
// empty, which lets callers look at text[0].
std::vector<word> split_words(const std::string &line) {
    std::vector<word> out;
    auto sep = [](char c) { return c == '=' || c == ' ' || c == '\t' || c == '{' || c == '\n' || c == '\r'; };
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && sep(line[i])) ++i;
        if (i >= line.size()) break;
        size_t start = i;
        bool quoted = false;
        while (i < line.size() && (quoted || !sep(line[i]))) {
            // The quotes stay in the word. One that is not closed takes in the rest of the line,
            // separators included.
            if (line[i] == '"') quoted = !quoted;
            ++i;
        }
        out.push_back({line.substr(start, i - start), start});
    }
    return out;
}

// The next double-quoted name of the line at or after *from.
bool next_quoted(const std::string &line, size_t *from, std::string *name) {
    // *from moves only on success, to just past the closing quote, so repeated calls walk along
    // the quoted names of a line.
    size_t open = line.find('"', *from);
    if (open == std::string::npos) return false;
    size_t close = line.find('"', open + 1);
    if (close == std::string::npos) return false;
    *name = line.substr(open + 1, close - open - 1);
    *from = close + 1;
    return true;
}

// Closes the map file on whichever return leaves registry_prop_get_user_region.
struct file_closer {
    FILE *f;
    ~file_closer() {
        if (f) std::fclose(f);
    }
};

// The per-thread block.
kvthread_key_t g_block_key;
kvthread_once_t g_block_once = KVTHREAD_ONCE_INIT;
// kvthread_once gives no result from its routine, so the outcome of making the key is kept here
// for rgy_thread_block to test.
bool g_block_key_made;

void free_block(void *p) { stg_free(p); }
void make_block_key() { g_block_key_made = kvthread_key_create(&g_block_key, free_block) == 0; }

}  // namespace

// ---- host names ----

tbs_status_t registry_prop_get_hostnames_local(size_t host_size, size_t backup_size,
                                               size_t *host_len, size_t *backup_len, char *host,
                                               char *backup) {
    clear(host, host_size, host_len);
    clear(backup, backup_size, backup_len);
    char h[HOST_BUF], b[HOST_BUF];
    if (read_param(NTREGY_ORVO_REGY, h, sizeof h) != 0) return TBS_ST_ERROR;
    unsigned rb = read_param(NTREGY_REG_BACKUP, b, sizeof b);
    // The backup is optional: a missing one reads as an empty string and is returned with length
    // 1. Any other code fails the call before either value is copied out.
    if (rb != 0 && rb != PARAM_MISSING) return TBS_ST_ERROR;
    return give_pair(h, b, host_size, backup_size, host_len, backup_len, host, backup);
}

// The two unnamed arguments are ignored.
tbs_status_t registry_prop_set_hostnames_local(const void *, const void *, const char *host,
                                               const char *backup) {
    return write_pair(NTREGY_ORVO_REGY, host, NTREGY_REG_BACKUP, backup);
}

// ---- regions ----

tbs_status_t registry_prop_get_region_names_local(size_t region_size, size_t interop_size,
                                                  size_t *region_len, size_t *interop_len,
                                                  char *region, char *interop) {
    clear(region, region_size, region_len);
    clear(interop, interop_size, interop_len);
    char r[REGION_BUF], i[REGION_BUF];
    bool have;
    {
        // Copies the string while holding the lock, because a setter on another thread may free it
        // as soon as the lock is released.
        prop_locked lk;
        have = g_process_region != nullptr;
        if (have) strutl_cpy_buf(r, g_process_region, sizeof r);
    }
    // The stored region is read only without a process default, and then it must exist: here even
    // PARAM_MISSING is an error.
    if (!have && read_param(NTREGY_REGION, r, sizeof r) != 0) return TBS_ST_ERROR;
    // The result is ignored on purpose: after any error the buffer is empty, so the caller gets an
    // empty interop region.
    read_param(NTREGY_INTEROP_REGION, i, sizeof i);
    return give_pair(r, i, region_size, interop_size, region_len, interop_len, region, interop);
}

tbs_status_t registry_prop_set_region_names_local(const void *, const void *, const char *region,
                                                  const char *interop) {
    return write_pair(NTREGY_REGION, region, NTREGY_INTEROP_REGION, interop);
}

tbs_status_t registry_prop_set_process_default_region_local(const char *region) {
    char *copy = nullptr;
    // A null or empty region leaves copy null, which removes the process default.
    if (region && *region) {
        copy = stg_strdup(region);
        if (!copy) {
            rgy_op_failed("registry_prop_set_process_default_region_local", RGY_ST_NO_SPACE);
            return RGY_ST_NO_SPACE;
        }
    }
    // The copy was made before taking the lock, so running out of memory leaves the old default in
    // place and the lock covers just the swap.
    prop_locked lk;
    stg_free(g_process_region);
    g_process_region = copy;
    return 0;
}

// Reads blocks of the form region = { names }. A line naming the user wins at once, then a match
// on the group, then %DEFAULT%; with none of these the call fails and region stays empty.
tbs_status_t registry_prop_get_user_region(const char *map_file, size_t size, char *region) {
    if (region && size) region[0] = 0;
    credutl_sid_credentials_t sid{};
    credutl_string_credentials_t names{};
    if (credutl_get_sid_credentials(&sid) != 0 ||
        credutl_sid_credentials_to_string_credentials(&sid, &names) != 0)
        return TBS_ST_ERROR;
    // Own copies let the credentials be freed before the many returns below. A missing name
    // becomes empty, which name_matches rejects.
    const std::string user = names.user ? names.user : "", group = names.group ? names.group : "";
    credutl_free_string_credentials(&names);

    if (!map_file) return TBS_ST_ERROR;
    file_closer fc{std::fopen(map_file, "r")};
    if (!fc.f) return TBS_ST_ERROR;
    std::string current, group_region, default_region;
    // These outlive a single line, since a block may spread over several.
    bool in_block = false, have_group = false, have_default = false;
    char buf[MAP_LINE];
    while (std::fgets(buf, sizeof buf, fc.f)) {
        std::string line = buf;
        size_t hash = line.find('#');
        // Everything from the first # is dropped, even when it stands inside quotes.
        if (hash != std::string::npos) line.erase(hash);
        size_t quoted_from = 0;
        for (const word &w : split_words(line)) {
            if (!in_block) {
                if (w.text[0] == '}') return TBS_ST_ERROR;
                // Outside a block the next word is a region name, cut to 32 characters. It opens
                // the block by itself, because split_words swallows the "{" as a separator.
                current = w.text.substr(0, MAP_REGION_MAX);
                in_block = true;
                continue;
            }
            if (w.text[0] == '}') {
                in_block = false;
                break;  // the rest of the line is ignored
            }
            if (w.text.rfind("group_spaces:", 0) == 0) {
                // The name is the next quoted run after this word, as in group_spaces: "Domain
                // Users". The blank after the colon matters, since an attached run would belong to
                // the word and be skipped. The maximum keeps a second group_spaces: on the line
                // from taking a name already used.
                quoted_from = std::max(quoted_from, w.at + w.text.size());
                std::string g;
                if (next_quoted(line, &quoted_from, &g) && name_matches(g, group.c_str())) {
                    group_region = current;
                    have_group = true;
                }
            } else if (w.text.rfind("group:", 0) == 0) {
                if (name_matches(w.text.substr(6), group.c_str())) {
                    group_region = current;
                    have_group = true;
                }
            } else if (w.text == "%DEFAULT%") {
                default_region = current;
                have_default = true;
            } else if (w.text[0] != '"' && name_matches(w.text, user.c_str())) {
                // Nothing further down can outrank a user match, so the rest of the file is not
                // read. The test above passes over quoted words, which belong to group_spaces:.
                if (region && size) strutl_cpy_buf(region, current.c_str(), size);
                return 0;
            }
        }
    }
    // Reached only when no user name matched. Later matches overwrite earlier ones, so the last
    // group match counts, or else the last %DEFAULT%.
    if (!have_group && !have_default) return TBS_ST_ERROR;
    if (region && size)
        strutl_cpy_buf(region, (have_group ? group_region : default_region).c_str(), size);
    return 0;
}

// ---- configuration file names ----

namespace {
void form_conf_names() {
    prop_locked lk;
    if (g_conf_formed) return;
    char buf[1024];
    tbs_product_host_config_dir(buf, "rgy_hosts.conf");
    g_conf_name = buf;
    g_conf_old_name = g_conf_name + ".old";
    g_conf_formed = true;
}
}  // namespace

const char *registry_prop_rgy_hosts_conf() {
    form_conf_names();
    // The pointer leads into a string owned here; callers must not free it.
    return g_conf_name.size() <= CONF_NAME_MAX ? g_conf_name.c_str() : nullptr;
}

const char *registry_prop_rgy_hosts_conf_old() {
    form_conf_names();
    // The suffix adds four characters: a name of 1019 gives 1023 and passes, one of 1020 gives
    // 1024 and returns null, although the plain name is still available.
    return g_conf_old_name.size() <= CONF_NAME_MAX ? g_conf_old_name.c_str() : nullptr;
}

// ---- the per-thread block ----

rgy_thread_block_t *rgy_thread_block() {
    kvthread_once(&g_block_once, make_block_key);
    if (!g_block_key_made) pfm_panic(kSource, __LINE__);
    // Null means this thread has not asked before; the block made below is found here by its later
    // calls. Failures go to pfm_panic and are not reported as a null result.
    auto *b = static_cast<rgy_thread_block_t *>(kvthread_get_tls(g_block_key));
    if (b) return b;
    b = static_cast<rgy_thread_block_t *>(stg_malloc(sizeof(rgy_thread_block_t)));
    if (!b) pfm_panic(kSource, __LINE__);
    std::memset(b, 0, sizeof *b);
    if (kvthread_set_tls(g_block_key, b) != 0) pfm_panic(kSource, __LINE__);
    return b;
}

// ---- item lists ----

rgy_item_pair_t *rgy_find_item(const rgy_items_t *items, const char *name) {
    if (!items || !name || items->count <= 0 || !items->array) return nullptr;
    // Searches from the end, so the last of several equal names wins: with a=1 and a=2 the second
    // pair is returned. The pointer leads into the array and is no longer valid once an append
    // grows it.
    for (int i = items->count - 1; i >= 0; --i)
        if (items->array[i].name && std::strcmp(items->array[i].name, name) == 0)
            return &items->array[i];
    return nullptr;
}

tbs_status_t rgy_validate_string(const char *text) {
    // A semicolon ends an item in the text form, so inside a value it could shift the item
    // boundaries. Null text is valid.
    if (text && std::strpbrk(text, ";\n\r")) return RGY_ST_INVALID;
    return 0;
}

void rgy_destroy_flex_entry(rgy_items_t *items) {
    if (!items) return;
    // Copes with a list that has no array yet. The list is reset to empty at the end, so
    // destroying it twice does no harm.
    for (int i = 0; items->array && i < items->count; ++i) {
        stg_free(items->array[i].name);
        stg_free(items->array[i].value);
    }
    stg_free(items->array);
    *items = {};
}

namespace {

// Appends {name, value} (both taken over) to the list, growing the array.
bool append_item(rgy_items_t *items, char *name, char *value) {
    if (items->count >= items->room) {
        // Doubles the room but asks for at least one more slot: 0 becomes 1, 1 becomes 2, 2
        // becomes 4.
        int want = items->room * 2 > items->count + 1 ? items->room * 2 : items->count + 1;
        auto *a = static_cast<rgy_item_pair_t *>(stg_malloc(sizeof(rgy_item_pair_t) * size_t(want)));
        // The list is unchanged here, and name and value still belong to the caller, who must free
        // them.
        if (!a) return false;
        if (items->count) std::memcpy(a, items->array, sizeof(rgy_item_pair_t) * size_t(items->count));
        stg_free(items->array);
        items->array = a;
        items->room = want;
    }
    items->array[items->count++] = {name, value};
    return true;
}

char *copy_range(const char *from, size_t n) {
    auto *s = static_cast<char *>(stg_malloc(n + 1));
    if (!s) return nullptr;
    std::memcpy(s, from, n);
    s[n] = 0;
    return s;
}

}  // namespace

tbs_status_t rgy_items_append(rgy_items_t *items, const char *name, const char *value) {
    char *n = stg_strdup(name), *v = n ? stg_strdup(value) : nullptr;
    // append_item takes the strings over only when it succeeds; until then they are released here.
    if (!n || !v || !append_item(items, n, v)) {
        stg_free(n);
        stg_free(v);
        return RGY_ST_NO_MEMORY;
    }
    return 0;
}

tbs_status_t rgy_expand_flex_entry(const char *text, rgy_items_t *items) {
    if (!items) return RGY_ST_INVALID;
    *items = {};
    // One slot is allocated up front, so empty text gives a list with a non-null array and count
    // 0. Earlier contents of items are overwritten, not freed.
    items->array = static_cast<rgy_item_pair_t *>(stg_malloc(sizeof(rgy_item_pair_t)));
    if (!items->array) return RGY_ST_NO_MEMORY;
    items->room = 1;
    const std::string copy = text ? text : "";
    const char *rest = copy.c_str();
    while (*rest) {
        const char *eq = std::strchr(rest, '=');
        // Leaving the loop with text remaining is how a malformed item is reported; the check
        // after the loop turns it into an error.
        if (!eq) break;
        // A semicolon ends a value only when "-" follows, so names after the first must begin with
        // "-". "-a=1;-b=2;" gives -a with 1 and -b with 2, while "-a=1;2;" gives a single value
        // "1;2".
        const char *v = eq + 1, *end = std::strstr(v, ";-"), *next;
        if (end) {
            next = end + 1;
        } else {
            size_t n = std::strlen(v);
            // The last item must end in a semicolon, which is not part of its value.
            if (n == 0 || v[n - 1] != ';') break;
            end = v + n - 1;
            next = v + n;
        }
        char *name = copy_range(rest, size_t(eq - rest));
        char *value = name ? copy_range(v, size_t(end - v)) : nullptr;
        if (!name || !value || !append_item(items, name, value)) {
            stg_free(name);
            stg_free(value);
            break;
        }
        rest = next;
    }
    // All or nothing: the items gathered so far are released when some text could not be used.
    if (*rest) {
        rgy_destroy_flex_entry(items);
        return RGY_ST_INVALID;
    }
    return 0;
}

tbs_status_t rgy_gather_flex_entry(const rgy_items_t *items, char **text) {
    if (!text) return RGY_ST_INVALID;
    *text = nullptr;
    std::string out;
    for (int i = 0; items && items->array && i < items->count; ++i) {
        const rgy_item_pair_t &p = items->array[i];
        // Checked before joining, because a semicolon in a value could make the text expand into
        // different items.
        if (rgy_validate_string(p.value) != 0) return TBS_ST_ERROR;
        out.append(p.name ? p.name : "").append("=").append(p.value ? p.value : "").append(";");
        // Leaves room for the NUL: 4095 characters still fit the block, 4096 do not.
        if (out.size() >= FLEX_SIZE) return TBS_ST_ERROR;
    }
    // The block has the full FLEX_SIZE however short the text is, and it passes to the caller. On
    // a failure *text stays null.
    auto *buf = static_cast<char *>(stg_malloc(FLEX_SIZE));
    if (!buf) return RGY_ST_NO_MEMORY;
    std::memcpy(buf, out.c_str(), out.size() + 1);
    *text = buf;
    return 0;
}
