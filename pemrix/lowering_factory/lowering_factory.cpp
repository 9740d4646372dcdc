#include "lowering_factory/lowering_factory.hpp"

namespace pemrix::factory {

std::string unknown_mode_message(std::string_view mode_text) {
    std::string out(kUnknownMode);
    out.append(mode_text);
    return out;
}

} // namespace pemrix::factory
