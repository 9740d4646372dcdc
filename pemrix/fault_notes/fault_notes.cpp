/*
 * Gives error messages their final wording: a prefix that can name the line and file, and a hint
 * picked by matching the message against an ordered table of patterns. with_hint walks the table
 * and asks pattern_found about each row; that splits the pattern into alternatives and looks for
 * their literal pieces in the text. The patterns are a small subset of regular expressions, parsed
 * anew on each call, and nothing mutable is shared. Rows starting with ^ need the message to begin
 * with its own words, so the hint has to be chosen before a prefix is put in front.
 */
#include "fault_notes/fault_notes.hpp"

#include <array>
#include <utility>
#include <vector>

#include "_shared/errors.hpp"
#include "_shared/text.hpp"

namespace pemrix::notes {

namespace {

// Both views point at string literals, which live as long as the program. The table's length is
// written out and must grow with its rows: a length larger than the rows leaves an empty pattern
// at the end, which matches any message.
struct HintRow {
    std::string_view pattern;
    std::string_view hint;
};

// Tried in order, first match wins: the .dat rows come before the general syntax rows, and
// the specific "^Unsupported ..." rows before the catch-all at the end.
constexpr std::array<HintRow, 22> kHintRows{{
    {R"(^Syntax error in \.dat file at end of file)",
     "Hint: the .dat file is likely missing a closing delimiter such as ';', '}', ']', or ')'. "
     "Check the most recent assignment."},
    {R"(^Syntax error in \.dat file at or near token)",
     "Hint: .dat files must contain plain data assignments such as 'x = 3;', 'S = { ... };', or "
     "'A = [ ... ];' (no 'dvar', 'param', 'minimize', or 'subject to')."},
    {R"(^Syntax error at or near token)",
     "Hint: rewrite the construct using simpler supported Pemrix syntax. In particular, avoid "
     "filtered declarations, advanced inline indexing, and OPL-only shorthand that is not part "
     "of this implementation."},
    {R"(^Syntax error at end of file)",
     "Hint: the model or data is likely missing a closing delimiter such as ';', '}', ']', or "
     "')'. Check the most recent declaration or constraint block."},
    {R"(^Illegal character in \.dat file)",
     "Hint: use plain Pemrix .dat syntax, not escaped JSON text or unsupported OPL-specific "
     "formatting."},
    {R"(^Unsupported index expression type)",
     "Hint: precompute the needed lookup table in the model/data and index it directly with "
     "iterator variables instead of indexing one indexed expression with another."},
    {R"((Undeclared symbol|Unknown name|Unknown symbol|not found in environment|Parameter '.*' not found|AST parameter '.*' with indices .* not found))",
     "Hint: declare the symbol explicitly in the model or provide matching data with the "
     "expected name and index structure."},
    {R"((Range bounds must be integer-valued|Index range bounds must be integer-valued|Range bound must be integer-valued))",
     "Hint: use integer-valued literals, parameters, or expressions for all range bounds."},
    {R"((Range bounds must be non-negative literals|Negative literal indices are not allowed))",
     "Hint: rewrite the index or range using non-negative bounds supported by this compiler."},
    {R"((Type mismatch in arithmetic|Type mismatch in comparison))",
     "Hint: make both sides type-compatible before combining them. Do not mix strings, "
     "booleans, and numeric expressions in the same arithmetic or comparison context."},
    {R"(^Unsupported function)",
     "Hint: use only the functions supported by this implementation, or precompute the value "
     "in data or an auxiliary parameter."},
    {R"((Non-ground boolean|Condition does not evaluate to boolean))",
     "Hint: boolean comparisons cannot be used as arithmetic values. Rewrite them as explicit "
     "constraints or binary-variable linkages."},
    {R"(Division by zero)",
     "Hint: guard the denominator or rewrite the expression so the divisor is guaranteed "
     "nonzero at compile time."},
    {R"((Implication antecedent must be|Implication consequent must be|Implication constraints must be between))",
     "Hint: write each side of an implication as a comparison, a boolean variable, or &&, ||, ! "
     "of those; a number or a data value counts as true when it is not 0."},
    {R"( is outside its data)",
     "Hint: the index runs past the values the data gives for this parameter; check the range "
     "of the loop and index arithmetic such as i+1, or filter the loop."},
    {R"(Non-ground argument in )",
     "Hint: this function takes values known at compile time only; over decision variables, "
     "state each bound as a constraint of its own (x <= a; x <= b for x <= minl(a, b))."},
    {R"((Sum filter cannot be decided|Index constraint may not reference decision variables))",
     "Hint: a filter decides at compile time which terms exist, so it may test loop variables "
     "and data only; a condition on decision variables belongs in the term, e.g. "
     "sum(i in I) (x[i] >= 1)."},
    {R"(A sum can only be multiplied or divided by a constant)",
     "Hint: the model must stay linear: multiply or divide a sum by a number or a data value, "
     "never by a decision variable."},
    {R"((Non-numeric term|Constant of a linear expression is not a number))",
     "Hint: texts and tuples have no place in a linear expression; compare a text with == or != "
     "to another text (in a filter, or as a condition), or use a numeric parameter."},
    {R"(Weighted boolean sums require numeric weights)",
     "Hint: each condition in a count is weighted by a number known at compile time (data, a "
     "parameter or a loop value); a decision variable times a condition is a product of "
     "variables, which the HiGHS script cannot state."},
    {R"( hides the name )",
     "Hint: rename the loop variable, so that the decision expression's own names keep their "
     "meaning."},
    {R"(^Unsupported )",
     "Hint: rewrite this construct using the supported Pemrix subset implemented by this "
     "compiler."},
}};

// One alternative: literal pieces that must appear in order, separated by `.*`.
using Alternative = std::vector<std::string>;

// Turns "(a|b.*c)" into two alternatives, one with the piece "a" and one with "b" and "c".
std::vector<Alternative> split_alternatives(std::string_view body) {
    // Only one pair of parentheses around the whole body is understood. Those of "(a)|(b)" would
    // lose the outermost two, and the ones left inside are refused below.
    if (body.size() >= 2 && body.front() == '(' && body.back() == ')')
        body = body.substr(1, body.size() - 2);
    std::vector<Alternative> alts(1);
    // Every alternative starts with one empty piece, so the back().back() calls below always have
    // a string to append to.
    alts.back().emplace_back();
    for (std::size_t i = 0; i < body.size(); ++i) {
        char ch = body[i];
        if (ch == '|') {
            alts.emplace_back();
            alts.back().emplace_back();
        } else if (ch == '\\') {
            if (i + 1 >= body.size())
                throw PEMRIX_INTERNAL("dangling escape in hint pattern");
            // The escaped character is taken literally and skipped, so \.dat becomes ".dat" and
            // its dot is not read as a wildcard.
            alts.back().back().push_back(body[++i]);
        } else if (ch == '.' && i + 1 < body.size() && body[i + 1] == '*') {
            // Closes the current piece and opens the next: "Parameter '.*' not found" becomes
            // "Parameter '" and "' not found". The extra step skips the star.
            alts.back().emplace_back();
            ++i;
        } else if (ch == '.' || ch == '*' || ch == '(' || ch == ')' || ch == '^' || ch == '$' ||
                   ch == '[' || ch == '?' || ch == '+') {
            // Other regex syntax is refused rather than matched as plain text, where the row would
            // quietly never apply. Patterns are parsed only when reached, so the error shows up
            // just for messages that no earlier row matches.
            throw PEMRIX_INTERNAL(std::string("unsupported syntax in hint pattern: ") + ch);
        } else {
            alts.back().back().push_back(ch);
        }
    }
    return alts;
}

// The pieces found in order inside `line` (which holds no line break), the first one at
// position 0 when anchored. Taking each piece at its earliest place leaves the most room
// for the rest, so this finds a match whenever one exists.
bool pieces_found(const Alternative &pieces, std::string_view line, bool anchored) {
    // End of the last piece found; the next search starts here, so pieces never overlap.
    std::size_t pos = 0;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const std::string &piece = pieces[k];
        if (k == 0 && anchored) {
            // substr stops at the end of a shorter line, which then simply compares unequal. Only
            // the first piece is tied to the start; later ones may lie anywhere after it.
            if (line.substr(0, piece.size()) != piece)
                return false;
            pos = piece.size();
            continue;
        }
        std::size_t at = line.find(piece, pos);
        if (at == std::string_view::npos)
            return false;
        // In "Parameter 'x' not found" the first piece ends at 11 and the second is found at 12,
        // leaving x for the gap. The gap may also be empty.
        pos = at + piece.size();
    }
    return true;
}

} // namespace

