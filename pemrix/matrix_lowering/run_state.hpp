// What one constraint run has added and can take back: its rows, the auxiliary columns it
// registers, the cache entries it sets and the undo actions of the units that keep tables
// of their own. A shape or an encoding that gives way rolls back to a mark and leaves the
// run as it found it; the collected bounds, which only ever narrow, stay.
//
// The dispatcher, the row emitter's callers and the logical encodings all reach the run
// through one RunState, so that a mark taken by one of them covers what any of them added.
// Private to the constraint phase files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "matrix_lowering/matrix_lowering.hpp"
#include "matrix_lowering/row_emitter.hpp"
#include "model/bound_walk.hpp"

namespace pemrix::matrix {

inline constexpr std::string_view kAuxPrefix = "_baux";

class RunState {
  public:
    explicit RunState(SciPyCSCCodeGenerator &gen);
    RunState(const RunState &) = delete;
    RunState &operator=(const RunState &) = delete;

    SciPyCSCCodeGenerator &gen;
    RowEmitter emitter;           // the two row blocks and what writes rows into them
    Value subtree_var_cache;      // the generator's _bool_subtree_cache itself
    Value comparison_truth_cache; // the generator's _comparison_truth_cache itself

    // ---- columns the run registers ----
    // Registers one auxiliary binary column "_baux<n>" and returns its position.
    std::int64_t new_aux_column();
    // Registers a binary column named `prefix` + `number`, moving `number` on while that
    // name is already a column (a model variable keeps its name and column). Returns the
    // name; `number` is left at the number used. The column is not an "_baux" column.
    std::string add_named_binary(std::string_view prefix, std::int64_t &number);
    // Registers a binary column of that name and returns its position.
    std::int64_t add_binary(const std::string &name);

    // ---- undo log ----
    // Sets a cache entry so that a rollback restores the cache as it was.
    void remember(Value &cache, const Value &key, const Value &value);
    // An action that a rollback past this moment runs (units undo their own tables).
    void on_rollback(std::function<void()> undo);

    // Everything a run has appended up to a moment: columns, rows, cache entries, script
    // lines, the naming counters, the resume points of the auxiliary-name searches and the rows
    // flagged for the script's exact program with its answer's text.
    struct Mark {
        std::size_t columns = 0, bounds = 0, c = 0;
        std::optional<std::size_t> integrality, aux; // nothing: the list was not made yet
        std::size_t eq_triplets = 0, eq_rows = 0, ub_triplets = 0, ub_rows = 0, bound_rows = 0;
        std::int64_t eq_row_idx = 0, ub_row_idx = 0;
        std::size_t undo = 0, lines = 0, exact_rows = 0;
        std::string exact_reason;
        std::optional<std::int64_t> impl_counter;
        std::int64_t or_flag_counter = 0;
        std::vector<std::pair<std::string, std::int64_t>> aux_binary_resume;
    };
    Mark mark() const;
    void rollback(const Mark &m);
    // Rolls back on every way out unless kept.
    class Attempt {
      public:
        explicit Attempt(RunState &state) : m_state(state), m_mark(state.mark()) {
            ++m_state.emitter.open_attempts;
        }
        ~Attempt() {
            --m_state.emitter.open_attempts;
            if (!m_kept)
                m_state.rollback(m_mark);
        }
        void keep() { m_kept = true; }
        Attempt(const Attempt &) = delete;
        Attempt &operator=(const Attempt &) = delete;

      private:
        RunState &m_state;
        Mark m_mark;
        bool m_kept = false;
    };

    // ---- collected bounds ----
    // Tightens the collected bounds of `key` (and of the declared name of `var`, an indexed
    // variable) by the side `var op val` states of it. A value only ever moves inward.
    void _tighten_recorded(const std::string &key, const Value &var, model::RowSide side,
                           const Value &val);

    // ---- the declarations the run reads (read once per run) ----
    // Declared boolean decision variable: b | b[i] with b declared `dvar boolean`.
    bool _is_boolean_var(const Value &node) const;

  private:
    std::vector<std::function<void()>> m_undo;    // run in reverse by a rollback
    std::unordered_set<std::string> m_bool_decls; // declared boolean decision variables
};

} // namespace pemrix::matrix
