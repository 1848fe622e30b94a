#define PCRE2_CODE_UNIT_WIDTH 16
#include "extract/regex_object.h"

#include <pcre2.h>

#include <optional>
#include <vector>

namespace melkora {

namespace {

// Bounds that turn a pattern which backtracks without end into a failed execute instead of a
// frozen window; real patterns over a page head stay far below them.
constexpr uint32_t k_match_limit = 2'000'000;
constexpr uint32_t k_heap_limit_kib = 32 * 1024;

struct CodeFree {
    void operator()(pcre2_code_16* code) const { pcre2_code_free_16(code); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data_16* data) const { pcre2_match_data_free_16(data); }
};
struct MatchContextFree {
    void operator()(pcre2_match_context_16* context) const { pcre2_match_context_free_16(context); }
};
struct CompileContextFree {
    void operator()(pcre2_compile_context_16* context) const { pcre2_compile_context_free_16(context); }
};

std::u16string to_utf16(std::string_view text) {
    const ByteArray bytes = ansi_to_utf16(text, true);
    std::u16string out(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return out;
}

Text to_text(std::u16string_view units) {
    ByteArray bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t u : units) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return utf16_to_multibyte(bytes, 0);
}

PCRE2_SPTR16 units_of(const std::u16string& text) {
    return reinterpret_cast<PCRE2_SPTR16>(text.data());
}

// ---- what PCRE2 is handed -----------------------------------------------------------------------
//
// PCRE2 folds case beyond ASCII only in UTF mode, and in UTF mode it reads a surrogate pair as one
// character where the component reads UTF-16 units ("." takes half an emoji). So every surrogate
// unit, of the subject and of the pattern, reaches PCRE2 as a private-use character of plane 15
// of its own: "." and classes still take one unit, the subject is valid UTF-16 whatever units it
// holds, and no other character can be mistaken for a mapped unit, since none of the subject's
// own surrogates reaches PCRE2 unmapped. Those characters have no case, as surrogates have none.

constexpr char32_t k_surrogate_plane = 0xF0000;

bool is_surrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDFFF;
}

void append_mapped(std::u16string& out, char16_t u) {
    if (!is_surrogate(u)) {
        out.push_back(u);
        return;
    }
    const char32_t c = k_surrogate_plane + (u - 0xD800u) - 0x10000u;
    out.push_back(static_cast<char16_t>(0xD800u + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00u + (c & 0x3FFu)));
}

void append_mapped(std::u16string& out, std::u16string_view units) {
    for (char16_t u : units) {
        append_mapped(out, u);
    }
}

// The subject as PCRE2 reads it, and the way back to the units of the stored subject.
struct EngineSubject {
    std::u16string units;
    std::vector<std::size_t> original;  // per PCRE2 unit and one past the end; empty: the same

    explicit EngineSubject(const std::u16string& subject) {
        units.reserve(subject.size());
        append_mapped(units, subject);
        if (units.size() == subject.size()) {
            return;
        }
        original.reserve(units.size() + 1);
        for (std::size_t i = 0; i < subject.size(); ++i) {
            original.insert(original.end(), is_surrogate(subject[i]) ? 2 : 1, i);
        }
        original.push_back(subject.size());
    }

    std::size_t to_original(std::size_t index) const { return original.empty() ? index : original[index]; }

