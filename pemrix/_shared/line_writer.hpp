// Script emitter: lines plus an indent level of four spaces, joined once at the end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"

namespace pemrix {

class LineWriter {
  public:
    // Appends one line at the current indent; the pieces are concatenated as given.
    template <class... Parts> void add(const Parts &...parts) {
        std::string line(m_indent > 0 ? static_cast<std::size_t>(m_indent) * 4 : 0, ' ');
        (line.append(std::string_view(parts)), ...);
        m_lines.push_back(std::move(line));
    }
    void add_raw(std::string line) { m_lines.push_back(std::move(line)); }
    // add() of one piece that the caller hands over: kept as it is when no indent applies.
    void add_owned(std::string line) {
        if (m_indent == 0)
            m_lines.push_back(std::move(line));
        else
            add(line);
    }

    // RAII indent level.
    class Indent {
      public:
        explicit Indent(LineWriter &w) : m_w(w) { ++m_w.m_indent; }
        ~Indent() { --m_w.m_indent; }
        Indent(const Indent &) = delete;
        Indent &operator=(const Indent &) = delete;

      private:
        LineWriter &m_w;
    };

    int indent() const { return m_indent; }
    void set_indent(int level) { m_indent = level; }
    std::vector<std::string> &lines() { return m_lines; }
    const std::vector<std::string> &lines() const { return m_lines; }

    // One join at the end; the indent must be back to zero.
    std::string join() const {
        if (m_indent != 0)
            throw PEMRIX_INTERNAL("emitter indent not balanced");
        return join_lines(m_lines);
    }

    // Lines joined with one newline between them, none after the last.
    static std::string join_lines(const std::vector<std::string> &lines) {
        std::size_t n = 0;
        for (const auto &l : lines)
            n += l.size() + 1;
        std::string out;
        out.reserve(n);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i)
                out.push_back('\n');
            out += lines[i];
        }
        return out;
    }

  private:
    std::vector<std::string> m_lines;
    int m_indent = 0;
};

} // namespace pemrix
