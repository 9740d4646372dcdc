// Model trees written by hand for the native tests: a node of a kind with its keys, as the
// parser hands them over.
#pragma once

#include <utility>
#include <vector>

#include "_shared/value.hpp"

namespace pemrix::native_test {

inline Value node(const char *type, std::vector<std::pair<const char *, Value>> keys) {
    Value d = Value::dict();
    d.as_dict().set(Value("type"), Value(type));
    for (auto &[k, v] : keys)
        d.as_dict().set(Value(k), std::move(v));
    return d;
}

} // namespace pemrix::native_test