    // One stored unit further on: a mapped unit is two units here.
    std::size_t next(std::size_t index) const {
        return index < units.size() && is_surrogate(units[index]) ? index + 2 : index + 1;
    }
};

bool is_hex(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The value of `digits` hex digits at `at`, or nullopt when they are not all there.
std::optional<char16_t> hex_value(std::u16string_view text, std::size_t at, std::size_t digits) {
    if (at + digits > text.size()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        if (!is_hex(text[i])) {
            return std::nullopt;
        }
        const char16_t c = text[i];
        value = value * 16 + (c <= u'9' ? c - u'0' : (c | 0x20u) - u'a' + 10);
    }
    return static_cast<char16_t>(value);
}

bool is_ascii_letter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// With Multiline, a line break is CR, LF or CR LF, and "^" and "$" stand at every one but never
// between the CR and the LF of a pair. PCRE2's ANYCRLF newline would give the anchors CR, but it
// also stops "." at a CR, lets "$" match between CR and LF when a global search resumes there, and
// skips the LF of a CR LF when looking for where a match starts; the anchors are spelled out
// instead, over PCRE2's plain LF newline.
constexpr std::u16string_view k_line_start = u"(?:(?<![^\\n\\r])(?!(?<=\\r)\\n))";
constexpr std::u16string_view k_line_end = u"(?:(?![^\\n\\r])(?!(?<=\\r)\\n))";

// The pattern as PCRE2 is given it: surrogate units mapped (written or as \uD800..\uDFFF) and,
// with Multiline, the anchors spelled out. It walks the pattern as PCRE2 parses it, as far as
// telling anchors from literals needs: escapes, \Q..\E, classes, comments and verbs.
class PatternRewriter {
public:
    PatternRewriter(std::u16string_view pattern, bool multiline) : in_(pattern), multiline_(multiline) {}

    std::u16string run() {
        while (i_ < in_.size()) {
            if (in_[i_] == u'\\') {
                escape();
            } else if (in_class_) {
                class_unit();
            } else {
                outside_unit();
            }
        }
        return std::move(out_);
    }

private:
    // Copies up to and including the next `close` (to the end when there is none).
    void copy_through(std::u16string_view close) {
        const std::size_t at = in_.find(close, i_);
        const std::size_t end = at == std::u16string_view::npos ? in_.size() : at + close.size();
        append_mapped(out_, in_.substr(i_, end - i_));
        i_ = end;
    }

    void escape() {
        if (i_ + 1 >= in_.size()) {
            out_.push_back(in_[i_++]);
            return;
        }
        const char16_t kind = in_[i_ + 1];
        std::optional<char16_t> value;
        if (kind == u'Q') {
            copy_through(u"\\E");
        } else if (kind == u'u' && (value = hex_value(in_, i_ + 2, 4))) {
            // PCRE2 refuses a surrogate escape in UTF mode; the mapped character stands for it.
            if (is_surrogate(*value)) {
                append_mapped(out_, *value);
            } else {
                out_.append(in_.substr(i_, 6));
            }
            i_ += 6;
        } else if (kind == u'x' && (value = hex_value(in_, i_ + 2, 2))) {
            out_.append(in_.substr(i_, 4));
            i_ += 4;
        } else if (is_ascii_letter(kind) && i_ + 2 < in_.size() && in_[i_ + 2] == u'{') {
            copy_through(u"}");  // \p{^Lu} and its kin: no anchor inside
        } else {
            out_.push_back(u'\\');
            append_mapped(out_, kind);
            value = kind;
            if (is_ascii_letter(kind) || (kind >= u'0' && kind <= u'9')) {
                value.reset();  // a class escape, a control or a back reference: no range end
            }
            i_ += 2;
        }
        if (in_class_) {
            class_atom(value);
        }
    }

    void outside_unit() {
        const std::u16string_view rest = in_.substr(i_);
        const char16_t c = in_[i_];
        if (c == u'[') {
            out_.push_back(c);
            ++i_;
            if (i_ < in_.size() && in_[i_] == u'^') {
                out_.push_back(in_[i_++]);
            }
            in_class_ = true;
            class_body_ = i_;
            class_spans_surrogates_ = false;
            range_start_.reset();
            range_open_ = false;
        } else if (rest.starts_with(u"(?#") || rest.starts_with(u"(*")) {
            copy_through(u")");
        } else if (rest.starts_with(u"(?^")) {
            out_.append(rest.substr(0, 3));
            i_ += 3;
        } else if (multiline_ && (c == u'^' || c == u'$') && !quantified(i_ + 1)) {
            out_.append(c == u'^' ? k_line_start : k_line_end);
            ++i_;
        } else {
            append_mapped(out_, c);
            ++i_;
        }
    }

    // A quantifier at `at`: an anchor before one is left as written, so that PCRE2 refuses the
    // pattern as it always has, instead of repeating a group.
    bool quantified(std::size_t at) const {
        if (at >= in_.size()) {
            return false;
        }
        const char16_t c = in_[at];
        const bool bound = c == u'{' && at + 1 < in_.size() &&
                           ((in_[at + 1] >= u'0' && in_[at + 1] <= u'9') || in_[at + 1] == u',');
        return c == u'*' || c == u'+' || c == u'?' || bound;
    }

    void class_unit() {
        const char16_t c = in_[i_];
        const std::u16string_view rest = in_.substr(i_);
        if (c == u']' && i_ != class_body_) {
            // A range over the surrogates' block, such as \u0080-\uFFFF, must still take them.
            if (class_spans_surrogates_) {
                append_mapped(out_, 0xD800);
                out_.push_back(u'-');
                append_mapped(out_, 0xDFFF);
            }
            out_.push_back(c);
            ++i_;
            in_class_ = false;
        } else if (rest.starts_with(u"[:") || rest.starts_with(u"[.") || rest.starts_with(u"[=")) {
            const char16_t close[] = {rest[1], u']'};
            copy_through(std::u16string_view(close, 2));
            class_atom(std::nullopt);
        } else if (c == u'-' && range_start_ && !range_open_) {
            out_.push_back(c);
            ++i_;
            range_open_ = true;
        } else {
            append_mapped(out_, c);
            ++i_;
            class_atom(c);
        }
    }

    // One item of a class; a known value after "lo-" closes a range.
    void class_atom(std::optional<char16_t> value) {
        if (range_open_) {
            if (value && range_start_ && *range_start_ < 0xD800 && *value > 0xDFFF) {
                class_spans_surrogates_ = true;
            }
            range_start_.reset();
            range_open_ = false;
            return;
        }
        range_start_ = value;
    }

    std::u16string_view in_;
    bool multiline_;
    std::u16string out_;
    std::size_t i_ = 0;
    bool in_class_ = false;
    std::size_t class_body_ = 0;  // a "]" standing first in a class is a literal
    bool class_spans_surrogates_ = false;
    std::optional<char16_t> range_start_;
    bool range_open_ = false;
};

}  // namespace

struct RegexObject::Compiled {
    Text pattern;
    bool ignore_case = true;
    bool global = true;
    std::unique_ptr<pcre2_code_16, CodeFree> code;  // empty when the pattern was rejected
    uint32_t capture_count = 0;
};

struct RegexObject::Matches {
    struct Span {
        std::size_t index = 0;
        std::size_t length = 0;
    };
    struct Match {
        Span whole;
        std::vector<std::optional<Span>> groups;
    };
    std::vector<Match> items;
};

namespace {

using Compiled = RegexObject::Compiled;
using Matches = RegexObject::Matches;

std::shared_ptr<Compiled> compile(Text pattern, bool ignore_case, bool multiline, bool global) {
    auto compiled = std::make_shared<Compiled>();
    compiled->ignore_case = ignore_case;
    compiled->global = global;
    const std::u16string units = to_utf16(pattern);
    compiled->pattern = std::move(pattern);

    std::unique_ptr<pcre2_compile_context_16, CompileContextFree> context(pcre2_compile_context_create_16(nullptr));
    if (!context) {
        return compiled;
    }
    pcre2_set_newline_16(context.get(), PCRE2_NEWLINE_LF);
    // UTF mode for case folding across Unicode; without PCRE2_UCP, \w, \d and \b stay ASCII.
    const uint32_t options = (ignore_case ? PCRE2_CASELESS : 0u) | (multiline ? PCRE2_MULTILINE : 0u) |
                             PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_UNSET_BACKREF |
                             PCRE2_NEVER_BACKSLASH_C;
    const std::u16string engine_pattern = PatternRewriter(units, multiline).run();
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    compiled->code.reset(pcre2_compile_16(units_of(engine_pattern), engine_pattern.size(), options, &error,
                                          &error_offset, context.get()));
    if (compiled->code) {
        pcre2_pattern_info_16(compiled->code.get(), PCRE2_INFO_CAPTURECOUNT, &compiled->capture_count);
    }
    return compiled;
}

Matches::Span span_between(const EngineSubject& subject, PCRE2_SIZE start, PCRE2_SIZE end) {
    const std::size_t first = subject.to_original(start);
    return {first, subject.to_original(end) - first};
}

Matches::Match read_match(const PCRE2_SIZE* ovector, uint32_t capture_count, const EngineSubject& subject) {
    Matches::Match match;
    match.whole = span_between(subject, ovector[0], ovector[1]);
    for (uint32_t g = 1; g <= capture_count; ++g) {
        const PCRE2_SIZE start = ovector[2 * g];
        if (start == PCRE2_UNSET) {
            match.groups.emplace_back();
        } else {
            match.groups.push_back(span_between(subject, start, ovector[2 * g + 1]));
        }
    }
    return match;
}

// All matches (or the first one) left to right, in units of the stored subject; after an empty
// match the next search starts one unit further on, as ECMAScript's global matching does. Nullopt
// when matching gave up.
std::optional<Matches> collect_matches(const Compiled& compiled, const std::u16string& stored_subject) {
    const EngineSubject subject(stored_subject);
    std::unique_ptr<pcre2_match_data_16, MatchDataFree> data(
        pcre2_match_data_create_from_pattern_16(compiled.code.get(), nullptr));
    std::unique_ptr<pcre2_match_context_16, MatchContextFree> context(pcre2_match_context_create_16(nullptr));
    if (!data || !context) {
        return std::nullopt;
    }
    pcre2_set_match_limit_16(context.get(), k_match_limit);
    pcre2_set_heap_limit_16(context.get(), k_heap_limit_kib);
    Matches matches;
    std::size_t start = 0;
    while (start <= subject.units.size()) {
        // The mapping makes the subject valid UTF-16 and every start lies between characters.
        const int rc = pcre2_match_16(compiled.code.get(), units_of(subject.units), subject.units.size(), start,
                                      PCRE2_NO_UTF_CHECK, data.get(), context.get());
        if (rc == PCRE2_ERROR_NOMATCH) {
            break;
        }
        if (rc < 0) {
            return std::nullopt;
        }
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer_16(data.get());
        matches.items.push_back(read_match(ovector, compiled.capture_count, subject));
        if (!compiled.global) {
            break;
        }
        start = ovector[1] > ovector[0] ? ovector[1] : subject.next(ovector[1]);
    }
    return matches;
}

std::u16string_view span_of(const std::u16string& subject, const Matches::Span& span) {
    return std::u16string_view(subject).substr(span.index, span.length);
}

bool is_digit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// One "$" reference of the replacement at `i` (which holds "$"); appends what it stands for and
// returns the number of units it took, or 0 when the "$" is an ordinary character.
std::size_t expand_reference(std::u16string_view replacement, std::size_t i, const Matches::Match& match,
                             const std::u16string& subject, std::u16string& out) {
    if (i + 1 >= replacement.size()) {
        return 0;
    }
    const char16_t next = replacement[i + 1];
    const std::size_t end = match.whole.index + match.whole.length;
    switch (next) {
        case u'$': out.push_back(u'$'); return 2;
        case u'&': out.append(span_of(subject, match.whole)); return 2;
        case u'`': out.append(std::u16string_view(subject).substr(0, match.whole.index)); return 2;
        case u'\'': out.append(std::u16string_view(subject).substr(end)); return 2;
        default: break;
    }
    if (!is_digit(next)) {
        return 0;
    }
    const std::size_t groups = match.groups.size();
    std::size_t number = static_cast<std::size_t>(next - u'0');
    std::size_t taken = 2;
    if (i + 2 < replacement.size() && is_digit(replacement[i + 2])) {
        const std::size_t two_digits = number * 10 + static_cast<std::size_t>(replacement[i + 2] - u'0');
        if (two_digits >= 1 && two_digits <= groups) {
            number = two_digits;
            taken = 3;
        }
    }
    if (number < 1 || number > groups) {
        return 0;
    }
    if (const auto& group = match.groups[number - 1]) {
        out.append(span_of(subject, *group));
    }
    return taken;
}

void expand_replacement(std::u16string_view replacement, const Matches::Match& match, const std::u16string& subject,
                        std::u16string& out) {
    for (std::size_t i = 0; i < replacement.size();) {
        const std::size_t taken =
            replacement[i] == u'$' ? expand_reference(replacement, i, match, subject, out) : 0;
        if (taken == 0) {
            out.push_back(replacement[i]);
            ++i;
        } else {
            i += taken;
        }
    }
}

}  // namespace

bool RegexObject::execute(std::string_view pattern, std::string_view subject, bool case_sensitive, bool multiline,
                          bool global, bool quote_marker) {
    regex_.reset();
    matches_.reset();
    Text pattern_text(pattern.substr(0, pattern.find('\0')));
    if (quote_marker) {
        pattern_text = replace_quote_markers(pattern_text);
    }
    auto compiled = compile(std::move(pattern_text), !case_sensitive, multiline, global);
    regex_ = compiled;
    subject_ = to_utf16(subject);
    if (!compiled->code) {
        return false;
    }
    auto matches = collect_matches(*compiled, subject_);
    if (!matches) {
        return false;
    }
    matches_ = std::make_shared<const Matches>(std::move(*matches));
    return true;
}

Text RegexObject::get_pattern() const {
    return regex_ ? regex_->pattern : Text();
}

Text RegexObject::replace(std::string_view replacement) const {
    if (!regex_ || !regex_->code) {
        return {};
    }
    const auto matches = collect_matches(*regex_, subject_);
    if (!matches) {
        return {};
    }
    const std::u16string replacement_units = to_utf16(replacement);
    std::u16string out;
    std::size_t copied = 0;
    for (const Matches::Match& match : matches->items) {
        out.append(subject_, copied, match.whole.index - copied);
        expand_replacement(replacement_units, match, subject_, out);
        copied = match.whole.index + match.whole.length;
    }
    out.append(subject_, copied);
    return to_text(out);
}

int RegexObject::match_count() const {
    return matches_ ? static_cast<int>(matches_->items.size()) : 0;
}

int RegexObject::byte_offset(std::size_t unit_index) const {
    return static_cast<int>(to_text(std::u16string_view(subject_).substr(0, unit_index)).size());
}

Text RegexObject::match_text(int match_number, int& position, bool want_position) const {
    if (match_number < 1 || match_number > match_count()) {
        if (want_position) {
            position = -1;
        }
        return {};
    }
    const Matches::Match& match = matches_->items[static_cast<std::size_t>(match_number - 1)];
    Text text = to_text(span_of(subject_, match.whole));
    if (want_position) {
        position = byte_offset(match.whole.index);
    }
    return text;
}

Text RegexObject::match_text(int match_number) const {
    int unused = 0;
    return match_text(match_number, unused, false);
}

Text RegexObject::submatch(int match_number, int group_number, int& position, bool want_position) const {
    const Matches::Match* match = match_number >= 1 && match_number <= match_count()
                                      ? &matches_->items[static_cast<std::size_t>(match_number - 1)]
                                      : nullptr;
    if (!match || group_number < 1 || static_cast<std::size_t>(group_number) > match->groups.size()) {
        if (want_position) {
            position = -1;
        }
        return {};
    }
    const auto& group = match->groups[static_cast<std::size_t>(group_number - 1)];
    Text text = group ? to_text(span_of(subject_, *group)) : Text();
    if (want_position) {
        position = byte_offset(group ? group->index : match->whole.index);
    }
    return text;
}

Text RegexObject::submatch(int match_number, int group_number) const {
    int unused = 0;
    return submatch(match_number, group_number, unused, false);
}

int RegexObject::submatch_count() const {
    return match_count() > 0 ? static_cast<int>(matches_->items.front().groups.size()) : 0;
}

}  // namespace melkora