// Searches anywhere in the text, as a regex search does, unless the pattern starts with ^. The
// comparison is case-sensitive.
bool pattern_found(std::string_view pattern, std::string_view text) {
    bool anchored = !pattern.empty() && pattern.front() == '^';
    if (anchored)
        pattern.remove_prefix(1);
    std::vector<Alternative> alts = split_alternatives(pattern);
    // The anchor is one flag for the whole pattern, while in a regular expression "^a|b" ties only
    // a to the start, so the combination is refused instead of being read differently.
    if (anchored && alts.size() > 1)
        throw PEMRIX_INTERNAL("an anchored hint pattern cannot have alternatives");
    for (const Alternative &alt : alts) {
        if (anchored) {
            // `^` without the multiline flag holds only at the very start of the text.
            std::string_view first_line = text.substr(0, text.find('\n'));
            if (pieces_found(alt, first_line, true))
                return true;
            continue;
        }
        // `.*` never crosses a line break, so a match lies within one line.
        std::size_t start = 0;
        // Runs at least once, so an empty text is tried as one empty line, and the last line is
        // tried even without a line break after it.
        while (true) {
            std::size_t end = text.find('\n', start);
            std::string_view line = text.substr(
                start, end == std::string_view::npos ? std::string_view::npos : end - start);
            if (pieces_found(alt, line, false))
                return true;
            if (end == std::string_view::npos)
                break;
            start = end + 1;
        }
    }
    return false;
}

