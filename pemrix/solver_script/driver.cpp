// The driver of the script back end: construction and line buffer, generate_code with the
// script's layout, solve block and result dictionary, the declaration pass with its handlers,
// the declaration lookups and the module's own tuple-set helper.
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "_shared/guard.hpp"
#include "_shared/limits.hpp"
#include "_shared/runtime_text.hpp"
#include "_shared/text_set.hpp"
#include "fault_notes/fault_notes.hpp"
#include "record_sets/record_sets.hpp"
#include "solver_script/solver_script.hpp"

namespace pemrix::script {

namespace {

// Messages.
constexpr std::string_view kRangeQ = "Range '";
constexpr std::string_view kRangeExternal =
    "' declared as external. Ranges must be defined in the model with explicit bounds (e.g., "
    "range Items = 1..N;)";
constexpr std::string_view kSetNotInData = "' declared in .mod but not found in .dat file.";
constexpr std::string_view kParamNotInData =
    "' declared in .mod but not found in .dat file. Add '= ...;' to explicitly declare it as "
    "external if intended.";
constexpr std::string_view kExplicitNotInData =
    "' declared with '= ...' in .mod but not found in .dat file.";
constexpr std::string_view kLength = "' length ";
constexpr std::string_view kNotMatchIndexSet = " does not match index set '";
constexpr std::string_view kDeclarationTypeQ = "Declaration type '";
constexpr std::string_view kUnsupportedDim = "Unsupported dimension type in declaration for ";
constexpr std::string_view kNoDimensions =
    "' is declared indexed but lists no index sets or ranges.";
constexpr std::string_view kSetNotDeclared = "' indexes a decision variable but is not declared.";

bool starts_with(const Value &t, std::string_view prefix) {
    if (!t.is_str())
        throw no_attribute(t, "startswith");
    return t.as_str().compare(0, prefix.size(), prefix) == 0;
}

std::optional<std::int64_t> line_of(const Value &decl) {
    Value l = decl.get("lineno");
    if (l.is_int())
        return l.as_int();
    return std::nullopt;
}

// A name as a script identifier and as the solver's `name=` argument.
std::string sname(const Value &name) { return script_name(str(name)); }
std::string solver_name(const Value &name) { return repr_str(str(name)); }

// Solver type and lower bound of a declared var_type, for addVar and addVars.
struct VarPieces {
    std::optional<GurobiCodeGenerator::ColumnKind> kind; // none: no vtype argument
    std::string_view lb;                                 // ", lb=0" or empty
};
VarPieces var_pieces(const Value &var_type) {
    using Kind = GurobiCodeGenerator::ColumnKind;
    if (type_is(var_type, "boolean"))
        return {Kind::Binary, ""};
    if (type_is(var_type, "int+"))
        return {Kind::Integer, ", lb=0"};
    if (type_is(var_type, "int"))
        return {Kind::Integer, ", lb=-GRB.INFINITY"};
    if (type_is(var_type, "float+"))
        return {Kind::Continuous, ", lb=0"};
    if (type_is(var_type, "float"))
        return {Kind::Continuous, ", lb=-GRB.INFINITY"};
    return {std::nullopt, ""};
}
// The `vtype=..., ` argument of the pieces, or nothing.
std::string vtype_argument(GurobiCodeGenerator &g, const VarPieces &p) {
    return p.kind ? "vtype=" + std::string(g.column_type(*p.kind)) + ", " : std::string();
}

std::string range_text(std::int64_t start, std::int64_t end) {
    return "range(" + repr_int(start) + ", " + repr_int(end) + " + 1)";
}

// ---- solver names of variables ----

constexpr std::size_t kMaxSolverName = 255; // bytes of a name that Gurobi keeps
constexpr std::string_view kNameOfElement = "' cannot be named in Gurobi: its element ";
constexpr std::string_view kNameTooLong = " gets a name longer than the 255 bytes Gurobi keeps (";
constexpr std::string_view kNameNul = " gets a name that holds a NUL character, where Gurobi "
                                      "ends a name.";
constexpr std::string_view kNameTwice = " gets the name of another of its elements, ";
constexpr std::string_view kNameHint =
    "Gurobi names the element x[i][j] of a variable 'x[i,j]' from the index values: use "
    "shorter index values, without NUL characters or commas that make two names meet, or "
    "compile for the SciPy back end.";

// The texts gurobipy writes for the index values of one position, end to end in one text: the
// arcs of a large network make one buffer, not a string each. A text is read once every one
// is in, since the buffer moves as it grows.
class KeyTexts {
  public:
    void reserve(std::size_t n) { m_ends.reserve(n); }
    // Python's str() of `v`, and for the key of a variable with one index position that is a
    // tuple, its fields' texts joined by ',' (an empty field too, as ','.join keeps it).
    void add(const Value &v, bool flatten) {
        if (!(flatten && v.is_tuple())) {
            append_str(v);
        } else {
            bool first = true;
            for (const Value &f : v.items()) {
                if (!first)
                    m_chars += ',';
                first = false;
                append_str(f);
            }
        }
        m_ends.push_back(m_chars.size());
    }
    void clear() {
        m_chars.clear();
        m_ends.clear();
    }
    std::size_t size() const { return m_ends.size(); }
    std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i ? m_ends[i - 1] : 0;
        return std::string_view(m_chars).substr(begin, m_ends[i] - begin);
    }

  private:
    // str(v) written in place: a text's characters, any other value's repr.
    void append_str(const Value &v) {
        if (v.is_str())
            m_chars += v.as_str();
        else
            repr_into(m_chars, v);
    }

