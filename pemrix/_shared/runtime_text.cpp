// The table of the runtime's definitions, generated from pemrix/_proof at build time.
#include "runtime_text.hpp"

#include <string>

namespace pemrix::runtime {

namespace {
#include "runtime_text.inc"
} // namespace

std::span<const Definition> definitions() { return kDefinitions; }

std::string_view definition(std::string_view module, std::string_view name) {
    for (const Definition &d : kDefinitions)
        if (d.module == module && d.name == name)
            return d.text;
    throw PEMRIX_INTERNAL("no runtime definition " + std::string(module) + "." + std::string(name));
}

void add_definition(LineWriter &out, std::string_view module, std::string_view name) {
    each_line(definition(module, name), [&](std::string_view line) {
        if (line.empty())
            out.add_raw(std::string());
        else
            out.add(line);
    });
}

} // namespace pemrix::runtime
