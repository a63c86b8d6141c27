// The compiler of PatternRegex: a syntax tree to the programs that the matcher runs.

#include <optional>
#include <vector>

#include "base/url/pattern_regex.h"
#include "base/url/pattern_regex_internal.h"

namespace vorn::url {

namespace {

using regex_syntax::Node;
using regex_syntax::UNBOUNDED;

// Most instructions push will put in one program. Bounded repeats are unrolled, so an expression
// such as (?:ab){60000}, whose mandatory copies alone come to 120000 instructions, fails to
// compile with an "unsupported" error instead of growing without limit.
constexpr std::size_t MAX_PROGRAM_SIZE = 100000;

}  // namespace

// Program 0 holds the whole expression. Each look-around body is appended to m_programs as its own
// program and is named by index from a look instruction. Registers and character classes are
// numbered across all programs of one PatternRegex.
class PatternRegexCompiler {
  public:
    explicit PatternRegexCompiler(PatternRegex& regex) : m_regex(regex) {}

    // Expects a PatternRegex with no programs yet, since everything below addresses the expression
    // as program 0. The closing default Instruction has op match, where the matcher stops.
    Result<void> compile(const Node& root) {
        m_regex.m_programs.emplace_back();
        VORN_TRY(emit(root, 0));
        m_regex.m_programs[0].push_back({});  // match
        return {};
    }

  private:
    using Op = PatternRegex::Op;
    using Instruction = PatternRegex::Instruction;

    // The index the next pushed instruction will get, used to aim a split at code that is about to
    // be emitted.
    std::uint32_t here(std::size_t program) const {
        return static_cast<std::uint32_t>(m_regex.m_programs[program].size());
    }
    // Returns the new instruction's index so callers can patch its targets later through at(). A
    // push may reallocate the program, so a reference from at() is used at once and never kept
    // across a push.
    Result<std::uint32_t> push(std::size_t program, Instruction instruction) {
        auto& code = m_regex.m_programs[program];
        if (code.size() >= MAX_PROGRAM_SIZE) {
            return fail("unsupported regular expression feature: program too large");
        }
        code.push_back(instruction);
        return static_cast<std::uint32_t>(code.size() - 1);
    }
    Instruction& at(std::size_t program, std::uint32_t index) {
        return m_regex.m_programs[program][index];
    }

    // One optional iteration: an empty iteration fails, as in ECMAScript.
    Result<void> emit_guarded(const Node& body, std::size_t program) {
        // mark stores the position at the start of the iteration in a fresh register, and
        // check_progress fails if the position has not moved. For (?:a?)* over "b", the body
        // matches empty, check_progress fails, and backtracking takes the loop's exit instead of
        // iterating forever.
        const auto reg = static_cast<std::uint32_t>(m_regex.m_register_count++);
        VORN_TRY(push(program, {Op::mark, false, false, reg, 0, 0}));
        VORN_TRY(emit(body, program));
        VORN_TRY(push(program, {Op::check_progress, false, false, reg, 0, 0}));
        return {};
    }

    // Appends the node's code to the given program; on success each case falls through to whatever
    // is emitted next.
    Result<void> emit(const Node& node, std::size_t program) {
        switch (node.kind) {
            case Node::Kind::empty:
                return {};
            case Node::Kind::character: {
                VORN_TRY(push(program, {Op::character, false, false, 0, 0, node.c}));
                return {};
            }
            case Node::Kind::char_class: {
                m_regex.m_classes.push_back(node.ranges);
                const auto index = static_cast<std::uint32_t>(m_regex.m_classes.size() - 1);
                VORN_TRY(push(program, {Op::char_class, false, false, index, 0, 0}));
                return {};
            }
            case Node::Kind::any:
            case Node::Kind::line_begin:
            case Node::Kind::line_end:
            case Node::Kind::word_boundary:
            case Node::Kind::not_word_boundary: {
                const Op op = node.kind == Node::Kind::any             ? Op::any
                              : node.kind == Node::Kind::line_begin    ? Op::line_begin
                              : node.kind == Node::Kind::line_end      ? Op::line_end
                              : node.kind == Node::Kind::word_boundary ? Op::word_boundary
                                                                       : Op::not_word_boundary;
                VORN_TRY(push(program, {op, false, false, 0, 0, 0}));
                return {};
            }
            case Node::Kind::sequence:
                for (const Node& child : node.children) {
                    VORN_TRY(emit(child, program));
                }
                return {};
            // Every alternative but the last gets a split that tries it first and otherwise goes
            // on to the next, so the leftmost alternative wins as in ECMAScript. For a|b|c: 0
            // split(1,3), 1 a, 2 jump 7, 3 split(4,6), 4 b, 5 jump 7, 6 c, with both jumps patched
            // to the end once it is known.
            case Node::Kind::alternation: {
                std::vector<std::uint32_t> exits;
                for (std::size_t i = 0; i < node.children.size(); ++i) {
                    std::optional<std::uint32_t> split;
                    if (i + 1 < node.children.size()) {
                        split = VORN_TRY(push(program, {Op::split, false, false, 0, 0, 0}));
                        at(program, *split).a = here(program);
                    }
                    VORN_TRY(emit(node.children[i], program));
                    if (split) {
                        exits.push_back(VORN_TRY(push(program, {Op::jump, false, false, 0, 0, 0})));
                        at(program, *split).b = here(program);
                    }
                }
                for (std::uint32_t exit : exits) {
                    at(program, exit).a = here(program);
                }
                return {};
            }
            // Group k saves its start in slot 2k and its end in slot 2k+1, which exec reads back
            // for groups 1 to n.
            case Node::Kind::group: {
                if (node.capture >= 0) {
                    const auto slot = static_cast<std::uint32_t>(node.capture * 2);
                    VORN_TRY(push(program, {Op::save, false, false, slot, 0, 0}));
                    VORN_TRY(emit(node.children[0], program));
                    VORN_TRY(push(program, {Op::save, false, false, slot + 1, 0, 0}));
                    return {};
                }
                return emit(node.children[0], program);
            }
            case Node::Kind::repeat:
                return emit_repeat(node, program);
            // The body is compiled into a program of its own, ending in match, so the matcher can
            // run it as a separate call. Its index is taken before emitting, so nested
            // look-arounds get later indices.
            case Node::Kind::look: {
                const std::size_t body = m_regex.m_programs.size();
                m_regex.m_programs.emplace_back();
                VORN_TRY(emit(node.children[0], body));
                m_regex.m_programs[body].push_back({});  // match
                VORN_TRY(push(program, {Op::look, node.negative, node.behind,
                                        static_cast<std::uint32_t>(body), 0, 0}));
                return {};
            }
        }
        return {};
    }

