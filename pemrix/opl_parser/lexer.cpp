// Tokens of model and data text. One pass over the characters, no backtracking, so any
// input is tokenised in linear time; malformed input ends in a SemanticError naming the
// line.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

#include "_shared/text.hpp"
#include "opl_parser.hpp"

namespace pemrix::opl {

namespace {

bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }

// Length of the UTF-8 sequence that starts with byte b (1 for anything malformed).
std::size_t utf8_len(unsigned char b) {
    if (b >= 0xf0 && b < 0xf8)
        return 4;
    if (b >= 0xe0)
        return b < 0xf0 ? 3 : 1;
    if (b >= 0xc0)
        return 2;
    return 1;
}

// Length of the punctuation token at the start of `r` (0: none). A switch on the first
// character keeps this off the hot path of number-heavy data.
std::size_t punct_len(std::string_view r, LexMode mode) {
    auto next_is = [&](char c) { return r.size() > 1 && r[1] == c; };
    const bool data = mode == LexMode::Data;
    switch (r[0]) {
    case '(':
    case ')':
    case '{':
    case '}':
    case ',':
    case ';':
    case ':':
    case '+':
    case '-':
        return 1;
    case '[':
        return 1;
    case ']':
        return data && next_is('#') ? 2 : 1;
    case '#':
        return data && (next_is('[') || next_is('<')) ? 2 : 0;
    case '.':
        if (next_is('.'))
            return r.size() > 2 && r[2] == '.' ? 3 : 2;
        return data ? 0 : 1;
    case '<':
        if (data)
            return 1;
        return next_is('=') ? 2 : 1;
    case '>':
        if (data)
            return next_is('#') ? 2 : 1;
        return next_is('=') ? 2 : 1;
    case '=':
        if (data)
            return 1;
        return next_is('=') || next_is('>') ? 2 : 1;
    case '!':
        if (data)
            return 0;
        return next_is('=') ? 2 : 1;
    case '&':
        return !data && next_is('&') ? 2 : 0;
    case '|':
        // a lone '|' is read so that a set comprehension can be refused by name
        return data ? 0 : next_is('|') ? 2 : 1;
    case '*':
    case '/':
    case '?':
    case '%':
        return data ? 0 : 1;
    default:
        return 0;
    }
}

} // namespace

std::string quote_token(const Token &t) { return quoted_text(t.text); }

void Lexer::illegal(std::size_t at) const {
    std::size_t n = utf8_len(static_cast<unsigned char>(m_src[at]));
    if (at + n > m_src.size())
        n = 1;
    std::string ch = repr_str(m_src.substr(at, n));
    if (m_mode == LexMode::Data)
        throw SemanticError(std::string(kDataIllegalChar) + ch, m_line);
    if (m_src[at] == '^')
        throw SemanticError(std::string(kSyntaxNear) + ch + std::string(kNoPower), m_line);
    if (m_src[at] == '#')
        throw SemanticError(std::string(kSyntaxNear) + ch + std::string(kHashComment), m_line);
    for (const LookAlike &l : kLookAlikes)
        if (m_src.substr(at, n) == l.text)
            throw SemanticError(std::string(kSyntaxNear) + ch + std::string(kLookAlike1) +
                                    quoted_text(l.ascii) + std::string(kLookAlike2),
                                m_line);
    throw SemanticError(std::string(kSyntaxNear) + ch, m_line);
}

void Lexer::at_eof() const {
    throw SemanticError(std::string(m_mode == LexMode::Data ? kDataSyntaxEof : kSyntaxEof), m_line);
}

