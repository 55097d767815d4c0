// A counting fake of the operation layer that the exported calls reach
// through vob__op (lib/vob/api/vob_opcall.h): each faked operation records
// its call as text, "name(arg, ...)", and answers in place of the real
// one; the call hook (vob_env.h) counts every call by name.  Arguments
// print as the operation received them: pointers by address ("null"),
// integers and enumerations in decimal, other values as their bytes.
// run_fwd_rows checks a table of calls against the operation calls they
// make.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/vob/names/vob_hook.h"

namespace vob_test {

// An argument the wanted text does not fix (a call's own local cell).
struct any_arg {};

template <class T>
std::string arg_text(const T &v) {
    if constexpr (std::is_same_v<T, any_arg>) {
        return "*";
    } else if constexpr (std::is_null_pointer_v<T>) {
        return "null";
    } else if constexpr (std::is_pointer_v<T>) {
        if (!v) return "null";
        char b[32];
        std::snprintf(b, sizeof b, "@%p", static_cast<const void *>(v));
        return b;
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        return std::to_string(static_cast<long long>(v));
    } else {
        std::string s = "{";
        const unsigned char *p = reinterpret_cast<const unsigned char *>(&v);
        for (size_t i = 0; i < sizeof v; ++i) {
            char b[4];
            std::snprintf(b, sizeof b, "%02x", p[i]);
            s += b;
        }
        return s + "}";
    }
}

// The text of a call of op with these arguments (arrays as pointers).
template <class... A>
std::string call_text(const char *op, A... a) {
    std::string s = std::string(op) + "(";
    bool first = true;
    ((s += (first ? "" : ", ") + arg_text(a), first = false), ...);
    return s + ")";
}

// Whether a recorded call matches the wanted text ("*" matches any argument).
inline bool call_matches(const std::string &got, const std::string &want) {
    size_t g = 0, w = 0;
    while (w < want.size()) {
        if (want[w] == '*' && (w + 1 == want.size() || want[w + 1] == ',' || want[w + 1] == ')')) {
            while (g < got.size() && got[g] != ',' && got[g] != ')') ++g;
            ++w;
            continue;
        }
        if (g >= got.size() || got[g] != want[w]) return false;
        ++g;
        ++w;
    }
    return g == got.size();
}

class op_fake {
public:
    op_fake() = default;
    op_fake(const op_fake &) = delete;
    op_fake &operator=(const op_fake &) = delete;
    ~op_fake() {
        for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
    }
    // Op, called under name, is recorded and answers st.
    template <auto Op>
    void answer(const char *name, int32_t st = 0) {
        act<Op>(name, [st](auto...) { return st; });
    }
    // Op, called under name, is recorded and answers what f(args...) does.
    template <auto Op, class F>
    void act(const char *name, F f) {
        using Sig = std::remove_pointer_t<decltype(Op)>;
        vob_double<Sig>(name) = [this, name, f](auto... a) {
            calls.push_back(call_text(name, a...));
            return f(a...);
        };
        undo_.push_back([name] { vob_double<Sig>(name) = nullptr; });
    }
    // The calls recorded since the last take.
    std::vector<std::string> take() {
        std::vector<std::string> c;
        c.swap(calls);
        return c;
    }
    std::vector<std::string> calls;

private:
    std::vector<std::function<void()>> undo_;
};

#define OP_FAKE_ANSWER(fake, op, st) (fake).answer<op>(#op, st)

// A row of a forwarding table: the exported call, the operation calls it
// makes (call_text), and the status it returns.
struct fwd_row {
    const char *what;
    std::function<int32_t()> call;
    std::vector<std::string> want;
    int32_t status;
};

// Runs each row: its status, then exactly its operation calls in order.
inline void run_fwd_rows(op_fake &fake, const std::vector<fwd_row> &rows) {
    for (const fwd_row &r : rows) {
        fake.take();
        EXPECT_EQ(r.call(), r.status) << r.what;
        std::vector<std::string> got = fake.take();
        EXPECT_EQ(got.size(), r.want.size()) << r.what << ": " << testing::PrintToString(got);
        for (size_t i = 0; i < got.size() && i < r.want.size(); ++i)
            EXPECT_TRUE(call_matches(got[i], r.want[i])) << r.what << "\n  got  " << got[i]
                                                         << "\n  want " << r.want[i];
    }
}

}  // namespace vob_test