    std::string m_chars;
    std::vector<std::size_t> m_ends;
};

// Plain texts keep the default names apart and intact: ASCII, no NUL, no comma.
bool plain_key_text(std::string_view s) {
    for (unsigned char c : s)
        if (c == 0 || c >= 0x80 || c == ',')
            return false;
    return true;
}

// Whether two of `hashes` are equal. They are first put in buckets by their top bits, so
// that each bucket's table stays in the cache: one table of half a million texts missed it at
// nearly every insert, and the threads that each kept a share of the texts waited for cores
// on a busy machine.
bool some_hash_twice(const std::vector<std::uint64_t> &hashes) {
    constexpr std::size_t kBucket = 512; // hashes per bucket, about
    const std::size_t count = hashes.size();
    int bits = 0;
    while (bits < 32 && (count >> bits) > kBucket)
        ++bits;
    auto bucket_of = [bits](std::uint64_t h) {
        return bits == 0 ? std::size_t{0} : static_cast<std::size_t>(h >> (64 - bits));
    };
    std::vector<std::size_t> starts((std::size_t{1} << bits) + 1, 0);
    for (std::uint64_t h : hashes)
        ++starts[bucket_of(h) + 1];
    for (std::size_t b = 1; b < starts.size(); ++b)
        starts[b] += starts[b - 1];
    std::vector<std::uint64_t> grouped(count);
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    for (std::uint64_t h : hashes)
        grouped[next[bucket_of(h)]++] = h;
    std::vector<std::uint64_t> table;
    for (std::size_t b = 0; b + 1 < starts.size(); ++b) {
        std::size_t slots = 16;
        while (slots < 2 * (starts[b + 1] - starts[b]))
            slots *= 2;
        // 0 marks an empty slot; a hash 0 is kept as 1, which at worst makes two texts look
        // alike and sends the caller to its own exact loop
        table.assign(slots, 0);
        for (std::size_t n = starts[b]; n < starts[b + 1]; ++n) {
            const std::uint64_t h = grouped[n] ? grouped[n] : 1;
            std::size_t k = static_cast<std::size_t>(h) & (slots - 1);
            while (table[k] && table[k] != h)
                k = (k + 1) & (slots - 1);
            if (table[k])
                return true;
            table[k] = h;
        }
    }
    return false;
}

// What names_apart tells of the names of a variable over one listed position.
enum class NamesApart {
    Unknown,     // a fault, or two hashes alike: the caller's own loop over the texts decides
    Plain,       // every text plain (plain_key_text) and short enough
    Ascii,       // apart and intact, ASCII only
    BeyondAscii, // apart and intact, some text beyond ASCII
};

// Whether the names `base[text]` of a variable over one listed position all stay apart and
// intact in Gurobi (no NUL, at most kMaxSolverName bytes, no text twice), told by the texts'
// hashes: no two alike, no text is twice. Each text is made in one buffer in turn and only its
// hash is kept, so half a million records' texts are not held at once. Unknown sends the
// caller to its loop over the texts, which finds the first fault and words it, or tells the
// texts apart after all.
NamesApart names_apart(ItemSpan values, std::size_t base_size) {
    std::vector<std::uint64_t> hashes(values.size());
    KeyTexts text;
    bool plain = true, beyond_ascii = false;
    for (std::size_t n = 0; n < values.size(); ++n) {
        text.clear();
        text.add(values[n], true);
        const std::string_view t = text[0];
        if (t.find('\0') != std::string_view::npos || base_size + 2 + t.size() > kMaxSolverName)
            return NamesApart::Unknown;
        plain = plain && plain_key_text(t);
        for (unsigned char c : t)
            beyond_ascii = beyond_ascii || c >= 0x80;
        hashes[n] = std::hash<std::string_view>{}(t);
    }
    if (plain)
        return NamesApart::Plain;
    if (some_hash_twice(hashes))
        return NamesApart::Unknown;
    return beyond_ascii ? NamesApart::BeyondAscii : NamesApart::Ascii;
}

std::string shown_key(const std::vector<Value> &key) {
    return quoted_value(key.size() == 1 ? key[0] : Value::tuple(key));
}

} // namespace

NotSupportedError not_supported(const std::string &what) {
    return NotSupportedError(model::not_supported_text(what, kGenerator));
}

Value node_get(const Value &node, std::string_view key) {
    if (!node.is_dict())
        throw no_attribute(node, "get");
    return node.get(key);
}

NodeKind kind_get(const Value &node) {
    if (!node.is_dict())
        throw no_attribute(node, "get");
    return node_kind(node);
}

NodeKind kind_at(const Value &node) {
    node.at("type");
    return node_kind(node);
}

std::vector<Value> dims_of(const Value &decl) {
    Value d = node_get(decl, "dimensions");
    if (d.is_none() || !d.truthy())
        return {};
    return py_iterate(d);
}

// ---- dispatch tables ----

std::string_view method_name(Method m) {
    static constexpr std::string_view names[] = {
#define X(name) #name,
#include "solver_script/methods.def"
#undef X
    };
    return names[static_cast<std::size_t>(m)];
}

// ---- construction and the line buffer ----

GurobiCodeGenerator::GurobiCodeGenerator(Value ast_, const Value &data_dict_)
    : ast(std::move(ast_)) {
    data_dict = data_dict_.is_dict() ? Value(data_dict_.as_dict().copy()) : Value::dict();
    m_data_origin.data_file = !data_dict_.is_none();
    Value decls = node_get(ast, "declarations");
    if (decls.is_none())
        return;
    Dict &dd = data_dict.as_dict();
    for (const Value &decl : py_iterate(decls)) {
        if (kind_get(decl) != NodeKind::ParameterInline)
            continue;
        if (dd.contains(decl.get("name")))
            continue;
        dd.set(decl.at("name"), decl.get("value"));
    }
}

