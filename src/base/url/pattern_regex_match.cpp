// The matcher of PatternRegex: runs a compiled program over the input, backtracking with its own
// stack, within a budget of steps.

#include <algorithm>
#include <iterator>

#include "base/url/pattern_regex.h"
#include "base/url/unicode.h"

namespace vorn::url {

namespace {

using CodeRanges = PatternRegex::CodeRanges;

// The steps one exec() may take; an instruction, a backtrack and a character of a run are one
// step each. URL patterns' expressions take 1 (a wildcard) to 10 (repeated segments) steps per
// code point of input.
constexpr std::size_t BASE_STEPS = 100'000;
// The budget is shared by every start position and look-around of one exec(). For example, a
// 50-code-point input gets 100000 + 100 × 50 = 105000 steps.
constexpr std::size_t STEPS_PER_CODE_POINT = 100;

// The ranges are sorted and disjoint, so upper_bound finds the first range starting after c, and c
// is inside only the range before it. With {[a,f],[x,z]} and c = 'g', that range is [a,f], which
// ends before 'g', so the result is false.
bool contains(const CodeRanges& ranges, char32_t c) {
    auto it =
        std::upper_bound(ranges.begin(), ranges.end(), c,
                         [](char32_t value, const auto& range) { return value < range.first; });
    return it != ranges.begin() && std::prev(it)->second >= c;
}

// `.` is matched without case folding; only these four characters are excluded.
bool is_line_terminator(char32_t c) {
    return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029;
}

}  // namespace

// Under ignore_case, input characters are folded here before being compared with the already
// folded characters and ranges stored by the parser.
char32_t PatternRegex::canonical(char32_t c) const {
    return m_ignore_case ? simple_case_fold(c) : c;
}

// Word characters are ASCII after folding, so under ignore_case a character that folds to an ASCII
// letter counts as one.
bool PatternRegex::is_word(std::u32string_view input, std::size_t index) const {
    const char32_t c = canonical(input[index]);
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Handles only the three single-character ops, which are what the compiler puts after star. Any
// other op gives false.
bool PatternRegex::matches_one(const Instruction& matcher, char32_t c) const {
    switch (matcher.op) {
        case Op::character:
            return canonical(c) == matcher.c;
        case Op::char_class:
            return contains(m_classes[matcher.a], canonical(c));
        case Op::any:
            return !is_line_terminator(c);
        default:
            return false;
    }
}

// Returns true on reaching match, ending at required_end when it is set. Winning capture positions
// are left in slots. A failure that unwinds the whole stack undoes each save. Every instruction
// and backtrack takes one step from the caller's counter, nested look-arounds included.
bool PatternRegex::run(const Program& program, std::u32string_view input, std::size_t start,
                       std::optional<std::size_t> required_end, std::vector<std::ptrdiff_t>& slots,
                       std::size_t& steps) const {
    // A branch or run entry resumes matching; slot and reg entries only undo a write.
    struct Entry {
        enum class Kind : std::uint8_t { branch, slot, reg, greedy_run, lazy_run } kind;
        std::uint32_t index;       // branch: target; slot/reg: which; runs: the star instruction
        std::ptrdiff_t value;      // branch: position; slot/reg: previous value; runs: run end
        std::ptrdiff_t start = 0;  // runs: where the run began
    };
    std::vector<Entry> stack;
    // Registers are fresh for each call, so a look-around body cannot disturb its caller's
    // progress marks. -1 means unmarked.
    std::vector<std::ptrdiff_t> registers(m_register_count, -1);
    std::uint32_t pc = 0;
    std::size_t pos = start;

    while (true) {
        if (steps == 0) {
            return false;  // also after a look-around that ran out: what it found is no answer
        }
        --steps;
        const Instruction& in = program[pc];
        bool ok = true;
        switch (in.op) {
            case Op::character:
            case Op::char_class:
            case Op::any:
                ok = pos < input.size() && matches_one(in, input[pos]);
                if (ok) {
                    ++pos;
                    ++pc;
                }
                break;
            case Op::split:
                // Tries a first and leaves b, at the current position, to be resumed on backtrack.
                stack.push_back({Entry::Kind::branch, in.b, static_cast<std::ptrdiff_t>(pos)});
                pc = in.a;
                break;
            case Op::jump:
                pc = in.a;
                break;
            case Op::save:
                // The old value goes on the stack so that backtracking past this save restores it.
                stack.push_back({Entry::Kind::slot, in.a, slots[in.a]});
                slots[in.a] = static_cast<std::ptrdiff_t>(pos);
                ++pc;
                break;
            case Op::mark:
                stack.push_back({Entry::Kind::reg, in.a, registers[in.a]});
                registers[in.a] = static_cast<std::ptrdiff_t>(pos);
                ++pc;
                break;
            case Op::check_progress:
                // Fails when the iteration since the matching mark consumed nothing.
                ok = registers[in.a] != static_cast<std::ptrdiff_t>(pos);
                if (ok) {
                    ++pc;
                }
                break;
            case Op::line_begin:
                // No multiline flag is handled: ^ and $ test only the ends of the input.
                ok = pos == 0;
                if (ok) {
                    ++pc;
                }
                break;
            case Op::line_end:
                ok = pos == input.size();
                if (ok) {
                    ++pc;
                }
                break;
            case Op::word_boundary:
            case Op::not_word_boundary: {
                // A boundary is where the word-ness of the neighbours differs. At position 0 of
                // "ab", before is false and after is true, so \b holds.
                const bool before = pos > 0 && is_word(input, pos - 1);
                const bool after = pos < input.size() && is_word(input, pos);
                ok = (before != after) == (in.op == Op::word_boundary);
                if (ok) {
                    ++pc;
                }
                break;
            }
            case Op::look: {
                // The body's captures go into scratch and are dropped, which is why groups inside
                // a look-around give nothing. Lookbehind tries starts from pos back to 0, nearest
                // first, and requires the body to end exactly at pos.
                std::vector<std::ptrdiff_t> scratch(slots.size(), -1);
                bool found = false;
                if (in.behind) {
                    for (std::size_t from = pos + 1; from-- > 0 && !found && steps > 0;) {
                        found = run(m_programs[in.a], input, from, pos, scratch, steps);
                    }
                } else {
                    found = run(m_programs[in.a], input, pos, std::nullopt, scratch, steps);
                }
                // flag marks a negative look-around. The body's backtracking stack dies with its
                // run, so a look-around is never re-entered on backtrack.
                ok = found != in.flag;
                if (ok) {
                    ++pc;
                }
                break;
            }
            case Op::star: {
                const Instruction& matcher = program[pc + 1];
                const auto here = static_cast<std::ptrdiff_t>(pos);
                if (in.flag) {
                    // A lazy run takes nothing now and leaves an entry that takes one more
                    // character per backtrack.
                    stack.push_back({Entry::Kind::lazy_run, pc, here, here});
                } else {
                    // A greedy run takes the longest run, paying one step per character. For .*
                    // over "abc" from 0, end = 3 and the entry holds 2; backtracking then resumes
                    // at 2, 1 and 0, after which the entry is gone.
                    std::size_t end = pos;
                    while (end < input.size() && matches_one(matcher, input[end])) {
                        ++end;
                    }
                    // Subtracting at most what is left keeps the unsigned count from wrapping.
                    steps -= std::min(steps, end - pos);
                    if (end > pos) {
                        stack.push_back({Entry::Kind::greedy_run, pc,
                                         static_cast<std::ptrdiff_t>(end) - 1, here});
                    }
                    pos = end;
                }
                // Skips star and its operand.
                pc += 2;
                break;
            }
            case Op::match:
                // Only lookbehind sets required_end; a match ending elsewhere backtracks to find
                // other ends.
                ok = !required_end || *required_end == pos;
                if (ok) {
                    return true;
                }
                break;
        }
        if (ok) {
            continue;
        }
        // Slot and reg entries are undone and popping continues; the first branch or run entry
        // resumes matching. Each pop costs a step.
        while (true) {
            if (stack.empty() || steps == 0) {
                return false;
            }
            --steps;
            const Entry entry = stack.back();
            stack.pop_back();
            if (entry.kind == Entry::Kind::slot) {
                slots[entry.index] = entry.value;
            } else if (entry.kind == Entry::Kind::reg) {
                registers[entry.index] = entry.value;
            } else if (entry.kind == Entry::Kind::greedy_run) {
                // Give back one more character.
                if (entry.value > entry.start) {
                    stack.push_back(
                        {Entry::Kind::greedy_run, entry.index, entry.value - 1, entry.start});
                }
                pc = entry.index + 2;
                pos = static_cast<std::size_t>(entry.value);
                break;
            } else if (entry.kind == Entry::Kind::lazy_run) {
                // Take one more character, if it matches.
                const auto at = static_cast<std::size_t>(entry.value);
                // No further character fits, so this lazy entry is dropped and unwinding
                // continues.
                if (at >= input.size() || !matches_one(program[entry.index + 1], input[at])) {
                    continue;
                }
                stack.push_back({Entry::Kind::lazy_run, entry.index, entry.value + 1, entry.start});
                pc = entry.index + 2;
                pos = at + 1;
                break;
            } else {
                pc = entry.index;
                pos = static_cast<std::size_t>(entry.value);
                break;
            }
        }
    }
}

// Start positions are tried from left to right; the first run that succeeds gives the answer.
std::optional<std::vector<std::optional<std::u32string>>> PatternRegex::exec(
    std::u32string_view input) const {
    std::vector<std::ptrdiff_t> slots((m_group_count + 1) * 2, -1);
    // An expression that starts with '^' can only match at the start.
    const bool anchored = !m_programs[0].empty() && m_programs[0][0].op == Op::line_begin;
    const std::size_t last_start = anchored ? 0 : input.size();
    std::size_t steps = BASE_STEPS + STEPS_PER_CODE_POINT * input.size();
    // Includes input.size(), so an empty match at the very end can be found.
    for (std::size_t start = 0; start <= last_start; ++start) {
        std::fill(slots.begin(), slots.end(), -1);
        const bool found = run(m_programs[0], input, start, std::nullopt, slots, steps);
        // Once the shared budget is spent, no later start is tried and exec gives nothing.
        if (steps == 0) {
            return std::nullopt;
        }
        if (!found) {
            continue;
        }
        std::vector<std::optional<std::u32string>> groups;
        for (std::size_t group = 1; group <= m_group_count; ++group) {
            const std::ptrdiff_t open = slots[group * 2];
            const std::ptrdiff_t close = slots[group * 2 + 1];
            // A group whose start or end was never saved took no part in the match.
            if (open < 0 || close < 0) {
                groups.emplace_back();
            } else {
                groups.emplace_back(input.substr(static_cast<std::size_t>(open),
                                                 static_cast<std::size_t>(close - open)));
            }
        }
        return groups;
    }
    return std::nullopt;
}

}  // namespace vorn::url
