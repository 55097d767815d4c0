// Peer checks of recordd's connections.
#include "lib/recordd/dbrpc_peer.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "lib/hubd/client/svr_frame.h"
#include "lib/ks/credutl_peer.h"
#include "lib/ks/rpc_auth.h"
#include "lib/ks/svc.h"
#include "lib/ks/sysutl.h"


bool dbrpc_is_loopback(const sockaddr_storage &a) { return svr_is_loopback(a); }

bool dbrpc_peer_allowed(const sockaddr_storage &peer) {
    return svr_peer_allowed(peer, "RECORDD_ALLOW_HOSTS");
}

bool dbrpc_peer_privileged(ks_xprt_t *xprt) { return svr_peer_privileged(xprt, "RECORDD_ALLOW_HOSTS"); }

thread_local const ks_svc_req_t *dbrpc_current_call = nullptr;

namespace {

// The groups of a uid in the system's group database (its primary group
// first); none when it has no passwd entry.
std::vector<gid_t> groups_of(uid_t uid) {
    std::vector<char> buf(16384);
    passwd pw{}, *found = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return {};
    int n = 64;
    std::vector<gid_t> gids(static_cast<size_t>(n));
    if (getgrouplist(pw.pw_name, pw.pw_gid, gids.data(), &n) < 0) {
        if (n <= 0 || n > 65536) return {pw.pw_gid};
        gids.resize(size_t(n));
        if (getgrouplist(pw.pw_name, pw.pw_gid, gids.data(), &n) < 0) return {pw.pw_gid};
    }
    gids.resize(size_t(n));
    return gids;
}

// The permission bits (r 4, w 2, x 1) of st that apply to ids.
unsigned bits_for(const dbrpc_peer_ids_t &ids, const struct stat &st) {
    if (static_cast<int64_t>(st.st_uid) == ids.uid) return (st.st_mode >> 6) & 7;
    if (std::find(ids.groups.begin(), ids.groups.end(), st.st_gid) != ids.groups.end())
        return (st.st_mode >> 3) & 7;
    return st.st_mode & 7;
}

// Every existing directory above path (absolute, canonical or not) is
// searchable for ids; false at the first that is not.
bool searchable_above(const dbrpc_peer_ids_t &ids, const std::string &path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string prefix = path.substr(0, at);
        struct stat st {};
        if (stat(prefix.c_str(), &st) != 0) return true;  // the rest does not exist
        if (!(bits_for(ids, st) & 1)) return false;
    }
    struct stat root {};
    return stat("/", &root) == 0 && (bits_for(ids, root) & 1);
}

}  // namespace

dbrpc_peer_ids_t dbrpc_peer_ids(const ks_svc_req_t *rq) {
    dbrpc_peer_ids_t ids;
    if (!rq || !rq->rq_xprt) return ids;
    const ks_peer_t who = credutl_transport_peer(rq->rq_xprt);
    if (who.kind == KS_PEER_LOCAL) {
        ids.uid = who.uid;
        ids.groups = groups_of(static_cast<uid_t>(who.uid));
        return ids;
    }
    sockaddr_storage peer;
    if (who.kind != KS_PEER_REMOTE || !svr_peer_address(rq->rq_xprt, &peer) || !dbrpc_peer_allowed(peer) ||
        rq->rq_cred.oa_flavor != KS_AUTH_UNIX || !rq->rq_clntcred)
        return ids;
    const auto *p = static_cast<const ks_authunix_parms *>(rq->rq_clntcred);
    ids.uid = p->aup_uid;
    ids.groups.push_back(p->aup_gid);
    for (uint32_t i = 0; i < p->aup_len && i < KS_AUTHUNIX_NGRPS && p->aup_gids; ++i)
        ids.groups.push_back(p->aup_gids[i]);
    return ids;
}

bool dbrpc_ids_may_open(const dbrpc_peer_ids_t &ids, const char *dir, bool write) {
    if (ids.uid == 0) return true;
    if (ids.uid < 0 || !dir || dir[0] != '/') return false;
    // The path as given, and as it resolves: links on the way count with
    // the directories they lead through.
    if (!searchable_above(ids, dir)) return false;
    char canonical[PATH_MAX];
    if (!realpath(dir, canonical)) return errno == ENOENT || errno == ENOTDIR;
    if (!searchable_above(ids, canonical)) return false;
    struct stat st {};
    if (stat(canonical, &st) != 0) return false;
    if (static_cast<int64_t>(st.st_uid) == ids.uid) return true;
    const unsigned want = write ? 6 : 4;
    return (bits_for(ids, st) & want) == want;
}