void Lexer::skip_space_and_comments() {
    const std::size_t n = m_src.size();
    while (m_pos < n) {
        char c = m_src[m_pos];
        if (c == '\n') {
            ++m_line;
            ++m_pos;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++m_pos;
        } else if (c == '/' && m_pos + 1 < n && m_src[m_pos + 1] == '/') {
            while (m_pos < n && m_src[m_pos] != '\n')
                ++m_pos;
        } else if (c == '/' && m_pos + 1 < n && m_src[m_pos + 1] == '*') {
            m_pos += 2;
            const int opened = m_line;
            for (;;) {
                if (m_pos + 1 >= n) {
                    // the file ends inside it: said where it was opened
                    m_pos = n;
                    throw SemanticError(
                        std::string(m_mode == LexMode::Data ? kDataSyntaxEof : kSyntaxEof) +
                            std::string(kUnclosedComment1) + repr_int(opened) +
                            std::string(kUnclosedComment2),
                        opened);
                }
                if (m_src[m_pos] == '*' && m_src[m_pos + 1] == '/') {
                    m_pos += 2;
                    break;
                }
                if (m_src[m_pos] == '\n')
                    ++m_line;
                ++m_pos;
            }
        } else {
            return;
        }
    }
}

// digits [. digits] [e [+-] digits]; "1..5" stays an integer followed by "..".
void Lexer::number(Token &t) {
    const std::size_t n = m_src.size();
    std::size_t start = m_pos;
    bool is_float = false;
    // The digits' value as they are scanned: an integer, the commonest token of a data file,
    // then needs no second pass. Past the largest int64 it is left to from_chars, which
    // tells the fault.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t whole = 0;
    bool fits = true;
    while (m_pos < n && is_digit(m_src[m_pos])) {
        const auto d = static_cast<std::uint64_t>(m_src[m_pos] - '0');
        fits = fits && whole <= (kMax - d) / 10;
        whole = whole * 10 + d;
        ++m_pos;
    }
    if (m_pos < n && m_src[m_pos] == '.' && !(m_pos + 1 < n && m_src[m_pos + 1] == '.')) {
        is_float = true;
        ++m_pos;
        while (m_pos < n && is_digit(m_src[m_pos]))
            ++m_pos;
    }
    if (m_pos < n && (m_src[m_pos] == 'e' || m_src[m_pos] == 'E')) {
        std::size_t save = m_pos++;
        if (m_pos < n && (m_src[m_pos] == '+' || m_src[m_pos] == '-'))
            ++m_pos;
        if (m_pos < n && is_digit(m_src[m_pos])) {
            is_float = true;
            while (m_pos < n && is_digit(m_src[m_pos]))
                ++m_pos;
        } else {
            m_pos = save; // "2e" is the number 2 followed by the name e
        }
    }
    t.line = m_line;
    t.text = m_src.substr(start, m_pos - start);
    const char *b = t.text.data();
    const char *e = b + t.text.size();
    if (is_float) {
        t.kind = Tok::Float;
        auto r = std::from_chars(b, e, t.fval);
        // A literal beyond the floats is refused rather than read as infinity: a model says
        // `infinity` when it means it.
        if (r.ec == std::errc::result_out_of_range && r.ptr == e) {
            // from_chars leaves the value alone here; strtod tells overflow from underflow
            t.fval = std::strtod(std::string(t.text).c_str(), nullptr);
            if (std::isinf(t.fval))
                throw SemanticError(std::string(kFloatTooLarge1) + shown_text(t.text) +
                                        std::string(kFloatTooLarge2),
                                    m_line);
        } else if (r.ec != std::errc() || r.ptr != e) {
            if (m_mode == LexMode::Data)
                throw SemanticError(std::string(kDataSyntaxNear) + quote_token(t), m_line);
            throw SemanticError(std::string(kSyntaxNear) + quote_token(t), m_line);
        }
    } else if (fits) {
        t.kind = Tok::Int;
        t.ival = static_cast<std::int64_t>(whole);
    } else {
        t.kind = Tok::Int;
        auto r = std::from_chars(b, e, t.ival);
        if (r.ec != std::errc() || r.ptr != e)
            throw SemanticError(std::string(kIntTooLarge1) + shown_text(t.text) +
                                    std::string(kIntTooLarge2),
                                m_line);
    }
}

