/*
 * Parses and runs a small PostScript calculator language: a brace-enclosed program of numbers,
 * operator names and procedures that must be followed by if, or paired and followed by ifelse.
 * Parse turns the source bytes into a tree of PostScriptNode values held in nodes_, folding each
 * procedure and its if or ifelse into one operator node. Execute walks that tree against a
 * caller-supplied OperandStack of integers, reals and booleans, capped at kMaxOperands. Parse must
 * come first, and the source pointer is held only during that call. A failed Parse leaves the
 * program empty, and a failed Execute stops at the first operator whose operands do not fit.
 */
#include "engine/extraction/PostScriptCalculator.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

// The names are sorted in byte order so LookupPostScriptOperator can binary-search them, and each
// index equals the matching Op enumerator, so the two lists must stay sorted and aligned together.
constexpr const char* kOperatorNames[] = {
    "abs", "add",  "and",     "atan",  "bitshift", "ceiling", "copy", "cos",   "cvi",   "cvr",      "div",
    "dup", "eq",   "exch",    "exp",   "false",    "floor",   "ge",   "gt",    "idiv",  "if",       "ifelse",
    "index", "le", "ln",      "log",   "lt",       "mod",     "mul",  "ne",    "neg",   "not",      "or",
    "pop", "roll", "round",   "sin",   "sqrt",     "sub",     "true", "truncate", "xor",
};
// Each enumerator's value is the index of its name in kOperatorNames, so the order here must
// mirror that array.
enum Op {
    kAbs, kAdd, kAnd, kAtan, kBitshift, kCeiling, kCopy, kCos, kCvi, kCvr, kDiv, kDup, kEq, kExch, kExp, kFalse,
    kFloor, kGe, kGt, kIdiv, kIf, kIfelse, kIndex, kLe, kLn, kLog, kLt, kMod, kMul, kNe, kNeg, kNot, kOr, kPop,
    kRoll, kRound, kSin, kSqrt, kSub, kTrue, kTruncate, kXor,
};
// The binary search hard-codes 41 as its last index, so this count must change with the table.
static_assert(sizeof kOperatorNames / sizeof kOperatorNames[0] == 42);

// Converts between degrees, which sin and cos take and atan returns, and the radians the C library
// works in.
constexpr double kDegrees = 57.2957795;

// NUL counts as whitespace alongside tab, newline, form feed, return and space; vertical tab does
// not.
bool IsSpace(std::uint8_t c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// A real as an integer, defined for every value: NaN gives 0, values beyond the range its end.
std::int64_t TruncatedInteger(double v) {
    if (std::isnan(v)) return 0;
    // The literal is 2^63 as a double, one past the int64 maximum, so anything at or above it
    // would make the cast undefined and is clamped instead.
    if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    // The cast truncates toward zero, so -2.7 gives -2 and 2.7 gives 2.
    return static_cast<std::int64_t>(v);
}

}  // namespace

// Binary search over the sorted names, returning the Op index, or -1 for a name not in the table
// such as "foo".
int LookupPostScriptOperator(std::string_view name) {
    int low = 0, high = 41;
    while (low <= high) {
        const int mid = (low + high) / 2;
        // compare orders by character, which is the order kOperatorNames is sorted in.
        const int c = name.compare(kOperatorNames[mid]);
        if (c == 0) return mid;
        if (c < 0)
            high = mid - 1;
        else
            low = mid + 1;
    }
    return -1;
}

// ---- Operand stack --------------------------------------------------------------------------

bool OperandStack::Push(const PostScriptOperand& operand) {
    // Every push helper goes through this cap and reports false instead of growing past
    // kMaxOperands.
    if (operands_.size() >= kMaxOperands) return false;
    operands_.push_back(operand);
    return true;
}

bool OperandStack::PushReal(double v) {
    PostScriptOperand o;
    o.type = PostScriptOperand::kReal;
    o.real = v;
    return Push(o);
}

bool OperandStack::PushInteger(std::int64_t v) {
    PostScriptOperand o;
    o.type = PostScriptOperand::kInteger;
    o.integer = v;
    return Push(o);
}

bool OperandStack::PushBoolean(bool v) {
    PostScriptOperand o;
    o.type = PostScriptOperand::kBoolean;
    o.boolean = v;
    return Push(o);
}

