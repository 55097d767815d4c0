// A benchmark's per-round figures of one side: the median and the range.
#pragma once

#include <algorithm>
#include <vector>

namespace bench {

struct series {
    std::vector<double> v;
    double median() const {
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
    double lo() const { return *std::min_element(v.begin(), v.end()); }
    double hi() const { return *std::max_element(v.begin(), v.end()); }
};

}  // namespace bench
