// The object library's exported calls: one row each.
//   X(row, name, module, line tag, shape, operation, what differs, kind check)
// Shapes: F full frame, T trace only, P plain, L operation before the frame
// (vob_api.h).  Line tags are unique within a module.
#pragma once

#define VOB_API_ROWS(X) \
    X(kObStartTrans, vob_ob_start_trans, vob_ob, 10, T, "map_db_start_held_trans", "area 1; intent 2 when write is nonzero, else 1", "")  \
    X(kObEndTrans, vob_ob_end_trans, vob_ob, 20, T, "map_db_end_held_trans", "", "")  \
    X(kObAbortTrans, vob_ob_abort_trans, vob_ob, 30, T, "map_db_abort_held_trans", "", "")  \
    X(kObIsInTrans, vob_ob_is_in_trans, vob_ob, 40, T, "map_db_trans_in_progress", "an int: the transaction-on flag", "")  \
    X(kObStartOpGroup, vob_ob_start_op_group, vob_ob, 50, T, "map_db_start_op_group", "", "")  \
    X(kObStopOpGroup, vob_ob_stop_op_group, vob_ob, 60, T, "map_db_stop_op_group", "", "")  \
    X(kObStopOpGroupNext, vob_ob_stop_op_group_next, vob_ob, 70, T, "map_db_stop_op_group", "", "")  \
    X(kObGetDbSize, vob_ob_get_db_size, vob_ob, 80, F, "ob_get_db_size", "", "")  \
    X(kObGetGenNum, vob_ob_get_gen_num, vob_ob, 90, F, "ob_get_gen_num", "the number is stored whatever the status", "")  \
    X(kObGetTime, vob_ob_get_time, vob_ob, 100, F, "ob_get_time", "the time into the timeval in whole seconds, on success", "")  \
    X(kObGetRootNsdirElem, vob_ob_get_root_nsdir_elem, vob_ob, 110, F, "map_get_wk_obj", "well-known object 2 inserted second", "")  \
    X(kObGetWkObj, vob_ob_get_wk_obj, vob_ob, 120, F, "map_get_wk_obj", "", "")  \
    X(kObGetGlobalHierarchy, vob_ob_get_global_hierarchy, vob_ob, 130, F, "ob_get_global_hierarchy", "", "")  \
    X(kObGetAdminVobs, vob_ob_get_admin_vobs, vob_ob, 140, F, "ob_get_admin_vobs", "", "")  \
    X(kObGetClientVobs, vob_ob_get_client_vobs, vob_ob, 150, F, "ob_get_client_vobs", "1 inserted fourth", "")  \
    X(kObViewGetInfo, vob_ob_view_get_info, vob_ob, 160, F, "ob_view_get_info", "", "")  \
    X(kObViewToUuid, vob_ob_view_to_uuid, vob_ob, 170, F, "ob_view_get_info", "own buffers of 255 and 1023 bytes; only the uuid returned", "")  \
    X(kObViewUuidToView, vob_ob_view_uuid_to_view, vob_ob, 180, F, "ob_view_uuid_to_view", "", "")  \
    X(kObNextObjs, vob_ob_next_objs, vob_ob, 190, F, "ob_next_objs_visible", "", "")  \
    X(kObNextObjsAll, vob_ob_next_objs_all, vob_ob, 200, F, "ob_next_objs", "", "")  \
    X(kObNextAclObjsPrin, vob_ob_next_acl_objs_prin, vob_ob, 210, F, "ob_next_acl_objs_prin_visible", "", "")  \
    X(kObFreeAclObjsPrin, vob_ob_free_acl_objs_prin, vob_ob, 220, F, "ob_free_acl_objs_prin", "", "")  \
    X(kObNextActivities, vob_ob_next_activities, vob_ob, 230, F, "ob_next_activities", "", "")  \
    X(kObNextWork, vob_ob_next_work, vob_ob, 240, F, "ob_next_work", "", "")  \
    X(kObNextCkouts, vob_ob_next_ckouts, vob_ob, 250, F, "ob_next_ckouts", "", "")  \
    X(kObNextLongEvents, vob_ob_next_long_events, vob_ob, 260, F, "ob_next_long_events", "", "")  \
    X(kObNextViews, vob_ob_next_views, vob_ob, 270, F, "ob_next_views", "", "")  \
    X(kObNextDoViews, vob_ob_next_do_views, vob_ob, 280, F, "ob_next_do_views", "", "")  \
    X(kObNextLockedObjs, vob_ob_next_locked_objs, vob_ob, 290, F, "ob_next_locked_objs", "", "")  \
    X(kObNextDoOidRefs, vob_ob_next_do_oid_refs, vob_ob, 300, F, "ob_next_do_oid_refs", "", "")  \
    X(kObNextHlinksOfAnyHltype, vob_ob_next_hlinks_of_any_hltype, vob_ob, 310, F, "ob_next_hlinks_of_any_hltype", "", "")  \
    X(kObWhatChanged, vob_ob_what_changed, vob_ob, 320, F, "ob_what_changed", "the boolean and the event key make the order key", "")  \
    X(kObWhatChangedLegacy, vob_ob_what_changed_legacy, vob_ob, 330, F, "vob_ob_what_changed", "into legacy records (64-bit seconds); a maximum above 64 Ki or overflowing: 1072", "")  \
    X(kObIsLocked, vob_ob_is_locked, vob_ob, 340, F, "ob_is_locked", "", "")  \
    X(kObFreeLockInfo, vob_ob_free_lock_info, vob_ob, 350, F, "ob_free_lock_info", "", "")  \
    X(kObCursorClose, vob_ob_cursor_close, vob_ob, 360, F, "ob_cursor_close", "", "")  \
    X(kObCloseAll, vob_ob_close_all, vob_ob, 370, F, "map_db_close_all", "no handle", "")  \
    X(kObCloseIdle, vob_ob_close_idle, vob_ob, 380, F, "hubd_free_cached_handles, vob_ob_close_idle_hook, map_db_close_idle", "no handle", "")  \
    X(kObIsReplicated, vob_ob_is_replicated, vob_ob, 390, F, "map_is_replicated_ext", "", "")  \
    X(kObGetFeatureLevel, vob_ob_get_feature_level, vob_ob, 400, F, "map_get_feature_level", "", "")  \
    X(kObGetMaxFeatureLevel, vob_ob_get_max_feature_level, vob_ob, 410, F, "ob_get_max_feature_level", "", "")  \
    X(kObIsPcLineCount, vob_ob_is_pc_line_count, vob_ob, 420, F, "map_is_pc_line_count", "the answer stored; 0", "")  \
    X(kObGetStgInfo, vob_ob_get_stg_info, vob_ob, 430, F, "map_get_stg_info", "", "")  \
    X(kObGetRemotepoolStgInfo, vob_ob_get_remotepool_stg_info, vob_ob, 440, F, "map_get_remotepool_stg_info", "", "")  \
    X(kObIsPrivileged, vob_ob_is_privileged, vob_ob, 450, F, "map_is_privileged", "0 or 1051", "")  \
    X(kObEvilTwinGetInfo, vob_ob_evil_twin_get_info, vob_ob, 460, F, "ob_evil_twin_get_info", "", "")  \
    X(kObIsPvob, vob_ob_is_pvob, vob_ob, 470, F, "map_is_pvob", "", "")  \
    X(kObGetVobType, vob_ob_get_vob_type, vob_ob, 480, F, "map_get_vob_type", "stored only on success", "")  \
    X(kObIsLocalVob, vob_ob_is_local_vob, vob_ob, 490, F, "map_is_local_vob", "out 0 first, then the answer; 0", "")  \
    X(kObUseKvfs, vob_ob_use_kvfs, vob_ob, 500, F, "map_use_kvfs", "", "")  \
    X(kObGetSchemaVersion, vob_ob_get_schema_version, vob_ob, 510, F, "ob_get_schema_version", "", "")  \
    X(kObVobsvrExit, vob_ob_vobsvr_exit, vob_ob, 520, F, "map_vobsvr_exit", "", "")  \
    X(kObVobsvrFreeHandle, vob_ob_vobsvr_free_handle, vob_ob, 530, F, "map_vobsvr_free_handle", "", "")  \
    X(kObSupportsAcls, vob_ob_supports_acls, vob_ob, 540, F, "vob_ob_get_feature_level", "out 1 when the level reads and is 8 or more", "")  \
    X(kObSupportsLfs, vob_ob_supports_lfs, vob_ob, 550, F, "vob_ob_get_feature_level", "out 1 when the level reads and is 5 or more", "")  \
    X(kObGetDbh, vob_ob_get_dbh, vob_ob, 560, F, "map_get_dbh", "", "")  \
    X(kObIsModMasterEnabled, vob_ob_is_mod_master_enabled, vob_ob, 570, F, "ob_is_mod_master_enabled", "", "")  \
    X(kObGetAclEnforcement, vob_ob_get_acl_enforcement, vob_ob, 580, F, "map_get_acl_enforcement", "", "")  \
    X(kObGetMinClientFlevel, vob_ob_get_min_client_flevel, vob_ob, 590, F, "ob_get_min_client_flevel", "stored whatever the status", "")  \
    X(kObGetVobOwnerDb, vob_ob_get_vob_owner_db, vob_ob, 600, F, "ob_get_vob_owner_db", "", "")  \
    X(kObGetNumMtypes, vob_ob_get_num_mtypes, vob_ob, 610, F, "ob_get_num_mtypes", "", "")  \
    X(kObIsEnforcingAcls, vob_ob_is_enforcing_acls, vob_ob, 620, F, "acc_check_acls_enforced", "", "")  \
    X(kObFindEvilTwins, vob_ob_find_evil_twins, vob_ob, 630, F, "ob_find_evil_twins", "", "")  \
    X(kObCheckVobAccess, vob_ob_check_vob_access, vob_ob, 640, F, "acc_check_vob_access", "SID credentials made whole, quiet 1", "")  \
    X(kObCheckVobAccessWhole, vob_ob_check_vob_access_whole, vob_ob, 650, F, "acc_check_vob_access", "the credentials argument's address, quiet 1", "")  \
    X(kObGetVobObjRepRgyAttr, vob_ob_get_vob_obj_rep_rgy_attr, vob_ob, 660, F, "map_get_replica_uuid, ob_get_vob_obj_rgy_attrs, vob_ob_get_sync_mode_from_string", "no attributes: 0, mode 0", "")  \
    X(kObGenOid, vob_ob_gen_oid, vob_ob, 670, T, "ob_gen_oid", "no handle", "")  \
    X(kObCloseResources, vob_ob_close_resources, vob_ob, 680, T, "map_db_close_resources", "the handle by its cell", "")  \
    X(kObDestroyHandle, vob_ob_destroy_handle, vob_ob, 690, T, "map_db_close_vob", "the handle by its cell", "")  \
    X(kObAllCacheAction, vob_ob_all_cache_action, vob_ob, 700, T, "map_all_cache_action, vob_ob_view_cache_hook, rgy_hostname_cache_inval", "the hooks only for every VOB", "")  \
    X(kObFstatCacheAction, vob_ob_fstat_cache_action, vob_ob, 710, T, "map_fstat_cache_action", "", "")  \
    X(kObEnableIdleTimeout, vob_ob_enable_idle_timeout, vob_ob, 720, T, "map_db_enable_idle_timeout", "0", "")  \
    X(kObGetVobOwnerSid, vob_ob_get_vob_owner_sid, vob_ob, 730, T, "map_get_vob_owner", "", "")  \
    X(kObGetVobOwner, vob_ob_get_vob_owner, vob_ob, 740, T, "map_get_vob_owner_compat", "", "")  \
    X(kObIsPrivilegedClosed, vob_ob_is_privileged_closed, vob_ob, 750, P, "map_is_privileged_closed", "no handle; a truth value: succeeded and true", "")  \
    X(kObRemotePrivilegedAllowed, vob_ob_remote_privileged_allowed, vob_ob, 760, P, "ob_remote_privileged_allowed", "a truth value", "")  \
    X(kObAtomicCheckinEnabled, vob_ob_atomic_checkin_enabled, vob_ob, 770, P, "ob_atomic_checkin_enabled", "a truth value", "")  \
    X(kObSrfmEnabled, vob_ob_srfm_enabled, vob_ob, 780, P, "ob_srfm_enabled", "a truth value", "")  \
    X(kObRegisterReplica, vob_ob_register_replica, vob_ob_n, 10, T, "map_register_replica", "the VOB oid is not passed on", "")  \
    X(kObRegisterReplicaLong, vob_ob_register_replica_long, vob_ob_n, 20, T, "fileutl_pick_path, map_long_register_replica", "the pathname for this machine; none, 0 inserted", "")  \
    X(kObRegisterReplicaFromRgy, vob_ob_register_replica_from_rgy, vob_ob_n, 30, T, "map_register_replica_genl", "two none values inserted after the first four", "")  \
    X(kObGetVobOid, vob_ob_get_vob_oid, vob_ob_n, 40, T, "map_get_vob_oid", "", "")  \
    X(kObGetReplicaOid, vob_ob_get_replica_oid, vob_ob_n, 50, T, "map_get_replica_oid", "", "")  \
    X(kObGetReplicaUuid, vob_ob_get_replica_uuid, vob_ob_n, 60, T, "map_get_replica_uuid", "", "")  \
    X(kObGetTag, vob_ob_get_tag, vob_ob_n, 70, T, "map_get_tag", "copied: 1084 when it does not fit", "")  \
    X(kObGetMountDirPname, vob_ob_get_mount_dir_pname, vob_ob_n, 80, T, "map_get_mount_dir_pname", "copied: 1084 when it does not fit", "")  \
    X(kObGetUvobPname, vob_ob_get_uvob_pname, vob_ob_n, 90, T, "map_get_mount_dir_pname, map_get_vob_oid", "\"[<uuid>=<mount dir>]\" copied", "")  \
    X(kObGetStgPname, vob_ob_get_stg_pname, vob_ob_n, 100, T, "map_get_stg_pname", "copied: 1084 when it does not fit", "")  \
    X(kObTranslatePathname, vob_ob_translate_pathname, vob_ob_n, 110, T, "map_get_poolmaps, map_translate_vrel_pathname", "", "")  \
    X(kObGetFsname, vob_ob_get_fsname, vob_ob_n, 120, T, "map_get_fsname", "storage name and host copied", "")  \
    X(kObVobOidToVobh, vob_ob_vob_oid_to_vobh, vob_ob_n, 130, T, "map_vob_oid_to_vobh", "0 inserted second", "")  \
    X(kObReplicaOidToVobh, vob_ob_replica_oid_to_vobh, vob_ob_n, 140, T, "map_register_replica", "the oid as a uuid; no host, pathname or flag", "")  \
    X(kObMountedVobOidToVobh, vob_ob_mounted_vob_oid_to_vobh, vob_ob_n, 150, T, "map_vob_oid_to_vobh_genl", "0, none, the cell, an own cell, the value", "")  \
    X(kObMountPnameToVobh, vob_ob_mount_pname_to_vobh, vob_ob_n, 160, T, "map_mount_pname_to_vobh", "0 and none inserted", "")  \
    X(kObLMountPnameToVobh, vob_ob_l_mount_pname_to_vobh, vob_ob_n, 170, T, "map_mount_pname_to_vobh", "1 and none inserted", "")  \
    X(kObStgPnameToVobh, vob_ob_stg_pname_to_vobh, vob_ob_n, 180, P, "map_stg_pname_to_vobh", "0 inserted third", "")  \
    X(kObStgPnameToVobUuid, vob_ob_stg_pname_to_vob_uuid, vob_ob_n, 182, T, "map_stg_pname_to_vob_uuid", "", "")  \
    X(kObStgPnameToReplicaUuid, vob_ob_stg_pname_to_replica_uuid, vob_ob_n, 184, T, "map_stg_pname_to_replica_uuid", "", "")  \
    X(kObStgItemLeafName, vob_ob_stg_item_leaf_name, vob_ob_n, 190, P, "map_get_stg_item_leaf_name", "the leaf name", "")  \
    X(kObVrfyStgPath, vob_ob_vrfy_stg_path, vob_ob_n, 200, P, "adm_get_svch_info, map_vrfy_stg_path or adm_direct_vob_ob_vrfy_stg_path", "messages 69, or 68 and 67 (not for 1007)", "")  \
    X(kObGetSyncModeFromEntry, vob_ob_get_sync_mode_from_entry, vob_ob_n, 210, T, "ob_getstring_from_entry, vob_ob_get_sync_mode_from_string", "absent: 0, mode 0", "")  \
    X(kBranchGetPname, vob_branch_get_pname, vob_branch, 10, F, "branch_get_pname", "", "")  \
    X(kBranchGetElem, vob_branch_get_elem, vob_branch, 20, F, "branch_get_elem", "", "")  \
    X(kBranchGetElemsCrdes, vob_branch_get_elems_crdes, vob_branch, 30, F, "branch_get_elems_crdes", "", "")  \
    X(kBranchGetPredVer, vob_branch_get_pred_ver, vob_branch, 40, F, "branch_get_pred_ver", "", "")  \
    X(kBranchGetParentBranch, vob_branch_get_parent_branch, vob_branch, 50, F, "branch_get_parent_branch", "", "")  \
    X(kBranchGetSubBranch, vob_branch_get_sub_branch, vob_branch, 60, F, "branch_get_sub_branch", "", "")  \
    X(kBranchGetVer, vob_branch_get_ver, vob_branch, 70, F, "branch_get_ver", "", "")  \
    X(kBranchGetLatestVer, vob_branch_get_latest_ver, vob_branch, 80, F, "branch_get_latest_ver", "", "")  \
    X(kBranchGetCkoutVer, vob_branch_get_ckout_ver, vob_branch, 90, F, "branch_get_ckout_ver", "", "")  \
    X(kBranchGetLabelVer, vob_branch_get_label_ver, vob_branch, 100, F, "branch_get_label_ver", "", "")  \
    X(kBranchNextSubBranches, vob_branch_next_sub_branches, vob_branch, 110, F, "branch_next_sub_branches", "", "")  \
    X(kBranchNextVers, vob_branch_next_vers, vob_branch, 120, F, "branch_next_vers", "", "")  \
    X(kBranchGetNextVerNum, vob_branch_get_next_ver_num, vob_branch, 130, F, "branch_get_next_ver_num", "a local number copied to the cell whatever the status", "")  \
    X(kElemGetMainBranch, vob_elem_get_main_branch, vob_elem, 10, F, "elem_get_main_branch", "", "")  \
    X(kElemGetBranch, vob_elem_get_branch, vob_elem, 20, F, "elem_get_branch", "", "")  \
    X(kElemGetCkoutBranch, vob_elem_get_ckout_branch, vob_elem, 30, F, "elem_get_ckout_branch", "", "")  \
    X(kElemGetCkout, vob_elem_get_ckout, vob_elem, 40, F, "elem_get_ckout", "", "")  \
    X(kElemGetLabelVer, vob_elem_get_label_ver, vob_elem, 50, F, "elem_get_label_ver", "", "")  \
    X(kElemGetPool, vob_elem_get_pool, vob_elem, 60, F, "elem_get_pool", "", "")  \
    X(kElemIdstrToVersion, vob_elem_idstr_to_version, vob_elem, 70, F, "elem_idstr_to_version", "", "")  \
    X(kElemIdstrTimeToVersion, vob_elem_idstr_time_to_version, vob_elem, 80, F, "elem_idstr_time_to_version", "the time's seconds by pointer (null: none)", "")  \
    X(kElemNextCkouts, vob_elem_next_ckouts, vob_elem, 90, F, "elem_next_ckouts", "", "")  \
    X(kElemNextLongEvents, vob_elem_next_long_events, vob_elem, 100, F, "elem_next_long_events", "", "")  \
    X(kElemNextLabelVers, vob_elem_next_label_vers, vob_elem, 110, F, "elem_next_label_vers", "", "")  \
    X(kElemIsTextFile, vob_elem_is_text_file, vob_elem, 120, F, "elem_is_text_file", "", "")  \
    X(kElemEvalQuery, vob_elem_eval_query, vob_elem, 130, F, "elem_eval_query", "the result area by its handle: 1, the heap (any other: 1072)", "")  \
    X(kElemIsSyncLocked, vob_elem_is_sync_locked, vob_elem, 140, F, "obj_get_flag", "flag bit 0x80000 inserted third", "")  \
    X(kElemGetCrde, vob_elem_get_crde, vob_elem, 150, F, "elem_get_crde", "", "")  \
    X(kElemHasLargeVersions, vob_elem_has_large_versions, vob_elem, 160, F, "elem_has_large_versions", "", "")  \
    X(kElemGetVersWithTasks, vob_elem_get_vers_with_tasks, vob_elem, 170, F, "elem_get_vers_with_tasks", "", "")  \
    X(kDoOidUpdateRef, vob_do_oid_update_ref, vob_do_ref_w, 20, F, "do_oid_update_ref", "", "")  \
    X(kDoOidUpdateRefBatch, vob_do_oid_update_ref_batch, vob_do_ref_w, 30, F, "do_oid_update_ref_batch", "", "")  \
    X(kDoLcNextViewLinkCounts, vob_do_lc_next_view_link_counts, vob_do_ref_w, 10, L, "do_lc_next_view_link_counts", "the operation before the trace", "") \
    X(kHlinkFmtInfo, vob_hlink_fmt_info, vob_hlink, 10, T, "hlink_fmt_info", "no handle", "")  \
    X(kRolemapFreeInfo, vob_rolemap_free_info, vob_rolemap, 10, P, "rolemap_free_info", "no handle", "")  \
    X(kRolemapEffectiveAclFreeInfo, vob_rolemap_effective_acl_free_info, vob_rolemap, 20, P, "rolemap_effective_acl_free_info", "no handle; an int", "")  \
    X(kVerGetElem, vob_ver_get_elem, vob_ver, 10, F, "ver_get_elem", "", "")  \
    X(kVerGetElems, vob_ver_get_elems, vob_ver, 20, F, "ver_get_elems", "", "")  \
    X(kVerGetElemsCrdes, vob_ver_get_elems_crdes, vob_ver, 30, F, "ver_get_elems_crdes", "", "")  \
    X(kVerGetBranch, vob_ver_get_branch, vob_ver, 40, F, "ver_get_branch", "", "")  \
    X(kVerGetBranchTypes, vob_ver_get_branch_types, vob_ver, 50, F, "ver_get_branch_types", "", "")  \
    X(kVerGetVerNum, vob_ver_get_ver_num, vob_ver, 60, F, "ver_get_ver_num", "a local number copied to the cell; 0 after a failure", "")  \
    X(kVerGetDetails, vob_ver_get_details, vob_ver, 70, F, "ver_get_details", "", "")  \
    X(kVerGetIdstr, vob_ver_get_idstr, vob_ver, 80, F, "ver_get_idstr", "", "")  \
    X(kVerGetSourcePname, vob_ver_get_source_pname, vob_ver, 90, F, "ver_get_source_pname", "", "")  \
    X(kVerGetData, vob_ver_get_data, vob_ver, 100, F, "ver_get_data", "", "")  \
    X(kVerGetDataTextMode, vob_ver_get_data_text_mode, vob_ver, 110, F, "ver_get_data_text_mode", "the text mode by value (a null pointer: 1072)", "")  \
    X(kVerGetDataPname, vob_ver_get_data_pname, vob_ver, 120, F, "ver_get_data_pname", "", "")  \
    X(kVerGetAnnotatedData, vob_ver_get_annotated_data, vob_ver, 130, F, "ver_get_annotated_data", "", "")  \
    X(kVerConstructCltxtPrepSuf, vob_ver_construct_cltxt_prep_suf, vob_ver, 140, F, "ver_construct_cltxt_prep_suf", "", "")  \
    X(kVerConstructCltxtPname, vob_ver_construct_cltxt_pname, vob_ver, 150, F, "ver_construct_cltxt_pname", "", "")  \
    X(kVerConstructCltxtCleanup, vob_ver_construct_cltxt_cleanup, vob_ver, 160, F, "ver_construct_cltxt_cleanup", "", "")  \
    X(kVerGetCkoutInfo, vob_ver_get_ckout_info, vob_ver, 170, F, "ver_get_ckout_info", "", "")  \
    X(kVerGetPredVer, vob_ver_get_pred_ver, vob_ver, 180, F, "ver_get_pred_ver", "", "")  \
    X(kVerHasLabel, vob_ver_has_label, vob_ver, 190, F, "ver_has_label", "", "")  \
    X(kVerFindMerge, vob_ver_find_merge, vob_ver, 200, F, "ver_find_merge", "", "")  \
    X(kVerNextSubBranches, vob_ver_next_sub_branches, vob_ver, 210, F, "ver_next_sub_branches", "", "")  \
    X(kVerNextLabels, vob_ver_next_labels, vob_ver, 220, F, "ver_next_labels", "", "")  \
    X(kVerNextInhHlinks, vob_ver_next_inh_hlinks, vob_ver, 230, F, "ver_next_inh_hlinks", "", "")  \
    X(kVerIsCheckedOut, vob_ver_is_checked_out, vob_ver, 240, F, "ver_is_checked_out", "", "")  \
    X(kVerIsInteresting, vob_ver_is_interesting, vob_ver, 250, F, "ver_is_interesting", "the flags as a mask; the found mask into the int cell", "")  \
    X(kVerCkoutGetMaster, vob_ver_ckout_get_master, vob_ver, 260, F, "ver_ckout_get_master", "", "")  \
    X(kVerGetTasks, vob_ver_get_tasks, vob_ver, 270, F, "obj_get_tasks", "a scratch array of max records (above 64 Ki: 1072; failed: 1062), names copied, freed on every path", "")  \
    X(kVerFreeTasks, vob_ver_free_tasks, vob_ver, 280, P, "stg_free", "no handle; each of count names freed", "")  \
    X(kVerTaskGetVers, vob_ver_task_get_vers, vob_ver, 290, F, "ver_task_get_vers", "a null task name inserted, the dbid by pointer", "")  \
    X(kVermapLookupVer, vob_vermap_lookup_ver, vob_vermap, 10, F, "vermap_lookup_ver", "", "")  \
    X(kVermapGetInfo, vob_vermap_get_info, vob_vermap, 20, F, "vermap_get_info", "", "")  \
    X(kWorkViewHasWork, vob_work_view_has_work, vob_work, 10, F, "work_view_has_work", "", "")  \
    X(kObjExists, vob_obj_exists, vob_obj, 10, F, "obj_exists", "", "")  \
    X(kObjOidToDbid, vob_obj_oid_to_dbid, vob_obj, 20, F, "map_obj_oid_to_dbid", "", "")  \
    X(kObjOidsToDbids, vob_obj_oids_to_dbids, vob_obj, 30, F, "obj_oids_to_dbids", "", "")  \
    X(kObjGetOid, vob_obj_get_oid, vob_obj, 40, F, "map_obj_get_oid", "", "")  \
    X(kObjGetName, vob_obj_get_name, vob_obj, 50, F, "map_obj_get_name", "", "")  \
    X(kObjGetNameExt, vob_obj_get_name_ext, vob_obj, 60, F, "obj_get_name_ext", "", "")  \
    X(kObjGetNameExts, vob_obj_get_name_exts, vob_obj, 70, F, "obj_get_name_exts", "", "")  \
    X(kObjResolve, vob_obj_resolve, vob_obj, 80, F, "map_obj_resolve_name", "", "")  \
    X(kObjGetMtype, vob_obj_get_mtype, vob_obj, 90, F, "map_obj_get_mtype", "", "")  \
    X(kObjGetMtypes, vob_obj_get_mtypes, vob_obj, 100, F, "obj_get_mtypes", "", "")  \
    X(kObjGetType, vob_obj_get_type, vob_obj, 110, F, "map_obj_get_type", "", "")  \
    X(kObjFindWkobj, vob_obj_find_wkobj, vob_obj, 120, F, "obj_find_wkobj", "", "")  \
    X(kObjIsPredefined, vob_obj_is_predefined, vob_obj, 130, F, "obj_get_flag", "flag bit 0x1 inserted third", "")  \
    X(kObjIsFile, vob_obj_is_file, vob_obj, 140, F, "obj_is_file", "", "")  \
    X(kObjIsDir, vob_obj_is_dir, vob_obj, 150, F, "obj_is_dir", "", "")  \
    X(kObjIsSlink, vob_obj_is_slink, vob_obj, 160, F, "obj_is_slink", "", "")  \
    X(kObjGetFstatDb, vob_obj_get_fstat_db, vob_obj, 170, F, "obj_get_fstat_db", "", "")  \
    X(kObjGetStoredFstatDb, vob_obj_get_stored_fstat_db, vob_obj, 180, F, "obj_get_stored_fstat_db", "", "")  \
    X(kObjGetLock, vob_obj_get_lock, vob_obj, 190, F, "map_obj_get_mtype, vob_type_get_globalness, vob_type_find_gtype, obj_get_lock", "a local copy of a global type (not this object only): the global definition and its handle, for the raise path and the end-of-call check too", "")  \
    X(kObjGetObsolete, vob_obj_get_obsolete, vob_obj, 200, F, "map_obj_get_mtype, vob_type_get_globalness, vob_type_find_gtype, obj_get_obsolete", "as vob_obj_get_lock", "")  \
    X(kObjGetGuardFlag, vob_obj_get_guard_flag, vob_obj, 210, F, "obj_get_guard_flag", "", "")  \
    X(kObjGetMsdosFlag, vob_obj_get_msdos_flag, vob_obj, 220, F, "obj_get_msdos_flag", "", "")  \
    X(kObjGetModMaster, vob_obj_get_mod_master, vob_obj, 230, F, "obj_get_mod_master", "", "")  \
    X(kObjGetMaster, vob_obj_get_master, vob_obj, 240, F, "obj_get_master", "", "")  \
    X(kObjHasLocalMastership, vob_obj_has_local_mastership, vob_obj, 250, F, "obj_has_local_mastership", "", "")  \
    X(kObjChkReqMasterGenl, vob_obj_chk_req_master_genl, vob_obj, 260, F, "obj_chk_req_master_genl", "", "")  \
    X(kObjReqmasterIsDeniedInstances, vob_obj_reqmaster_is_denied_instances, vob_obj, 270, F, "obj_get_flag", "flag bit 0x400000 inserted third", "")  \
    X(kObjReqmasterIsDeniedObject, vob_obj_reqmaster_is_denied_object, vob_obj, 280, F, "obj_get_flag", "flag bit 0x200000 inserted third", "")  \
    X(kObjReqmasterIsEnabledReplica, vob_obj_reqmaster_is_enabled_replica, vob_obj, 290, F, "obj_get_flag", "flag bit 0x400000 inserted third", "")  \
    X(kObjHasPendingResCkout, vob_obj_has_pending_res_ckout, vob_obj, 300, F, "obj_get_flag", "second 0; bit 0x8000000 into the first, then 0x10000000 into the second when the first is 1", "")  \
    X(kObjRefdByTrtype, vob_obj_refd_by_trtype, vob_obj, 310, F, "type_refd_by_trtype", "", "")  \
    X(kObjIsReadable, vob_obj_is_readable, vob_obj, 320, F, "map_obj_get_mtype, obj_is_readable", "answer 0 first; the kind inserted second", "")  \
    X(kObjGetPermission, vob_obj_get_permission, vob_obj, 330, F, "obj_get_permission", "", "")  \
    X(kObjTqxCheckPermission, vob_obj_tqx_check_permission, vob_obj, 340, F, "acc_check_sum_permission", "", "")  \
    X(kObjGetRolemap, vob_obj_get_rolemap, vob_obj, 350, F, "obj_get_rolemap", "0 (access check on) inserted second", "")  \
    X(kObjGetRolemapOid, vob_obj_get_rolemap_oid, vob_obj, 360, F, "obj_get_rolemap, map_obj_get_oid", "0 (access check on) and 1 (the default rolemap) inserted; the rolemap as its oid", "")  \
    X(kObjGetPolicy, vob_obj_get_policy, vob_obj, 370, F, "obj_get_policy", "", "")  \
    X(kTypeGetGlobalness, vob_type_get_globalness, vob_type, 110, F, "type_get_globalness", "", "")  \
    X(kTypeFindGtype, vob_type_find_gtype, vob_type, 120, F, "type_find_gtype", "", "")  \
    X(kObjGetAttr, vob_obj_get_attr, vob_obj, 380, F, "obj_get_attr", "the value cleared first", "")  \
    X(kObjHasAttr, vob_obj_has_attr, vob_obj, 390, F, "obj_has_attr", "", "")  \
    X(kObjNextAttrs, vob_obj_next_attrs, vob_obj, 400, F, "obj_next_attrs", "", "")  \
    X(kObjHasTrigger, vob_obj_has_trigger, vob_obj, 410, F, "obj_has_trigger", "", "")  \
    X(kObjNextTriggers, vob_obj_next_triggers, vob_obj, 420, F, "obj_next_triggers", "", "")  \
    X(kObjHasHlink, vob_obj_has_hlink, vob_obj, 430, F, "obj_has_hlink", "", "")  \
    X(kObjFindHlink, vob_obj_find_hlink, vob_obj, 440, F, "obj_find_hlink", "", "")  \
    X(kObjFindWkHlink, vob_obj_find_wk_hlink, vob_obj, 450, F, "obj_find_wk_hlink", "", "")  \
    X(kObjNextHlinks, vob_obj_next_hlinks, vob_obj, 460, F, "obj_next_hlinks", "", "")  \
    X(kObjNextBatchHlinks, vob_obj_next_batch_hlinks, vob_obj, 470, F, "obj_next_batch_hlinks", "", "")  \
    X(kObjNextHlinkObjs, vob_obj_next_hlink_objs, vob_obj, 480, F, "obj_next_hlink_objs", "", "")  \
    X(kObjNextHlinkObjsAlwaysTrue, vob_obj_next_hlink_objs_always_true, vob_obj, 490, F, "obj_next_hlink_objs_genl", "0 inserted third, then the direction, 1 and 0", "")  \
    X(kObjNextEvenths, vob_obj_next_evenths, vob_obj, 500, F, "obj_next_evenths", "", "")  \
    X(kObjNextLongEvents, vob_obj_next_long_events, vob_obj, 510, F, "obj_next_long_events", "", "")  \
    X(kObjFindEvent, vob_obj_find_event, vob_obj, 520, F, "obj_find_event", "a null event-handle cell inserted before the record", "")  \
    X(kObjFindEventh, vob_obj_find_eventh, vob_obj, 530, F, "obj_find_event", "option (area) 0 inserted third, a null record cell last", "")  \
    X(kObjFindMdEvent, vob_obj_find_md_event, vob_obj, 540, F, "obj_find_md_event", "a null event-handle cell inserted before the record", "")  \
    X(kObjNextParentNsdirs, vob_obj_next_parent_nsdirs, vob_obj, 550, F, "obj_next_parent_nsdirs", "", "")  \
    X(kObjNextParentNsdirVersByelem, vob_obj_next_parent_nsdir_vers_byelem, vob_obj, 560, F, "obj_next_parent_nsdir_vers_byelem", "", "")  \
    X(kObjGetViewInfo, vob_obj_get_view_info, vob_obj, 570, F, "obj_get_view_info", "", "")  \
    X(kObjGetViewInfoByOid, vob_obj_get_view_info_by_oid, vob_obj, 580, F, "obj_get_view_info_by_oid", "", "")  \
    X(kObjGetDataPname, vob_obj_get_data_pname, vob_obj, 590, F, "obj_get_data_pname", "", "")  \
    X(kObjGetProcessVar, vob_obj_get_process_var, vob_obj, 600, F, "obj_get_process_var", "", "")  \
    X(kObjFreeProcessVar, vob_obj_free_process_var, vob_obj, 610, F, "obj_free_process_var", "", "")  \
    X(kObjNextProcessVar, vob_obj_next_process_var, vob_obj, 620, F, "obj_next_process_var", "", "")  \
    X(kObjFreeNextProcessVar, vob_obj_free_next_process_var, vob_obj, 630, F, "obj_free_next_process_var", "", "")  \
    X(kObjTestProcessVar, vob_obj_test_process_var, vob_obj, 640, F, "obj_test_process_var", "", "")  \
    X(kHlinkGetIdstr, vob_hlink_get_idstr, vob_hlink, 20, F, "hlink_get_idstr", "", "")  \
    X(kHlinkGetInfo, vob_hlink_get_info, vob_hlink, 30, F, "hlink_get_info", "0 (quiet off) inserted before the record", "")  \
    X(kHlinkHlinkhGetHlink, vob_hlink_hlinkh_get_hlink, vob_hlink, 40, F, "hlink_hlinkh_get_hlink", "", "")  \
    X(kHlinkHlinkhGetArrow, vob_hlink_hlinkh_get_arrow, vob_hlink, 50, F, "hlink_hlinkh_get_arrow", "", "")  \
    X(kHlinkHlinkhGetInfo, vob_hlink_hlinkh_get_info, vob_hlink, 60, F, "hlink_hlinkh_get_info", "1 inserted before the record", "")  \
    X(kHlinkHlinkhGetOneObj, vob_hlink_hlinkh_get_one_obj, vob_hlink, 70, F, "hlink_hlinkh_get_one_obj", "0 inserted after the flag", "")  \
    X(kHlinkHlinkhsGetObjs, vob_hlink_hlinkhs_get_objs, vob_hlink, 80, F, "hlink_hlinkhs_get_objs", "0 inserted after the flag", "")  \
    X(kHlinkGetText, vob_hlink_get_text, vob_hlink, 90, F, "hlink_get_text", "", "")  \
    X(kHlinkFmtSingleEndedInfo, vob_hlink_fmt_single_ended_info, vob_hlink, 100, T, "hlink_fmt_single_ended_info", "no handle", "")  \
    X(kHlinkViewHasHlink, vob_hlink_view_has_hlink, vob_hlink, 110, F, "hlink_view_has_hlink", "", "")  \
    X(kNsdirLookupObj, vob_nsdir_lookup_obj, vob_nsdir, 10, F, "nsdir_lookup_obj", "", "")  \
    X(kNsdirNextEntries, vob_nsdir_next_entries, vob_nsdir, 20, F, "nsdir_next_entries", "", "")  \
    X(kNsdirObjNextEntries, vob_nsdir_obj_next_entries, vob_nsdir, 30, F, "nsdir_obj_next_entries", "", "")  \
    X(kNsdirCheckWritable, vob_nsdir_check_writable, vob_nsdir, 40, F, "nsdir_check_writable", "", "")  \
    X(kNsdirIsViewWritable, vob_nsdir_is_view_writable, vob_nsdir, 50, F, "map_obj_get_mtype, nsdir_is_view_writable", "answer 0; the kind inserted second", "2 3")  \
    X(kNsdirIsSearchable, vob_nsdir_is_searchable, vob_nsdir, 60, F, "map_obj_get_mtype, nsdir_is_searchable", "answer 0; the kind inserted second", "2 3")  \
    X(kSlinkGetText, vob_slink_get_text, vob_slink, 10, F, "slink_get_text", "the buffer before its size", "")  \
    X(kTypeGetName, vob_type_get_name, vob_type, 10, F, "map_obj_get_name", "", "")  \
    X(kTypeGetOccurs, vob_type_get_occurs, vob_type, 20, F, "type_get_occurs", "", "")  \
    X(kTypeGetMgrName, vob_type_get_mgr_name, vob_type, 30, F, "type_get_mgr_name", "", "")  \
    X(kTypeFindMgrName, vob_type_find_mgr_name, vob_type, 40, F, "type_find_mgr_name", "", "")  \
    X(kTypeNextObjs, vob_type_next_objs, vob_type, 50, F, "type_next_objs", "", "")  \
    X(kTypeGetSupertype, vob_type_get_supertype, vob_type, 60, F, "type_get_supertype", "", "")  \
    X(kTypeNextSupertypes, vob_type_next_supertypes, vob_type, 70, F, "type_next_supertypes", "", "")  \
    X(kTypeNextAttrTypes, vob_type_next_attr_types, vob_type, 80, F, "type_next_attr_types", "", "")  \
    X(kTypeLookup, vob_type_lookup, vob_type, 90, F, "type_lookup", "", "")  \
    X(kTypeGetMasterKind, vob_type_get_master_kind, vob_type, 100, F, "type_get_master_kind", "", "")  \
    X(kRolemapGetInfo, vob_rolemap_get_info, vob_rolemap, 30, F, "rolemap_get_info", "1 (check readability) inserted", "")  \
    X(kRolemapGetEffectiveAclInfo, vob_rolemap_get_effective_acl_info, vob_rolemap, 40, F, "rolemap_get_effective_acl_info", "0 (check the policy's readability) inserted before the record; own cells for the time and the policy's oid", "")  \
    X(kRolemapNextObjs, vob_rolemap_next_objs, vob_rolemap, 50, F, "rolemap_get_eacl, rolemap_next_objs", "the rolemap's effective ACL in place of the rolemap", "")  \
    X(kRolemapGetPolicy, vob_rolemap_get_policy, vob_rolemap, 60, F, "rolemap_get_policy", "0 inserted: the skip-check flag clear, readability checked", "")  \
    X(kRolemapWarnIfModifyingVobAcl, vob_rolemap_warn_if_modifying_vob_acl, vob_rolemap, 70, F, "rolemap_warn_if_modifying_vob_acl", "", "")  \
    X(kRolemapWarnIfProtectingVobAcl, vob_rolemap_warn_if_protecting_vob_acl, vob_rolemap, 80, F, "rolemap_warn_if_protecting_vob_acl", "", "")  \
    X(kUtlMtypeToStr, vob_utl_mtype_to_str, vob_utl, 10, P, "utl_mtype_to_str", "no handle; the kind's text", "")  \
    X(kPoolGetPname, vob_pool_get_pname, vob_pool, 10, F, "pool_get_pname", "", "")
