#include <cstring>

#include "lib/db/api/db1_util.h"
#include "lib/db/api/db5_activity.h"
#include "lib/db/api/db6_cm_activity.h"
#include "lib/db/api/db6_cred.h"
#include "lib/db/api/db6_folder.h"
#include "lib/db/api/db6_stream.h"
#include "lib/db/api/db6_timeline.h"
#include "lib/db/cm/db__activity.h"
#include "lib/db/cm/db__baseline.h"
#include "lib/db/cm/db__stream.h"
#include "lib/ks/stg.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/call_rows.h"

namespace db_test {

namespace {

constexpr tbs_dbid_t kUnknown = 987657;
constexpr vob_mtype_t kActype = 27, kUser = 32, kComponent = 35, kFolder = 36, kProject = 37,
                      kActivity = 38, kStream = 39, kTimeline = 40, kBaseline = 41;

using call_fn = call_row::call_fn;
constexpr auto iter = first_step;

// A call of one key dbid and an out value of T, then the free (if any)
// of what it gave.
template <class T, class F, class G = std::nullptr_t>
call_fn keyed(F f, tbs_dbid_t key, G free = nullptr) {
    return [=](db_handle_t *h) {
        T out{};
        const db_status_t r = f(h, key, &out);
        if constexpr (!std::is_null_pointer_v<G>)
            if (r == 0) free(&out);
        return r;
    };
}
// A listing's first step under a key.
template <class F>
call_fn listing(F f, tbs_dbid_t key) {
    return iter([=](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) { return f(h, key, it, 8, o, n); });
}
template <class F>
call_fn listing_all(F f) {
    return iter([=](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) { return f(h, it, 8, o, n); });
}
// A get of a count and an array, the array then freed (the frees are
// calls of their own: db_this_call stays the get's).
template <class E, class C, class F>
call_fn array_get(F f, tbs_dbid_t key) {
    return [=](db_handle_t *h) {
        C n = 0;
        E *e = nullptr;
        const db_status_t r = f(h, key, &n, &e);
        if (r == 0) stg_free(e);
        return r;
    };
}

}  // namespace

void cm_rows::make(vob_builder &b) {
    db_handle_t *h = b.h();
    F_ = b.object(kFolder);
    F1_ = b.object(kFolder);
    P_ = b.object(kProject);
    PT_ = b.object(kProject);
    S_ = b.object(kStream);
    S1_ = b.object(kStream);
    ST_ = b.object(kStream);
    A_ = b.object(kActivity);
    T_ = b.object(kTimeline);
    C_ = b.object(kComponent);
    B_ = b.object(kBaseline);
    AT_ = b.object(kActype, "activity");
    L_ = b.object(kMtypeLabelType, "cmrows");
    V_ = b.view("cmrows");
    V2_ = b.view("cmrows2");
    // The well-known users the view links count on, unless other rows made
    // them.
    for (int32_t slot : {59, 60}) {
        tbs_dbid_t user = 0;
        db_get_wk_obj(h, slot, &user);
        if (h->trans_kind) EXPECT_EQ(db_end_trans(h), 0);
        if (user) continue;
        user = b.object(kUser);
        ASSERT_EQ(db_start_trans(h, 2, 1), 0);
        EXPECT_EQ(db_set_wk_obj(h, slot, user), 0);
        EXPECT_EQ(db_end_trans(h), 0);
    }
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    const vob_tqx_folder_info_t fi{F_};
    EXPECT_EQ(db_tqx_folder_set_info(h, F1_, &fi), 0);
    const vob_tqx_project_info_t pi{F_, 0, 0};
    EXPECT_EQ(db_tqx_project_set_info(h, P_, &pi), 0);
    EXPECT_EQ(db_tqx_project_template_set_info(h, PT_, &pi), 0);
    const vob_tqx_stream_info_t si{nullptr, P_, 0, 0}, s1{nullptr, S_, 0, 0};
    EXPECT_EQ(db_tqx_stream_set_info(h, S_, &si), 0);
    EXPECT_EQ(db_tqx_stream_set_info(h, S1_, &s1), 0);
    EXPECT_EQ(db_tqx_stream_template_set_info(h, ST_, &si), 0);
    const vob_tqx_activity_info_t ai{nullptr, S_, 0, 0};
    EXPECT_EQ(db_tqx_activity_set_info(h, A_, &ai), 0);
    const vob_tqx_timeline_info_t ti{S_};
    EXPECT_EQ(db_tqx_timeline_set_info(h, T_, &ti), 0);
    vob_tqx_baseline_info_t bi{C_, 0, nullptr, nullptr};
    EXPECT_EQ(db_tqx_baseline_set_info(h, B_, &bi), 0);
    EXPECT_EQ(db_tqx_view_set_stream(h, V_, S_), 0);
    EXPECT_EQ(db_tqx_view_set_activity(h, V_, A_), 0);
    const vob_tqx_pvob_info_t pvob{};
    EXPECT_EQ(db_vob_set_tqx_pvob_info(h, &pvob), 0);
    EXPECT_EQ(db_end_trans(h), 0);
}

std::vector<call_row> cm_rows::rows() {
    const tbs_dbid_t F = F_, F1 = F1_, P = P_, PT = PT_, S = S_, S1 = S1_, ST = ST_, A = A_, T = T_,
                     C = C_, B = B_, V = V_, V2 = V2_, AT = AT_, L = L_;
    const credutl_sid_credentials_t *creds = &creds_;
    auto db5 = [](const char *name, db_call_kind_t cls, db_status_t normal, call_fn call, call_fn missing) {
        return call_row{name, cls, normal, std::move(call), std::move(missing), DB_SRC_DB5};
    };
    auto db6 = [](const char *name, db_call_kind_t cls, db_status_t normal, call_fn call, call_fn missing) {
        return call_row{name, cls, normal, std::move(call), std::move(missing), DB_SRC_DB6};
    };
    const auto R = DB_CALL_READ, U = DB_CALL_UPDATE, I = DB_CALL_ITER;
    auto two = [](auto f, tbs_dbid_t a, tbs_dbid_t b) {
        return [=](db_handle_t *h) {
            int32_t answer = 0;
            return f(h, a, b, &answer);
        };
    };
    auto name_cred = [=](tbs_dbid_t o) {
        return [=](db_handle_t *h) {
            char buf[32];
            return db_obj_get_name_cred(h, o, 0, 32, creds, 0, buf);
        };
    };
    auto name_whole = [=](db_handle_t *h) {
        credutl_whole_credentials_t w{};
        if (credutl_sid_credentials_to_whole(creds, &w) != 0) return db_status_t(99);
        char buf[32];
        const db_status_t r = db_obj_get_name_whole_cred(h, L, 0, 32, &w, 0, buf);
        credutl_free_whole_credentials(&w);
        return r;
    };
    auto resolve = [=](bool whole) {
        return [=](db_handle_t *h) {
            tbs_dbid_t d = 0;
            if (!whole) return db_obj_resolve_name_cred(h, kMtypeLabelType, "cmrows", creds, 0, &d);
            credutl_whole_credentials_t w{};
            if (credutl_sid_credentials_to_whole(creds, &w) != 0) return db_status_t(99);
            const db_status_t r = db_obj_resolve_name_whole_cred(h, kMtypeLabelType, "cmrows", &w, 0, &d);
            credutl_free_whole_credentials(&w);
            return r;
        };
    };
    auto fstat = [=](bool whole, tbs_dbid_t o) {
        return [=](db_handle_t *h) {
            tbs_fstat_db_t fs{};
            if (!whole) return db_obj_get_fstat_db_cred(h, o, 0, creds, 0, &fs);
            credutl_whole_credentials_t w{};
            if (credutl_sid_credentials_to_whole(creds, &w) != 0) return db_status_t(99);
            const db_status_t r = db_obj_get_fstat_db_whole_cred(h, o, 0, &w, 0, &fs);
            credutl_free_whole_credentials(&w);
            return r;
        };
    };
    auto modcount = [](tbs_dbid_t s) {
        return [=](db_handle_t *h) {
            int32_t it = 0, n = 0;
            vob_tqx_activity_modcount_t out[8];
            const db_status_t r = db_tqx_stream_get_child_activities_with_modcount(h, s, &it, 8, out, &n);
            if (it) db_cursor_close(h, &it);
            return r;
        };
    };
    auto assocs = [](auto f) {
        return [=](db_handle_t *h) {
            int32_t it = 0, n = 0;
            vob_tqx_view_assoc_t out[8];
            const db_status_t r = f(h, &it, 8, out, &n);
            if (it) db_cursor_close(h, &it);
            return r;
        };
    };
    auto act_info = [](tbs_dbid_t a) {
        return [=](db_handle_t *h) {
            vob_activity_info_t info{};
            time_t stamp = 0;
            uint32_t n = 0;
            const db_status_t r = db_activity_get_info(h, a, DB_ACT_NAME | DB_ACT_CSET_COUNT, &info, &stamp, &n);
            if (r == 0) db__activity_free_info_80(&info);
            return r;
        };
    };
    auto entries = [=](tbs_dbid_t container) {
        return iter([=](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) {
            return db_activity_next_entries(h, 0, 0, 0, 0, AT, container, 0, it, 8, o, n);
        });
    };
    auto order = iter([](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) {
        return db_next_order_activities(h, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, it, 8, o, n);
    });
    static const vob_timeline_t kEntry[] = {{time_t(9), 3, 0}};
    static const vob_baseline_t kBaselines[] = {{time_t(9), 0}};
    static const vob_checkpoint_cset_list_t kCset[] = {{0, 1}};
    auto u1 = [](auto f, tbs_dbid_t key) { return [=](db_handle_t *h) { return f(h, key); }; };
    return {
        // ---- reads ----
        db6("db_tqx_folder_get_info", R, 0, keyed<vob_tqx_folder_info_t>(db_tqx_folder_get_info, F1), nullptr),
        db6("db_tqx_folder_is_ancestor", R, 0, two(db_tqx_folder_is_ancestor, F, F1),
            two(db_tqx_folder_is_ancestor, F, kUnknown)),
        db6("db_tqx_folder_has_child_objs", R, 0, keyed<int32_t>(db_tqx_folder_has_child_objs, F),
            keyed<int32_t>(db_tqx_folder_has_child_objs, kUnknown)),
        db6("db_tqx_folder_get_all_folders", I, 0, listing_all(db_tqx_folder_get_all_folders), nullptr),
        db6("db_tqx_folder_get_child_folders", I, 0, listing(db_tqx_folder_get_child_folders, F),
            listing(db_tqx_folder_get_child_folders, kUnknown)),
        db6("db_tqx_folder_get_child_folders_rec", I, 0, listing(db_tqx_folder_get_child_folders_rec, F),
            listing(db_tqx_folder_get_child_folders_rec, kUnknown)),
        db6("db_tqx_folder_get_project_templates", I, 0, listing(db_tqx_folder_get_project_templates, F),
            listing(db_tqx_folder_get_project_templates, kUnknown)),
        db6("db_tqx_folder_get_child_projects", I, 0, listing(db_tqx_folder_get_child_projects, F),
            listing(db_tqx_folder_get_child_projects, kUnknown)),
        db6("db_tqx_folder_get_child_projects_rec", I, 0, listing(db_tqx_folder_get_child_projects_rec, F),
            listing(db_tqx_folder_get_child_projects_rec, kUnknown)),
        db6("db_tqx_project_get_info", R, 0, keyed<vob_tqx_project_info_t>(db_tqx_project_get_info, P),
            keyed<vob_tqx_project_info_t>(db_tqx_project_get_info, kUnknown)),
        db6("db_tqx_project_get_all_projects", I, 0, listing_all(db_tqx_project_get_all_projects), nullptr),
        db6("db_tqx_project_get_child_streams", I, 0, listing(db_tqx_project_get_child_streams, P),
            listing(db_tqx_project_get_child_streams, kUnknown)),
        db6("db_tqx_project_get_child_streams_rec", I, 0, listing(db_tqx_project_get_child_streams_rec, P),
            listing(db_tqx_project_get_child_streams_rec, kUnknown)),
        db6("db_tqx_project_get_stream_templates", I, 0, listing(db_tqx_project_get_stream_templates, P),
            listing(db_tqx_project_get_stream_templates, kUnknown)),
        db6("db_tqx_stream_get_info", R, 0,
            keyed<vob_tqx_stream_info_t>(db_tqx_stream_get_info, S1, db__tqx_stream_free_info_80),
            keyed<vob_tqx_stream_info_t>(db_tqx_stream_get_info, kUnknown)),
        db6("db_tqx_stream_has_child_activities", R, 0, keyed<int32_t>(db_tqx_stream_has_child_activities, S),
            keyed<int32_t>(db_tqx_stream_has_child_activities, kUnknown)),
        db6("db_tqx_stream_has_child_streams", R, 0, keyed<int32_t>(db_tqx_stream_has_child_streams, S),
            keyed<int32_t>(db_tqx_stream_has_child_streams, kUnknown)),
        db6("db_tqx_stream_has_child_baselines", R, 0, keyed<int32_t>(db_tqx_stream_has_child_baselines, S),
            keyed<int32_t>(db_tqx_stream_has_child_baselines, kUnknown)),
        db6("db_tqx_stream_has_child_objs", R, 0, keyed<int32_t>(db_tqx_stream_has_child_objs, S1),
            keyed<int32_t>(db_tqx_stream_has_child_objs, kUnknown)),
        db6("db_tqx_stream_get_project", R, 0, keyed<tbs_dbid_t>(db_tqx_stream_get_project, S1),
            keyed<tbs_dbid_t>(db_tqx_stream_get_project, kUnknown)),
        db6("db_tqx_stream_get_legacy_info", R, 0,
            [=](db_handle_t *h) {
                tbs_dbid_t a, b, c;
                return db_tqx_stream_get_legacy_info(h, S, &a, &b, &c);
            },
            nullptr),
        db6("db_tqx_stream_get_all_streams", I, 0, listing_all(db_tqx_stream_get_all_streams), nullptr),
        db6("db_tqx_stream_get_child_streams", I, 0, listing(db_tqx_stream_get_child_streams, S),
            listing(db_tqx_stream_get_child_streams, kUnknown)),
        db6("db_tqx_stream_get_child_activities", I, 0, listing(db_tqx_stream_get_child_activities, S),
            listing(db_tqx_stream_get_child_activities, kUnknown)),
        db6("db_tqx_stream_get_child_activities_with_modcount", I, 0, modcount(S), modcount(kUnknown)),
        db6("db_tqx_stream_get_child_timelines", I, 0, listing(db_tqx_stream_get_child_timelines, S),
            listing(db_tqx_stream_get_child_timelines, kUnknown)),
        db6("db_tqx_stream_get_child_streams_rec", I, 0, listing(db_tqx_stream_get_child_streams_rec, S),
            listing(db_tqx_stream_get_child_streams_rec, kUnknown)),
        db6("db_tqx_stream_get_child_activities_rec", I, 0, listing(db_tqx_stream_get_child_activities_rec, S),
            listing(db_tqx_stream_get_child_activities_rec, kUnknown)),
        db6("db_tqx_stream_get_views", I, 0, listing(db_tqx_stream_get_views, S), nullptr),
        db6("db_tqx_component_get_baseline", R, 0,
            array_get<vob_baseline_t, int32_t>(db_tqx_component_get_baseline, C),
            array_get<vob_baseline_t, int32_t>(db_tqx_component_get_baseline, kUnknown)),
        db6("db_tqx_baseline_get_info", R, 0,
            keyed<vob_tqx_baseline_info_t>(db_tqx_baseline_get_info, B, db__tqx_baseline_free_info_80),
            keyed<vob_tqx_baseline_info_t>(db_tqx_baseline_get_info, kUnknown)),
        db6("db_tqx_baseline_get_changeset", R, 0,
            array_get<vob_checkpoint_cset_list_t, int32_t>(db_tqx_baseline_get_changeset, B),
            array_get<vob_checkpoint_cset_list_t, int32_t>(db_tqx_baseline_get_changeset, kUnknown)),
        db6("db_tqx_activity_get_info", R, 0,
            keyed<vob_tqx_activity_info_t>(db_tqx_activity_get_info, A, db__tqx_activity_free_info_80),
            keyed<vob_tqx_activity_info_t>(db_tqx_activity_get_info, kUnknown)),
        db6("db_tqx_activity_get_changeset", R, 0,
            array_get<vob_timeline_t, int32_t>(db_tqx_activity_get_changeset, A),
            array_get<vob_timeline_t, int32_t>(db_tqx_activity_get_changeset, kUnknown)),
        db6("db_tqx_activity_get_all_activities", I, 0, listing_all(db_tqx_activity_get_all_activities), nullptr),
        db6("db_tqx_activity_is_parent_stream", R, 0, two(db_tqx_activity_is_parent_stream, S, A),
            two(db_tqx_activity_is_parent_stream, S, kUnknown)),
        db6("db_tqx_activity_has_changeset", R, 0, keyed<int32_t>(db_tqx_activity_has_changeset, A),
            keyed<int32_t>(db_tqx_activity_has_changeset, kUnknown)),
        db6("db_tqx_activity_get_view", R, 0, keyed<tbs_dbid_t>(db_tqx_activity_get_view, A), nullptr),
        db6("db_tqx_view_get_stream", R, 0, keyed<tbs_dbid_t>(db_tqx_view_get_stream, V),
            keyed<tbs_dbid_t>(db_tqx_view_get_stream, kUnknown)),
        db6("db_tqx_view_get_activity", R, 0, keyed<tbs_dbid_t>(db_tqx_view_get_activity, V),
            keyed<tbs_dbid_t>(db_tqx_view_get_activity, kUnknown)),
        db6("db_tqx_view_get_all_activity_assocs", I, 0, assocs(db_tqx_view_get_all_activity_assocs), nullptr),
        db6("db_tqx_view_get_all_stream_assocs", I, 0, assocs(db_tqx_view_get_all_stream_assocs), nullptr),
        db6("db_tqx_timeline_get_info", R, 0, keyed<vob_tqx_timeline_info_t>(db_tqx_timeline_get_info, T),
            keyed<vob_tqx_timeline_info_t>(db_tqx_timeline_get_info, kUnknown)),
        db6("db_tqx_timeline_get_baseline", R, 0,
            array_get<vob_timeline_t, int32_t>(db_tqx_timeline_get_baseline, T),
            array_get<vob_timeline_t, int32_t>(db_tqx_timeline_get_baseline, kUnknown)),
        db6("db_vob_get_tqx_pvob_info", R, 0,
            [](db_handle_t *h) {
                vob_tqx_pvob_info_t info{};
                return db_vob_get_tqx_pvob_info(h, &info);
            },
            nullptr),
        // Credentials of no one are denied (17).
        db6("db_obj_get_name_cred", R, 17, name_cred(L), nullptr),
        db6("db_obj_get_name_whole_cred", R, 17, name_whole, nullptr),
        db6("db_obj_resolve_name_cred", R, 17, resolve(false), nullptr),
        db6("db_obj_resolve_name_whole_cred", R, 17, resolve(true), nullptr),
        db6("db_obj_get_fstat_db_cred", R, 17, fstat(false, L), fstat(false, kUnknown)),
        db6("db_obj_get_fstat_db_whole_cred", R, 17, fstat(true, L), fstat(true, kUnknown)),
        db5("db_actype_get_info", R, 0, keyed<vob_actype_info_t>(db_actype_get_info, AT, db__activity_type_free_info_80),
            keyed<vob_actype_info_t>(db_actype_get_info, kUnknown)),
        db5("db_activity_get_info", R, 0, act_info(A), act_info(kUnknown)),
        db5("db_activity_is_anc_activity", R, 0, two(db_activity_is_anc_activity, S, A),
            two(db_activity_is_anc_activity, S, kUnknown)),
        db5("db_activity_next_sub_activities", I, 0, listing(db_activity_next_sub_activities, S),
            listing(db_activity_next_sub_activities, kUnknown)),
        db5("db_activity_next_entries", I, 0, entries(S), entries(kUnknown)),
        db5("db_next_order_activities", I, 0, order, nullptr),
        db5("db_activity_get_timeline", R, 0,
            array_get<vob_timeline_t, uint32_t>(db_activity_get_timeline, T),
            array_get<vob_timeline_t, uint32_t>(db_activity_get_timeline, kUnknown)),
        // ---- updates ----
        db6("db_tqx_folder_set_info", U, 0,
            [=](db_handle_t *h) {
                const vob_tqx_folder_info_t in{F};
                return db_tqx_folder_set_info(h, F1, &in);
            },
            nullptr),
        db6("db_tqx_project_set_info", U, 0,
            [=](db_handle_t *h) {
                const vob_tqx_project_info_t in{F, 0, 0};
                return db_tqx_project_set_info(h, P, &in);
            },
            nullptr),
        db6("db_tqx_project_template_set_info", U, 0,
            [=](db_handle_t *h) {
                const vob_tqx_project_info_t in{F, 0, 0};
                return db_tqx_project_template_set_info(h, PT, &in);
            },
            nullptr),
        db6("db_tqx_stream_set_info", U, 0,
            keyed<vob_tqx_stream_info_t>([](db_handle_t *h, tbs_dbid_t s, vob_tqx_stream_info_t *in) {
                in->name = const_cast<char *>("named");
                return db_tqx_stream_set_info(h, s, in);
            }, S),
            keyed<vob_tqx_stream_info_t>([](db_handle_t *h, tbs_dbid_t s, vob_tqx_stream_info_t *in) {
                return db_tqx_stream_set_info(h, s, in);
            }, kUnknown)),
        db6("db_tqx_stream_template_set_info", U, 0,
            keyed<vob_tqx_stream_info_t>([P](db_handle_t *h, tbs_dbid_t s, vob_tqx_stream_info_t *in) {
                in->dbid = P;
                return db_tqx_stream_template_set_info(h, s, in);
            }, ST),
            keyed<vob_tqx_stream_info_t>([P](db_handle_t *h, tbs_dbid_t s, vob_tqx_stream_info_t *in) {
                in->dbid = P;
                return db_tqx_stream_template_set_info(h, s, in);
            }, kUnknown)),
        db6("db_tqx_stream_set_legacy_info", U, 0,
            [=](db_handle_t *h) { return db_tqx_stream_set_legacy_info(h, S, F, P, T); },
            [=](db_handle_t *h) { return db_tqx_stream_set_legacy_info(h, kUnknown, F, P, T); }),
        db6("db_tqx_component_set_baseline", U, 0,
            [=](db_handle_t *h) { return db_tqx_component_set_baseline(h, C, 1, kBaselines); },
            [=](db_handle_t *h) { return db_tqx_component_set_baseline(h, kUnknown, 1, kBaselines); }),
        db6("db_tqx_baseline_set_info", U, 0,
            keyed<vob_tqx_baseline_info_t>([C](db_handle_t *h, tbs_dbid_t b, vob_tqx_baseline_info_t *in) {
                in->dbid = C;
                in->str1 = const_cast<char *>("text");
                return db_tqx_baseline_set_info(h, b, in);
            }, B),
            keyed<vob_tqx_baseline_info_t>([](db_handle_t *h, tbs_dbid_t b, vob_tqx_baseline_info_t *in) {
                return db_tqx_baseline_set_info(h, b, in);
            }, kUnknown)),
        db6("db_tqx_baseline_set_changeset", U, 0,
            [=](db_handle_t *h) { return db_tqx_baseline_set_changeset(h, B, 1, kCset); },
            [=](db_handle_t *h) { return db_tqx_baseline_set_changeset(h, kUnknown, 1, kCset); }),
        db6("db_tqx_activity_set_info", U, 0,
            keyed<vob_tqx_activity_info_t>([](db_handle_t *h, tbs_dbid_t a, vob_tqx_activity_info_t *in) {
                in->name = const_cast<char *>("act");
                return db_tqx_activity_set_info(h, a, in);
            }, A),
            keyed<vob_tqx_activity_info_t>([](db_handle_t *h, tbs_dbid_t a, vob_tqx_activity_info_t *in) {
                return db_tqx_activity_set_info(h, a, in);
            }, kUnknown)),
        db6("db_tqx_activity_cset_set_count", U, 0,
            [=](db_handle_t *h) { return db_tqx_activity_cset_set_count(h, A, 0); },
            [=](db_handle_t *h) { return db_tqx_activity_cset_set_count(h, kUnknown, 0); }),
        db6("db_tqx_activity_increment_cset_count", U, 0, keyed<int32_t>(db_tqx_activity_increment_cset_count, A),
            keyed<int32_t>(db_tqx_activity_increment_cset_count, kUnknown)),
        db6("db_tqx_activity_set_changeset", U, 0,
            [=](db_handle_t *h) { return db_tqx_activity_set_changeset(h, A, 1, kEntry); },
            [=](db_handle_t *h) { return db_tqx_activity_set_changeset(h, kUnknown, 1, kEntry); }),
        db6("db_tqx_view_set_stream", U, 0, [=](db_handle_t *h) { return db_tqx_view_set_stream(h, V, S1); },
            [=](db_handle_t *h) { return db_tqx_view_set_stream(h, kUnknown, S1); }),
        db6("db_tqx_view_remove_stream", U, 0, u1(db_tqx_view_remove_stream, V2),
            u1(db_tqx_view_remove_stream, kUnknown)),
        db6("db_tqx_view_set_activity", U, 0, [=](db_handle_t *h) { return db_tqx_view_set_activity(h, V, A); },
            [=](db_handle_t *h) { return db_tqx_view_set_activity(h, kUnknown, A); }),
        db6("db_tqx_view_remove_activity", U, 0, u1(db_tqx_view_remove_activity, V2),
            u1(db_tqx_view_remove_activity, kUnknown)),
        db6("db_tqx_timeline_set_info", U, 0,
            keyed<vob_tqx_timeline_info_t>([S](db_handle_t *h, tbs_dbid_t t, vob_tqx_timeline_info_t *in) {
                in->owner = S;
                return db_tqx_timeline_set_info(h, t, in);
            }, T),
            keyed<vob_tqx_timeline_info_t>([](db_handle_t *h, tbs_dbid_t t, vob_tqx_timeline_info_t *in) {
                return db_tqx_timeline_set_info(h, t, in);
            }, kUnknown)),
        db6("db_tqx_timeline_set_baseline", U, 0,
            [=](db_handle_t *h) { return db_tqx_timeline_set_baseline(h, T, 1, kEntry); },
            [=](db_handle_t *h) { return db_tqx_timeline_set_baseline(h, kUnknown, 1, kEntry); }),
        db6("db_vob_set_tqx_pvob_info", U, 0,
            [](db_handle_t *h) {
                const vob_tqx_pvob_info_t info{};
                return db_vob_set_tqx_pvob_info(h, &info);
            },
            nullptr),
        db5("db_actype_set_info", U, 0,
            keyed<vob_actype_info_t>([](db_handle_t *h, tbs_dbid_t t, vob_actype_info_t *in) {
                in->name = const_cast<char *>("activity");
                return db_actype_set_info(h, t, in);
            }, AT),
            keyed<vob_actype_info_t>([](db_handle_t *h, tbs_dbid_t t, vob_actype_info_t *in) {
                return db_actype_set_info(h, t, in);
            }, kUnknown)),
        db5("db_activity_set_info", U, 0,
            keyed<vob_activity_info_t>([](db_handle_t *h, tbs_dbid_t a, vob_activity_info_t *in) {
                return db_activity_set_info(h, a, 0, in);
            }, A),
            keyed<vob_activity_info_t>([](db_handle_t *h, tbs_dbid_t a, vob_activity_info_t *in) {
                return db_activity_set_info(h, a, 0, in);
            }, kUnknown)),
        db5("db_activity_touch", U, 0, keyed<time_t>(db_activity_touch, A), nullptr),
        db5("db_activity_set_dtsm", U, 0, [=](db_handle_t *h) { return db_activity_set_dtsm(h, A, 5); }, nullptr),
        db5("db_activity_cset_modify", U, 0, keyed<uint32_t>(db_activity_cset_modify, A),
            keyed<uint32_t>(db_activity_cset_modify, kUnknown)),
        db5("db_activity_cset_set_count", U, 0,
            [=](db_handle_t *h) { return db_activity_cset_set_count(h, A, 1000); },
            [=](db_handle_t *h) { return db_activity_cset_set_count(h, kUnknown, 1000); }),
        db5("db_activity_set_timeline", U, 0,
            [=](db_handle_t *h) { return db_activity_set_timeline(h, T, 1, kEntry); },
            [=](db_handle_t *h) { return db_activity_set_timeline(h, kUnknown, 1, kEntry); }),
    };
}

}  // namespace db_test