// Accepts an integer or a real and widens integers to double, which is inexact beyond 2^53. A
// boolean on top is left in place and false is returned.
bool OperandStack::PopNumber(double& v) {
    if (operands_.empty()) return false;
    const PostScriptOperand& top = operands_.back();
    if (top.type == PostScriptOperand::kInteger)
        v = static_cast<double>(top.integer);
    else if (top.type == PostScriptOperand::kReal)
        v = top.real;
    else
        return false;
    operands_.pop_back();
    return true;
}

// Fails without popping when the top is not an integer.
bool OperandStack::PopInteger(std::int64_t& v) {
    if (!TopIsInteger()) return false;
    v = operands_.back().integer;
    operands_.pop_back();
    return true;
}

bool OperandStack::PopBoolean(bool& v) {
    if (operands_.empty() || operands_.back().type != PostScriptOperand::kBoolean) return false;
    v = operands_.back().boolean;
    operands_.pop_back();
    return true;
}

bool OperandStack::TopTwoAreIntegers() const {
    const std::size_t n = operands_.size();
    return n >= 2 && operands_[n - 1].type == PostScriptOperand::kInteger &&
           operands_[n - 2].type == PostScriptOperand::kInteger;
}

// Only booleans are excluded, so any mix of integer and real passes.
bool OperandStack::TopTwoAreNumbers() const {
    const std::size_t n = operands_.size();
    return n >= 2 && operands_[n - 1].type != PostScriptOperand::kBoolean &&
           operands_[n - 2].type != PostScriptOperand::kBoolean;
}

bool OperandStack::TopTwoAreBooleans() const {
    const std::size_t n = operands_.size();
    return n >= 2 && operands_[n - 1].type == PostScriptOperand::kBoolean &&
           operands_[n - 2].type == PostScriptOperand::kBoolean;
}

bool OperandStack::Pop() {
    if (operands_.empty()) return false;
    operands_.pop_back();
    return true;
}

void OperandStack::Reverse() { std::reverse(operands_.begin(), operands_.end()); }

// Duplicates the top n operands in their order: 1 2 3 with n = 2 gives 1 2 3 2 3. n = 0 does
// nothing.
bool OperandStack::Copy(std::int64_t n) {
    if (n < 0 || static_cast<std::uint64_t>(n) > operands_.size()) return false;
    // Both limits are checked before anything is pushed, so a refused copy leaves the stack
    // unchanged.
    if (operands_.size() + static_cast<std::size_t>(n) > kMaxOperands) return false;
    const std::size_t first = operands_.size() - static_cast<std::size_t>(n);
    // Indexing rather than holding references keeps each read valid even if push_back reallocates.
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) operands_.push_back(operands_[first + i]);
    return true;
}

// n counts down from the top, so 0 duplicates the top: 1 2 3 with n = 2 pushes 1.
bool OperandStack::Index(std::int64_t n) {
    if (n < 0 || static_cast<std::uint64_t>(n) >= operands_.size()) return false;
    return Push(operands_[operands_.size() - 1 - static_cast<std::size_t>(n)]);
}

// With n = 3 and j = 1, stack 1 2 3 becomes 3 1 2; with j = -1 it becomes 2 3 1. n = 0 is a no-op
// for any j.
bool OperandStack::Roll(std::int64_t n, std::int64_t j) {
    if (n < 0 || static_cast<std::uint64_t>(n) > operands_.size()) return false;
    if (n == 0) return true;
    // j positive moves the top toward the bottom of the n: a right rotation by j mod n.
    std::int64_t shift = j % n;
    if (shift < 0) shift += n;
    const auto first = operands_.end() - n;
    std::rotate(first, operands_.end() - shift, operands_.end());
    return true;
}

// ---- Parser ---------------------------------------------------------------------------------