void GurobiCodeGenerator::_add_code_line(std::string_view line) {
    if (overridden(Method::_add_code_line_impl))
        call_override(Method::_add_code_line_impl, {Value(line)});
    else
        _add_code_line_impl(line);
}

void GurobiCodeGenerator::_add_code_line_impl(std::string_view line) { out.add(line); }

std::optional<Value> GurobiCodeGenerator::call_override(Method m, const std::vector<Value> &args) {
    return hooks->call(method_name(m), args);
}

// ---- generate_code ----

const std::string &GurobiCodeGenerator::generate_code() {
    // The literals' workers end with the script, made or failed: no thread outlives it.
    struct LetGo {
        GurobiCodeGenerator &g;
        ~LetGo() {
            if (g.m_texts)
                g.m_texts->stop_workers();
        }
    } let_go{*this};
    if (const std::string *made = parts::generate_once(*this))
        return *made;
    m_script = joined_lines();
    return *m_script;
}

void GurobiCodeGenerator::run_generation() {
    limits::StepScope budget;
    const int base = out.indent();
    auto section = [&](Method m, const Value &arg,
                       void (GurobiCodeGenerator::*body)(const Value &)) {
        if (overridden(m))
            call_override(m, {arg});
        else
            (this->*body)(arg);
    };
    try {
        _add_code_line("import gurobipy as gp");
        _add_code_line("from gurobipy import GRB");
        _add_code_line("import itertools  # needed for multi-index forall");
        _add_code_line("import math  # for math.sqrt and friends");
        // Run on its own (python script.py) the script makes its own result mapping; a
        // runner's namespace that already holds one keeps it, as in the sparse script.
        _add_code_line("try:");
        {
            LineWriter::Indent guard(out);
            _add_code_line("results_container");
        }
        _add_code_line("except NameError:");
        {
            LineWriter::Indent guard(out);
            _add_code_line("results_container = {}");
        }
        _add_code_line("");
        runtime::each_line(runtime::definition("gurobi", "_safe_get"),
                           [&](std::string_view line) { _add_code_line(line); });
        _add_code_line("");
        m_row_scale_at = out.lines().size();
        append_model_class();
        section(Method::_generate_data_declarations, data_dict,
                &GurobiCodeGenerator::_generate_data_declarations);
        _add_code_line("model = " + std::string(kModelClass) + "('OPLModel')");
        _add_code_line("model.setParam(GRB.Param.MIPGap, " + repr_float(MIP_GAP) + ")");
        _add_code_line("");
        // A model that the step limit refuses is refused before the script's variables and
        // rows are written, as the sparse back end refuses it before its columns; a section
        // that a subclass writes may count otherwise.
        const bool own_sections = !overridden(Method::_generate_declarations) &&
                                  !overridden(Method::_generate_objective) &&
                                  !overridden(Method::_generate_constraints);
        if (own_sections)
            model::require_steps_of(
                model::least_steps(ast, model_declarations(), data_dict, m_depth));
        section(Method::_generate_declarations, ast.at("declarations"),
                &GurobiCodeGenerator::_generate_declarations);
        m_groups_at = out.lines().size();
        section(Method::_generate_objective, ast.at("objective"),
                &GurobiCodeGenerator::_generate_objective);
        Value constraints = ast.get("constraints");
        section(Method::_collect_variable_bounds,
                ast.as_dict().contains(Value("constraints")) ? constraints : Value::list(),
                &GurobiCodeGenerator::_collect_variable_bounds);
        section(Method::_generate_constraints, ast.at("constraints"),
                &GurobiCodeGenerator::_generate_constraints);
        check_script_values(!overridden(Method::_generate_objective),
                            !overridden(Method::_generate_constraints));
        append_groups();

        append_tolerance_setting();
        append_row_scale_function();
        append_solve_function();
        _add_code_line("");
        _add_code_line("results = {}");
        _add_code_line("if note is not None:");
        {
            LineWriter::Indent block(out);
            _add_code_line("print(note)");
            _add_code_line("results['status'] = 'ERROR'");
            _add_code_line("results['message'] = note");
        }
        _add_code_line("elif status == GRB.OPTIMAL:");
        if (exact_program_handed())
            append_exact_optimum();
        else {
            LineWriter::Indent block(out);
            _add_code_line("print('Optimal solution found:')");
            _add_code_line("solution = {}");
            // The model's own variables, under their own names: the auxiliary variables that
            // follow them may carry gurobipy's default names (C0, C1, ...), which a model
            // variable can have too.
            _add_code_line(m_model_var_count_known
                               ? "for v in model.getVars()[:" +
                                     repr_int(static_cast<std::int64_t>(m_model_var_count)) + "]:"
                               : std::string("for v in model.getVars():"));
            {
                LineWriter::Indent loop(out);
                _add_code_line("print(f'{v.VarName}: {v.X}')");
                _add_code_line("solution[v.VarName] = v.X");
            }
            // The runtime may have scaled the objective by 2^_obj_scale (_scale_costs): the
            // optimum divided by it again, exactly. Adding 0.0 writes Gurobi's -0.0 of a
            // maximisation as the 0.0 the HiGHS script gives.
            _add_code_line("objective_value = model.ObjVal * 2.0 ** -getattr(model, '_obj_scale', "
                           "0) + 0.0");
            _add_code_line("print(f'Objective value: {objective_value}')");
            _add_code_line("results['solution'] = solution");
            _add_code_line("results['objective_value'] = objective_value");
            _add_code_line("results['status'] = 'OPTIMAL'");
            _add_code_line("stats = {}");
            _add_code_line("try:");
            {
                LineWriter::Indent t(out);
                _add_code_line("stats['MIPGap'] = model.MIPGap");
            }
            _add_code_line("except AttributeError:");
            {
                LineWriter::Indent t(out);
                _add_code_line("stats['MIPGap'] = None");
            }
            _add_code_line("stats['Runtime'] = model.Runtime");
            _add_code_line("stats['NodeCount'] = model.NodeCount");
            _add_code_line("stats['IterCount'] = model.IterCount");
            _add_code_line("results['stats'] = stats");
        }
        constexpr std::pair<std::string_view, std::string_view> branches[] = {
            {"INF_OR_UNBD", "Model is infeasible or unbounded"},
            {"INFEASIBLE", "Model is infeasible"},
            {"UNBOUNDED", "Model is unbounded"}};
        for (const auto &[status, message] : branches) {
            _add_code_line(std::string("elif status == GRB.") + std::string(status) + ":");
            LineWriter::Indent block(out);
            _add_code_line(std::string("print('") + std::string(message) + "')");
            _add_code_line(std::string("results['status'] = '") + std::string(status) + "'");
        }
        _add_code_line("else:");
        {
            LineWriter::Indent block(out);
            _add_code_line("print(f'Optimization ended with status {status}')");
            _add_code_line("results['status'] = f'OPTIMIZATION_STATUS_{status}'");
        }
        _add_code_line("results_container['gurobi_output'] = results");
        if (out.indent() != base)
            throw PEMRIX_INTERNAL("emitter indent not balanced");
        check_script_limits(out.lines());
    } catch (...) {
        out.set_indent(base);
        throw;
    }
}

