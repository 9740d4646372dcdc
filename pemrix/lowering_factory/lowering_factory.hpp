// The factory that picks a sparse back end by mode: constants and messages. The factory
// itself only compares the mode and forwards to the chosen generator's constructor.
#pragma once

#include <string>
#include <string_view>

namespace pemrix::factory {

inline constexpr std::string_view kModeCsc = "csc";
inline constexpr std::string_view kUnknownMode = "Unknown mode: ";
inline constexpr std::string_view kLoggerName = "pemrix.lowering_factory";

// The module's export list, in order.
inline constexpr std::string_view kExports[] = {"SciPyCodeGenerator", "SciPyCSCCodeGenerator",
                                                "SciPyCodeGeneratorBase", "SemanticError"};

// "Unknown mode: " followed by the mode's text form.
std::string unknown_mode_message(std::string_view mode_text);

} // namespace pemrix::factory
