#pragma once
// The real window against the sample service, for window tests: the hosts point at the service,
// the program-wide state is set up as at start-up, and message boxes are answered "OK" and
// recorded instead of shown.
#include <QApplication>
#include <QTest>

#include <memory>
#include <vector>

#include "sampleservice/sample_service.h"
#include "shell/main_window.h"
#include "shell/message_box.h"
#include "tests/support/sample_hosts.h"

namespace melkora::test {

class SampleWindow {
public:
    // Forgets what earlier tests made the service record or answer.
    explicit SampleWindow(sample::SampleService& service) {
        point_hosts_at(service.host_port());
        service.clear_requests();
        service.clear_canned_answers();
        service.clear_delays();
        setup_program_state(state);
        answerer_ = std::make_unique<ScopedMessageBoxAnswerer>([this](const MessageBoxCall& call) {
            boxes.push_back(call);
            return MessageAnswer::ok;
        });
        window_ = std::make_unique<MainWindow>(state);
        window_->show();
        QApplication::setActiveWindow(window_.get());
    }

    // The window goes first, then what the program's exit routine releases.
    ~SampleWindow() {
        window_.reset();
        teardown_program_state(state);
    }
    SampleWindow(const SampleWindow&) = delete;
    SampleWindow& operator=(const SampleWindow&) = delete;

    bool wait_until_active() { return QTest::qWaitForWindowActive(window_.get()); }
    MainWindow& window() { return *window_; }
    Controls& controls() { return window_->controls(); }
    // From here on boxes are shown for real, for a test that needs one on the screen.
    void show_real_boxes() { answerer_.reset(); }

    ProgramState state;
    std::vector<MessageBoxCall> boxes;

private:
    std::unique_ptr<ScopedMessageBoxAnswerer> answerer_;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace melkora::test