PostScriptProgram::Token PostScriptProgram::NextToken(PostScriptNode& token) {
    // Loops because a comment may be followed by more whitespace or further comments before a real
    // token.
    for (;;) {
        while (position_ < length_ && IsSpace(source_[position_])) ++position_;
        if (position_ >= length_) return kEnd;
        if (source_[position_] != '%') break;
        while (position_ < length_ && source_[position_] != '\n' && source_[position_] != '\r') ++position_;
    }
    const std::uint8_t c = source_[position_];
    if (c == '{') {
        ++position_;
        return kOpen;
    }
    if (c == '}') {
        ++position_;
        return kClose;
    }
    const std::size_t start = position_;
    // Names are runs of letters only, and an unknown name still yields a kName token with op -1.
    if (std::isalpha(c)) {
        while (position_ < length_ && std::isalpha(source_[position_])) ++position_;
        // An over-long name or number makes the token bad, which fails the whole parse.
        if (position_ - start > kMaxToken) return kBad;
        token = PostScriptNode{};
        token.kind = PostScriptNode::kOperator;
        token.op = LookupPostScriptOperator(
            std::string_view(reinterpret_cast<const char*>(source_ + start), position_ - start));
        return kName;
    }
    // After the first character only digits, '-', '.', 'e' and 'E' are taken, so '+' is accepted
    // only as the first character.
    if (std::isdigit(c) || c == '-' || c == '+' || c == '.') {
        ++position_;
        while (position_ < length_ && (std::isdigit(source_[position_]) || source_[position_] == '-' ||
                                       source_[position_] == '.' || source_[position_] == 'e' ||
                                       source_[position_] == 'E'))
            ++position_;
        if (position_ - start > kMaxToken) return kBad;
        const std::string text(reinterpret_cast<const char*>(source_ + start), position_ - start);
        token = PostScriptNode{};
        // A point or an exponent marker makes the text a real; otherwise an integer is tried
        // first.
        const bool real = text.find_first_of(".eE") != std::string::npos;
        char* end = nullptr;
        if (!real) {
            // errno is cleared so an ERANGE from strtoll can be told apart from a stale value.
            errno = 0;
            const long long v = std::strtoll(text.c_str(), &end, 10);
            // Only values within 32 bits stay integers, so 3000000000 falls through and becomes a
            // real.
            if (end == text.c_str() + text.size() && errno == 0 && v >= std::numeric_limits<std::int32_t>::min() &&
                v <= std::numeric_limits<std::int32_t>::max()) {
                token.kind = PostScriptNode::kInteger;
                token.integer = v;
                return kNumberInteger;
            }
        }
        // Reals, and integers too large for 32 bits, which PostScript reads as reals.
        const double v = std::strtod(text.c_str(), &end);
        // The whole text must be consumed. A huge exponent such as "1e999" is still consumed and
        // gives an infinite real.
        if (end == text.c_str() + text.size()) {
            token.kind = PostScriptNode::kReal;
            token.real = v;
            return kNumberReal;
        }
        // Not a PostScript number ("--3", "1-2", "1.2.3"): the run of digits, signs and points
        // is read as far as it makes a number (nothing read is 0), a real when it holds a point;
        // what follows the run ("e" and on) is read as the next token.
        std::size_t run = 0;
        // For "1e+5" the scanned text is "1e", the run is "1", and position_ is rewound so "e" is
        // read next as an unknown name and "+5" as another number. For "1-2" the run covers all
        // three characters, giving integer 1 with "-2" consumed.
        while (run < text.size() && (std::isdigit(static_cast<unsigned char>(text[run])) || text[run] == '-' ||
                                     text[run] == '+' || text[run] == '.'))
            ++run;
        position_ = start + run;
        const std::string prefix = text.substr(0, run);
        if (prefix.find('.') != std::string::npos) {
            token.kind = PostScriptNode::kReal;
            token.real = std::strtod(prefix.c_str(), nullptr);
            return kNumberReal;
        }
        errno = 0;
        const long long i = std::strtoll(prefix.c_str(), nullptr, 10);
        token.kind = PostScriptNode::kInteger;
        // A prefix beyond 32 bits, or one strtoll rejects with ERANGE, becomes integer 0 rather
        // than a real.
        token.integer = errno == 0 && i >= std::numeric_limits<std::int32_t>::min() &&
                                i <= std::numeric_limits<std::int32_t>::max()
                            ? i
                            : 0;
        return kNumberInteger;
    }
    return kBad;
}

