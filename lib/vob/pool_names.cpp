#include "lib/vob/pool_names.h"

#include <cstring>
#include <string>
#include <vector>

#include "include/tbs_uuid.h"
#include "lib/ks/fileutl_name.h"
#include "lib/ks/imsg.h"
#include "lib/vob/utl_mgrs.h"
#include "lib/vob/vob_neighbours.h"

namespace {

constexpr const char *kMod = "vob/pool";
enum : int { kTbsUnexpected = 35, kTbsTooSmall = 45 };

tbs_status_t unexpected(int line) {
    tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), kTbsUnexpected, __FILE__, line, nullptr);
    return TBS_ST_ERROR;
}

}  // namespace

tbs_status_t pool_crack_source_cont_pname(vobinfo_t *vobh, tbs_dbid_t, const char *pname,
                                          size_t mgr_size, char *mgr, tbs_oid_t *oid,
                                          size_t tag_size, char *tag) {
    if (mgr_size) mgr[0] = '\0';
    if (tag && tag_size) tag[0] = '\0';
    std::memset(oid, 0, sizeof *oid);
    char dir[1024], leaf[256];
    if (!pname || fileutl_strip_leaf(pname, sizeof dir, dir, sizeof leaf, leaf) != 0)
        return unexpected(__LINE__);
    std::vector<std::string> parts;
    std::string cur;
    for (const char *p = leaf;; ++p) {
        if (*p == '-' || *p == '\0') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
            if (!*p) break;
        } else {
            cur += *p;
        }
    }
    if (parts.empty()) return unexpected(__LINE__);
    if (tbs_status_t st = utl_mgrid_to_mgr(vobh, parts[0].c_str(), 0, 0, mgr_size, mgr)) {
        imsg_print(IMSG_TYPE_OUTPUT,
                   "The most likely cause for being unable to determine a \ntype manager name is "
                   "that a new type manager is not installed \nin the this machine's type manager "
                   "directory.\n",
                   -1);
        return st;
    }
    if (parts.size() < 2 || tbs_dstr_to_oid(parts[1].c_str(), oid) != 0) return unexpected(__LINE__);
    if (!tag || !tag_size) return 0;
    if (parts.size() < 3) return unexpected(__LINE__);
    if (parts[2].size() >= tag_size) {
        tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), kTbsTooSmall, __FILE__, __LINE__,
                          nullptr);
        return unexpected(__LINE__);
    }
    std::memcpy(tag, parts[2].c_str(), parts[2].size() + 1);
    return 0;
}