    // The node when it matches exactly one character, seen through (?:...) and one-item sequences.
    static const Node* single_character(const Node& node) {
        // Capturing groups are excluded because star saves no slots.
        switch (node.kind) {
            case Node::Kind::character:
            case Node::Kind::char_class:
            case Node::Kind::any:
                return &node;
            case Node::Kind::group:
                return node.capture < 0 ? single_character(node.children[0]) : nullptr;
            case Node::Kind::sequence:
                return node.children.size() == 1 ? single_character(node.children[0]) : nullptr;
            default:
                return nullptr;
        }
    }

    // The body is copied min times, then followed by either an unbounded loop or max-min optional
    // iterations.
    Result<void> emit_repeat(const Node& node, std::size_t program) {
        const Node& body = node.children[0];
        for (std::uint32_t i = 0; i < node.min; ++i) {
            VORN_TRY(emit(body, program));
        }
        if (node.max == UNBOUNDED) {
            if (const Node* one = single_character(body)) {
                // A run of single characters backtracks one character at a time from a single
                // stack entry, so `.*` over a long input needs no stack per character.
                VORN_TRY(push(program, {Op::star, !node.greedy, false, 0, 0, 0}));
                // The operand follows star directly; the matcher reads it at pc+1 and resumes at
                // pc+2. star's flag is set for a lazy repeat.
                return emit(*one, program);
            }
            // The split orders "another iteration" and "exit" by greediness. For a greedy (?:ab)*
            // starting at 10: 10 split(11,16), 11 mark, 12 a, 13 b, 14 check_progress, 15 jump 10.
            const std::uint32_t loop = VORN_TRY(push(program, {Op::split, false, false, 0, 0, 0}));
            const std::uint32_t body_start = here(program);
            VORN_TRY(emit_guarded(body, program));
            VORN_TRY(push(program, {Op::jump, false, false, loop, 0, 0}));
            const std::uint32_t after = here(program);
            at(program, loop).a = node.greedy ? body_start : after;
            at(program, loop).b = node.greedy ? after : body_start;
            return {};
        }
        // Optional iterations nest: once one is skipped, so are the rest.
        std::vector<std::uint32_t> splits;
        // For a{1,3}: a, then split → mark a check_progress split → mark a check_progress, then
        // the end. Each later split sits inside the previous iteration, so it is reached only if
        // that iteration ran.
        for (std::uint32_t i = node.min; i < node.max; ++i) {
            const std::uint32_t split = VORN_TRY(push(program, {Op::split, false, false, 0, 0, 0}));
            splits.push_back(split);
            at(program, split).a = here(program);  // provisional: the body
            VORN_TRY(emit_guarded(body, program));
        }
        const std::uint32_t after = here(program);
        // Each split's exit is the code after all iterations, which is known only now.
        for (std::uint32_t split : splits) {
            Instruction& instruction = at(program, split);
            const std::uint32_t body_start = instruction.a;
            instruction.a = node.greedy ? body_start : after;
            instruction.b = node.greedy ? after : body_start;
        }
        return {};
    }

    PatternRegex& m_regex;
};

// Errors from parsing or compiling are passed on unchanged. The group count comes from the parser,
// since the compiler only reads capture indices.
Result<PatternRegex> PatternRegex::compile(std::u32string_view source, bool ignore_case) {
    const regex_syntax::Tree tree = VORN_TRY(regex_syntax::parse(source, ignore_case));
    PatternRegex regex;
    regex.m_ignore_case = ignore_case;
    regex.m_group_count = tree.group_count;
    PatternRegexCompiler compiler(regex);
    VORN_TRY(compiler.compile(tree.root));
    return regex;
}

}  // namespace vorn::url
