// The big literals' texts on worker threads: the runs of a list, the jobs and their queue
// (the design is in literal_texts.hpp).
#include "solver_script/literal_texts.hpp"

#include <algorithm>
#include <system_error>

#include "_shared/errors.hpp"
#include "_shared/text.hpp"

namespace pemrix::script {

namespace {

// Items of a list per job: about a megabyte of text for records of a few fields, few enough
// jobs that the queue costs nothing beside them.
constexpr std::size_t kRunItems = std::size_t{1} << 15;
constexpr std::size_t kMostWorkers = 4;

// Whether every text in `v` is ASCII: then its repr needs no test of printable characters,
// which asks the interpreter.
bool ascii_only(const Value &v) {
    switch (v.kind()) {
    case Kind::Str:
        return std::all_of(v.as_str().begin(), v.as_str().end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    case Kind::Tuple:
    case Kind::List:
        return std::all_of(v.items().begin(), v.items().end(), ascii_only);
    case Kind::Dict: {
        bool ascii = true;
        v.as_dict().for_each([&](const Value &k, const Value &x) {
            ascii = ascii && ascii_only(k) && ascii_only(x);
        });
        return ascii;
    }
    case Kind::None:
    case Kind::Bool:
    case Kind::Int:
    case Kind::Float:
        return true;
    }
    return false;
}

} // namespace

LiteralTexts::LiteralTexts(std::size_t workers) : m_workers(workers) {}

LiteralTexts::~LiteralTexts() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_queue.clear();
    }
    stop_workers();
}

void LiteralTexts::stop_workers() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread &t : m_threads)
        t.join();
    m_threads.clear();
    m_workers = 0;
}

std::size_t LiteralTexts::default_workers() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores < 2 ? 0 : std::min<std::size_t>(kMostWorkers, cores - 1);
}

// The text of one run. `any_text`: the caller holds the interpreter, so texts beyond ASCII
// are written too; a worker leaves a run that holds one unmade.
void LiteralTexts::write_run(const Literal &lit, Run &run, bool any_text) const {
    if (lit.whole) {
        if (!any_text && !ascii_only(lit.value))
            return;
        run.text = source_literal(lit.value);
    } else {
        const Value *first = lit.value.items().data() + run.begin;
        const Value *last = lit.value.items().data() + run.end;
        if (!any_text && !std::all_of(first, last, ascii_only))
            return;
        append_source_items(run.text, first, last);
    }
    run.made = true;
}

std::size_t LiteralTexts::add(Value literal) {
    Literal &lit = m_literals.emplace_back();
    lit.value = std::move(literal);
    lit.whole = !lit.value.is_list();
    const std::size_t count = lit.whole ? 1 : lit.value.items().size();
    if (lit.whole)
        lit.runs.emplace_back();
    for (std::size_t at = 0; !lit.whole && at < count; at += kRunItems)
        lit.runs.push_back(Run{at, std::min(count, at + kRunItems), {}, false});
    if (m_workers == 0) {
        for (Run &run : lit.runs)
            write_run(lit, run, true);
        return m_literals.size() - 1;
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (Run &run : lit.runs) {
            std::packaged_task<void()> job([this, &lit, &run] { write_run(lit, run, false); });
            lit.jobs.push_back(job.get_future());
            m_queue.push_back(std::move(job));
        }
        try {
            while (m_threads.size() < m_workers)
                m_threads.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            // A thread the system refuses: the ones running do the work; with none, the
            // jobs run here and from now on every text is written at once.
            if (m_threads.empty())
                m_workers = 0;
        }
    }
    if (m_workers == 0) {
        for (std::packaged_task<void()> &job : m_queue)
            job();
        m_queue.clear();
    }
    m_wake.notify_all();
    return m_literals.size() - 1;
}

void LiteralTexts::work() {
    for (;;) {
        std::packaged_task<void()> job;
        {
            std::unique_lock<std::mutex> hold(m_lock);
            m_wake.wait(hold, [&] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        job();
    }
}

// Waits for the jobs of literal `n` (a job's fault, such as memory refused, is raised here)
// and writes the runs they left, on this thread.
void LiteralTexts::finish(std::size_t n) const {
    Literal &lit = m_literals.at(n);
    // Without workers (let go, or never started) the jobs still queued run here.
    if (m_threads.empty()) {
        std::deque<std::packaged_task<void()>> left;
        left.swap(m_queue);
        for (std::packaged_task<void()> &job : left)
            job();
    }
    for (std::future<void> &job : lit.jobs)
        job.get();
    lit.jobs.clear();
    for (Run &run : lit.runs)
        if (!run.made)
            write_run(lit, run, true);
}

void LiteralTexts::each_piece(std::size_t n,
                              const std::function<void(std::string_view)> &piece) const {
    finish(n);
    const Literal &lit = m_literals[n];
    if (lit.whole) {
        piece(lit.runs.front().text);
        return;
    }
    piece("[");
    for (std::size_t r = 0; r < lit.runs.size(); ++r) {
        if (r)
            piece(", ");
        piece(lit.runs[r].text);
    }
    piece("]");
}

std::size_t LiteralTexts::text_size(std::size_t n) const {
    std::size_t size = 0;
    each_piece(n, [&](std::string_view p) { size += p.size(); });
    return size;
}

} // namespace pemrix::script
