/*
 * Turns Python-style text into values in two ways: reading plain literals, and evaluating index
 * arithmetic whose names are resolved by a caller's lookup. The lexer hands over one token at a
 * time, and the parser passes its current bracket depth back on each request, because depth
 * decides whether a line break is a blank. Both parsers compute their result while they descend
 * and build no tree, so the first failure reached ends the work. SyntaxFail is the inner signal
 * for text outside the grammar; one entry point turns it into an empty optional, the other into a
 * ValueError. The closing functions convert values and bounds to plain numbers.
 */
#include "matrix_lowering/index_text.hpp"
#include "matrix_lowering/py_conv.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "_shared/errors.hpp"
#include "_shared/text.hpp"

namespace pemrix::matrix::index_text {

namespace {

// ---- tokens of the small part of Python's expression syntax that index texts use ----

enum class Tok { End, Number, String, Name, Op, Bad };

// The default kind is End, so a fresh token already means end of input. The number field holds a
// value only for a Number token that is not imaginary.
struct Token {
    Tok kind = Tok::End;
    std::string text; // operator or name spelling; for strings the decoded text
    Value number;     // for numbers: int or float
    bool imaginary = false;
    bool bytes = false; // b'' literal: no Value form
};

// Bytes from 0x80 up count as identifier characters, so a UTF-8 name stays in one piece without
// being decoded. The parameter is unsigned because isalpha is undefined for negative values.
bool is_ident_start(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool is_ident_char(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

// Writes one code point as one to four bytes. For example 0x20AC takes the third branch and gives
// E2 82 AC. Callers keep cp at or below 0x10FFFF, which the four-byte form can hold.
void append_utf8(std::string &out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Digits with single underscores between them, as Python's tokenizer wants them.
bool scan_digits(std::string_view s, std::size_t &i, std::string &out, bool (*ok)(char)) {
    // Failing here leaves both i and out untouched, so a caller can treat the digits as optional.
    // On success the digits are appended to whatever out already holds.
    if (i >= s.size() || !ok(s[i]))
        return false;
    while (i < s.size()) {
        if (ok(s[i])) {
            out.push_back(s[i++]);
        } else if (s[i] == '_' && i + 1 < s.size() && ok(s[i + 1])) {
            // The underscore is dropped only when a digit follows, so "1_000" yields "1000". In
            // "1__0" the scan stops at the first underscore, and number() then rejects the text
            // because an identifier character follows the digits.
            ++i;
        } else {
            break;
        }
    }
    return true;
}
bool dec_digit(char c) { return c >= '0' && c <= '9'; }
bool hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool oct_digit(char c) { return c >= '0' && c <= '7'; }
bool bin_digit(char c) { return c == '0' || c == '1'; }

// Converts digits already checked by scan_digits, and gives nullopt once the value would pass the
// largest signed 64-bit integer. No sign is handled here; the parsers apply it later.
std::optional<std::int64_t> digits_to_int(const std::string &digits, int base) {
    std::uint64_t acc = 0;
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    for (char c : digits) {
        int d = std::isdigit(static_cast<unsigned char>(c))
                    ? c - '0'
                    : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        // The test is rearranged so that it cannot overflow itself. With base 10 and acc
        // 922337203685477580, a next digit of 7 passes and gives exactly the maximum, while 8
        // lowers the bound to 922337203685477579 and is refused.
        if (acc > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base))
            return std::nullopt;
        acc = acc * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    return static_cast<std::int64_t>(acc);
}

// Cuts the text into tokens on demand and holds only a view, so the text must outlive the lexer.
// Lexical errors come back as Bad tokens rather than exceptions, and the parsers turn those into
// SyntaxFail.
class Lexer {
  public:
    explicit Lexer(std::string_view s) : m_s(s) {}

    // Next token; `depth` > 0 inside brackets, where line breaks are blanks.
    Token next(int depth) {
        skip_blanks(depth);
        Token t;
        if (m_i >= m_s.size())
            return t;
        unsigned char c = static_cast<unsigned char>(m_s[m_i]);
        // A dot starts a number only when a digit follows, so ".5" is a number while a lone "."
        // falls through to the operators.
        if (std::isdigit(c) || (c == '.' && m_i + 1 < m_s.size() &&
                                std::isdigit(static_cast<unsigned char>(m_s[m_i + 1]))))
            return number();
        if (is_ident_start(c)) {
            std::size_t j = m_i;
            while (j < m_s.size() && is_ident_char(static_cast<unsigned char>(m_s[j])))
                ++j;
            std::string word(m_s.substr(m_i, j - m_i));
            // String prefixes: r, u, b, f and their pairs.
            if (j < m_s.size() && (m_s[j] == '\'' || m_s[j] == '"') && word.size() <= 2) {
                std::string low;
                for (char ch : word)
                    low.push_back(static_cast<char>(std::tolower(ch)));
                if (low == "r" || low == "u" || low == "b" || low == "br" || low == "rb" ||
                    low == "f" || low == "fr" || low == "rf") {
                    // string_body expects m_i to stand on the opening quote, so the prefix has to
                    // be skipped first.
                    m_i = j;
                    Token st = string_body(low.find('r') != std::string::npos);
                    if (low.find('b') != std::string::npos)
                        st.bytes = true;
                    // The body of an f-string is still scanned to its closing quote, but the token
                    // is refused because its value would depend on evaluating the embedded
                    // expressions.
                    if (low.find('f') != std::string::npos)
                        st.kind = Tok::Bad;
                    return st;
                }
            }
            m_i = j;
            t.kind = Tok::Name;
            t.text = std::move(word);
            return t;
        }
        if (c == '\'' || c == '"')
            return string_body(false);
        // Longer spellings are tried first, so "//=" is not split into "//" and "=", nor "**" into
        // two "*". Operators that neither parser accepts are still cut whole and then fail in the
        // grammar.
        static const char *ops3[] = {"//=", "**=", ">>=", "<<=", "..."};
        static const char *ops2[] = {"//", "**", "==", "!=", "<=", ">=", "<<", ">>", "->", ":=",
                                     "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "@="};
        for (const char *op : ops3)
            if (m_s.substr(m_i, 3) == op) {
                m_i += 3;
                t.kind = Tok::Op;
                t.text = op;
                return t;
            }
        for (const char *op : ops2)
            if (m_s.substr(m_i, 2) == op) {
                m_i += 2;
                t.kind = Tok::Op;
                t.text = op;
                return t;
            }
        if (std::string_view("+-*/%@&|^~<>()[]{},:.;=").find(static_cast<char>(c)) !=
            std::string_view::npos) {
            ++m_i;
            t.kind = Tok::Op;
            t.text = std::string(1, static_cast<char>(c));
            return t;
        }
        // The position does not move past the unknown character. That is enough because the
        // parsers give up on a Bad token instead of asking for more.
        t.kind = Tok::Bad;
        return t;
    }

  private:
    // Inside brackets a line break is a blank. At depth 0 it is skipped only when nothing but
    // blanks and breaks remains; otherwise it stays in place and next() reports it as Bad, so
    // "1\n2" is not read as one expression.
    void skip_blanks(int depth) {
        while (m_i < m_s.size()) {
            char c = m_s[m_i];
            if (c == ' ' || c == '\t' || c == '\f') {
                ++m_i;
            } else if ((c == '\n' || c == '\r') && depth > 0) {
                ++m_i;
            } else if (c == '\\' && m_i + 1 < m_s.size() && m_s[m_i + 1] == '\n') {
                m_i += 2;
            } else if ((c == '\n' || c == '\r') && only_breaks_left()) {
                m_i = m_s.size();
            } else {
                break;
            }
        }
    }
    bool only_breaks_left() const {
        for (std::size_t j = m_i; j < m_s.size(); ++j)
            if (m_s[j] != '\n' && m_s[j] != '\r' && m_s[j] != ' ' && m_s[j] != '\t')
                return false;
        return true;
    }

    // Scans with a local index and moves m_i only once the literal is accepted. The value is
    // computed from text without underscores, since scan_digits drops them.
    Token number() {
        Token t;
        t.kind = Tok::Number;
        std::string digits;
        std::size_t i = m_i;
        // Moves to the end of the text as well as marking the token Bad, so nothing after a
        // malformed number can be read as a fresh token.
        auto fail = [&]() {
            t.kind = Tok::Bad;
            m_i = m_s.size();
            return t;
        };
        if (m_s[i] == '0' && i + 1 < m_s.size() &&
            std::string_view("xXoObB").find(m_s[i + 1]) != std::string_view::npos) {
            char p = static_cast<char>(std::tolower(static_cast<unsigned char>(m_s[i + 1])));
            i += 2;
            // One underscore is allowed straight after the base prefix, so "0x_ff" reads as 255.
            if (i < m_s.size() && m_s[i] == '_')
                ++i;
            bool (*ok)(char) = p == 'x' ? hex_digit : p == 'o' ? oct_digit : bin_digit;
            if (!scan_digits(m_s, i, digits, ok))
                return fail();
            // A literal may not run into a letter or a digit outside its base: "0b12" stops after
            // the 1, sees the 2 and fails.
            if (i < m_s.size() && is_ident_char(static_cast<unsigned char>(m_s[i])))
                return fail();
            auto v = digits_to_int(digits, p == 'x' ? 16 : p == 'o' ? 8 : 2);
            if (!v)
                return fail();
            t.number = Value(*v);
            m_i = i;
            return t;
        }
        std::string intpart;
        bool has_int = scan_digits(m_s, i, intpart, dec_digit);
        bool is_float = false;
        std::string text = intpart;
        if (i < m_s.size() && m_s[i] == '.') {
            is_float = true;
            ++i;
            text.push_back('.');
            std::string frac;
            // Digits are needed on at least one side of the dot, so "1." and ".5" both pass.
            if (scan_digits(m_s, i, frac, dec_digit))
                text += frac;
            else if (!has_int)
                return fail();
        }
        if (i < m_s.size() && (m_s[i] == 'e' || m_s[i] == 'E')) {
            std::size_t j = i + 1;
            std::string exp = "e";
            if (j < m_s.size() && (m_s[j] == '+' || m_s[j] == '-'))
                exp.push_back(m_s[j++]);
            std::string ed;
            // An exponent makes the number a float even without a dot, so "1e3" is 1000.0. An "e"
            // with no digits after it is an error, not the start of a name.
            if (scan_digits(m_s, j, ed, dec_digit)) {
                is_float = true;
                text += exp + ed;
                i = j;
            } else {
                return fail();
            }
        }
        if (i < m_s.size() && (m_s[i] == 'j' || m_s[i] == 'J')) {
            t.imaginary = true;
            ++i;
        }
        if (i < m_s.size() && is_ident_char(static_cast<unsigned char>(m_s[i])))
            return fail();
        m_i = i;
        // Imaginary literals return without a value. They remain Number tokens so that each parser
        // can choose its own failure for them.
        if (t.imaginary)
            return t;
        if (is_float) {
            t.number = Value(std::strtod(text.c_str(), nullptr));
            return t;
        }
        // Decimal integers other than zero take no leading zeros.
        bool all_zero = intpart.find_first_not_of('0') == std::string::npos;
        // This runs after the float branch, so "007.5" is accepted while "007" is refused. "00"
        // passes because all its digits are zero.
        if (intpart.size() > 1 && intpart[0] == '0' && !all_zero)
            return fail();
        auto v = digits_to_int(intpart, 10);
        if (!v)
            return fail();
        t.number = Value(*v);
        return t;
    }

    // Reads from the opening quote to the matching close and leaves the decoded text in the token.
    // Reaching the end of the text first, or a line break in a single-quoted form, gives a Bad
    // token.
    Token string_body(bool raw) {
        Token t;
        t.kind = Tok::String;
        char q = m_s[m_i];
        // An empty string such as '' followed by something else does not match three quotes, so it
        // is taken as an ordinary string and closed by its second quote.
        bool triple = m_s.substr(m_i, 3) == std::string(3, q);
        m_i += triple ? 3 : 1;
        std::string out;
        while (true) {
            if (m_i >= m_s.size()) {
                t.kind = Tok::Bad;
                return t;
            }
            char c = m_s[m_i];
            if (c == q) {
                if (!triple) {
                    ++m_i;
                    break;
                }
                if (m_s.substr(m_i, 3) == std::string(3, q)) {
                    m_i += 3;
                    break;
                }
                // Inside a triple-quoted string, one or two quotes on their own are ordinary text.
                out.push_back(c);
                ++m_i;
                continue;
            }
            if ((c == '\n' || c == '\r') && !triple) {
                t.kind = Tok::Bad;
                return t;
            }
            if (c != '\\') {
                out.push_back(c);
                ++m_i;
                continue;
            }
            if (m_i + 1 >= m_s.size()) {
                t.kind = Tok::Bad;
                return t;
            }
            char e = m_s[m_i + 1];
            // A raw string keeps the backslash and the character after it. Taking both at once
            // means an escaped quote does not end the string: r'\'' holds a backslash and a quote.
            if (raw) {
                out.push_back('\\');
                out.push_back(e);
                m_i += 2;
                continue;
            }
            m_i += 2;
            switch (e) {
            case '\n':
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '\'':
                out.push_back('\'');
                break;
            case '"':
                out.push_back('"');
                break;
            case 'a':
                out.push_back('\a');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'v':
                out.push_back('\v');
                break;
            case 'x':
            case 'u':
            case 'U': {
                std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
                if (m_i + n > m_s.size()) {
                    t.kind = Tok::Bad;
                    return t;
                }
                std::uint32_t cp = 0;
                for (std::size_t k = 0; k < n; ++k) {
                    char h = m_s[m_i + k];
                    if (!hex_digit(h)) {
                        t.kind = Tok::Bad;
                        return t;
                    }
                    cp =
                        cp * 16 + static_cast<std::uint32_t>(
                                      std::isdigit(static_cast<unsigned char>(h))
                                          ? h - '0'
                                          : std::tolower(static_cast<unsigned char>(h)) - 'a' + 10);
                }
                // Eight hex digits fill the 32-bit cp without overflow, so checking the Unicode
                // limit after the loop is enough.
                if (cp > 0x10FFFF) {
                    t.kind = Tok::Bad;
                    return t;
                }
                m_i += n;
                append_utf8(out, cp);
                break;
            }
            default:
                if (oct_digit(e)) {
                    std::uint32_t cp = static_cast<std::uint32_t>(e - '0');
                    // At most three octal digits are taken, the first of them already in cp.
                    // '\101' goes 1, 8, 65 and gives "A"; a fourth digit would be ordinary text.
                    for (int k = 0; k < 2 && m_i < m_s.size() && oct_digit(m_s[m_i]); ++k)
                        cp = cp * 8 + static_cast<std::uint32_t>(m_s[m_i++] - '0');
                    append_utf8(out, cp);
                } else if (e == 'N') {
                    t.kind = Tok::Bad; // named escapes need the Unicode name table
                    return t;
                } else {
                    // An unknown escape keeps its backslash, as Python does, so '\d' stays two
                    // characters.
                    out.push_back('\\');
                    out.push_back(e);
                }
            }
        }
        t.text = std::move(out);
        return t;
    }

    std::string_view m_s;
    std::size_t m_i = 0;
};

// Carries no message and has no base class, so the entry points must catch it by its own type. It
// must not escape from them.
struct SyntaxFail {};

// Token stream with one token of look-ahead.
class Parser {
  public:
    // Loads the first token, so m_tok is valid before any grammar method runs. The member
    // initializers, m_depth among them, have already been applied when this body executes.
    explicit Parser(std::string_view s) : m_lex(s) { advance(); }

  protected:
    void advance() { m_tok = m_lex.next(m_depth); }
    bool is_op(const char *op) const { return m_tok.kind == Tok::Op && m_tok.text == op; }
    void expect(const char *op) {
        if (!is_op(op))
            throw SyntaxFail{};
        advance();
    }
    // The depth must rise before expect(), because expect() already reads the token after the
    // bracket. In the other order, a line break right after "(" would be taken as Bad.
    void open(const char *op) {
        ++m_depth;
        expect(op);
    }
    // Nesting of brackets and unary operators; deeper texts are refused rather than
    // risking the native stack.
    struct Nest {
        // A constructor that throws gets no destructor call, so the count is put back by hand
        // before throwing.
        explicit Nest(int &n) : m_n(n) {
            if (++m_n > kMaxNest) {
                --m_n;
                throw SyntaxFail{};
            }
        }
        ~Nest() { --m_n; }
        Nest(const Nest &) = delete;
        Nest &operator=(const Nest &) = delete;
        int &m_n;
    };
    // The limit counts guarded calls, not brackets. In index arithmetic each parenthesis passes
    // through both sequence() and factor() and so uses two, while a literal bracket uses one.
    static constexpr int kMaxNest = 400;
    int m_nest = 0;
    // The depth drops before the next token is read, so a line break after the outermost closing
    // bracket is judged by the rules for depth 0.
    void close(const char *op) {
        --m_depth;
        expect(op);
    }
    // Used after a comma to tell a trailing comma from another item. It only looks at the first
    // token, so the item itself can still fail.
    bool starts_expression() const {
        return m_tok.kind == Tok::Number || m_tok.kind == Tok::String || m_tok.kind == Tok::Name ||
               is_op("(") || is_op("[") || is_op("{") || is_op("-") || is_op("+") || is_op("~");
    }

    Lexer m_lex;
    Token m_tok;
    int m_depth = 0;
};

// ---- literal syntax ----

class LiteralParser : public Parser {
  public:
    using Parser::Parser;

    Value parse_all() {
        Value v = sequence();
        // Whatever is left after a complete value makes the whole text invalid, so "1 2" is
        // refused rather than read as 1.
        if (m_tok.kind != Tok::End)
            throw SyntaxFail{};
        return v;
    }

  private:
    // a, b, c  ->  tuple when there is a comma
    Value sequence() {
        Value first = element();
        if (!is_op(","))
            return first;
        // The comma makes the tuple, not the brackets: "1," gives a one-item tuple, while "(1)"
        // gives plain 1.
        std::vector<Value> items{first};
        while (is_op(",")) {
            advance();
            if (!starts_expression())
                break;
            items.push_back(element());
        }
        return Value::tuple(std::move(items));
    }

    // Allows a single sign in front of a number. "-5" and "-(5)" work, but "--5" and "-True" fail,
    // because signed_operand() accepts only an unsigned number token.
    Value element() {
        Nest nest(m_nest);
        if (is_op("-") || is_op("+")) {
            bool neg = is_op("-");
            advance();
            Value n = signed_operand();
            if (!neg)
                return n;
            if (n.is_int()) {
                if (n.as_int() == std::numeric_limits<std::int64_t>::min())
                    throw SyntaxFail{};
                return Value(-n.as_int());
            }
            return Value(-n.as_float());
        }
        return atom();
    }

    // The operand of a sign must be a plain number, brackets allowed around it.
    Value signed_operand() {
        Nest nest(m_nest);
        if (is_op("(")) {
            open("(");
            Value v = signed_operand();
            close(")");
            return v;
        }
        if (m_tok.kind != Tok::Number || m_tok.imaginary)
            throw SyntaxFail{};
        Value v = m_tok.number;
        advance();
        return v;
    }

    Value atom() {
        switch (m_tok.kind) {
        case Tok::Number: {
            if (m_tok.imaginary)
                throw SyntaxFail{};
            Value v = m_tok.number;
            advance();
            return v;
        }
        case Tok::String: {
            std::string s;
            bool any_bytes = false, any_text = false;
            // Neighbouring string literals are joined, so 'a' 'b' becomes "ab". One bytes piece
            // anywhere in the run refuses the whole run.
            while (m_tok.kind == Tok::String) {
                (m_tok.bytes ? any_bytes : any_text) = true;
                s += m_tok.text;
                advance();
            }
            if (any_bytes)
                throw SyntaxFail{};
            (void)any_text;
            return Value(std::move(s));
        }
        case Tok::Name: {
            std::string w = m_tok.text;
            advance();
            if (w == "True")
                return Value(true);
            if (w == "False")
                return Value(false);
            if (w == "None")
                return Value();
            throw SyntaxFail{};
        }
        case Tok::Op:
            if (is_op("(")) {
                open("(");
                if (is_op(")")) {
                    close(")");
                    return Value::tuple(std::vector<Value>{});
                }
                Value v = sequence();
                close(")");
                return v;
            }
            if (is_op("[")) {
                open("[");
                std::vector<Value> items;
                // Testing for the closing bracket at the top of the loop covers both "[]" and a
                // trailing comma as in "[1,]".
                while (!is_op("]")) {
                    items.push_back(element());
                    if (!is_op(","))
                        break;
                    advance();
                }
                close("]");
                return Value::list(std::move(items));
            }
            if (is_op("{")) {
                open("{");
                Value d = Value::dict();
                while (!is_op("}")) {
                    Value k = element();
                    if (!is_op(":"))
                        throw SyntaxFail{}; // a set: no Value form
                    advance();
                    Value v = element();
                    hash_value(k); // unhashable keys are refused like Python does
                    d.as_dict().set(k, v);
                    if (!is_op(","))
                        break;
                    advance();
                }
                close("}");
                return d;
            }
            throw SyntaxFail{};
        case Tok::End:
        case Tok::Bad:
            break;
        }
        throw SyntaxFail{};
    }
};

// ---- index arithmetic ----

[[noreturn]] void arith_error(const std::string &msg) { throw ValueError(msg); }

// Turns a whole float into an integer, so 4.0 can serve as an index, and leaves 2.5, infinities
// and NaN as floats. The 9.2e18 limit lies just below 2^63, which keeps the cast within range.
Value num_normal(double d) {
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18)
        return Value(static_cast<std::int64_t>(d));
    return Value(d);
}

// Floors the way Python does for floats. For -7.0 and 2.0, fmod gives -1, the quotient is -3, and
// the differing signs lower it to -4. The caller has to rule out a zero divisor.
double py_floor_div(double vx, double wx) {
    double mod = std::fmod(vx, wx);
    double div = (vx - mod) / wx;
    if (mod != 0.0) {
        if ((wx < 0) != (mod < 0))
            div -= 1.0;
    }
    if (div != 0.0) {
        double fl = std::floor(div);
        // The quotient should already be whole, so a large gap above its floor is rounding error,
        // and the next integer up is the right one.
        if (div - fl > 0.5)
            fl += 1.0;
        return fl;
    }
    // A zero quotient keeps the sign of the true quotient, so -0.0 is preserved.
    return std::copysign(0.0, vx / wx);
}

// Evaluates "+", "-", "*" and "//" with the usual precedence: sum() calls term(), which calls
// factor(), which calls atom(). The lookup is held by reference and must outlive the parser.
class ArithParser : public Parser {
  public:
    ArithParser(std::string_view s, const IndexNameLookup &lookup) : Parser(s), m_lookup(lookup) {}

    Value parse_all() {
        Value v = sequence();
        if (m_tok.kind != Tok::End)
            throw SyntaxFail{};
        return v;
    }

  private:
    Value sequence() {
        Nest nest(m_nest);
        Value first = sum();
        if (!is_op(","))
            return first;
        std::vector<Value> items{first};
        while (is_op(",")) {
            advance();
            if (!starts_expression())
                break;
            items.push_back(sum());
        }
        return Value::tuple(std::move(items));
    }

    // Values here may also be tuples, since brackets and commas are accepted. Arithmetic on one,
    // as in "(1, 2) + 1", ends here.
    static void check_numbers(const Value &a, const Value &b) {
        bool ok = (a.is_int() || a.is_float()) && (b.is_int() || b.is_float());
        if (!ok)
            arith_error("Non-numeric operands in index arithmetic");
    }

    // Two integers stay exact and raise on overflow; one float operand moves the work to doubles.
    // A float result is not turned back into an integer, so 0.5 + 0.5 gives 1.0.
    static Value add_like(const Value &a, const Value &b, char op) {
        check_numbers(a, b);
        if (a.is_int() && b.is_int()) {
            std::int64_t r = 0;
            bool overflow = op == '+'   ? __builtin_add_overflow(a.as_int(), b.as_int(), &r)
                            : op == '-' ? __builtin_sub_overflow(a.as_int(), b.as_int(), &r)
                                        : __builtin_mul_overflow(a.as_int(), b.as_int(), &r);
            if (overflow)
                throw OverflowError("integer overflow in index arithmetic");
            return Value(r);
        }
        double x = a.to_double(), y = b.to_double();
        return Value(op == '+' ? x + y : op == '-' ? x - y : x * y);
    }

    static Value floor_div(const Value &a, const Value &b) {
        check_numbers(a, b);
        if (a.is_int() && b.is_int()) {
            std::int64_t x = a.as_int(), y = b.as_int();
            if (y == 0)
                throw ZeroDivisionError(std::string(kIntFloorDivisionByZero));
            // This is the one integer quotient that does not fit in 64 bits, and the division
            // would be undefined behaviour in C++.
            if (x == std::numeric_limits<std::int64_t>::min() && y == -1)
                throw OverflowError("integer overflow in index arithmetic");
            std::int64_t q = x / y;
            // C++ division truncates toward zero, so an inexact quotient with differing signs is
            // lowered by one: -7 // 2 goes from -3 to -4.
            if ((x % y != 0) && ((x < 0) != (y < 0)))
                --q;
            return Value(q);
        }
        double y = b.to_double();
        if (y == 0.0)
            throw ZeroDivisionError("float floor division by zero");
        return Value(py_floor_div(a.to_double(), y));
    }

    // An operator Python knows but the index arithmetic refuses. The text must still parse
    // as Python, so the right operand is read before failing.
    Value refuse_binary(int level) {
        // Reading the operand first decides which error wins: "1 % 2" reports an unsupported node,
        // while "1 % )" reports invalid syntax.
        advance();
        if (level == 0)
            term();
        else
            factor();
        arith_error("Unsupported node in index");
    }

    // Folding into left as it goes makes the operators left-associative, so 7 - 2 - 1 is 4. Any
    // other token is left for the caller to judge.
    Value sum() {
        Value left = term();
        while (true) {
            if (is_op("+") || is_op("-")) {
                char op = m_tok.text[0];
                advance();
                Value right = term();
                left = add_like(left, right, op);
            } else if (is_op("<<") || is_op(">>") || is_op("&") || is_op("|") || is_op("^")) {
                refuse_binary(0);
            } else {
                return left;
            }
        }
    }

    Value term() {
        Value left = factor();
        while (true) {
            if (is_op("*")) {
                advance();
                Value right = factor();
                left = add_like(left, right, '*');
            } else if (is_op("//")) {
                advance();
                Value right = factor();
                left = floor_div(left, right);
            } else if (is_op("/") || is_op("%") || is_op("@")) {
                refuse_binary(1);
            } else {
                return left;
            }
        }
    }

    Value factor() {
        Nest nest(m_nest);
        if (is_op("-")) {
            advance();
            // Recursion lets signs stack, so "--3" is 3. The sign binds tighter than "*" but takes
            // in a following "**", which is then refused.
            Value v = factor();
            if (v.is_int()) {
                // The most negative integer has no positive counterpart in 64 bits. It can arrive
                // here through a lookup or a computed bracket.
                if (v.as_int() == std::numeric_limits<std::int64_t>::min())
                    throw OverflowError("integer overflow in index arithmetic");
                return Value(-v.as_int());
            }
            if (v.is_float())
                return Value(-v.as_float());
            arith_error("bad operand type for unary -");
        }
        if (is_op("+") || is_op("~")) {
            advance();
            factor();
            arith_error("Unsupported node in index");
        }
        Value base = atom();
        if (is_op("**")) {
            advance();
            factor();
            arith_error("Unsupported node in index");
        }
        return base;
    }

    Value atom() {
        switch (m_tok.kind) {
        case Tok::Number: {
            if (m_tok.imaginary)
                arith_error("Non-numeric constant in index");
            Value v = m_tok.number;
            advance();
            trailers();
            if (v.is_float())
                return num_normal(v.as_float());
            return v;
        }
        case Tok::String:
            while (m_tok.kind == Tok::String)
                advance();
            // Checked before the constant itself is refused, so 'a'[0] is reported as a disallowed
            // expression and 'a' alone as a non-numeric constant.
            trailers();
            arith_error("Non-numeric constant in index");
        case Tok::Name: {
            std::string w = m_tok.text;
            advance();
            // Runs before the name is resolved, so a name that is called, subscripted or followed
            // by a dot never reaches the lookup.
            trailers();
            if (w == "True")
                return Value(1);
            if (w == "False")
                return Value(0);
            if (w == "None")
                arith_error("Non-numeric constant in index");
            static const char *keywords[] = {
                "and",    "or",    "not",      "if",     "else",     "lambda", "in",      "is",
                "for",    "yield", "await",    "del",    "import",   "from",   "class",   "def",
                "return", "while", "with",     "as",     "try",      "except", "finally", "raise",
                "pass",   "break", "continue", "global", "nonlocal", "assert", "elif"};
            // Reserved words are stopped here so that they are reported as bad syntax instead of
            // being looked up as names.
            for (const char *k : keywords)
                if (w == k)
                    throw SyntaxFail{};
            return name_value(w);
        }
        case Tok::Op:
            if (is_op("(")) {
                open("(");
                if (is_op(")")) {
                    close(")");
                    return Value::tuple(std::vector<Value>{});
                }
                Value v = sequence();
                close(")");
                trailers();
                return v;
            }
            if (is_op("[") || is_op("{"))
                arith_error("Disallowed expression in index");
            throw SyntaxFail{};
        case Tok::End:
        case Tok::Bad:
            break;
        }
        throw SyntaxFail{};
    }

    // Calls, subscripts and attributes are never allowed.
    void trailers() {
        if (is_op("(") || is_op("[") || is_op("."))
            arith_error("Disallowed expression in index");
    }

    // Brings what the lookup returns to the same forms as literals: a bool becomes 1 or 0 and a
    // whole float becomes an integer. Any other kind is an error that names the variable.
    Value name_value(const std::string &name) {
        Value v = m_lookup(name);
        if (v.is_bool())
            return Value(v.as_bool() ? 1 : 0);
        if (v.is_float())
            return num_normal(v.as_float());
        if (v.is_int())
            return v;
        arith_error("Name '" + name + "' not numeric for index");
    }

    const IndexNameLookup &m_lookup;
};

} // namespace

// An empty optional means the text is not a supported literal. The text "None" is different: it
// gives a filled optional holding an empty Value. Leading spaces and tabs are dropped first.
std::optional<Value> parse_literal(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    try {
        LiteralParser p(text);
        return p.parse_all();
    } catch (const SyntaxFail &) {
        return std::nullopt;
    } catch (const PyError &) {
        return std::nullopt;
    }
}

// Unlike parse_literal, this refuses leading blanks, as Python does for an indented line. Only
// SyntaxFail is translated; overflow, division by zero and errors from the lookup reach the caller
// unchanged.
Value eval_index_arith(std::string_view text, const IndexNameLookup &lookup) {
    if (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        throw ValueError("unexpected indent");
    try {
        ArithParser p(text, lookup);
        return p.parse_all();
    } catch (const SyntaxFail &) {
        throw ValueError("invalid syntax");
    }
}

std::optional<std::int64_t> parse_int_text(std::string_view text) { return py_int_from_text(text); }

// The qualifier matters: an unqualified py_int would find this function itself and recurse.
std::int64_t py_int(const Value &v) { return pemrix::py_int(v); }

// Accepts a float bound only when it is whole, so 3.0 passes and 2.5 is an error. Values that are
// not floats go straight to the general conversion.
std::int64_t range_bound_int(const Value &v) {
    if (v.is_float()) {
        double d = v.as_float();
        // The finite test is needed separately because infinity equals its own floor.
        if (!std::isfinite(d) || d != std::floor(d))
            throw SemanticError(std::string(kBoundNotInteger) + quoted_value(v));
        // A whole float beyond the 64-bit integers has no integer the range could start or
        // end at.
        if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18))
            throw SemanticError(std::string(kBoundNotInteger) + quoted_value(v) +
                                std::string(notes::kBoundBeyond64));
    }
    return pemrix::py_int(v);
}

double py_float(const Value &v) { return pemrix::py_float(v); }

} // namespace pemrix::matrix::index_text
