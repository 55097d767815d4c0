// Building blocks of generated RPC procedure code (dbrpc_gen's output for
// recordd and objectd): a cell handed to a call whose parameter names the
// value by another type of the same size, a cell's value (zero without a
// cell), and the record areas a dispatcher decodes into and fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

template <class U>
struct rpc_cell_t {
    U *p;
    template <class T>
    operator T *() const {
        if constexpr (!std::is_void_v<T>)
            static_assert(sizeof(std::remove_cv_t<T>) == sizeof(U), "cell of another size");
        return reinterpret_cast<T *>(p);
    }
};

template <class T>
T rpc_deref(T *p) {
    return p ? *p : T{};
}

// Room for the largest argument and reply record of a dispatch table (the
// arguments at least min_args bytes, the reply 8), each 16-byte aligned.
class rpc_record_areas {
public:
    template <class Proc, size_t N>
    rpc_record_areas(const Proc (&procs)[N], size_t min_args) {
        size_t a = min_args, r = 8;
        for (const Proc &p : procs) {
            if (p.req_size > a) a = p.req_size;
            if (p.rep_size > r) r = p.rep_size;
        }
        args_.assign(a + 16, 0);
        result_.assign(r + 16, 0);
    }
    void *args() { return aligned(args_); }
    void *result() { return aligned(result_); }
    size_t args_size() const { return args_.size() - 16; }

private:
    static void *aligned(std::vector<unsigned char> &v) {
        auto p = reinterpret_cast<uintptr_t>(v.data());
        return reinterpret_cast<void *>((p + 15) & ~uintptr_t(15));
    }
    std::vector<unsigned char> args_, result_;
};