// "..." on one line; a backslash escapes the next character. The contents are decoded
// only when the parser asks for them (string_value).
void Lexer::string_literal(Token &t, char quote) {
    const std::size_t n = m_src.size();
    t.kind = Tok::String;
    t.ival = 0;
    t.line = m_line;
    std::size_t start = m_pos++;
    // A string never spans lines: one that the line or the file ends in is reported where it
    // was opened.
    auto unclosed = [&] {
        t.text = m_src.substr(start, m_pos - start);
        throw SemanticError(std::string(m_mode == LexMode::Data ? kDataSyntaxNear : kSyntaxNear) +
                                quote_token(t) + std::string(kUnclosedString),
                            t.line);
    };
    for (;;) {
        if (m_pos >= n)
            unclosed();
        char c = m_src[m_pos];
        if (c == quote) {
            ++m_pos;
            break;
        }
        if (c == '\n')
            unclosed();
        if (c == '\\') {
            if (m_pos + 1 >= n)
                unclosed();
            if (m_src[m_pos + 1] == '\n')
                ++m_line; // line continuation
            m_pos += 2;
            continue;
        }
        ++m_pos;
    }
    t.text = m_src.substr(start, m_pos - start);
}

std::string string_value(const Token &t) {
    std::string_view body = t.text.substr(1, t.text.size() - 2);
    // most texts of a data file escape nothing: one copy of the bytes
    if (body.find('\\') == std::string_view::npos)
        return std::string(body);
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c != '\\' || i + 1 >= body.size()) {
            out.push_back(c);
            continue;
        }
        char d = body[++i];
        switch (d) {
        case 'n':
            out.push_back('\n');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case '\\':
        case '"':
        case '\'':
            out.push_back(d);
            break;
        case '\n':
            break; // line continuation
        default:
            // Unknown escapes keep their backslash, as the text was written.
            out.push_back('\\');
            out.push_back(d);
            break;
        }
    }
    return out;
}

// JavaScript between braces, as an execute block holds it: strings in any quote, comments,
// nested braces. Returns with the position after the closing brace.
void Lexer::skip_script_block() {
    const std::size_t n = m_src.size();
    int depth = 1;
    while (m_pos < n) {
        char c = m_src[m_pos];
        if (c == '\n') {
            ++m_line;
            ++m_pos;
        } else if (c == '/' && m_pos + 1 < n &&
                   (m_src[m_pos + 1] == '/' || m_src[m_pos + 1] == '*')) {
            skip_space_and_comments();
        } else if (c == '"' || c == '\'' || c == '`') {
            ++m_pos;
            while (m_pos < n && m_src[m_pos] != c) {
                if (m_src[m_pos] == '\\' && m_pos + 1 < n)
                    ++m_pos;
                if (m_src[m_pos] == '\n')
                    ++m_line;
                ++m_pos;
            }
            if (m_pos >= n)
                at_eof();
            ++m_pos;
        } else {
            ++m_pos;
            if (c == '{')
                ++depth;
            else if (c == '}' && --depth == 0)
                return;
        }
    }
    at_eof();
}

Token Lexer::next() {
    Token t;
    next(t);
    return t;
}

void Lexer::next(Token &t) {
    skip_space_and_comments();
    t.line = m_line;
    t.ival = 0;
    const std::size_t n = m_src.size();
    if (m_pos >= n) {
        t.kind = Tok::End;
        t.text = {};
        return;
    }
    char c = m_src[m_pos];
    if (is_ident_start(c)) {
        std::size_t start = m_pos;
        while (m_pos < n && is_ident_char(m_src[m_pos]))
            ++m_pos;
        t.kind = Tok::Ident;
        t.text = m_src.substr(start, m_pos - start);
        return;
    }
    if (is_digit(c) || (c == '.' && m_pos + 1 < n && is_digit(m_src[m_pos + 1]))) {
        number(t);
        return;
    }
    if (c == '"' || (c == '\'' && m_mode == LexMode::Data)) {
        string_literal(t, c);
        return;
    }
    std::string_view rest = m_src.substr(m_pos);
    std::size_t n_p = punct_len(rest, m_mode);
    if (n_p == 0)
        illegal(m_pos);
    t.kind = Tok::Punct;
    t.text = rest.substr(0, n_p);
    m_pos += n_p;
}

} // namespace pemrix::opl
