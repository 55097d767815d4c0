// Registry parameters: the primitive key and value calls, the product's
// numbered parameters, the file-system driver's parameters, application
// values, and the product's lists and flags.  Results are Win32 error codes,
// 0 meaning success, unless said otherwise.  A machine argument names the
// computer whose registry is used (NULL: this one).
#pragma once

#include "platform/registry.h"

#include <cstddef>
#include <cstdint>

// ---- The product parameter table -------------------------------------------
// X(id, constant, value name, root, type)
#define NTREGY_PARAM_TABLE(X) \
    X(0, ORVO_REGY, "OrvoRegy", HKLM, 1) \
    X(1, REGION, "Region", HKLM, 1) \
    X(2, INTEROP_REGION, "InteropRegion", HKLM, 1) \
    X(3, GEOMETRY, "Geometry", HKLM, 1) \
    X(6, PRODUCT_INFO_KEYS, "ProductInfoKeys", HKLM, 7) \
    X(7, ORVO_MSG_HOME, "OrvoMsgHome", HKLM, 1) \
    X(8, PRODUCT_HOME, "ProductHome", HKLM, 1) \
    X(9, DISABLE_AUTOMOUNTING, "DisableAutomounting", HKLM, 4) \
    X(10, NO_PERSISTENT_VOB_POPUP, "NoPersistentVOBPopup", HKCU, 4) \
    X(11, LOOKUP_ONLY_FQ_NAMES, "LookupOnlyFqNames", HKLM, 4) \
    X(12, ADMINS_ARE_PRIVILEGED, "AdminsArePrivileged", HKLM, 4) \
    X(13, KORVEL_GROUP_NAME, "KorvelGroupName", HKLM, 1) \
    X(14, LOCKMGR_CMD_LINE, "LockmgrCmdLine", HKLM, 1) \
    X(15, SERVER_TYPE, "ServerType", HKLM, 1) \
    X(16, HOST_DATA, "HostData", HKLM, 1) \
    X(17, ID_HELPER, "IdHelper", HKLM, 1) \
    X(18, REG_BACKUP, "RegBackup", HKLM, 1) \
    X(19, PERSISTENT_VOBS, "PersistentVOBs", HKCU, 1) \
    X(20, RECENTLY_USED_VIEWS, "RecentlyUsedViews", HKCU, 1) \
    X(21, RECENTLY_USED_VIEWS_MAX_LEN, "RecentlyUsedViewsMaxLen", HKCU, 4) \
    X(22, USE_NON_ALPHA_DRIVES, "UseNonAlphaDrives", HKCU, 4) \
    X(23, SCC, "SCC", HKCU, 1) \
    X(24, PROJECT_ROOT, "ProjectRoot", HKLM, 1) \
    X(25, CONNECTED, "Connected", HKCU, 4) \
    X(26, VIEW_INTEROP, "ViewInterop", HKCU, 4) \
    X(27, ENABLE_CREDMAP, "EnableCredmap", HKLM, 4) \
    X(28, DISABLE_DOMAIN_PREFIX, "DisableDomainPrefix", HKLM, 4) \
    X(29, DISABLE_KVFS_SERVER, "DisableKvfsServer", HKLM, 4) \
    X(30, DISABLE_KVFS_CLIENT, "DisableKvfsClient", HKLM, 4) \
    X(31, KVFS_SERVER_MAX_CONNECTIONS, "KvfsServerMaxConnections", HKLM, 4) \
    X(32, KVFS_SERVER_DATA_TIMEOUT, "KvfsServerDataTimeout", HKLM, 4) \
    X(33, KVFS_CLIENT_MAX_DATA_RETRANSMISSIONS, "KvfsClientMaxDataRetransmissions", HKLM, 4) \
    X(34, KVFS_CLIENT_DATA_TIMEOUT, "KvfsClientDataTimeout", HKLM, 4) \
    X(35, KVFS_CLIENT_ALLOWED_SERVER_TYPE, "KvfsClientAllowedServerType", HKLM, 4) \
    X(36, DOMAIN_MAPPING_ENABLED_USER, "DomainMappingEnabled", HKCU, 4) \
    X(37, DOMAIN_MAPPING_KEYWORD_USER, "DomainMappingKeyword", HKCU, 1) \
    X(38, INSTALL_CONFIGURATION, "InstallConfiguration", HKLM, 4) \
    X(39, NETWORK_RELEASE_AREA, "NetworkReleaseArea", HKLM, 1) \
    X(40, DISABLE_HUBD_GROUP_CHECK, "DisableHubdGroupCheck", HKLM, 4) \
    X(41, LARGE_RIDS, "LargeRIDs", HKLM, 4) \
    X(42, SMTP_SERVER_HOST, "SmtpServerHost", HKLM, 1) \
    X(43, KVFS_CLIENT_USE_UNSHARED_SERVER, "KvfsClientUseUnsharedServer", HKLM, 4) \
    X(44, DISALLOW_REMOTE_ADMINISTRATION, "DisallowRemoteAdministration", HKLM, 4) \
    X(45, SHMEM_TOTAL_AREA_SIZE, "ShmemTotalAreaSize", HKLM, 4) \
    X(46, SHMEM_MAX_NUMBER_OF_SUB_AREAS, "ShmemMaxNumberOfSubAreas", HKLM, 4) \
    X(47, VOB_SCHEMA_REV, "VobSchemaRev", HKLM, 4) \
    X(48, CREDMAP_ALLOWED_DOMAIN_LIST, "CredmapAllowedDomainList", HKLM, 7) \
    X(49, SERVER_SETUP_COMPLETE, "ServerSetupComplete", HKLM, 4) \
    X(50, CREDMAP_NO_ENT_TIME_TO_LIVE, "CredmapNoEntTimeToLive", HKLM, 4) \
    X(51, HISTORY_MODE_SUFFIX_OBSOLETE, "HistoryModeSuffix_Obsolete", HKLM, 1) \
    X(52, SAVED_ORVO_REGY, "SavedOrvoRegy", HKLM, 1) \
    X(54, ENABLE_PRIVATE_SHMEM, "EnablePrivateShmem", HKLM, 4) \
    X(55, DOMAIN_MAPPING_ENABLED, "DomainMappingEnabled", HKLM, 4) \
    X(56, DOMAIN_MAPPING_KEYWORD, "DomainMappingKeyword", HKLM, 1) \
    X(57, WS_ROOT_CACHE_LIFETIME, "WsRootCacheLifetime", HKLM, 4) \
    X(58, CHECKIN_PRESERVE_TIME, "CheckinPreserveTime", HKCU, 4) \
    X(59, CHECKOUT_PRESERVE_TIME, "CheckoutPreserveTime", HKCU, 4) \
    X(61, SET_PRIMARY_GROUP_AT_LOGON, "SetPrimaryGroupAtLogon", HKLM, 4) \
    X(62, DISABLE_UNICODE_LONG_PATH, "DisableUnicodeLongPath", HKLM, 4) \
    X(63, DISABLE_MINI_DUMP, "DisableMiniDump", HKLM, 4) \
    X(64, MINI_DUMP_TYPE, "MiniDumpType", HKLM, 4) \
    X(65, MAIL_DOMAIN_NAME, "MailDomainName", HKLM, 1) \
    X(66, DISABLE_GECOS, "DisableGecos", HKLM, 4) \
    X(67, KV_GROUP_IS_PRIVILEGED, "KVGroupIsPrivileged", HKLM, 4) \
    X(68, ENFORCE_ACLS, "EnforceAcls", HKCU, 4)

