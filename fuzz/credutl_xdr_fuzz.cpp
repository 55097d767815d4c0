// Credential records on the wire: every record kind round-trips, and what
// decodes goes through the conversions, text forms and client cracking a
// server applies to credentials it received.
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/ks/credutl.h"

namespace {

// Decodes T; when it decodes, checks the round trip and hands it to use().
template <class T, auto Fn, void (*Use)(T &)> void run(const uint8_t *d, size_t n) {
    // Works from the bytes and is not given v, so it is unaffected by what Use does to v later.
    fuzz_xdr_round_trip<T>(ks_xdrproc<Fn>, d, n);
    T v{};
    if (fuzz_xdr_decode(ks_xdrproc<Fn>, &v, d, n)) Use(v);
    // Runs whether or not the decode succeeded, since a refused input may have filled part of v.
    // Use must therefore leave v in a state that can still be released here.
    xdr_free(ks_xdrproc<Fn>, &v);
}

// Puts one identity through its text and binary forms. Apart from the lengths and the text round
// trip, results are dropped: those calls only have to return.
void sid_forms(const credutl_sid_t &s) {
    char text[CREDUTL_SID_STR_MAX], raw[CREDUTL_SID_STR_MAX];
    credutl_sid_to_str(&s, text);
    credutl_sid_to_str_raw(&s, raw);
    FUZZ_CHECK(std::strlen(text) < CREDUTL_SID_STR_MAX && std::strlen(raw) < CREDUTL_SID_STR_MAX);
    credutl_sid_t back;
    // A text that cannot be parsed is accepted. One that can must print the same again, from text
    // to back to again; the texts are compared, not the identities.
    if (credutl_str_to_sid(text, &back) == 0) {
        char again[CREDUTL_SID_STR_MAX];
        FUZZ_CHECK(std::strcmp(credutl_sid_to_str(&back, again), text) == 0);
    }
    // sizeof gives the conversion the buffer's length in bytes, not in elements.
    credutl_nt_sid_t nt[CREDUTL_NT_SID_BUF];
    credutl_sid_to_nt_sid(&s, sizeof nt, nt);
    credutl_sid_to_unix_uid(&s);
    credutl_sid_to_unix_gid(&s);
    credutl_sid_hash_fn(&s);
}

// A bare number has no further forms to try, so its case ends with the round trip.
void no_use(int32_t &) {}
void use_creds(credutl_credentials_t &c) {
    char buf[1024];
    credutl_credentials_to_str(&c, buf);
    credutl_sid_credentials_t s;
    credutl_credentials_to_sid_credentials(&c, &s);
    credutl_has_group(c.gid, &c);
}
void use_sid_creds(credutl_sid_credentials_t &c) {
    char buf[1024];
    credutl_sid_credentials_to_str(&c, buf);
    sid_forms(c.user);
    sid_forms(c.group);
    credutl_whole_credentials_t w{};
    // In this function a converted structure is freed only when its conversion returned 0.
    if (credutl_sid_credentials_to_whole(&c, &w) == 0) credutl_free_whole_credentials(&w);
    credutl_string_credentials_t s{};
    if (credutl_sid_credentials_to_string_credentials(&c, &s) == 0) credutl_free_string_credentials(&s);
    credutl_credentials_t u;
    credutl_sid_credentials_to_credentials(&c, &u);
    // Given c itself and not a copy, so it follows the conversions, which then see the groups as
    // they were decoded.
    credutl_remove_well_known_groups(&c);
    credutl_has_group_sid(&c.group, &c);
}
void use_whole(credutl_whole_credentials_t &c) {
    std::vector<char> buf(4096);
    credutl_whole_credentials_to_str(&c, buf.size(), buf.data());
    credutl_sid_credentials_t s;
    credutl_whole_credentials_to_sid(&c, 1, &s);
    // The copy is compared only when there are no groups and both types are known; a nonzero
    // result means equal. The seed of this case has three groups, so it is copied and freed but
    // reaches the comparison only once its count has become 0. The copy starts zeroed because it
    // is freed whatever the copying call returned.
    credutl_whole_credentials_t copy{};
    credutl_copy_whole_credentials(&c, &copy);
    // Identities of unknown types never compare equal, even to themselves.
    if (c.count == 0 && c.user.type <= CREDUTL_SID_TYPE_NT && c.group.type <= CREDUTL_SID_TYPE_NT)
        FUZZ_CHECK(credutl_compare_whole_credentials(&c, &copy) != 0);
    credutl_free_whole_credentials(&copy);
    credutl_whole_string_credentials_t ws{};
    if (credutl_whole_credentials_to_whole_string_credentials(&c, &ws) == 0)
        credutl_free_whole_string_credentials(&ws);
    credutl_full_credentials_t full{};
    // Only the groups array is released, and with std::free, unlike the other forms here, which
    // have free routines of their own.
    if (credutl_whole_credentials_to_kvrc(&c, &full) == 0) std::free(full.groups);
    credutl_has_user(&c.user, &c);
}
void use_string(credutl_string_credentials_t &c) {
    credutl_sid_credentials_t s;
    credutl_string_credentials_to_sid_credentials(&c, &s);
    credutl_string_credentials_t copy{};
    // The result is ignored: the zeroed copy goes to its free routine either way.
    credutl_copy_string_credentials(&c, &copy);
    credutl_free_string_credentials(&copy);
}
void use_whole_string(credutl_whole_string_credentials_t &c) {
    credutl_whole_credentials_t w{};
    if (credutl_whole_string_credentials_to_whole_credentials(&c, &w) == 0)
        credutl_free_whole_credentials(&w);
}
void use_sid(credutl_user_sid_t &u) { sid_forms(u.sid); }
void use_group(credutl_group_sid_t &g) { sid_forms(g.sid); }
void use_passwd(credutl_passwd_sid_t &p) {
    sid_forms(p.usid);
    sid_forms(p.gsid);
}
// Splits a client into both credential forms plus domain and host names, each buffer preceded by
// its size. t is freed only when string_valid reports that it was filled in; nothing is released
// for s. The privilege test takes the client itself, not the cracked results.
void use_client(credutl_client_t &c) {
    int sid_valid = 0, string_valid = 0;
    credutl_sid_credentials_t s{};
    credutl_string_credentials_t t{};
    char domain[64], host[64];
    credutl_crack_client(&c, &sid_valid, &string_valid, &s, &t, sizeof domain, domain, sizeof host, host);
    if (string_valid) credutl_free_string_credentials(&t);
    int privileged = 0;
    credutl_client_is_privileged(&c, &privileged);
}
// Wraps the body in a client, so this case takes the same path as the client case. c only points
// at k, which stays owned by run and is freed there.
void use_korvel(credutl_auth_korvel_t &k) {
    credutl_client_t c{CREDUTL_AUTH_FAMILY_KORVEL, &k};
    use_client(c);
}

credutl_sid_t user_sid() { return credutl_sid_unix(1000, CREDUTL_UNIX_USER); }
credutl_sid_t group_sid() { return credutl_sid_unix(100, CREDUTL_UNIX_GROUP); }

// Seed values point at these writable arrays because the records hold plain char pointers. They
// have static storage, so a seed value must not be handed to a free routine.
char alice[] = "DOM\\alice", staff[] = "DOM\\staff", home[] = "/home/alice", full_name[] = "Alice";
char *string_groups[] = {staff, alice};
credutl_sid_t three_sids[] = {group_sid(), user_sid(), credutl_sid_nobody()};

// Fills in names and credentials alike for each kind, so the two values below differ only in that
// field.
credutl_auth_korvel_t korvel(int kind) {
    credutl_auth_korvel_t k{};
    k.kind = kind;
    std::strcpy(k.domain, "DOM");
    std::strcpy(k.host, "host1");
    k.creds.user = alice;
    k.creds.group = staff;
    k.creds.count = 1;
    k.creds.groups[0] = staff;
    return k;
}
credutl_auth_korvel_t korvel_identity = korvel(CREDUTL_AUTH_KORVEL_IDENTITY);
credutl_auth_korvel_t korvel_creds = korvel(CREDUTL_AUTH_KORVEL_CREDENTIALS);

// Each row joins a name, a check and a function that builds seeds. The XDR routine must be the
// same in the check and in the seeds, or the seeds would not decode as their case expects.
const fuzz_case cases[] = {
    {"uid", run<int32_t, xdr_credutl_uid_t, no_use>,
     [] { return fuzz_xdr_seeds<credutl_uid_t, xdr_credutl_uid_t>({1000}); }},
    {"credentials", run<credutl_credentials_t, xdr_credutl_credentials_t, use_creds>, [] {
         credutl_credentials_t c{};
         credutl_gid_t g[3] = {1, 2, 3};
         credutl_init_credentials(1000, 100, 3, g, &c);
         return fuzz_xdr_seeds<credutl_credentials_t, xdr_credutl_credentials_t>({c});
     }},
    {"sid credentials", run<credutl_sid_credentials_t, xdr_credutl_sid_credentials_t, use_sid_creds>, [] {
         credutl_sid_credentials_t c{};
         credutl_sid_t u = user_sid(), g = group_sid();
         credutl_init_sid_credentials(&u, &g, 3, three_sids, &c);
         return fuzz_xdr_seeds<credutl_sid_credentials_t, xdr_credutl_sid_credentials_t>({c});
     }},
    {"whole credentials", run<credutl_whole_credentials_t, xdr_credutl_whole_credentials_t, use_whole>,
     [] {
         credutl_whole_credentials_t c{user_sid(), group_sid(), 3, three_sids};
         return fuzz_xdr_seeds<credutl_whole_credentials_t, xdr_credutl_whole_credentials_t>({c});
     }},
    {"string credentials", run<credutl_string_credentials_t, xdr_credutl_string_credentials_t, use_string>,
     [] {
         credutl_string_credentials_t c{alice, staff, 2, {staff, alice}};
         return fuzz_xdr_seeds<credutl_string_credentials_t, xdr_credutl_string_credentials_t>({c});
     }},
    {"whole string credentials",
     run<credutl_whole_string_credentials_t, xdr_credutl_whole_string_credentials_t, use_whole_string>,
     [] {
         credutl_whole_string_credentials_t c{alice, staff, 2, string_groups};
         return fuzz_xdr_seeds<credutl_whole_string_credentials_t, xdr_credutl_whole_string_credentials_t>({c});
     }},
    {"user", run<credutl_user_sid_t, xdr_credutl_user_sid_t, use_sid>, [] {
         credutl_user_sid_t u{};
         u.name = alice;
         u.uid = 1000;
         u.sid = user_sid();
         return fuzz_xdr_seeds<credutl_user_sid_t, xdr_credutl_user_sid_t>({u});
     }},
    {"group", run<credutl_group_sid_t, xdr_credutl_group_sid_t, use_group>, [] {
         credutl_group_sid_t g{};
         g.name = staff;
         g.gid = 100;
         g.sid = group_sid();
         return fuzz_xdr_seeds<credutl_group_sid_t, xdr_credutl_group_sid_t>({g});
     }},
    {"passwd", run<credutl_passwd_sid_t, xdr_credutl_passwd_sid_t, use_passwd>, [] {
         credutl_passwd_sid_t p{alice, 1000, user_sid(), staff, 100, group_sid(), full_name, home};
         return fuzz_xdr_seeds<credutl_passwd_sid_t, xdr_credutl_passwd_sid_t>({p});
     }},
    {"korvel body", run<credutl_auth_korvel_t, xdr_credutl_auth_korvel_t, use_korvel>, [] {
         return fuzz_xdr_seeds<credutl_auth_korvel_t, xdr_credutl_auth_korvel_t>({korvel_identity, korvel_creds});
     }},
    {"client", run<credutl_client_t, xdr_credutl_client_t, use_client>, [] {
         // The client value holds the address of korvel_creds, not a copy, so that body has to
         // outlive the encoding.
         return fuzz_xdr_seeds<credutl_client_t, xdr_credutl_client_t>(
             {credutl_client_t{CREDUTL_AUTH_FAMILY_KORVEL, &korvel_creds}});
     }},
};

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(cases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_dispatch(cases, data, size);
    return 0;
}
