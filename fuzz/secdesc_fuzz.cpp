// Security descriptors and the storage identity built on them: the
// self-relative form (decoded, checked, encoded and decoded to the same
// descriptor), SID texts, the storage layouts read back into owner, group
// and mode, descriptors stored beside an object, a storage directory's
// identity.sd, groups.sd and new.owner files, and its .hostname file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "platform/filesec.h"
#include "platform/registry.h"
#include "platform/secdesc.h"
#include "lib/ks/server_id_nt.h"
#include "nt/lib/nt_groups.h"
#include "nt/lib/nt_sid.h"

namespace {

using sid_v = std::vector<uint8_t>;

// Copies the SID into a vector of exactly its own length; an unknown number gives an empty vector.
sid_v well_known(int n) {
    const nt_sid_t *s = nt_get_enum_sid(n);
    return s ? sid_v(s, s + nt_sid_length(s)) : sid_v();
}
// Once per process: the product's host with its group, messages off,
// descriptors in sidecar files (the scratch directory may keep no extended
// attributes).
void setup() {
    // The static initialiser runs the lambda on the first call only, so each runner can call
    // setup() freely.
    static bool once = [] {
        fuzz_product_host();
        fuzz_quiet_messages();
        host_set_sidecar_only(true);
        // The parent has to be made before /var/sd. Results are ignored, as the directories may
        // exist from an earlier run.
        mkdir((host_root() + "/var").c_str(), 0700);
        mkdir((host_root() + "/var/sd").c_str(), 0700);
        return true;
    }();
    (void)once;
}

// The product group's SID, or null when there is none. setup() must come before the static is
// initialised, because the first lookup is kept for the whole process; the pointer stays valid for
// as long.
const server_sid_t *pg() {
    setup();
    static const sid_v g = well_known(1);
    return g.empty() ? nullptr : g.data();
}

// Field by field equality of two decoded descriptors, used to judge the round trip in run_bytes.
bool same(const host_sd_t &a, const host_sd_t &b) {
    if (a.revision != b.revision || a.control != b.control || a.owner != b.owner ||
        a.group != b.group || a.dacl_null != b.dacl_null)
        return false;
    // Without a present, non-null DACL the entries carry no meaning and are not compared. Testing
    // only a is enough, since control and dacl_null were found equal above.
    if (!(a.control & HOST_SE_DACL_PRESENT) || a.dacl_null) return true;
    if (a.dacl.revision != b.dacl.revision || a.dacl.aces.size() != b.dacl.aces.size()) return false;
    // Entries are matched by position, so a reordered list counts as different.
    for (size_t i = 0; i < a.dacl.aces.size(); ++i) {
        const host_ace_t &x = a.dacl.aces[i], &y = b.dacl.aces[i];
        if (x.type != y.type || x.flags != y.flags || x.mask != y.mask || x.sid != y.sid || x.extra != y.extra)
            return false;
    }
    return true;
}

// What the storage layer reads out of a descriptor.
void read_layouts(const host_sd_t &sd) {
    // Any descriptor is tried both as a file's and as a directory's. A refusal only means that it
    // does not have that layout.
    for (int is_dir : {0, 1}) {
        server_prot_t prot;
        int idx = 0;
        if (server_parse_sd(&sd, is_dir, pg(), &prot, &idx) != 0) continue;
        FUZZ_CHECK(!prot.owner.empty() && !prot.group.empty());
        server_prot_to_mode(&prot);
        // A layout that reads back builds a descriptor naming the same owner
        // and group.
        server_sd_t *built = nullptr;
        // Parse, build and parse again. Owner and group must survive; the mode is not compared,
        // and a refusal by either step is accepted.
        if (server_build_sd(&prot, prot.owner.data(), is_dir, pg(), &built) == 0) {
            server_prot_t again;
            if (server_parse_sd(built, is_dir, pg(), &again, nullptr) == 0)
                FUZZ_CHECK(again.owner == prot.owner && again.group == prot.group);
            server_sd_free(built);
        }
    }
    sid_v owner, group;
    std::vector<sid_v> groups;
    // The same descriptor is also tried as a groups.sd, whose group list must stay within the
    // fixed limit.
    if (server_parse_groups_sd(&sd, pg(), &owner, &group, &groups) == 0)
        FUZZ_CHECK(groups.size() <= CREDUTL_MAX_GROUPS);
}

void run_bytes(const uint8_t *d, size_t n) {
    std::vector<uint8_t> copy(d, d + n);  // exactly the input: overreads show
    host_sd_t sd;
    if (host_sd_decode(copy.data(), copy.size(), &sd) != 0) return;
    // Only a descriptor that passes the check has to survive the round trip. One that merely
    // decodes still goes to read_layouts below.
    if (host_sd_check(sd) == 0) {
        std::vector<uint8_t> enc = host_sd_encode(sd);
        host_sd_t back;
        FUZZ_CHECK(host_sd_decode(enc.data(), enc.size(), &back) == 0);
        FUZZ_CHECK(same(sd, back));
        // Encoding must be stable: the second encoding equals the first byte for byte. The input
        // is not compared with it, because self-relative descriptors locate their parts by offset
        // and can be laid out in several ways.
        FUZZ_CHECK(host_sd_encode(back) == enc);
    }
    read_layouts(sd);
}

void run_sid_text(const uint8_t *d, size_t n) {
    sid_v sid = host_sid_parse(fuzz_text(d, n));
    if (sid.empty()) return;
    FUZZ_CHECK(host_sid_valid(sid) && host_sid_length(sid.data(), sid.size()) == sid.size());
    std::string text = host_sid_text(sid);
    // Compares SIDs rather than texts, since one SID can be spelled in more than one way, for
    // instance with a hexadecimal authority.
    FUZZ_CHECK(host_sid_parse(text) == sid);
}

// The descriptor stored for a file: read through the store and the layout.
void run_stored(const uint8_t *d, size_t n) {
    setup();
    std::string file = fuzz_dir() + "/object";
    // The object is created once and then reused, so its inode, and with it the sidecar's name,
    // normally stays the same between inputs.
    if (access(file.c_str(), F_OK) != 0) fuzz_write_file("object", "x", 1);
    struct stat st;
    if (lstat(file.c_str(), &st) != 0) return;
    // The sidecar is named by device and inode in decimal: device 5, inode 12 gives "5.12".
    std::string side = host_root() + "/var/sd/" + std::to_string(st.st_dev) + "." + std::to_string(st.st_ino);
    // Opening with "wb" truncates, so a short input leaves no tail of a longer one. The file is
    // closed before the readers run so that they see all the bytes.
    FILE *f = std::fopen(side.c_str(), "wb");
    if (!f) return;
    std::fwrite(d, 1, n, f);
    std::fclose(f);
    host_sd_t sd;
    if (host_get_file_security(file.c_str(), &sd) == 0) read_layouts(sd);
    server_sd_t *sp = nullptr;
    // The other two readers go through the server layer with the same file; their results are not
    // checked, only released.
    if (server_get_file_sd(file.c_str(), &sp) == 0) server_sd_free(sp);
    int mode = 0;
    credutl_sid_credentials_t ids{};
    server_get_fsobj_prot(&mode, file.c_str(), 1, pg(), &ids);
}

// A storage directory: input = flags (bit 0 identity.sd, bit 1 groups.sd),
// a 2-byte length, identity.sd of that length, then groups.sd.
void run_identity(const uint8_t *d, size_t n) {
    setup();
    // Needed before the subtraction below, which would wrap for fewer than three bytes.
    if (n < 3) return;
    std::string dir = fuzz_dir() + "/store";
    mkdir(dir.c_str(), 0700);
    // The stated length is cut to what is left. With n = 10, a length of 5 gives 5 bytes to
    // identity.sd and 2 to groups.sd; a length of 65535 gives 7 and 0.
    size_t len = std::min<size_t>(size_t(d[1]) << 8 | d[2], n - 3);
    const uint8_t *id = d + 3, *gr = id + len;
    size_t glen = n - 3 - len;
    // Files of the previous input would otherwise remain when a flag bit is clear, and the result
    // would depend on the order of inputs.
    unlink((dir + "/identity.sd").c_str());
    unlink((dir + "/groups.sd").c_str());
    // Names passed to fuzz_write_file are relative to the scratch directory, so this lands in dir.
    // With bit 0 clear the identity bytes are still skipped over.
    if (d[0] & 1) fuzz_write_file("store/identity.sd", id, len);
    if (d[0] & 2) fuzz_write_file("store/groups.sd", gr, glen);
    int mode = 0;
    credutl_sid_credentials_t ids{};
    if (server_read_ids(&mode, dir.c_str(), pg(), &ids) == 0)
        FUZZ_CHECK(ids.count >= 0 && ids.count <= CREDUTL_MAX_GROUPS);
    credutl_sid_credentials_t all{};
    server_get_ids(dir.c_str(), &all);
    unsigned char group[NT_SID_MAX + 16];
    // On success the buffer must hold a valid SID, whatever the files contained.
    if (server_get_process_group(dir.c_str(), group, sizeof group) == 0)
        FUZZ_CHECK(nt_sid_valid(reinterpret_cast<const nt_sid_t *>(group)));
    server_sd_t *sd = nullptr;
    if (server_read_sd_file((dir + "/identity.sd").c_str(), &sd) == 0) server_sd_free(sd);
}

// A storage directory's new.owner ("DOMAIN\name S-1-...") as the owner
// change completes it.
void run_new_owner(const uint8_t *d, size_t n) {
    setup();
    std::string dir = fuzz_dir() + "/owned";
    mkdir(dir.c_str(), 0700);
    fuzz_write_file("owned/new.owner", d, n);
    int taken = 0;
    // Neither the result nor taken is checked, since arbitrary text may be refused.
    server_take_ownership(dir.c_str(), &taken);
}

void run_hostname(const uint8_t *d, size_t n) {
    setup();
    std::string dir = fuzz_dir() + "/named";
    mkdir(dir.c_str(), 0700);
    fuzz_write_file("named/.hostname", d, n);
    char buf[1024];
    // Filled with a non-zero byte so that a terminator found afterwards must have been written by
    // the call.
    std::memset(buf, 0x55, sizeof buf);
    server_validate_hostname(dir.c_str(), buf);
    // Holds whether or not the name is accepted, as the return value is ignored: a terminator must
    // stand within the first 64 bytes even when the file is much longer.
    FUZZ_CHECK(std::memchr(buf, 0, 64) != nullptr);
}

// ---- seeds ----

sid_v sid_of(const char *text) { return host_sid_parse(text); }
const char *const kUser = "S-1-5-21-1-2-3-1001", *const kGroup = "S-1-5-21-1-2-3-513";

// Builds a seed the way storage descriptors are made: mode to protection, then owner and group,
// then the descriptor and its encoding.
std::vector<uint8_t> storage_sd(int mode, int is_dir) {
    server_prot_t prot;
    server_mode_to_prot(&prot, mode);
    prot.owner = sid_of(kUser);
    prot.group = sid_of(kGroup);
    server_sd_t *sd = nullptr;
    std::vector<uint8_t> out;
    if (server_build_sd(&prot, prot.owner.data(), is_dir, pg(), &sd) == 0) {
        out = host_sd_encode(*sd);
        server_sd_free(sd);
    }
    FUZZ_CHECK(!out.empty());  // the product group must be there
    return out;
}

// Returns an empty vector when building fails; unlike storage_sd, it does not insist on a result.
std::vector<uint8_t> groups_sd() {
    sid_v o = sid_of(kUser), g = sid_of(kGroup);
    server_sd_t *sd = nullptr;
    std::vector<uint8_t> out;
    if (server_build_groups_sd(o.data(), g.data(), {sid_of("S-1-5-21-1-2-3-1100"), sid_of("S-1-5-32-544")}, &sd) ==
        0) {
        out = host_sd_encode(*sd);
        server_sd_free(sd);
    }
    return out;
}

std::vector<fuzz_bytes> descriptor_seeds() {
    host_sd_t plain;
    plain.control = HOST_SE_DACL_PRESENT;
    plain.owner = sid_of(kUser);
    plain.group = sid_of(kGroup);
    // An entry of another type with four extra bytes after its SID, so that the extra field takes
    // part in the round trip.
    host_ace_t odd{HOST_ACE_ALARM, HOST_ACE_OBJECT_INHERIT, 0x1F01FF, sid_of("S-1-1-0"), {1, 2, 3, 4}};
    plain.dacl.aces = {host_ace_t{HOST_ACE_DENIED, 0, HOST_WRITE_DAC, sid_of("S-1-5-2"), {}}, odd};
    // A DACL marked present but null, which differs from an absent one and from an empty one. It
    // has no owner or group either.
    host_sd_t null_list;
    null_list.control = HOST_SE_DACL_PRESENT;
    null_list.dacl_null = true;
    return {host_sd_encode(plain), host_sd_encode(null_list), storage_sd(0755, 1), storage_sd(0640, 0),
            groups_sd()};
}

std::vector<fuzz_bytes> identity_seeds() {
    std::vector<uint8_t> id = storage_sd(0775, 1), gr = groups_sd();
    // The inverse of run_identity's header: 3 sets both file bits, and the length goes high byte
    // first, so 300 bytes become 1 and 44.
    fuzz_bytes b{3, uint8_t(id.size() >> 8), uint8_t(id.size())};
    b.insert(b.end(), id.begin(), id.end());
    b.insert(b.end(), gr.begin(), gr.end());
    return {b};
}

// The stored case shares the descriptor seeds, because the sidecar is given the same encoded bytes
// that run_bytes decodes directly.
const fuzz_case cases[] = {
    {"self-relative descriptor", run_bytes, descriptor_seeds},
    {"SID text", run_sid_text, [] { return fuzz_texts({kUser, "S-1-5-32-544", "S-1-0x123456789abc-1"}); }},
    {"stored descriptor", run_stored, descriptor_seeds},
    {"identity files", run_identity, identity_seeds},
    {"new.owner", run_new_owner,
     [] { return fuzz_texts({std::string("DOM\\alice ") + kUser + "\n"}); }},
    {".hostname", run_hostname, [] { return fuzz_texts({"localhost\n", "host.example\r\n"}); }},
};

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(cases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_dispatch(cases, data, size);
    return 0;
}
