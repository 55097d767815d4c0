// The registry parameters that the identity modules read, by id.  Stands in
// for the registry parameter module until it is available: values live in
// the process and tests set them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define NT_PARAM_LOOKUP_ONLY_FQ_NAMES 11
#define NT_PARAM_KORVEL_GROUP_NAME 13
#define NT_PARAM_DISABLE_DOMAIN_PREFIX 28
#define NT_PARAM_INSTALL_CONFIGURATION 38
#define NT_PARAM_LARGE_RIDS 41
#define NT_PARAM_SHMEM_TOTAL_AREA_SIZE 45
#define NT_PARAM_DISABLE_GECOS 66
#define NT_PARAM_ADMINS_ARE_PRIVILEGED 1001
#define NT_PARAM_KVGROUP_IS_PRIVILEGED 1002

// 1 with the value, 0 when the parameter is not set.
int ntp_param_dword(int id, uint32_t *value);
int ntp_param_string(int id, char *buf, size_t size);
// 0 on success.
int ntp_param_set_dword(int id, uint32_t value);
int ntp_param_set_string(int id, const char *value);
void ntp_param_clear(int id);