// ---- The driver parameter table ---------------------------------------------
// X(id, constant, value name, type, number default, text default, install)
#define NTREGY_NIMFS_TABLE(X) \
    X(0, ACENABLED, "acenabled", 4, 1, nullptr, 0) \
    X(1, AUDITBUFSIZ, "auditbufsiz", 4, 16384, nullptr, 1) \
    X(2, COWBUFSIZ, "cowbufsiz", 4, 4096, nullptr, 1) \
    X(3, CTOENABLED, "ctoenabled", 4, 1, nullptr, 0) \
    X(4, CVPFREEMAX, "cvpfreemax", 4, 0, nullptr, 0) \
    X(5, DNCDIRMAX, "dncdirmax", 4, 0, nullptr, 0) \
    X(6, DNCENABLED, "dncenabled", 4, 1, nullptr, 0) \
    X(7, DNCNOENTENABLED, "dncnoentenabled", 4, 1, nullptr, 0) \
    X(8, DNCNOENTMAX, "dncnoentmax", 4, 0, nullptr, 0) \
    X(9, DNCREGMAX, "dncregmax", 4, 0, nullptr, 0) \
    X(10, DUPLSEARCHMAX, "duplsearchmax", 4, 40, nullptr, 1) \
    X(11, IDLEVIEW_TIMEOUT, "idleview_timeout", 4, 300, nullptr, 1) \
    X(12, LARGEINIT, "largeinit", 4, 1, nullptr, 1) \
    X(13, MAJOR, "major", 4, 200, nullptr, 1) \
    X(14, MAX_RPCDELAY, "max_rpcdelay", 4, 30, nullptr, 1) \
    X(15, MNMAX, "mnmax", 4, 0, nullptr, 0) \
    X(16, REBIND_DIR_ENABLE, "rebind_dir_enable", 4, 1, nullptr, 1) \
    X(17, REBIND_VIEW_ENABLE, "rebind_view_enable", 4, 1, nullptr, 0) \
    X(18, RLENABLED, "rlenabled", 4, 1, nullptr, 0) \
    X(19, RVCENABLED, "rvcenabled", 4, 1, nullptr, 0) \
    X(20, VOBFREEMAX, "vobfreemax", 4, 0, nullptr, 0) \
    X(21, XNSUFFIX, "xnsuffix", 1, 0, "@@", 0) \
    X(22, LOGDIR, "logdir", 1, 0, "\\DosDevices\\C:\\nimfslogs", 1) \
    X(23, CIFLAG, "ciflag", 4, 1, nullptr, 1) \
    X(24, HUBDWKP, "hubdwkp", 4, 371, nullptr, 1) \
    X(25, DRIVE, "drive", 1, 0, "M", 1) \
    X(26, LOGONACTION, "logonaction", 4, 0, nullptr, 1) \
    X(27, RPCCACHE, "rpccache", 4, 0, nullptr, 0) \
    X(28, VIEW_NETNAME, "view_netname", 1, 0, "view", 1) \
    X(29, ULOGDIR, "ulogdir", 1, 0, "C:\\nimfslogs", 1) \
    X(30, VIEWTAGDIROPT, "viewtagdiropt", 4, 1, nullptr, 1) \
    X(31, KVCREDSCANTIME, "kvcredscantime", 4, 60, nullptr, 1) \
    X(32, RDDIRBLOCKS, "rddirblocks", 4, 0, nullptr, 0) \
    X(33, VIEW_REBIND_TIMEOUT, "view_rebind_timeout", 4, 7200, nullptr, 1) \
    X(34, VOBFREEMIN, "vobfreemin", 4, 0, nullptr, 0) \
    X(35, AGE_CVP_TIME_SEC, "age_cvp_time_sec", 4, 172800, nullptr, 0) \
    X(36, CVPFREEMIN, "cvpfreemin", 4, 0, nullptr, 0) \
    X(37, VOBHASHTAB_SZ, "vobhashtab_sz", 4, 0, nullptr, 0) \
    X(38, CVPHASHTAB_SZ, "cvphashtab_sz", 4, 0, nullptr, 0) \
    X(39, DNCHASHTAB_SZ, "dnchashtab_sz", 4, 0, nullptr, 0) \
    X(40, THREADHASHTAB_SZ, "threadhashtab_sz", 4, 0, nullptr, 0) \
    X(41, PROCHASHTAB_SZ, "prochashtab_sz", 4, 0, nullptr, 0) \
    X(42, OTHERHASHTAB_SZ, "otherhashtab_sz", 4, 0, nullptr, 1) \
    X(43, VOBFREEHASHTAB_SZ, "vobfreehashtab_sz", 4, 0, nullptr, 1) \
    X(44, LOGBUFFER_SZ, "logbuffer_sz", 4, 100, nullptr, 1) \
    X(45, LOGBUFFER_WRITE_SZ, "logbuffer_write_sz", 4, 40, nullptr, 1) \
    X(46, TOT_ALLOCATION_KUNITS, "Tot_Allocation_kunits", 4, 160000, nullptr, 1) \
    X(47, AVAIL_ALLOCATION_KUNITS, "Avail_Allocation_kunits", 4, 100000, nullptr, 1) \
    X(48, CTXT_ATIME_REFRESH, "ctxt_atime_refresh", 4, 3600, nullptr, 0) \
    X(49, MINIFILTERMASK, "MiniFilterMask", 4, 0, nullptr, 1) \
    X(50, NIMFSVIEWATTACHMUP, "NimfsViewAttachMup", 4, 0, nullptr, 1) \
    X(51, RDCENABLED, "rdcenabled", 4, 1, nullptr, 0) \
    X(52, HISTORYMODESUFFIX, "HistoryModeSuffix", 1, 0, "@@", 1) \
    X(53, LEAKFINDER, "LeakFinder", 4, 0, nullptr, 1) \
    X(54, DRIVE_AU, "drive_au", 1, 0, "R", 1) \
    X(55, RVIEW_NETNAME, "rview_netname", 1, 0, "rview", 1) \
    X(56, MAX_LPCDELAY, "max_lpcdelay", 4, 10, nullptr, 1)

