// The text of the script's big data literals, made on worker threads while the generator
// writes the lines after them (literal_texts.cpp).
//
// A literal handed to this unit is a snapshot (parts::deep_copy) that nothing changes while
// the unit lives: its lists and dicts are its own, its tuples and texts immutable. A list's
// items are cut into runs; one job writes a run's items joined by ", " as source_literal joins
// them, and the literal's text is "[", the runs joined by ", ", then "]": the bytes of
// source_literal of the whole list. A tuple or a dict is one job. Jobs read nothing but their
// literal and write nothing but their run's text, so no lock guards either; the queue of jobs
// has one. A text beyond ASCII needs the interpreter's test of printable characters, which a
// worker must not call: a run that holds one is left to the thread that reads the text, which
// holds the interpreter. With no worker (one core) every run is written where the literal is
// added, on the caller's thread, as a script without this unit writes it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "_shared/value.hpp"

namespace pemrix::script {

class LiteralTexts {
  public:
    /// Texts made by `workers` threads (none: made at once, by the caller).
    explicit LiteralTexts(std::size_t workers);
    /// Stops the workers and waits for the jobs they run; jobs not begun are dropped.
    ~LiteralTexts();
    LiteralTexts(const LiteralTexts &) = delete;
    LiteralTexts &operator=(const LiteralTexts &) = delete;

    /// The workers a compilation uses on this machine: up to four, none on one core.
    static std::size_t default_workers();

    /// Starts the text of `literal`, a list, tuple or dict that no one changes from now on;
    /// its number, from 0 in the order of the calls.
    std::size_t add(Value literal);
    /// Lets the workers go once their current jobs end; the jobs they leave run on the
    /// caller when their text is read. A generator calls it when its script is made (or has
    /// failed), so no thread outlives the compilation.
    void stop_workers();
    /// How many literals were added.
    std::size_t size() const { return m_literals.size(); }
    /// The pieces of literal `n`'s text in order, each passed to `piece`, once all are made.
    /// Called on the thread that holds the interpreter.
    void each_piece(std::size_t n, const std::function<void(std::string_view)> &piece) const;
    /// The length of literal `n`'s text, once it is made.
    std::size_t text_size(std::size_t n) const;

  private:
    struct Run {
        std::size_t begin = 0, end = 0; // items of the list; a whole tuple or dict: 0, 0
        std::string text;
        bool made = false; // false: left to the reading thread (a text beyond ASCII)
    };
    struct Literal {
        Value value;
        std::vector<Run> runs;
        std::vector<std::future<void>> jobs;
        bool whole = false; // one run holds the whole text, brackets included
    };

    void write_run(const Literal &lit, Run &run, bool any_text) const;
    void finish(std::size_t n) const;
    void work();

    std::size_t m_workers;
    // A deque, so a literal stays where it is while more are added: jobs hold its address.
    mutable std::deque<Literal> m_literals;
    std::mutex m_lock;
    std::condition_variable m_wake;
    mutable std::deque<std::packaged_task<void()>> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads; // started at the first job
};

} // namespace pemrix::script