// ---- the scale of the rows with a gap ----

// Written where a row reads it, among the prelude's helpers: the largest |coefficient| of a
// row's terms, merged per variable (gurobipy keeps x + x as two terms), and 1 at least. The
// gap over continuous values is EPS times it: EPS or more in each variable's own units and on
// the written row.
void GurobiCodeGenerator::append_row_scale_function() {
    if (!m_row_scale_used)
        return;
    std::vector<std::string> text;
    runtime::each_line(runtime::definition("gurobi", kRowScaleFunction),
                       [&](std::string_view line) { text.emplace_back(line); });
    text.emplace_back();
    std::vector<std::string> &lines = out.lines();
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(m_row_scale_at), text.begin(),
                 text.end());
}

// ---- the solver's tolerance ----

// Gurobi's IntFeasTol as the big-M rows need it (note_big_m), within what Gurobi allows; a need
// beyond that is checked in the script, and warned about here where even Gurobi's smallest
// tolerance would let a row miss by the whole gap.
void GurobiCodeGenerator::append_tolerance_setting() {
    if (m_int_feas_tol >= INT_FEAS_TOL_DEFAULT)
        return;
    if (2.0 * m_int_feas_tol < INT_FEAS_TOL_FLOOR)
        PEMRIX_LOG(log, LOG_WARNING,
                   std::string(kGapToleranceHead) + repr_float(m_tol_big_m) +
                       std::string(kGapToleranceMid) + repr_float(m_tol_gap) +
                       std::string(kGapToleranceTail));
    _add_code_line("model.setParam(GRB.Param.IntFeasTol, " +
                   repr_float(std::max(m_int_feas_tol, INT_FEAS_TOL_FLOOR)) + ")");
}

// ---- declaration pass ----

void GurobiCodeGenerator::_generate_declarations(const Value &declarations) {
    _add_code_line("# Decision Variables and Parameters");
    tuple_types = Value::dict();
    m_model_var_count = 0;
    m_model_var_count_known = true;
    std::vector<std::string> variables;
    for (const Value &decl : py_iterate(declarations))
        if (in_group(node_kind(decl), DeclGroup::Dvar) && decl.get("name").is_str())
            variables.push_back(decl.get("name").as_str());
    m_column_names.emplace(variables);
    PEMRIX_LOG(log, LOG_DEBUG, std::string("Entering _generate_declarations"));
    for (const Value &decl : py_iterate(declarations)) {
        Value t = node_get(decl, "type");
        const NodeKind k = node_kind(decl);
        if (k == NodeKind::Dexpr || k == NodeKind::DexprIndexed)
            continue;
        if (starts_with(decl.has("type") ? t : Value(""), "parameter_"))
            PEMRIX_LOG(log, LOG_DEBUG,
                       "_generate_declarations: Emitting parameter '" + str(decl.get("name")) +
                           "' type=" + str(decl.get("type")) + " inline=" +
                           str(decl.get("inline")) + " external=" + str(decl.get("external")));
        if (k == NodeKind::SetOfTuples || k == NodeKind::SetOfTuplesExternal) {
            call_decl(Method::_decl_set_of_tuples, decl);
            continue;
        }
        if (k == NodeKind::TupleArray || k == NodeKind::TupleArrayExternal)
            continue;
        if (k == NodeKind::TypedSet || k == NodeKind::TypedSetExternal) {
            at_line(node_line(decl), [&] { call_decl(Method::_decl_typed_set, decl); });
            continue;
        }
        if (k == NodeKind::DvarIndexed) {
            Value dims = decl.get("dimensions");
            std::vector<Value> dl = dims.is_none() ? std::vector<Value>{} : py_iterate(dims);
            if (dl.size() == 1 && kind_get(dl[0]) == NodeKind::NamedSetDimension) {
                at_line(node_line(decl), [&] { single_set_variable(decl); });
                continue;
            }
        }
        if (starts_with(t, "parameter_") && dict_params &&
            dict_params->as_dict().contains(decl.get("name")))
            continue;
        at_line(node_line(decl), [&] { dispatch_declaration(decl, t); });
    }
    _add_code_line("");
    _add_code_line("model.update()");
    _add_code_line("");
}

