// Internal to the platform layer's identity modules.
#pragma once

// The platform library lock (nt_lock_library).
void ntp_lock_library();
void ntp_unlock_library();

struct ntp_library_guard {
    ntp_library_guard() { ntp_lock_library(); }
    ~ntp_library_guard() { ntp_unlock_library(); }
    ntp_library_guard(const ntp_library_guard &) = delete;
    ntp_library_guard &operator=(const ntp_library_guard &) = delete;
};