std::string with_hint(const std::string &message) {
    // A message that already carries the marker is returned as it is, so a hint written where the
    // error arose wins over the table's.
    if (message.find(kHintMarker) != std::string::npos)
        return message;
    for (const HintRow &row : kHintRows) {
        // "Unsupported function" followed by a name stops at its own row and never reaches the
        // general "^Unsupported " row. A new specific row therefore has to stand above any broader
        // one that also matches its messages.
        if (pattern_found(row.pattern, message)) {
            std::string out = message;
            out.push_back(' ');
            out.append(row.hint);
            return out;
        }
    }
    // No row matched: the message goes out unchanged, without a general hint.
    return message;
}

// Builds the error and returns it; throwing is left to the caller. The message shows the operands,
// as in 9223372036854775807 + 1, because the result itself has no 64-bit value to print. It also
// brings its own hint.
SemanticError integer_overflow(std::int64_t a, std::string_view op, std::int64_t b) {
    return SemanticError("Integer overflow: " + repr_int(a) + " " + std::string(op) + " " +
                         repr_int(b) +
                         " is beyond the 64-bit integers that int parameters and data hold. "
                         "Hint: use float values (for example 1e19) for numbers this large.");
}

// Takes the line as text, so the caller decides how it is written. An empty file name leaves out
// the words that introduce it as well.
std::string semantic_error_text_at(const std::string &message, std::string_view line_text,
                                   std::string_view file) {
    std::string out(kLinePrefix);
    out.append(line_text);
    if (!file.empty()) {
        out.append(kLineOfFile);
        out.append(file);
    }
    out.append(kLineSuffix);
    out += message;
    return out;
}

std::string semantic_error_text(const std::string &message, std::optional<std::int64_t> lineno,
                                std::string_view file) {
    // Line 0 means no line is known.
    if (lineno && *lineno != 0)
        return semantic_error_text_at(message, repr_int(*lineno), file);
    // Without a known line the plain prefix is used, and the file is not mentioned either, since
    // it appears only beside a line.
    std::string out(kPrefix);
    out += message;
    return out;
}

} // namespace pemrix::notes
