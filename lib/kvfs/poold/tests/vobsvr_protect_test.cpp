// poold's protect procedure in the process, with its ACL conversion
// answered by a double: 0 and 1033 protect with the converted ACL, any
// other answer is the status and nothing is protected.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/fmode.h"
#include "lib/ks/tests/support/cred_env.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/kvfs/poold/vobsvr_files.h"
#include "lib/kvfs/poold/vobsvr_protect.h"
#include "lib/vob/clients/vobsvr_xdr.h"
#include "tests/common/temp_dir.h"

namespace {

// Calls the protect handler directly on real files while a double stands in the ACL conversion's
// hook. The double does the real conversion and then reports a status of the test's choosing, so
// only the handler's treatment of that status varies. Both the file's mode and the check handler
// then tell whether the protection was applied. The fixture owns the ACL and the credentials that
// each request refers to.
class VobsvrProtectAcl : public testing::Test {
protected:
    void SetUp() override {
        vob_test::host();
        dir.make_dirs("s/sdft");
        root = open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ids.user = cred_test::sid("NT:S-1-5-21-1-2-3-500");
        ids.group = cred_test::sid("NT:S-1-5-21-1-2-3-2000");
        vobsvr_files_config_t c;
        c.root = root;
        c.stg_path = dir.path().c_str();
        c.ids = &ids;
        vobsvr_files_configure(c);
        ASSERT_EQ(tbs_sid_acl_create(&acl), 0);
        tbs_sid_acl_id_t alice{};
        alice.kind = TBS_ACL_ID_KIND_USER;
        alice.sid = cred_test::sid("NT:S-1-5-21-10-20-30-1001");
        ASSERT_EQ(tbs_sid_acl_set_entry(acl, &alice, 0x4000), 0);
    }
    void TearDown() override {
        // The double goes first, so no later test converts through a function left over from this
        // one.
        vob_double<vobsvr_acl_convert_t>("tbs_sid_acl_convert_to_sysutl_acl") = nullptr;
        tbs_sid_acl_free(&acl);
        vobsvr_files_configure({});
        close(root);
    }
    // A request of pname with the fixture's credentials, mode 0640 and ACL.
    template <class Req>
    Req request(char *pname) const {
        // The request types share these member names, so one template fills them. The ACL handle
        // is lent, not given: TearDown frees it once.
        Req q{};
        q.pname = pname;
        q.creds = ids;
        q.mode = 0640;
        q.eacl = {9, acl, 0x4000};
        return q;
    }
    tbs_status_t protect(char *pname) {
        auto q = request<vobsvr_protect_container_req_t>(pname);
        vobsvr_null_reply_t r{};
        vobsvr_h_protect_container(nullptr, &q, &r);
        return r.hdr.status;
    }
    uint32_t check_flags(char *pname) {
        auto q = request<vobsvr_check_container_protections_req_t>(pname);
        vobsvr_check_container_protections_reply_t r{};
        vobsvr_h_check_container_protections(nullptr, &q, &r);
        EXPECT_EQ(r.hdr.status, 0);
        // The handler allocates the report and a direct call has no dispatcher to free it, so the
        // caller does.
        std::free(r.report);
        return r.flags;
    }
    orvo_test::temp_dir dir{"vobsvr_protect_"};
    int root = -1;
    credutl_sid_credentials_t ids{};
    tbs_sid_acl_h_t acl = nullptr;
};

TEST_F(VobsvrProtectAcl, AConversionAnswering1033IsAppliedAsConverted) {
    struct row {
        tbs_status_t answer;  // the conversion's, after it converted
        tbs_status_t want;
        bool protected_;
    } rows[] = {{1033, 0, true}, {0, 0, true}, {1072, 1072, false}};
    int n = 0;
    for (const row &r : rows) {
        const std::string rel = "s/sdft/f" + std::to_string(n++);
        std::ofstream(dir / rel) << "x";
        // 0666 differs from the requested 0640, so a mode that still reads 0666 proves that
        // nothing was applied.
        chmod((dir / rel).c_str(), 0666);
        int converted = 0;
        vob_double<vobsvr_acl_convert_t>("tbs_sid_acl_convert_to_sysutl_acl") =
            [&](tbs_sid_acl_h_t a, const credutl_sid_credentials_t *c, int mode,
                tbs_acl_permission_set_t wanted, sysutl_acl_t *out) {
                ++converted;
                // The real conversion fills out, so with the answer 1033 the handler holds a valid
                // ACL, and applying it is what the row expects.
                EXPECT_EQ(tbs_sid_acl_convert_to_sysutl_acl(a, c, mode, wanted, out), 0);
                return r.answer;
            };
        // The request takes a writable char pointer, hence a string of its own rather than a
        // literal.
        std::string pname = rel;
        EXPECT_EQ(protect(pname.data()), r.want) << r.answer;
        EXPECT_EQ(converted, 1);
        // The lambda refers to r and converted of this pass, so it must be out of the hook before
        // they go out of scope.
        vob_double<vobsvr_acl_convert_t>("tbs_sid_acl_convert_to_sysutl_acl") = nullptr;
        struct stat st {};
        ASSERT_EQ(stat((dir / rel).c_str(), &st), 0);
        EXPECT_EQ((st.st_mode & 0777) != 0666, r.protected_) << r.answer << " " << std::oct
                                                              << st.st_mode;
        // The container holds the ACL the conversion made, or none of it.
        EXPECT_EQ(check_flags(pname.data()), r.protected_ ? 0u : 2u) << r.answer;
    }
}

}  // namespace
