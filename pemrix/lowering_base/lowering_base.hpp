// Base of the sparse back end's generators.
#pragma once

#include <string>

#include "_shared/errors.hpp"

namespace pemrix::base {

class SciPyCodeGeneratorBase {
  public:
    virtual ~SciPyCodeGeneratorBase() = default;
    virtual std::string generate_code() {
        throw NotImplementedError("Subclasses must implement generate_code()");
    }
};

}  // namespace pemrix::base
