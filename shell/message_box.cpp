/*
 * Shows a message box and returns the button chosen, trying cheaper answers before Qt is asked.
 * Once the program is ending, each box returns its closing answer at once. Otherwise each box is
 * traced. Then an answerer installed by ScopedMessageBoxAnswerer answers it, or else a word
 * scripted through the test hook does. Only after both is a modal QMessageBox shown over the
 * active window. Its button is mapped back to a MessageAnswer, and any unmapped result falls back
 * to closing_answer.
 */
#include "shell/message_box.h"

#include <QApplication>
#include <QMessageBox>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/qt_text.h"
#include "shell/test_hook.h"
#include "web/request_runner.h"

namespace melkora {

namespace {

// A function-local static, built on first use. Its empty state, tested through conversion to bool
// in message_box, means no answerer is installed.
MessageBoxAnswerer& installed_answerer() {
    static MessageBoxAnswerer answerer;
    return answerer;
}

// MessageIcon::none, and any value outside the listed enumerators, falls out of the switch to
// NoIcon.
QMessageBox::Icon qt_icon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::information: return QMessageBox::Information;
        case MessageIcon::question: return QMessageBox::Question;
        case MessageIcon::warning: return QMessageBox::Warning;
        case MessageIcon::error: return QMessageBox::Critical;
        case MessageIcon::none: break;
    }
    return QMessageBox::NoIcon;
}

// MessageButtons::ok, and any unlisted value, gives a lone Ok button.
QMessageBox::StandardButtons qt_buttons(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::ok_cancel: return QMessageBox::Ok | QMessageBox::Cancel;
        case MessageButtons::yes_no: return QMessageBox::Yes | QMessageBox::No;
        case MessageButtons::yes_no_cancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        case MessageButtons::retry_cancel: return QMessageBox::Retry | QMessageBox::Cancel;
        case MessageButtons::ok: break;
    }
    return QMessageBox::Ok;
}

// Any value from exec that is not one of the five buttons gets the answer a dismissed box gives
// for this button set; for example, yes_no gives no.
MessageAnswer answer_of(int button, MessageButtons buttons) {
    switch (button) {
        case QMessageBox::Ok: return MessageAnswer::ok;
        case QMessageBox::Cancel: return MessageAnswer::cancel;
        case QMessageBox::Yes: return MessageAnswer::yes;
        case QMessageBox::No: return MessageAnswer::no;
        case QMessageBox::Retry: return MessageAnswer::retry;
        default: return closing_answer(buttons);
    }
}

// The active window may be null. exec blocks in a nested event loop until the box is closed.
MessageAnswer show_box(const MessageBoxCall& call) {
    QMessageBox box(qt_icon(call.icon), to_qstring(call.caption), to_qstring(call.text), qt_buttons(call.buttons),
                    QApplication::activeWindow());
    return answer_of(box.exec(), call.buttons);
}

// Only these exact lower-case words are accepted. Anything else, including an empty word, gives no
// value.
std::optional<MessageAnswer> parse_answer(const std::string& word) {
    if (word == "ok") return MessageAnswer::ok;
    if (word == "cancel") return MessageAnswer::cancel;
    if (word == "yes") return MessageAnswer::yes;
    if (word == "no") return MessageAnswer::no;
    if (word == "retry") return MessageAnswer::retry;
    return std::nullopt;
}

// A line per box for a watching test: caption and text in UTF-8, line breaks written as \r \n.
void trace_box(const MessageBoxCall& call) {
    std::string line = "message_box caption=" + ansi_to_utf8(call.caption) + " text=";
    for (const char c : ansi_to_utf8(call.text)) {
        if (c == '\r') line += "\\r";
        else if (c == '\n') line += "\\n";
        else line += c;
    }
    trace_for_tests(line);
}

// Answers from the environment, taken in order; a test that starts the real program uses them.
std::optional<MessageAnswer> scripted_answer(const MessageBoxCall& call) {
    // Both statics are process-wide, so the list is read once and next counts across every box:
    // the nth box answered here takes the nth word.
    static std::optional<std::vector<std::string>> answers = scripted_answers_for_tests();
    static std::size_t next = 0;
    // With no scripted list at all this returns no value, and the real box is shown.
    if (!answers) return std::nullopt;
    // Past the end of the list the word is empty, so parse_answer fails and the box gets its
    // closing answer, as an unknown word does. With the words yes,bogus, box 1 gets yes and every
    // later box its closing answer.
    const std::string word = next < answers->size() ? (*answers)[next++] : std::string();
    return parse_answer(word).value_or(closing_answer(call.buttons));
}

}  // namespace

// The answer for a box dismissed without a choice: ok for a lone Ok, no for yes/no, and cancel for
// each set with a Cancel button or any unlisted value.
MessageAnswer closing_answer(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::ok: return MessageAnswer::ok;
        case MessageButtons::yes_no: return MessageAnswer::no;
        case MessageButtons::ok_cancel:
        case MessageButtons::yes_no_cancel:
        case MessageButtons::retry_cancel: break;
    }
    return MessageAnswer::cancel;
}

MessageAnswer message_box(const Text& text, MessageIcon icon, MessageButtons buttons, const Text& caption) {
    // The user closed the window: a box left to show belongs to a handler that is unwinding.
    if (program_ending()) return closing_answer(buttons);
    // An empty caption is replaced by the fixed default. The call is built before tracing, so the
    // trace and any answerer see the same caption.
    const MessageBoxCall call{text, caption.empty() ? ansi("信息：") : caption, icon, buttons};
    trace_box(call);
    // An installed answerer takes precedence over scripted words, which take precedence over the
    // real box.
    if (const MessageBoxAnswerer& answerer = installed_answerer()) return answerer(call);
    if (const std::optional<MessageAnswer> answer = scripted_answer(call)) return *answer;
    return show_box(call);
}

// Swaps the new answerer in and keeps the one it replaced. The destructor puts that one back, so
// nested scopes restore in reverse order.
ScopedMessageBoxAnswerer::ScopedMessageBoxAnswerer(MessageBoxAnswerer answerer)
    : previous_(std::exchange(installed_answerer(), std::move(answerer))) {}

ScopedMessageBoxAnswerer::~ScopedMessageBoxAnswerer() { installed_answerer() = std::move(previous_); }

}  // namespace melkora