void GurobiCodeGenerator::dispatch_declaration(const Value &decl, const Value &decl_type) {
    switch (node_kind(decl)) {
#define DECL(kind, name)                                                                           \
    case NodeKind::kind:                                                                           \
        call_decl(Method::name, decl);                                                             \
        return;
#include "solver_script/methods.def"
    default:
        break;
    }
    if (hooks && hooks->call(std::string(kDeclHook) + str(decl_type), {decl}))
        return;
    throw not_supported(std::string(kDeclarationTypeQ) + shown_text(decl_type) + "'");
}

void GurobiCodeGenerator::call_decl(Method handler, const Value &decl) {
    if (overridden(handler)) {
        // A subclass's variables: the result reports every variable of the model.
        if (handler == Method::_decl_dvar || handler == Method::_decl_dvar_indexed)
            m_model_var_count_known = false;
        call_override(handler, {decl});
    } else {
        run_decl(handler, decl);
    }
}

void GurobiCodeGenerator::run_decl(Method handler, const Value &decl) {
    switch (handler) {
#define DECL(kind, name)                                                                           \
    case Method::name:                                                                             \
        name(decl);                                                                                \
        return;
#include "solver_script/methods.def"
    default:
        break;
    }
    throw PEMRIX_INTERNAL("not a declaration handler");
}

// x = model.addVars(S, vtype=..., name='x'): a variable over one named set, whose script list
// the data section or the set's own declaration defines.
void GurobiCodeGenerator::single_set_variable(const Value &decl) {
    const Value &dim = decl.at("dimensions").items()[0];
    const Value &set_name = dim.at("name");
    Value vtype = decl.get("var_type");
    const ColumnKind kind = type_is(vtype, "boolean")   ? ColumnKind::Binary
                            : starts_with(vtype, "int") ? ColumnKind::Integer
                                                        : ColumnKind::Continuous;
    std::string_view lb = type_is(vtype, "boolean") ? ""
                          : (type_is(vtype, "int+") || type_is(vtype, "float+"))
                              ? ", lb=0"
                              : ", lb=-GRB.INFINITY";
    // The set's script name must exist when the line runs.
    if (_emit_set_name_if_declared(set_name).is_none())
        throw SemanticError(std::string(kSetQ) + shown_text(set_name) +
                                std::string(kSetNotDeclared),
                            line_of(decl));
    const Value &name = decl.at("name");
    _add_code_line(sname(name) + " = model.addVars(" + sname(set_name) +
                   ", vtype=" + std::string(column_type(kind)) + ", name=" + solver_name(name) +
                   std::string(lb) + ")");
    IndexValues keys;
    Value elems = set_elements(set_name, data_dict);
    keys.list = elems.is_none() ? Value::list() : elems;
    solver_names(name, {keys});
    gurobi_var_map.as_dict().set(name, Value(sname(name)));
}

// ---- solver names of variables ----

// A range may span more integers than 64 bits count (-2**63..2**63-1): the size saturates.
std::size_t GurobiCodeGenerator::IndexValues::size() const {
    if (list)
        return py_len(*list);
    if (hi < lo)
        return 0;
    std::uint64_t gap = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    return gap >= SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(gap) + 1;
}

