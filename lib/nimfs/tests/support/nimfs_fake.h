// An in-process stand-in for the driver's two devices, for tests: opens
// hand out descriptors of /dev/null, commands are recorded, and commands
// 11 (the view-tag directory) and 20 (the version-extension suffix) are
// answered from the settings.  One at a time; it is in place while it
// lives.
#pragma once

#include "lib/nimfs/nimfs_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

struct nimfs_fake {
    bool present[2] = {true, true};   // whether each device opens
    std::string view_root[2] = {"/view", "/aview"};
    std::string suffix = "@@";
    int control_errno = 0;            // a failing device call when set
    int opens[2] = {}, closes[2] = {};
    std::vector<uint32_t> commands;   // every block sent
    std::map<int, int> types;         // open descriptors and their type

    nimfs_fake() {
        current() = this;
        nimfs_set_device(&kDevice);
    }
    ~nimfs_fake() {
        nimfs_set_device(nullptr);
        for (auto &[fd, type] : types) ::close(fd);
        current() = nullptr;
    }
    nimfs_fake(const nimfs_fake &) = delete;
    nimfs_fake &operator=(const nimfs_fake &) = delete;

    bool is_open(int type) const {
        for (auto &[fd, t] : types)
            if (t == type) return true;
        return false;
    }

  private:
    static nimfs_fake *&current() {
        static nimfs_fake *f;
        return f;
    }
    static void answer(const std::string &text, char *buf, uint32_t size, nimfs_mcb_t *mcb) {
        if (!buf || size == 0) return;
        std::strncpy(buf, text.c_str(), size - 1);
        buf[size - 1] = '\0';
        mcb->status = 0;
    }
    static int open(const char *path) {
        nimfs_fake *f = current();
        for (int type = 0; type < 2; type++) {
            if (std::strcmp(path, nimfs_device_path(type)) != 0) continue;
            if (!f->present[type]) break;
            int fd = ::open("/dev/null", O_RDONLY);
            f->types[fd] = type;
            f->opens[type]++;
            return fd;
        }
        errno = ENOENT;
        return -1;
    }
    static int control(int fd, nimfs_mcb_t *mcb) {
        nimfs_fake *f = current();
        f->commands.push_back(mcb->cmd);
        if (f->control_errno) {
            errno = f->control_errno;
            return -1;
        }
        int type = f->types.count(fd) ? f->types[fd] : 0;
        if (mcb->cmd == NIMFS_CMD_GET_VIEWTAG_DIR) {
            auto *a = static_cast<nimfs_viewtag_dir_args_t *>(mcb->arg);
            answer(f->view_root[type], a->buf, a->size, mcb);
        } else if (mcb->cmd == NIMFS_CMD_GET_VXSUFFIX) {
            auto *a = static_cast<nimfs_vxsuffix_args_t *>(mcb->arg);
            answer(f->suffix, a->buf, a->size, mcb);
        }
        return 0;
    }
    static int close(int fd) {
        nimfs_fake *f = current();
        f->closes[f->types[fd]]++;
        f->types.erase(fd);
        return ::close(fd);
    }
    static constexpr nimfs_device_t kDevice = {open, control, close};
};
