// The columns' names as the registry lists them: one text holding the names one after another
// and the end of each. A name costs its characters and one offset, where a std::string per
// name took 32 bytes and, past 15 characters (every name of a column over records), a heap
// block of its own: half a million allocations for a variable over the arcs of a network.
// A name is read as a view, which lasts until the list next changes, as a reference into a
// std::vector of texts did.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "matrix_lowering/ordered_maps.hpp"

namespace pemrix::matrix {

class NameList {
  public:
    NameList() = default;
    NameList(NameList &&) noexcept = default;
    NameList &operator=(NameList &&) noexcept = default;
    // A copy holds a text of its own.
    NameList(const NameList &other)
        : m_text(other.m_text ? std::make_shared<std::string>(*other.m_text) : nullptr),
          m_ends(other.m_ends) {}
    NameList &operator=(const NameList &other) {
        if (this != &other)
            *this = NameList(other);
        return *this;
    }
    /// A list of the names of `names`, in order.
    explicit NameList(const std::vector<std::string> &names) {
        std::size_t chars = 0;
        for (const std::string &n : names)
            chars += n.size();
        writable().reserve(chars);
        m_ends.reserve(names.size());
        for (const std::string &n : names)
            push_back(n);
    }

    std::size_t size() const { return m_ends.size(); }
    bool empty() const { return m_ends.empty(); }
    /// Name i, valid until the list changes.
    std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i ? m_ends[i - 1] : 0;
        return std::string_view(*m_text).substr(begin, m_ends[i] - begin);
    }
    std::string_view back() const { return (*this)[size() - 1]; }
    /// Appends `name`; a view into this list itself is copied before the text grows.
    void push_back(std::string_view name) {
        std::string &text = writable();
        if (!text.empty() && name.data() >= text.data() &&
            name.data() < text.data() + text.size()) {
            const std::string copy(name);
            push_back(std::string_view(copy));
            return;
        }
        text.append(name);
        m_ends.push_back(text.size());
    }
    void emplace_back(std::string_view name) { push_back(name); }
    /// Room for `names` names in all holding `chars` characters in all.
    void reserve(std::size_t names, std::size_t chars) {
        reserve_growing(m_ends, names);
        std::string &text = writable();
        if (chars > text.capacity())
            text.reserve(std::max(chars, 2 * text.capacity()));
    }
    /// The first `n` names, or empty names added up to `n`, as std::vector::resize.
    void resize(std::size_t n) {
        while (size() < n)
            push_back({});
        if (n == size())
            return;
        m_ends.resize(n);
        keep_chars(n ? m_ends.back() : 0);
    }
    void clear() {
        m_ends.clear();
        keep_chars(0);
    }
    /// The characters of all names, one after another, and where each ends.
    const std::string &text() const { return m_text ? *m_text : kNoText; }
    const std::vector<std::size_t> &ends() const { return m_ends; }
    /// The text of text(), for a reader that keeps offsets into it (the column registry).
    /// While anything else holds it, this list only appends to it: shortened, the list takes
    /// a text of its own.
    const std::shared_ptr<std::string> &shared_text() const { return m_text; }
    /// The names as texts of their own, for a caller that keeps them.
    std::vector<std::string> strings() const {
        std::vector<std::string> out;
        out.reserve(size());
        for (std::size_t i = 0; i < size(); ++i)
            out.emplace_back((*this)[i]);
        return out;
    }

    class const_iterator {
      public:
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        const_iterator(const NameList *list, std::size_t i) : m_list(list), m_i(i) {}
        std::string_view operator*() const { return (*m_list)[m_i]; }
        const_iterator &operator++() {
            ++m_i;
            return *this;
        }
        bool operator==(const const_iterator &o) const { return m_i == o.m_i; }
        bool operator!=(const const_iterator &o) const { return m_i != o.m_i; }

      private:
        const NameList *m_list;
        std::size_t m_i;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

  private:
    inline static const std::string kNoText;
    std::string &writable() {
        if (!m_text)
            m_text = std::make_shared<std::string>();
        return *m_text;
    }
    // The first `n` chars of the text kept; a text someone else reads stays as it is.
    void keep_chars(std::size_t n) {
        if (!m_text)
            return;
        if (m_text.use_count() > 1)
            m_text = std::make_shared<std::string>(std::string_view(*m_text).substr(0, n));
        else
            m_text->resize(n);
    }
    std::shared_ptr<std::string> m_text; // the names one after another; none while empty
    std::vector<std::size_t> m_ends;     // where each name ends in m_text
};

} // namespace pemrix::matrix