// Reads nodes up to the matching '}', recursing for each '{'. The outer braces are depth 1, and
// nesting past kMaxNesting fails the parse.
bool PostScriptProgram::ParseBlock(std::vector<PostScriptNode>& nodes, int depth) {
    if (depth > kMaxNesting) return false;
    for (;;) {
        PostScriptNode token;
        switch (NextToken(token)) {
            case kClose: return true;
            case kNumberInteger:
            case kNumberReal:
            // Names are kept even when op is -1; execution skips them.
            case kName: nodes.push_back(std::move(token)); break;
            // A procedure is valid only when followed by "if", or by a second procedure and
            // "ifelse". It becomes one operator node owning the block or blocks, so procedures are
            // never pushed as values.
            case kOpen: {
                PostScriptNode node;
                node.kind = PostScriptNode::kOperator;
                if (!ParseBlock(node.ifBlock, depth + 1)) return false;
                PostScriptNode next;
                Token t = NextToken(next);
                // t is tested first because next.op is set only when a name was read.
                if (t == kName && next.op == kIf) {
                    node.op = kIf;
                } else if (t == kOpen) {
                    if (!ParseBlock(node.elseBlock, depth + 1)) return false;
                    t = NextToken(next);
                    // Two procedures followed by anything else, such as "{1}{2} if", fail the
                    // parse.
                    if (t != kName || next.op != kIfelse) return false;
                    node.op = kIfelse;
                } else {
                    return false;
                }
                nodes.push_back(std::move(node));
                break;
            }
            default: return false;  // the end inside a block, or a byte that starts no token
        }
    }
}

// A null source is treated as length 0, which parses as an empty program and returns true.
bool PostScriptProgram::Parse(const std::uint8_t* source, std::size_t length) {
    source_ = source;
    length_ = source ? length : 0;
    position_ = 0;
    nodes_.clear();
    // A text that does not open with "{" is an empty program (its inputs become its outputs);
    // what follows the closing "}" is not read.
    PostScriptNode token;
    // When the first token is not '{', the short circuit skips ParseBlock and ok is true, leaving
    // nodes_ empty.
    bool ok = NextToken(token) != kOpen || ParseBlock(nodes_, 1);
    if (!ok) nodes_.clear();
    // The caller's buffer is not kept, so Execute never reads it.
    source_ = nullptr;
    return ok;
}

// ---- Executor -------------------------------------------------------------------------------

bool PostScriptProgram::Execute(OperandStack& stack) const { return ExecuteBlock(stack, nodes_); }

