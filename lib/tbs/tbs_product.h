// Product directories, name, version, installed components and platform.
//
// Every directory function writes into a caller buffer of at least 1024
// bytes the directory, then "/" and the leaf when one is given, and returns
// the buffer.
#pragma once

#include <cstdint>

char *tbs_product_dir(char *buf, const char *leaf);
char *tbs_pxo_product_dir(char *buf, const char *leaf);  // null: not installed
char *tbs_product_host_priv_dir(char *buf, const char *leaf);
char *tbs_product_script_dir(char *buf, const char *leaf);
char *tbs_product_tool_dir(char *buf, const char *leaf);
char *tbs_product_server_dir(char *buf, const char *leaf);
char *tbs_product_etc_dir(char *buf, const char *leaf);
char *tbs_product_utils_dir(char *buf, const char *leaf);
char *tbs_product_library_dir(char *buf, const char *leaf);
char *tbs_product_config_dir(char *buf, const char *leaf);
char *tbs_product_ui_config_dir(char *buf, const char *leaf);
char *tbs_product_ui_uid_dir(char *buf, const char *leaf);
char *tbs_product_mgrs_dir(char *buf, const char *leaf);
char *tbs_product_common_dir(char *buf, const char *leaf);
char *tbs_product_rgy_dir(char *buf, const char *leaf);
char *tbs_product_log_dir(char *buf, const char *leaf);
char *tbs_product_cache_dir(char *buf, const char *leaf);
char *tbs_product_host_config_dir(char *buf, const char *leaf);
char *tbs_product_tool_dir_quoted(char *buf, const char *leaf);
char *tbs_product_server_dir_quoted(char *buf, const char *leaf);
// Path of "error_log" in the log directory.
char *tbs_product_logfile_pn(char *buf);

const char *tbs_product_name();
const char *tbs_product_version();
const char *tbs_product_copyright_info();
const char *tbs_product_supplemental_info();

int tbs_product_view_interop();
int tbs_product_set_view_interop(int on);
int tbs_product_use_native();

int tbs_product_list_hotfixes();
void tbs_product_list_monitor();

// Component bits of tbs_product_comp_test.
inline constexpr uint32_t TBS_COMP_HUBD = 0x1, TBS_COMP_ADMIND = 0x2,
    TBS_COMP_CREDMAPD = 0x4, TBS_COMP_XFERD = 0x8, TBS_COMP_SIGHTD = 0x10,
    TBS_COMP_VOB_SERVERS = 0x20, TBS_COMP_NIMFS = 0x40, TBS_COMP_WSAID = 0x80,
    TBS_COMP_FARCTL = 0x100, TBS_COMP_SHIPD = 0x200, TBS_COMP_GUIDETOOL = 0x400,
    TBS_COMP_0x800 = 0x800, TBS_COMP_0x1000 = 0x1000;
// The subset of `comps` that is installed.
uint32_t tbs_product_comp_test(uint32_t comps);

// Platform name, version text and processor name of this host, built once.
// 1, or 0 when the system version cannot be read.
int tbs_platform_info(const char **platform, const char **version, const char **processor);
