#include "shell/controls.h"

#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QStyledItemDelegate>

namespace melkora {

namespace {

// What a screen reader hears of a bar, and what it may set: the value as the user sees it. A
// bar whose controls run the other way (the volume, full at the top, position 0) tells the
// level, not the position; a value set through it moves the bar as the user's hand would, so it
// seeks or sets the volume with its label.
class SliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SliderAccessible(Slider* bar) : QAccessibleWidget(bar, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return QString::number(shown(bar().value()));
        return QAccessibleWidget::text(kind);
    }
    QVariant currentValue() const override { return shown(bar().value()); }
    void setCurrentValue(const QVariant& value) override { bar().setSliderPosition(shown(value.toInt())); }
    QVariant maximumValue() const override { return bar().maximum(); }
    QVariant minimumValue() const override { return bar().minimum(); }
    QVariant minimumStepSize() const override { return bar().singleStep(); }

private:
    Slider& bar() const { return *static_cast<Slider*>(widget()); }
    // Its own inverse: a position gives the level, and a level the position.
    int shown(int value) const {
        return bar().invertedControls() ? bar().minimum() + bar().maximum() - value : value;
    }
};

QAccessibleInterface* slider_accessible(const QString& class_name, QObject* object) {
    if (class_name != QLatin1String(Slider::staticMetaObject.className())) return nullptr;
    return new SliderAccessible(static_cast<Slider*>(object));
}

}  // namespace

Slider::Slider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {
    static const bool accessible_installed = [] {
        QAccessible::installFactory(slider_accessible);
        return true;
    }();
    (void)accessible_installed;
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int) { note_user_action(); });
    connect(this, &QAbstractSlider::valueChanged, this, &Slider::report_if_user_moved);
}

// When the action is announced the handle has already moved but the value has not; an action
// that leaves the value as it was (a key at the end of the range) brings no value change.
void Slider::note_user_action() { user_action_pending_ = sliderPosition() != value(); }

void Slider::report_if_user_moved(int position) {
    if (!user_action_pending_) return;
    user_action_pending_ = false;
    emit position_changed_by_user(position);
}

void FeedbackLabel::raise_feedback(int value, int second) {
    QMetaObject::invokeMethod(
        this, [this, value, second] { emit feedback(value, second); }, Qt::AutoConnection);
}

void WrappingCheckBox::paintEvent(QPaintEvent* /*event*/) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    option.text.clear();
    painter.drawControl(QStyle::CE_CheckBox, option);
    option.text = caption;
    const QRect text_area = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(text_area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, caption);
}

void FittedLabel::paintEvent(QPaintEvent* event) {
    QStringList lines = text().split(QLatin1Char('\n'));
    for (QString& line : lines) line.remove(QLatin1Char('\r'));
    const int line_height = fontMetrics().height();
    const int count = static_cast<int>(lines.size());
    if (count < 2 || count * line_height <= height()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const int pitch = (height() - line_height) / (count - 1);
    for (int i = 0; i < count; ++i) {
        painter.drawText(QRect(0, i * pitch, width(), line_height), Qt::AlignLeft | Qt::AlignTop, lines[i]);
    }
}

Hyperlink::Hyperlink(const QString& caption, const QUrl& target, QWidget* parent)
    : QLabel(parent), caption_(caption), target_(target) {
    setTextFormat(Qt::RichText);
    setText(QStringLiteral("<a href=\"%1\">%2</a>")
                .arg(target.toString(QUrl::FullyEncoded).toHtmlEscaped(), caption.toHtmlEscaped()));
    setOpenExternalLinks(true);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
}

// A label holding links takes the focus first and marks a link only on the next Tab, which
// would leave the keyboard user on an unmarked label that Enter cannot open; and Shift+Tab from
// its marked link finds that same link again and never leaves. Arriving by Tab or Shift+Tab, the
// one link takes the focus at once: it shows marked and Enter opens it. Leaving goes straight to
// the neighbouring control.
void Hyperlink::focusInEvent(QFocusEvent* event) {
    QLabel::focusInEvent(event);
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) {
        QLabel::focusNextPrevChild(event->reason() == Qt::TabFocusReason);
    }
}

bool Hyperlink::focusNextPrevChild(bool next) { return QWidget::focusNextPrevChild(next); }

Clock::Clock(QObject* parent) : QObject(parent) {
    connect(&timer_, &QTimer::timeout, this, &Clock::elapsed);
}

void Clock::set_period(int milliseconds) {
    if (milliseconds <= 0) {
        timer_.stop();
        return;
    }
    timer_.start(milliseconds);
}

int Clock::period() const { return timer_.isActive() ? timer_.interval() : 0; }

namespace {

class SpacedLineDelegate : public QStyledItemDelegate {
public:
    SpacedLineDelegate(int extra, QObject* parent) : QStyledItemDelegate(parent), extra_(extra) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(0, extra_);
    }

private:
    int extra_;
};

}  // namespace

SpacedListBox::SpacedListBox(int extra_line_spacing, QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new SpacedLineDelegate(extra_line_spacing, this));
}

int virtual_key_code(const QKeyEvent& event) {
    const int key = event.key();
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter: return 13;
        case Qt::Key_Escape: return 27;
        case Qt::Key_Space: return 32;
        case Qt::Key_Left: return 37;
        case Qt::Key_Up: return 38;
        case Qt::Key_Right: return 39;
        case Qt::Key_Down: return 40;
        default: break;
    }
    return key;  // Qt's codes of digits and capital letters are their characters already
}

}  // namespace melkora