// Literals are pushed and operators dispatched in order. Integer results stay integers where the
// operator allows, and any real operand makes the result real. Pushes of operator results ignore
// their return value because each such operator has just popped at least one operand.
bool PostScriptProgram::ExecuteBlock(OperandStack& s, const std::vector<PostScriptNode>& nodes) const {
    for (const PostScriptNode& node : nodes) {
        if (node.kind == PostScriptNode::kInteger) {
            if (!s.PushInteger(node.integer)) return false;
            continue;
        }
        if (node.kind == PostScriptNode::kReal) {
            if (!s.PushReal(node.real)) return false;
            continue;
        }
        std::int64_t i = 0, k = 0;
        double a = 0, b = 0;
        bool p = false, q = false;
        switch (node.op) {
            // abs of the int64 minimum has no integer result, so it is pushed as a real.
            case kAbs:
                if (s.TopIsInteger()) {
                    s.PopInteger(i);
                    if (i == std::numeric_limits<std::int64_t>::min()) {
                        s.PushReal(-static_cast<double>(i));
                    } else {
                        s.PushInteger(i < 0 ? -i : i);
                    }
                } else {
                    if (!s.PopNumber(a)) return false;
                    s.PushReal(std::fabs(a));
                }
                break;
            case kAdd:
            case kSub:
            case kMul:
                if (s.TopTwoAreIntegers()) {
                    s.PopInteger(k);
                    s.PopInteger(i);
                    std::int64_t r = 0;
                    // The compiler builtins report overflow instead of wrapping silently; on
                    // overflow the result is recomputed in doubles.
                    const bool overflow = node.op == kAdd   ? __builtin_add_overflow(i, k, &r)
                                          : node.op == kSub ? __builtin_sub_overflow(i, k, &r)
                                                            : __builtin_mul_overflow(i, k, &r);
                    if (!overflow) {
                        s.PushInteger(r);
                    } else {
                        // Integers that overflow become reals, as in PostScript.
                        const double x = static_cast<double>(i), y = static_cast<double>(k);
                        s.PushReal(node.op == kAdd ? x + y : node.op == kSub ? x - y : x * y);
                    }
                } else {
                    if (!s.TopTwoAreNumbers()) return false;
                    // The top is popped into b first, so "a b sub" computes a - b: 5 3 sub gives
                    // 2.0 here when either is real.
                    s.PopNumber(b);
                    s.PopNumber(a);
                    s.PushReal(node.op == kAdd ? a + b : node.op == kSub ? a - b : a * b);
                }
                break;
            case kDiv:
                // div always yields a real, even for integers: 6 2 div gives 3.0.
                if (!s.TopTwoAreNumbers()) return false;
                s.PopNumber(b);
                s.PopNumber(a);
                // A zero divisor fails the program after both operands have already been popped.
                if (b == 0) return false;
                s.PushReal(a / b);
                break;
            case kIdiv:
            case kMod:
                if (!s.TopTwoAreIntegers()) return false;
                s.PopInteger(k);
                s.PopInteger(i);
                if (k == 0) return false;
                // The int64 minimum divided by -1 overflows in C++, so idiv gives a real and mod
                // gives 0.
                if (i == std::numeric_limits<std::int64_t>::min() && k == -1) {
                    if (node.op == kIdiv)
                        s.PushReal(-static_cast<double>(i));
                    else
                        s.PushInteger(0);
                } else {
                    // C++ division truncates toward zero and % takes the dividend's sign: -7 2
                    // idiv gives -3, and -7 2 mod gives -1.
                    s.PushInteger(node.op == kIdiv ? i / k : i % k);
                }
                break;
            case kNeg:
                if (s.TopIsInteger()) {
                    s.PopInteger(i);
                    if (i == std::numeric_limits<std::int64_t>::min())
                        s.PushReal(-static_cast<double>(i));
                    else
                        s.PushInteger(-i);
                } else {
                    if (!s.PopNumber(a)) return false;
                    s.PushReal(-a);
                }
                break;
            case kCeiling:
            case kFloor:
            case kRound:
            case kTruncate:
            case kCvi:
            case kCvr:
                // An integer is left untouched by ceiling, floor and cvi, while round, truncate
                // and cvr turn it into a real: 3 round gives 3.0.
                if (s.TopIsInteger() && (node.op == kCeiling || node.op == kFloor || node.op == kCvi)) break;
                if (!s.PopNumber(a)) return false;
                switch (node.op) {
                    case kCeiling: s.PushReal(std::ceil(a)); break;
                    case kFloor: s.PushReal(std::floor(a)); break;
                    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
                    case kRound: s.PushReal(a > 0 ? std::floor(a + 0.5) : std::ceil(a - 0.5)); break;
                    case kTruncate: s.PushReal(std::trunc(a)); break;
                    // TruncatedInteger clamps out-of-range values and maps NaN to 0.
                    case kCvi: s.PushInteger(TruncatedInteger(a)); break;
                    default: s.PushReal(a); break;
                }
                break;
            case kSqrt:
            case kSin:
            case kCos:
            case kLn:
            case kLog:
                if (!s.PopNumber(a)) return false;
                // There is no domain check, so a negative sqrt gives NaN and 0 ln gives negative
                // infinity, both pushed as reals.
                s.PushReal(node.op == kSqrt  ? std::sqrt(a)
                           : node.op == kSin ? std::sin(a / kDegrees)
                           : node.op == kCos ? std::cos(a / kDegrees)
                           : node.op == kLn  ? std::log(a)
                                             : std::log10(a));
                break;
            case kAtan:
            case kExp:
                if (!s.TopTwoAreNumbers()) return false;
                s.PopNumber(b);
                s.PopNumber(a);
                if (node.op == kAtan) {
                    // "a b atan" is atan2(a, b) in degrees: 1 0 atan gives 90, 0 -1 atan gives
                    // 180, and -1 0 atan gives -90, moved to 270.
                    double angle = std::atan2(a, b) * kDegrees;
                    if (angle < 0) angle += 360;  // PostScript gives 0 to 360
                    s.PushReal(angle);
                } else {
                    // "a b exp" raises a to the b: 2 3 exp gives 8.0.
                    s.PushReal(std::pow(a, b));
                }
                break;
            case kEq:
            case kNe:
            case kGe:
            case kGt:
            case kLe:
            case kLt: {
                bool r;
                // Two integers compare exactly, any other numeric pair compares as doubles, and
                // booleans are accepted only by eq and ne.
                if (s.TopTwoAreIntegers()) {
                    s.PopInteger(k);
                    s.PopInteger(i);
                    r = node.op == kEq ? i == k : node.op == kNe ? i != k : node.op == kGe ? i >= k
                                                 : node.op == kGt   ? i > k
                                                 : node.op == kLe   ? i <= k
                                                                    : i < k;
                } else if (s.TopTwoAreNumbers()) {
                    s.PopNumber(b);
                    s.PopNumber(a);
                    r = node.op == kEq ? a == b : node.op == kNe ? a != b : node.op == kGe ? a >= b
                                                 : node.op == kGt   ? a > b
                                                 : node.op == kLe   ? a <= b
                                                                    : a < b;
                } else if ((node.op == kEq || node.op == kNe) && s.TopTwoAreBooleans()) {
                    s.PopBoolean(q);
                    s.PopBoolean(p);
                    r = node.op == kEq ? p == q : p != q;
                } else {
                    return false;
                }
                s.PushBoolean(r);
                break;
            }
            case kAnd:
            case kOr:
            case kXor:
                // Integers combine bitwise and booleans logically, with xor on booleans computed
                // as inequality. A mixed pair fails.
                if (s.TopTwoAreIntegers()) {
                    s.PopInteger(k);
                    s.PopInteger(i);
                    s.PushInteger(node.op == kAnd ? (i & k) : node.op == kOr ? (i | k) : (i ^ k));
                } else if (s.TopTwoAreBooleans()) {
                    s.PopBoolean(q);
                    s.PopBoolean(p);
                    s.PushBoolean(node.op == kAnd ? (p && q) : node.op == kOr ? (p || q) : (p != q));
                } else {
                    return false;
                }
                break;
            case kNot:
                if (s.TopIsInteger()) {
                    s.PopInteger(i);
                    // Bitwise complement, so 0 not gives -1.
                    s.PushInteger(~i);
                } else {
                    if (!s.PopBoolean(p)) return false;
                    s.PushBoolean(!p);
                }
                break;
            case kBitshift:
                if (!s.TopTwoAreIntegers()) return false;
                s.PopInteger(k);
                s.PopInteger(i);
                // Counts of 64 or more in either direction give 0. A left shift goes through
                // unsigned to keep all 64 bits without signed overflow: 1 3 bitshift gives 8. A
                // right shift uses only the low 32 bits: -8 -1 bitshift gives 2147483644. Counts
                // of -32 or less give 0, since shifting a 32-bit value that far is undefined.
                if (k >= 64 || k <= -64)
                    s.PushInteger(0);
                else if (k > 0)
                    s.PushInteger(static_cast<std::int64_t>(static_cast<std::uint64_t>(i) << k));
                else if (k <= -32)
                    s.PushInteger(0);
                else if (k < 0)
                    // The low 32 bits shifted right with zeros entering, sign-extended back.
                    s.PushInteger(static_cast<std::int32_t>(static_cast<std::uint32_t>(i) >> -k));
                else
                    s.PushInteger(i);
                break;
            case kTrue:
            case kFalse:
                if (!s.PushBoolean(node.op == kTrue)) return false;
                break;
            case kPop:
                if (!s.Pop()) return false;
                break;
            case kExch:
                // exch is a two-element roll by one: a b becomes b a.
                if (!s.Roll(2, 1)) return false;
                break;
            case kDup:
                if (!s.Copy(1)) return false;
                break;
            case kCopy:
                // The count is popped before Copy checks it, so a refused copy has already
                // consumed the count.
                if (!s.PopInteger(i) || !s.Copy(i)) return false;
                break;
            case kIndex:
                if (!s.PopInteger(i) || !s.Index(i)) return false;
                break;
            case kRoll:
                // The top is j and the one below is n, matching "n j roll".
                if (!s.PopInteger(k) || !s.PopInteger(i) || !s.Roll(i, k)) return false;
                break;
            case kIf:
                // if consumes the boolean under its block and runs the block only when it is true.
                if (!s.PopBoolean(p)) return false;
                if (p && !ExecuteBlock(s, node.ifBlock)) return false;
                break;
            case kIfelse:
                if (!s.PopBoolean(p)) return false;
                // Recursion depth is bounded by the nesting limit Parse enforced.
                if (!ExecuteBlock(s, p ? node.ifBlock : node.elseBlock)) return false;
                break;
            // Only names that were not found, with op -1, reach here, and they have no effect on
            // the stack.
            default: break;  // an unknown name is skipped
        }
    }
    return true;
}
