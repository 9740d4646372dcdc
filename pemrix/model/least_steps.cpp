// The loop steps a compilation takes for certain, counted before anything is built.
//
// A back end charges its loop steps as it goes (limits.hpp). A model whose declarations fit
// the limit and whose next statement passes it was refused only once that statement ran:
// the sparse back end had listed ten million columns by then, gigabytes of names, bounds and
// maps, before the objective's sum over them stopped it. The count here is read from the
// model and the data alone, statement by statement, and is never more than the back end
// will charge for that statement:
//   - an indexed decision variable: its elements, the product of its dimensions' sizes;
//   - the objective: each sum reached from its top through +, -, unary minus and brackets
//     (each is evaluated once), with the values of its loops up to the first whose range
//     reads an earlier loop, counted as the loops count them (limits::nested_steps);
//   - a forall constraint: its loops, counted the same way.
// What a back end may charge less for counts nothing: a loop list with a filter (a back end
// that iterates only the elements a filter keeps charges the matches), sums inside a forall
// or inside another sum (a ground one may be computed once), a tuple pattern, a declared
// bound's forall (its steps are given back), a set or range the data do not settle. So a
// model refused here would be refused by the back end anyway, at this statement or, where an
// earlier one takes steps the count cannot see, at that one; a model it lets through
// compiles as before.
#include <unordered_set>

#include "_shared/errors.hpp"
#include "_shared/guard.hpp"
#include "_shared/limits.hpp"
#include "model/model.hpp"
#include "model/node_kind.hpp"

namespace pemrix::model {

namespace {

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Whether a range's node reads one of the names `loops` binds (a bound such as 1..i).
bool reads_loop(const Value &node, const std::unordered_set<std::string> &loops, int &depth) {
    if (loops.empty())
        return false;
    DepthGuard guard(depth);
    if (node.is_list() || node.is_tuple()) {
        for (const Value &x : node.items())
            if (reads_loop(x, loops, depth))
                return true;
        return false;
    }
    if (!node.is_dict())
        return false;
    if (is_node(node, NodeKind::Name)) {
        const Value *n = node.as_dict().find_str("value");
        return n && n->is_str() && loops.count(n->as_str()) != 0;
    }
    bool found = false;
    node.as_dict().for_each([&](const Value &, const Value &child) {
        if (!found && (child.is_dict() || child.is_list() || child.is_tuple()))
            found = reads_loop(child, loops, depth);
    });
    return found;
}

class Counter {
  public:
    Counter(const Declarations &decls, const Value &data, int &depth)
        : m_decls(decls), m_data(data), m_depth(depth) {}

    // The size of a dimension or an iterator's range; nullopt where it cannot be read without
    // building it, or where reading it fails (the back end reports that fault itself).
    std::optional<std::uint64_t> size(const Value &range) {
        try {
            return dimension_size(range, m_decls, m_data, m_depth);
        } catch (const InternalError &) {
            throw;
        } catch (const PyError &) {
            return std::nullopt;
        }
    }

    // dvar x[I][J]: one step per element.
    std::uint64_t elements(const Value &decl) {
        const Value dims = decl.get("dimensions");
        if (!dims.is_list() || dims.items().empty())
            return 0;
        std::uint64_t n = 1;
        for (const Value &dim : dims.items()) {
            const std::optional<std::uint64_t> k = size(dim);
            if (!k)
                return 0;
            n = saturating_product(n, *k);
        }
        return n;
    }

    // The loops of a sum or a forall without a filter, up to the first that is not a plain
    // name over a range or set, or whose range reads an earlier loop.
    std::uint64_t loops(const Value &node) {
        if (node.has("index_constraint"))
            return 0;
        const Value its = node.get("iterators");
        if (!its.is_list())
            return 0;
        std::vector<std::uint64_t> sizes;
        std::unordered_set<std::string> bound;
        for (const Value &it : its.items()) {
            if (!it.is_dict() || it.as_dict().size() != 2)
                break;
            const Value name = it.get("iterator");
            const Value range = it.get("range");
            if (!name.is_str() || reads_loop(range, bound, m_depth))
                break;
            const std::optional<std::uint64_t> k = size(range);
            if (!k)
                break;
            sizes.push_back(*k);
            bound.insert(name.as_str());
        }
        return limits::nested_steps(sizes);
    }

    // The sums at the top of an expression: a + b, a - b, -a, (a).
    std::uint64_t top_sums(const Value &expr) {
        DepthGuard guard(m_depth);
        switch (node_kind(expr)) {
        case NodeKind::Sum:
            return loops(expr);
        case NodeKind::Binop: {
            const Op op = op_of(expr);
            if (op != Op::Add && op != Op::Sub)
                return 0;
            const std::uint64_t left = top_sums(expr.get("left"));
            const std::uint64_t right = top_sums(expr.get("right"));
            return left > UINT64_MAX - right ? UINT64_MAX : left + right;
        }
        case NodeKind::Uminus:
            return top_sums(expr.get("value"));
        case NodeKind::Paren:
            return top_sums(expr.get("expression"));
        default:
            return 0;
        }
    }

  private:
    const Declarations &m_decls;
    const Value &m_data;
    int &m_depth;
};

} // namespace

std::vector<StatementSteps> least_steps(const Value &ast, const Declarations &decls,
                                        const Value &data, int &depth) {
    std::vector<StatementSteps> out;
    if (!ast.is_dict())
        return out;
    // A range bound read here may evaluate the data: whatever that charges is given back.
    limits::SecondPass reading;
    Counter count(decls, data, depth);
    // A statement that cannot be read here (nested too deep, say) counts nothing: the back
    // end meets the fault in its own words.
    auto note = [&](const Value &node, auto &&steps_of) {
        try {
            if (const std::uint64_t steps = steps_of())
                out.push_back({node_line(node), steps});
        } catch (const InternalError &) {
            throw;
        } catch (const PyError &) {
        }
    };
    for (const Value &decl : decls.all())
        if (is_node(decl, NodeKind::DvarIndexed))
            note(decl, [&] { return count.elements(decl); });
    const Value objective = ast.get("objective");
    if (objective.is_dict())
        note(objective, [&] { return count.top_sums(objective.get("expression")); });
    const Value constraints = ast.get("constraints");
    if (constraints.is_list())
        for (const Value &c : constraints.items())
            if (is_node(c, NodeKind::Forall) && !states_declared_bounds(c))
                note(c, [&] { return count.loops(c); });
    return out;
}

void require_steps_of(const std::vector<StatementSteps> &statements) {
    std::uint64_t total = 0;
    for (const StatementSteps &s : statements) {
        total = total > UINT64_MAX - s.steps ? UINT64_MAX : total + s.steps;
        at_line(s.line, [&] { limits::require(total); });
    }
}

} // namespace pemrix::model