enum ntregy_param_id : int {
#define NTREGY_X(id, c, name, root, type) NTREGY_##c = id,
    NTREGY_PARAM_TABLE(NTREGY_X)
#undef NTREGY_X
};

enum ntregy_nimfs_id : int {
#define NTREGY_X(id, c, name, type, num, text, install) NTREGY_NIMFS_##c = id,
    NTREGY_NIMFS_TABLE(NTREGY_X)
#undef NTREGY_X
    NTREGY_NIMFS_COUNT
};

// ---- Primitive layer ----------------------------------------------------------

unsigned ntregy_get_handle(host_hkey_t root, const char *subkey, unsigned access,
                           host_hkey_t *key);
// Reads value name of root\subkey into buf (*size bytes in, the value's size
// out).  With key NULL the key is closed; otherwise, on success, it is handed
// back open.  A list of strings gets one more NUL after it when there is room.
unsigned ntregy_get_value(host_hkey_t root, const char *subkey, const char *name,
                          void *buf, uint32_t *size, host_hkey_t *key);
unsigned ntregy_create_value(host_hkey_t root, const char *subkey, const char *name,
                             const void *data, uint32_t size, uint32_t type,
                             host_hkey_t *key);
unsigned ntregy_del_value(host_hkey_t root, const char *subkey, const char *name);
unsigned ntregy_del_key(host_hkey_t root, const char *path);
unsigned ntregy_enum_subkeys(host_hkey_t key, uint32_t index, char *name,
                             uint32_t *name_size);