void GurobiCodeGenerator::solver_names(const Value &name, const std::vector<IndexValues> &dims) {
    const std::string base = str(name);
    std::size_t count = 1;
    for (const IndexValues &d : dims) {
        std::size_t n = d.size();
        count = n != 0 && count > SIZE_MAX / n ? SIZE_MAX : count * n;
    }
    // The script makes every one of them: a declaration of a billion variables stops here,
    // at the compiler's limit, not in the script's run out of memory. Each element of an
    // indexed declaration counts, as the sparse back end counts it; a scalar is no loop.
    // The script's itertools.product makes a tuple of each dimension first, so a range too
    // long to hold fails there even when another dimension is empty: refused here, as the
    // sparse back end refuses it when it lists the range.
    if (dims.size() > 1)
        for (const IndexValues &d : dims)
            if (!d.list)
                limits::require(d.size());
    if (!dims.empty())
        limits::charge(count);
    if (m_column_names) {
        std::vector<model::IndexSpan> spans;
        for (const IndexValues &d : dims)
            spans.push_back({d.lo, d.hi, d.list ? &*d.list : nullptr});
        m_column_names->add(base, spans);
    }
    m_model_var_count += count;
    if (count == 0)
        return;
    const bool flatten = dims.size() == 1;
    auto refuse = [&](const std::vector<Value> &key, const std::string &why) {
        return model_fault(std::string(kVariableQ) + shown_text(base) +
                               std::string(kNameOfElement) + shown_key(key) + why,
                           kNameHint);
    };
    bool beyond_ascii = false;
    for (unsigned char c : base)
        beyond_ascii = beyond_ascii || c >= 0x80;
    // gurobipy would write these names as ASCII: give them again as they are.
    auto name_as_written = [&] {
        const std::string var = sname(name);
        _add_code_line("model.setAttr('VarName', list(" + var + ".values()), [" +
                       repr_str(base + "[") +
                       " + (','.join(map(str, k)) if isinstance(k, tuple) else str(k)) + ']' "
                       "for k in " +
                       var + ".keys()])");
    };
    // Over one listed position the names are told apart by their texts' hashes first; only
    // where that cannot tell are the texts kept and compared below. Plain texts are the
    // shortcut below, which writes no names again.
    if (flatten && dims[0].list && dims[0].list->is_list() &&
        base.find('\0') == std::string::npos) {
        const NamesApart apart = names_apart(dims[0].list->items(), base.size());
        if (apart != NamesApart::Unknown) {
            if (apart == NamesApart::BeyondAscii || (apart == NamesApart::Ascii && beyond_ascii))
                name_as_written();
            return;
        }
    }
    // The longest name, when every index text is plain: then no two names meet. The texts of
    // listed values are kept for the names below.
    bool plain = true;
    std::size_t longest = base.size() + 2 + (dims.empty() ? 0 : dims.size() - 1);
    // Each position's values: a list's own items, a range's integers made below.
    std::vector<std::vector<Value>> made(dims.size());
    std::vector<ItemSpan> values(dims.size());
    std::vector<KeyTexts> texts(dims.size());
    for (std::size_t k = 0; k < dims.size(); ++k) {
        const IndexValues &d = dims[k];
        std::size_t most = 0;
        if (d.list) {
            if (d.list->is_list()) {
                values[k] = d.list->items();
            } else {
                made[k] = py_iterate(*d.list);
                values[k] = made[k];
            }
            texts[k].reserve(values[k].size());
            for (const Value &v : values[k]) {
                texts[k].add(v, flatten);
                const std::string_view t = texts[k][texts[k].size() - 1];
                plain = plain && plain_key_text(t);
                most = std::max(most, t.size());
            }
        } else {
            most = std::max(repr_int(d.lo).size(), repr_int(d.hi).size());
        }
        longest += most;
    }
    if (dims.empty()) {
        if (base.size() > kMaxSolverName)
            throw refuse({Value(base)},
                         std::string(kNameTooLong) + std::to_string(base.size()) + " bytes).");
        return;
    }
    if (plain && longest <= kMaxSolverName)
        return;

    // Every name, as gurobipy writes it from the keys.
    for (std::size_t k = 0; k < dims.size(); ++k) {
        if (dims[k].list)
            continue;
        for (std::int64_t i = dims[k].lo; i <= dims[k].hi; ++i)
            made[k].emplace_back(i);
        values[k] = made[k];
        texts[k].reserve(values[k].size());
        for (const Value &v : values[k])
            texts[k].add(v, flatten);
    }
    // Over one position the names differ as their index texts do: those are compared.
    if (flatten) {
        const bool base_nul = base.find('\0') != std::string::npos;
        TextSet seen_texts(texts[0].size());
        for (std::size_t n = 0; n < count; ++n) {
            const std::string_view t = texts[0][n];
            if (base_nul || t.find('\0') != std::string::npos)
                throw refuse({values[0][n]}, std::string(kNameNul));
            const std::size_t size = base.size() + 2 + t.size();
            if (size > kMaxSolverName)
                throw refuse({values[0][n]},
                             std::string(kNameTooLong) + std::to_string(size) + " bytes).");
            if (!seen_texts.insert(t))
                throw refuse({values[0][n]}, std::string(kNameTwice) +
                                                 repr_str(base + "[" + std::string(t) + "]") + ".");
            for (unsigned char c : t)
                beyond_ascii = beyond_ascii || c >= 0x80;
        }
    }
    std::unordered_set<std::string> seen;
    std::vector<std::size_t> at(dims.size(), 0);
    for (std::size_t n = 0; !flatten && n < count; ++n) {
        std::string full = base + "[";
        for (std::size_t d = 0; d < at.size(); ++d) {
            if (d)
                full += ',';
            full += texts[d][at[d]];
        }
        full += "]";
        auto key = [&] {
            std::vector<Value> k;
            for (std::size_t d = 0; d < at.size(); ++d)
                k.push_back(values[d][at[d]]);
            return k;
        };
        if (full.find('\0') != std::string::npos)
            throw refuse(key(), std::string(kNameNul));
        if (full.size() > kMaxSolverName)
            throw refuse(key(),
                         std::string(kNameTooLong) + std::to_string(full.size()) + " bytes).");
        if (!seen.insert(full).second)
            throw refuse(key(), std::string(kNameTwice) + repr_str(full) + ".");
        for (unsigned char c : full)
            beyond_ascii = beyond_ascii || c >= 0x80;
        for (std::size_t d = at.size(); d-- > 0;) { // the next key, last position fastest
            if (++at[d] < texts[d].size())
                break;
            at[d] = 0;
        }
    }
    if (beyond_ascii)
        name_as_written();
}

// ---- declaration handlers ----

void GurobiCodeGenerator::_decl_tuple_type(const Value &decl) {
    const Value &fields = decl.at("fields");
    const Value &name = decl.at("name");
    if (!tuple_types)
        tuple_types = Value::dict();
    tuple_types->as_dict().set(name, fields);
}

void GurobiCodeGenerator::_decl_set_of_tuples(const Value &) {}

void GurobiCodeGenerator::_decl_dvar(const Value &decl) {
    const Value &name = decl.at("name");
    const VarPieces p = var_pieces(decl.at("var_type"));
    _add_code_line(sname(name) + " = model.addVar(" + vtype_argument(*this, p) +
                   "name=" + solver_name(name) + std::string(p.lb) + ")");
    solver_names(name, {});
    gurobi_var_map.as_dict().set(name, Value(sname(name)));
}

