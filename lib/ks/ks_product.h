// Runtime start and the product's directories and mode flags.
#pragma once

// 1 when this call initialised the runtime, 0 when that was done before.
int ks_system_init();

// Each fills buf (1024 bytes) and returns it.  The product home is the
// ProductHome parameter, else the directory above the running program's
// own directory (its bin/ in an installation).
char *ks_product_dir(char *buf, const char *sub);
char *ks_product_tool_dir(char *buf, const char *name);
char *ks_product_tool_dir_quoted(char *buf, const char *name);
// Ends the process (status 2) when no host-data directory exists.
char *ks_hostdata_dir(char *buf, const char *sub1, const char *sub2);
char *ks_host_config_dir(char *buf, const char *name);
// Null when the monitoring product is not installed.
char *ks_pxo_product_dir(char *buf, const char *sub);

int ks_force_gui();
int ks_web_gui();
int ks_rvx_dynamic();
int ks_web_korvask();
int ks_no_bold();
// 0 when the environment was changed, 1 when the setter refused.
int ks_set_force_gui(int on);
int ks_set_web_gui(int on);
int ks_set_rvx_dynamic(int on);
int ks_set_web_korvask(int on);

int ks_connected();
unsigned ks_set_connected(int on);
void ks_disable_long_path();