unsigned ntregy_enum_value(host_hkey_t key, uint32_t index, char *name,
                           uint32_t *name_size, uint32_t *type, void *data,
                           uint32_t *data_size);
unsigned ntregy_close_key(host_hkey_t key);
unsigned ntregy_connect_remote(const char *machine, host_hkey_t root, host_hkey_t *key);
// "\Software\Orvo\Korvel\CurrentVersion" and "Orvo\Korvel\CurrentVersion".
const char *ntregy_get_common_key();
const char *ntregy_get_common_key_mfc_style();

// ---- Product parameters ---------------------------------------------------------

unsigned ntregy_get_param(int id, size_t size, void *buf, const char *machine);
// data: a string, a pointer to a 32-bit number, or a list of strings.
unsigned ntregy_set_param(int id, const void *data, const char *machine);
unsigned ntregy_del_param(int id, const char *machine);
// The type of row id; 0 for an id without a row.
uint32_t ntregy_get_datatype(int id);

// ---- Driver parameters ----------------------------------------------------------

unsigned ntregy_get_nimfs_param(int id, void *buf, size_t size, const char *machine);
unsigned ntregy_get_installed_nimfs_param(int id, void *buf, size_t size,
                                          const char *machine);
// value: the text for string rows, the number itself for number rows.
unsigned ntregy_set_nimfs_param(int id, const void *value, const char *machine);
unsigned ntregy_del_nimfs_param(int id);
uint32_t ntregy_get_nimfs_datatype(int id);
// 1 when the buffer is too small (or there is no such row), else 0.
int ntregy_get_default_param(int id, void *buf, size_t size);
unsigned ntregy_default_nimfs_param(int id, const char *machine);
int ntregy_should_install_default_nimfs_param(int id);

// ---- Application values -----------------------------------------------------------

unsigned ntregy_set_app_geometry(const char *app, long x, long y, long w, long h,
                                 const char *machine);
unsigned ntregy_get_app_geometry(const char *app, long *x, long *y, long *w, long *h,
                                 const char *machine);
unsigned ntregy_get_app_param(const char *app, const char *name, size_t size, void *buf,
                              const char *machine);
unsigned ntregy_set_app_param(const char *app, const char *name, uint32_t type,
                              const void *data, const char *machine);

// ---- Product information, flags and lists -------------------------------------------

unsigned ntregy_update_product_info_keys(const char *text, const char *machine);
// Last write of the HKLM common key as a file time (100 ns since 1601).
unsigned ntregy_get_common_key_modtime(uint64_t *filetime, const char *machine);
unsigned ntregy_modtime_product_info_keys(uint64_t *filetime, const char *machine);
unsigned ntregy_modtime_kvrgy_keys(uint64_t *filetime, const char *machine);
int ntregy_admins_are_privileged();
int ntregy_kvgroup_is_privileged();
void ntregy_add_persistent_vob(const char *tag);
void ntregy_remove_persistent_vob(const char *tag);
void ntregy_add_to_recent_views(const char *tag);
void ntregy_del_from_recent_views(const char *tag);
unsigned ntregy_del_rgy_svrtype(const char *machine);
unsigned ntregy_get_rgy_passwd(char *buf, size_t size, const char *machine);
unsigned ntregy_set_rgy_passwd(const char *password, const char *machine);
unsigned ntregy_del_korvel_tree(const char *machine);
