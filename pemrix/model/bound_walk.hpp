// The walks behind both back ends' big-M values, over the model tree: which rows hold
// unconditionally and what they bound, and the values an expression can take. The walk
// decides which forms it reads; a back end passes an adapter that answers what only it
// knows (the declared dimensions of a variable, the values a range runs over, a name's
// bounds), so that what counts as a bounding row is decided once.
//
// Soundness, as in bounds.hpp: a row is read only where it holds at every feasible point
// (outside any filter, for every element it names), and an interval holds every value its
// operands allow; where the walk cannot tell, it reads nothing and the side stays open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "_shared/value.hpp"
#include "model/bounds.hpp"

namespace pemrix::model {

// Whether `node` reads one of `names` as a loop variable (a name, or an index by name).
bool mentions(const Value &node, const std::vector<std::string> &names, int &depth);

// ---- the row that bounds one column ----

// x op c | c op x, with x a name or an indexed name and c a number: the column's node, the
// number's node and the side the row states of the column (a number on the left mirrors
// it); nothing for another form or an operator other than <=, >= and ==.
struct ColumnRow {
    Value column, number;
    RowSide side = RowSide::Both;
    bool column_left = true; // the column is the left side
};
std::optional<ColumnRow> column_row(const Value &constraint);

// Widens the entries of `name` in the tables `lbs` and `ubs` (name -> number) to cover
// `x op c`, as cover_row does: a name that stands for several rows or elements keeps the
// loosest bound of theirs. An absent or None entry is none yet; an entry that is no number
// is left alone, and so is every entry for a NaN, which states nothing.
void cover_entries(Dict &lbs, Dict &ubs, const Value &name, RowSide side, double c);

// Narrows the entries of `name` in `lbs` and `ubs` to the closed sides of `moved`, which
// the rows imply: an entry only moves inward, and one that is no number (or NaN) gives way.
void narrow_entries(Dict &lbs, Dict &ubs, const Value &name, const Interval &moved);

// The rows of a forall: its one constraint, or its list.
std::vector<Value> forall_body(const Value &forall);

// terms + constant op 0 as a row of `rows`; a constant that is NaN states nothing.
void add_row(RowSet &rows, const std::vector<std::pair<std::int64_t, double>> &terms,
             double constant, RowSide side);

// ---- the unconditional rows, read in each combination of their loops ----

// What a back end that runs the loops answers: the sparse back end reads each row with the
// values of its loops, as it builds it.
class LoopRows {
  public:
    virtual ~LoopRows() = default;
    // Runs the loops of `forall` over its rows `body`: each kept combination's rows go to
    // run_rows with that combination's environment, but for those the back end reads on its
    // own. A forall whose loops it cannot run here states nothing to this walk.
    virtual void forall(const Value &forall, const std::vector<Value> &body, const Value &env) = 0;
    // A row with the values of its loops in `env`.
    virtual void row(const Value &constraint, const Value &env) = 0;
    // Any other node; a back end that reads a node's type as a subscript fails here as
    // that subscript does.
    virtual void other(const Value &) {}
};

// One node of a constraint list: a row goes to `rows`, a forall runs its loops there; any
// other node states no row that holds unconditionally.
void run_rows(const Value &node, const Value &env, LoopRows &rows, int &depth);

// ---- the unconditional rows, read without running the loops ----

// A loop of the foralls around a row: its variable and the range it runs over.
struct Loop {
    std::string name;
    Value range;
};

// What a back end answers for the walk over its rows.
class RowColumns {
  public:
    virtual ~RowColumns() = default;
    // The declared type of a scalar decision variable called `name`; nothing for any other
    // name, which a row over it then does not bound.
    virtual std::optional<DeclaredType> scalar_variable(const Value &name) = 0;
    // The index positions of the variable an indexed name refers to; nothing where it is no
    // declared variable.
    virtual std::optional<std::vector<Value>> dimensions(const Value &name) = 0;
    // Whether a loop's range runs over every element of the index position `dim`.
    virtual bool covers(const Value &range, const Value &dim) = 0;
    // How many values a range runs over, when the model and the data fix it.
    virtual std::optional<std::int64_t> range_size(const Value &range) = 0;
    // `x op c` holds for every element of the variable called `name`.
    virtual void bound(const Value &name, RowSide side, double c) = 0;
};

// Walks a constraint list once: each row `x op c` that holds for every element of x under
// its foralls goes to RowColumns::bound, and each row outside any forall whose sides are
// sums of numbers and numbers times scalar decision variables goes to the propagation.
class RowWalk {
  public:
    RowWalk(RowColumns &columns, int &depth) : m_columns(columns), m_depth(depth) {}
    void walk(const Value &constraints);
    // The sides that the rows over scalar variables imply beyond each one's declared type,
    // by variable in the order the rows name them; nothing where the rows contradict each
    // other (the model is then infeasible whatever an M is).
    std::vector<std::pair<std::string, Interval>> implied();
    // `n` times `scale` as numbers and numbers times scalar decision variables: appends its
    // terms (by name, not merged) and adds its constant; false for any other form, with the
    // lists then partly filled.
    bool linear(const Value &n, double scale, std::vector<std::pair<Value, double>> &terms,
                double &constant);

  private:
    void node(const Value &n, std::vector<Loop> &loops, bool conditional);
    void scalar_row(const Value &constraint);
    void column(const Value &constraint, const std::vector<Loop> &loops, bool conditional);
    bool everywhere(const Value &var, const std::vector<Loop> &loops, bool conditional);

    RowColumns &m_columns;
    int &m_depth;
    ColumnBounds m_bounds;
    std::vector<std::string> m_names;
    std::unordered_map<std::string, std::int64_t> m_ids;
};

// ---- the values of an expression ----

// The values a sum's loop runs over: how many (nothing when unknown) and their range.
struct LoopSpan {
    std::optional<std::int64_t> size;
    Interval values;
};

// What a back end answers for the interval of an expression.
class IntervalLeaves {
  public:
    virtual ~IntervalLeaves() = default;
    // A name or an indexed name that no sum of the expression binds.
    virtual Interval variable(const Value &node) = 0;
    // t.f
    virtual Interval field(const Value &node) = 0;
    // The values of a range that reads no loop variable of the sums around it.
    virtual LoopSpan loop(const Value &range) = 0;
};

// The interval of an expression: numbers, names, + - * /, brackets, negation, truth values
// as 0..1, `cond ? a : b`, sums and the built-in functions; nothing for a form it does not
// read.
std::optional<Interval> expression_interval(const Value &expr, IntervalLeaves &leaves, int &depth);

} // namespace pemrix::model
