// State shared by every sparse back end, and the one operation each must provide.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "_shared/value.hpp"

namespace pemrix::base {

inline constexpr std::string_view kGenerateCodeMissing =
    "Subclasses must implement generate_code()";
inline constexpr std::string_view kResultsVarname = "results";

class SciPyCodeGeneratorBase {
  public:
    // The base constructor: every field gets its initial value, each list and mapping new.
    SciPyCodeGeneratorBase(Value ast, Value data_dict);
    virtual ~SciPyCodeGeneratorBase() = default;
    SciPyCodeGeneratorBase(const SciPyCodeGeneratorBase &) = delete;
    SciPyCodeGeneratorBase &operator=(const SciPyCodeGeneratorBase &) = delete;

    // Returns the whole script; the base has none to give and throws NotImplementedError.
    virtual std::string generate_code();

    // Presence is part of the state: a derived generator creates some fields only in a
    // later phase, and its readers test for them. An empty optional is an absent field
    // (Python sees AttributeError), distinct from an empty list or mapping.
#define X(name) std::optional<Value> name;
#include "lowering_base/fields.def"
#undef X

    // For derived generators whose own constructor sets the fields it needs (the base
    // constructor above is then not run): this one sets nothing, so every field starts
    // absent.
    struct Bare {};
    explicit SciPyCodeGeneratorBase(Bare) {}
};

} // namespace pemrix::base