void GurobiCodeGenerator::_decl_dvar_indexed(const Value &decl) {
    const Value &name = decl.at("name");
    const Value &var_type = decl.at("var_type");
    std::vector<Value> dims = py_iterate(decl.at("dimensions"));
    if (dims.empty())
        throw SemanticError(std::string(kVariableQ) + shown_text(name) + std::string(kNoDimensions),
                            line_of(decl));
    std::vector<std::string> range_args;
    std::vector<IndexValues> keys;
    for (const Value &dim : dims) {
        const NodeKind k = kind_at(dim);
        if (k == NodeKind::RangeIndex) {
            std::int64_t s = eval_range_bound(dim.at("start"), data_dict);
            std::int64_t e = eval_range_bound(dim.at("end"), data_dict);
            range_args.push_back(range_text(s, e));
            keys.push_back({s, e, std::nullopt});
        } else if (k == NodeKind::NamedRangeDimension) {
            auto [s, e] = named_range_bounds(dim, data_dict);
            range_args.push_back(range_text(s, e));
            keys.push_back({s, e, std::nullopt});
        } else if (k == NodeKind::NamedSetDimension) {
            const Value &set_name = dim.at("name");
            range_args.push_back(sname(set_name));
            Value elems = set_elements(set_name, data_dict);
            // Nothing declares the set and no data gives it: no variable could be meant.
            if (elems.is_none())
                throw SemanticError(std::string(kSetQ) + shown_text(set_name) +
                                    std::string(kSetNotDeclared));
            keys.push_back({0, -1, elems});
            if (!_emitted_tuple_sets)
                _emitted_tuple_sets = Value::dict();
            if (!_emitted_tuple_sets->as_dict().contains(set_name)) {
                add_literal_line(sname(set_name), elems);
                _emitted_tuple_sets->as_dict().set(set_name, Value());
            }
        } else {
            throw ValueError(std::string(kUnsupportedDim) + str(name) + ": " + str(dim.at("type")));
        }
    }
    std::string index;
    if (range_args.size() == 1) {
        index = range_args[0];
    } else {
        index = "itertools.product(";
        for (std::size_t i = 0; i < range_args.size(); ++i)
            index += (i ? ", " : "") + range_args[i];
        index += ")";
    }
    const VarPieces p = var_pieces(var_type);
    _add_code_line(sname(name) + " = model.addVars(" + index + ", " + vtype_argument(*this, p) +
                   "name=" + solver_name(name) + std::string(p.lb) + ")");
    solver_names(name, keys);
    gurobi_var_map.as_dict().set(name, Value(sname(name)));
}

// R = <end>: the range's last value, evaluated now, so that every reader of the script gets
// an integer whatever arithmetic the model wrote.
void GurobiCodeGenerator::_decl_range_declaration_inline(const Value &decl) {
    const Value &name = decl.at("name");
    std::int64_t end = eval_range_bound(decl.at("end"), data_dict);
    if (decl.has("start"))
        eval_range_bound(decl.at("start"), data_dict);
    _add_code_line(sname(name) + " = " + repr_int(end));
}

void GurobiCodeGenerator::_decl_range_declaration_external(const Value &decl) {
    const Value &name = decl.at("name");
    throw SemanticError(std::string(kRangeQ) + shown_text(name) + std::string(kRangeExternal));
}

void GurobiCodeGenerator::_decl_set_declaration(const Value &decl) {
    const Value &name = decl.at("name");
    if (!data_dict.as_dict().contains(name))
        throw SemanticError(std::string(kSetQ) + shown_text(name) + std::string(kSetNotInData),
                            line_of(decl));
    Value elems = set_elements(name, data_dict);
    add_literal_line(sname(name), elems.is_none() ? Value::list() : elems);
}

void GurobiCodeGenerator::_decl_typed_set(const Value &decl) {
    const Value &name = decl.at("name");
    Value elems = set_elements(name, data_dict);
    add_literal_line(sname(name), elems.is_none() ? Value::list() : elems);
}

void GurobiCodeGenerator::_decl_parameter_inline(const Value &decl) {
    const Value &name = decl.at("name");
    add_literal_line(sname(name), decl.at("value"));
}

// A parameter over one named set is keyed by the set's elements themselves, as the data
// section keys every one-dimensional parameter and as the script's lookups read it.
void GurobiCodeGenerator::_decl_parameter_inline_indexed(const Value &decl) {
    const Value &name = decl.at("name");
    Value dims_v = decl.get("dimensions");
    std::vector<Value> dims = dims_v.is_none() ? std::vector<Value>{} : py_iterate(dims_v);
    if (dims.size() == 1 && kind_at(dims[0]) == NodeKind::NamedSetDimension) {
        const Value &set_name = dims[0].at("name");
        Value keys = set_elements(set_name, data_dict);
        if (!keys.is_none()) {
            Value vals_v = decl.get("value");
            std::vector<Value> vals = vals_v.truthy() ? py_iterate(vals_v) : std::vector<Value>{};
            const ItemSpan ks = keys.items();
            if (vals.size() != ks.size())
                throw SemanticError(std::string(kParamQ) + shown_text(name) + std::string(kLength) +
                                    repr_int(static_cast<std::int64_t>(vals.size())) +
                                    std::string(kNotMatchIndexSet) + shown_text(set_name) +
                                    std::string(kLength) +
                                    repr_int(static_cast<std::int64_t>(ks.size())) + ". " +
                                    std::string(notes::kDataHint));
            Value keyed = Value::dict();
            for (std::size_t i = 0; i < ks.size(); ++i)
                keyed.as_dict().set(records::TupleSetHelper::_to_tuple_recursive(ks[i]), vals[i]);
            add_literal_line(sname(name), keyed);
            return;
        }
    }
    add_literal_line(sname(name), decl.at("value"));
}

