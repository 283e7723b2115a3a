#pragma once

// What one step of a repair came to: done, partial (something came back, and the reason says
// what did not), or failed (nothing came back, and the reason says why). Reasons are plain
// sentences in the system's own words, naming the field, the offset or the file involved, so
// that a user or a test can tell one failure from another.

#include <cstdint>
#include <string>
#include <utility>

namespace quorvex {

enum class OutcomeStatus { Done, Partial, Failed };

class [[nodiscard]] Outcome {
public:
    static Outcome Done() { return Outcome(OutcomeStatus::Done, {}); }
    static Outcome Partial(std::string reason) { return Outcome(OutcomeStatus::Partial, std::move(reason)); }
    static Outcome Failed(std::string reason) { return Outcome(OutcomeStatus::Failed, std::move(reason)); }

    OutcomeStatus Status() const { return m_status; }
    bool IsDone() const { return m_status == OutcomeStatus::Done; }
    bool IsFailed() const { return m_status == OutcomeStatus::Failed; }
    // Something came back (done or partial).
    bool Succeeded() const { return m_status != OutcomeStatus::Failed; }
    explicit operator bool() const { return Succeeded(); }
    const std::string& Reason() const { return m_reason; }

    // The same outcome with context put in front of its reason ("Re-save: " + reason).
    Outcome WithContext(const std::string& context) const;

private:
    Outcome(OutcomeStatus status, std::string reason)
        : m_status(status)
        , m_reason(std::move(reason))
    {
    }

    OutcomeStatus m_status;
    std::string m_reason;
};

// A count as reasons write it, with thousands separated: 153,600.
std::string FormatCount(std::uint64_t count);

// "done", "partial" or "failed": the words the report and the command line use.
const char* OutcomeStatusName(OutcomeStatus status);

// Collects the reasons of the steps of one repair, in order, without repeats.
class ReasonList {
public:
    void Add(const Outcome& outcome);
    void Add(const std::string& reason);
    bool Empty() const { return m_text.empty(); }
    // The reasons joined by "; ".
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

} // namespace quorvex