namespace {

void external_parameter(GurobiCodeGenerator &g, const Value &decl, std::string_view missing) {
    const Value &name = decl.at("name");
    if (const Value *v = g.data_dict.as_dict().find(name)) {
        g.add_literal_line(sname(name), *v);
        return;
    }
    throw SemanticError(std::string(kParamQ) + shown_text(name) + std::string(missing) +
                            " Hint: give '" + shown_text(name) + "' its value in the data file (" +
                            shown_text(name) + " = ...;), or write the value in the model.",
                        line_of(decl));
}

} // namespace

void GurobiCodeGenerator::_decl_parameter_external(const Value &decl) {
    external_parameter(*this, decl, kParamNotInData);
}

void GurobiCodeGenerator::_decl_parameter_external_indexed(const Value &decl) {
    call_decl(Method::_decl_parameter_external, decl);
}

void GurobiCodeGenerator::_decl_parameter_external_explicit(const Value &decl) {
    external_parameter(*this, decl, kExplicitNotInData);
}

void GurobiCodeGenerator::_decl_parameter_external_explicit_indexed(const Value &decl) {
    call_decl(Method::_decl_parameter_external_explicit, decl);
}

// ---- declaration lookup, range and set names ----

Value GurobiCodeGenerator::_find_declaration_by_name(const Value &name, const Value &types) {
    Value decls = node_get(ast, "declarations");
    if (decls.is_none())
        return Value();
    std::vector<Value> kinds;
    if (!types.is_none())
        kinds = py_iterate(types);
    auto accept = [&](const Value &decl) {
        if (types.is_none())
            return true;
        Value t = decl.get("type");
        for (const Value &k : kinds)
            if (t == k && decl.has("type"))
                return true;
        return false;
    };
    if (decls.is_list() && name.is_str()) {
        const model::Declarations &index = model_declarations();
        for (const Value *decl = index.first(name); decl; decl = index.next_named(decl))
            if (accept(*decl))
                return *decl;
        return Value();
    }
    for (const Value &decl : py_iterate(decls))
        if (node_get(decl, "name") == name && accept(decl))
            return decl;
    return Value();
}

namespace {

// First declaration of that name whose kind `accept` takes, or None. The data section asks
// this for every entry, so a name is looked up among its own declarations only.
template <class Accept>
Value first_declaration(GurobiCodeGenerator &g, const Value &name, Accept accept) {
    Value decls = node_get(g.ast, "declarations");
    if (decls.is_none())
        return Value();
    if (decls.is_list() && name.is_str()) {
        const model::Declarations &index = g.model_declarations();
        for (const Value *decl = index.first(name); decl; decl = index.next_named(decl))
            if (accept(node_kind(*decl)))
                return *decl;
        return Value();
    }
    for (const Value &decl : py_iterate(decls))
        if (node_get(decl, "name") == name && accept(node_kind(decl)))
            return decl;
    return Value();
}

} // namespace

Value GurobiCodeGenerator::declaration_of_kind(const Value &name,
                                               std::initializer_list<NodeKind> kinds) {
    return first_declaration(*this, name, [&](NodeKind k) {
        return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
    });
}

Value GurobiCodeGenerator::declaration_in_group(const Value &name, DeclGroup g) {
    return first_declaration(*this, name, [g](NodeKind k) { return in_group(k, g); });
}

std::string GurobiCodeGenerator::_emit_range_from_declaration(const Value &name,
                                                              const Value & /*current_iterators*/,
                                                              bool /*symbolic*/) {
    Value rng = declaration_of_kind(name, {NodeKind::RangeInline});
    if (rng.is_none())
        throw SemanticError(std::string(kRangeQ) + shown_text(name) +
                            std::string(kNotInDeclarations));
    std::int64_t start = eval_range_bound(rng.at("start"), data_dict);
    std::int64_t end = eval_range_bound(rng.at("end"), data_dict);
    return range_text(start, end);
}

Value GurobiCodeGenerator::_emit_set_name_if_declared(const Value &name) {
    return declaration_in_group(name, DeclGroup::Set).is_none() ? Value() : name;
}

bool GurobiCodeGenerator::_is_data_array(const Value &name) {
    return data_dict.as_dict().contains(name);
}

// ---- the module's tuple-set helper ----

Value TupleSetHelper::get_tuple_set(const Value &set_name, const Value &ast,
                                    const Value &data_dict) {
    using records::TupleSetHelper;
    if (!data_dict.is_dict())
        throw not_a_container(data_dict);
    if (const Value *entry = data_dict.as_dict().find(set_name)) {
        auto convert = [](const Value &seq) {
            std::vector<Value> out;
            auto each = [&](ItemSpan items) {
                out.reserve(items.size());
                for (const Value &x : items)
                    out.push_back(TupleSetHelper::_to_tuple_recursive(x));
            };
            // a list or tuple read in place, without a copy of its items first
            if (seq.is_list() || seq.is_tuple())
                each(seq.items());
            else
                each(py_iterate(seq));
            return Value::list(std::move(out));
        };
        if (entry->is_dict())
            if (const Value *elems = entry->as_dict().find_str("elements"))
                return convert(*elems);
        if (entry->is_list())
            return convert(*entry);
        return *entry;
    }
    Value decls = node_get(ast, "declarations");
    if (decls.is_none())
        return Value::list();
    for (const Value &decl : py_iterate(decls)) {
        if (kind_get(decl) != NodeKind::SetOfTuples)
            continue;
        if (decl.get("name") != set_name)
            continue;
        Value value = decl.get("value");
        if (value.is_none())
            continue;
        std::vector<Value> out;
        for (const Value &item : py_iterate(value))
            out.push_back(TupleSetHelper::_to_tuple_recursive(item));
        return Value::list(std::move(out));
    }
    return Value::list();
}

} // namespace pemrix::script
