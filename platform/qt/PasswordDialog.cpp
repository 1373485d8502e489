/*
 * Asks for an administrator's password in a window-modal dialog and hands the answer to a waiting
 * coroutine. askPassword opens the dialog without blocking and awaits a completion, which is
 * resolved by the dialog finishing or by its being destroyed, whichever comes first. Fonts, sizes
 * and colours come from a PasswordDialogLook; applyLook spreads them over the labels, the field
 * and the buttons and keeps the colours in applied_, which the dialog's painting depends on. It
 * runs again on showing and on a new palette.
 */
#include "platform/qt/PasswordDialog.hpp"

#include <pwd.h>
#include <unistd.h>

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <memory>
#include <vector>

#include "platform/async/Completion.hpp"

namespace tw::platform::qt {

namespace {

constexpr int kIconPoints = 64;
constexpr int kWidth = 460;

// Written as #AARRGGBB, a form that style sheets accept and that keeps the colour's transparency.
QString hex(const QColor& color) {
    return color.name(QColor::HexArgb);
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Texts here may come from the caller: shown as they are, never interpreted as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// The fonts are settled here, but the colours are a function of the dialog: applyLook calls it
// each time, so they follow the palette of the moment.
PasswordDialogLook PasswordDialogLook::fromPalette() {
    PasswordDialogLook look;
    look.heading = QApplication::font();
    look.heading.setBold(true);
    // A body font of 10 points gives a heading of 11.5.
    look.heading.setPointSizeF(look.heading.pointSizeF() * 1.15);
    look.body = QApplication::font();
    look.caption = QApplication::font();
    look.button = QApplication::font();
    look.colors = [](const QWidget& dialog) {
        const QPalette& p = dialog.palette();
        Colors c;
        c.background = p.color(QPalette::Window);
        c.text = p.color(QPalette::WindowText);
        c.secondaryText = p.color(QPalette::PlaceholderText);
        // Fixed, because a palette has no role for errors.
        c.error = QColor(0xD7, 0x26, 0x2B);
        c.fieldFill = p.color(QPalette::Base);
        c.fieldBorder = p.color(QPalette::Mid);
        c.focusBorder = p.color(QPalette::Highlight);
        c.primaryPlate = p.color(QPalette::Highlight);
        c.primaryPressed = p.color(QPalette::Highlight).darker(115);
        c.primaryText = p.color(QPalette::HighlightedText);
        c.secondaryPlate = p.color(QPalette::Button);
        c.secondaryPressed = p.color(QPalette::Button).darker(112);
        c.secondaryButtonText = p.color(QPalette::ButtonText);
        // Names the disabled group explicitly; the other roles are read from the palette's current
        // group.
        c.disabledText = p.color(QPalette::Disabled, QPalette::ButtonText);
        return c;
    };
    return look;
}

PasswordDialogButton::PasswordDialogButton(const QString& text, bool primary, QWidget* parent)
    : QPushButton(text, parent), primary_(primary) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
}

void PasswordDialogButton::setLook(const QFont& font, const PasswordDialogLook::Colors& colors,
                                   qreal radius, int height, int padding) {
    setFont(font);
    colors_ = colors;
    radius_ = radius;
    height_ = height;
    padding_ = padding;
    // The size hint depends on the font, the padding and the height, so the layout has to ask for
    // it again; a repaint alone would keep the old size.
    updateGeometry();
    update();
}

QSize PasswordDialogButton::sizeHint() const {
    // With a padding of 16, a label 40 wide needs 72 and gets the minimum of 84, while one 80 wide
    // gets 112.
    const int label = fontMetrics().horizontalAdvance(text());
    // Both buttons of a pair read better at one width; 84 holds "Cancel" with room.
    return {qMax(84, label + 2 * padding_), height_};
}

void PasswordDialogButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    const bool down = isDown();
    QColor plate = primary_ ? (down ? colors_.primaryPressed : colors_.primaryPlate)
                            : (down ? colors_.secondaryPressed : colors_.secondaryPlate);
    QColor text = primary_ ? colors_.primaryText : colors_.secondaryButtonText;
    if (!enabled) {
        // Either button, disabled, rests on the quiet plate with faint text.
        plate = colors_.secondaryPlate;
        text = colors_.disabledText;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(plate);
    p.drawRoundedRect(QRectF(rect()), radius_, radius_);
    // The pen is 2 wide and centred on its path, so the outline is moved in by 1 to stay inside
    // the widget, and its radius shrinks by the same 1. The primary button shows no ring.
    if (hasFocus() && !primary_) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(colors_.focusBorder, 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius_ - 1, radius_ - 1);
    }
    p.setPen(text);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, this->text());
}

PasswordDialog::PasswordDialog(const QString& prompt, int attempt, QWidget* parent,
                               PasswordDialogLook look, const QString& userName)
    : QDialog(parent), look_(std::move(look)) {
    setWindowTitle(QStringLiteral("Tidewarden"));
    setWindowModality(Qt::WindowModal);
    // With the width fixed, long prompts wrap and make the dialog taller instead of wider.
    setFixedWidth(kWidth);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 24, 24, 20);
    row->setSpacing(18);
    icon_ = new QLabel(this);
    icon_->setFixedSize(kIconPoints, kIconPoints);
    icon_->setAccessibleName(QStringLiteral("Tidewarden"));
    row->addWidget(icon_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout();
    column->setSpacing(0);
    row->addLayout(column, 1);

    prompt_ = plainLabel(prompt, this);
    prompt_->setWordWrap(true);
    column->addWidget(prompt_);
    column->addSpacing(6);
    hint_ = plainLabel(QStringLiteral("Enter the administrator's password to allow this."), this);
    hint_->setWordWrap(true);
    column->addWidget(hint_);

    retry_ = plainLabel(QStringLiteral("The password was wrong. Try again."), this);
    retry_->setWordWrap(true);
    // Attempt 1 shows no complaint; from 2 on, the answer before is taken to have been wrong.
    retry_->setVisible(attempt > 1);
    column->addSpacing(10);
    column->addWidget(retry_);

    auto* fields = new QGridLayout();
    fields->setContentsMargins(0, 10, 0, 0);
    fields->setHorizontalSpacing(10);
    fields->setVerticalSpacing(10);
    userTitle_ = plainLabel(QStringLiteral("User Name:"), this);
    // An empty name means the caller gave none, and the account running the application is named
    // instead.
    user_ = plainLabel(userName.isEmpty() ? administratorName() : userName, this);
    user_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* passwordTitle = plainLabel(QStringLiteral("Password:"), this);
    // No member keeps this label: applyLook finds it by this name, so the two strings must stay
    // the same or the label goes unstyled.
    passwordTitle->setObjectName(QStringLiteral("passwordTitle"));
    field_ = new QLineEdit(this);
    field_->setEchoMode(QLineEdit::Password);
    field_->setPlaceholderText(QStringLiteral("Password"));
    field_->setAccessibleName(QStringLiteral("Password"));
    passwordTitle->setBuddy(field_);
    fields->addWidget(userTitle_, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    fields->addWidget(user_, 0, 1);
    fields->addWidget(passwordTitle, 1, 0, Qt::AlignRight | Qt::AlignVCenter);
    fields->addWidget(field_, 1, 1);
    fields->setColumnStretch(1, 1);
    column->addLayout(fields);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 20, 0, 0);
    buttons->setSpacing(10);
    buttons->addStretch(1);
    cancel_ = new PasswordDialogButton(QStringLiteral("Cancel"), false, this);
    ok_ = new PasswordDialogButton(QStringLiteral("OK"), true, this);
    // Return chooses OK, but only once there is a password to send; Escape always cancels.
    cancel_->setAutoDefault(false);
    // Off for both buttons, since an auto-default button takes Return over from the default one
    // while it has the focus.
    ok_->setAutoDefault(false);
    ok_->setDefault(true);
    // A disabled default button does not react to Return, so an empty password cannot be sent that
    // way either.
    ok_->setEnabled(false);
    buttons->addWidget(cancel_);
    buttons->addWidget(ok_);
    column->addLayout(buttons);

    // Runs on every change, so emptying the field disables OK again.
    connect(field_, &QLineEdit::textChanged, this,
            [this](const QString& text) { ok_->setEnabled(!text.isEmpty()); });
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // Focus given to the dialog as a whole lands in the password field.
    setFocusProxy(field_);
    field_->setFocus();
    applyLook();
}

QString PasswordDialog::password() const {
    return field_->text();
}

QString PasswordDialog::administratorName() {
    // The account asking is the one running the application; the system's prompt names it too.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry and then leaves `found` null, so both
    // are tested. The strings in the entry point into the buffer; they are copied into QStrings
    // before it goes.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        // The full name is the first comma-separated field of the comment.
        const QString full = QString::fromLocal8Bit(found->pw_gecos ? found->pw_gecos : "")
                                 .section(QLatin1Char(','), 0, 0)
                                 .trimmed();
        // A comment of "Site Admin,Room 4" gives "Site Admin"; if the first field is blank, the
        // login name is next.
        if (!full.isEmpty()) return full;
        if (found->pw_name && *found->pw_name) return QString::fromLocal8Bit(found->pw_name);
    }
    // Reached when the user database gives no usable name; the fixed word is the last resort, so
    // the result is never empty.
    const QString login = qEnvironmentVariable("USER");
    return login.isEmpty() ? QStringLiteral("Administrator") : login;
}

void PasswordDialog::applyLook() {
    // A look without a colour function leaves the widgets as Qt styles them, and applied_ stays
    // unset.
    if (!look_.colors) return;
    const PasswordDialogLook::Colors c = look_.colors(*this);
    // This is called from the constructor, on every showing and on palette changes; with the same
    // colours as last time there is nothing to restyle.
    if (applied_ == c) return;
    applied_ = c;

    const QIcon icon = windowIcon();
    // A missing window icon clears the picture. Otherwise the pixmap is made for the screen's
    // pixel ratio, so that it stays sharp on dense displays.
    icon_->setPixmap(icon.isNull()
                         ? QPixmap()
                         : icon.pixmap(QSize(kIconPoints, kIconPoints), devicePixelRatioF()));

    const auto colour = [](QLabel* label, const QFont& font, const QColor& color) {
        label->setFont(font);
        label->setStyleSheet(
            QStringLiteral("QLabel { color: %1; background: transparent; }").arg(hex(color)));
    };
    colour(prompt_, look_.heading, c.text);
    colour(hint_, look_.body, c.secondaryText);
    colour(retry_, look_.body, c.error);
    colour(userTitle_, look_.caption, c.secondaryText);
    colour(user_, look_.body, c.text);
    if (auto* title = findChild<QLabel*>(QStringLiteral("passwordTitle"))) {
        colour(title, look_.caption, c.secondaryText);
    }
    field_->setFont(look_.body);
    field_->setFixedHeight(look_.fieldHeight);
    // Border and padding add up to 12 pixels in both states, 1 + 11 without focus and 2 + 10 with
    // it, so the text does not shift as the focus comes and goes. The order of the arg calls
    // matters: the first fills %1 to %3, and each later one fills the lowest number left, the
    // radius %4 and the focus colour both places of %5.
    field_->setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: %4px; "
                       "padding: 0 11px; color: %3; selection-background-color: %5; }"
                       "QLineEdit:focus { border: 2px solid %5; padding: 0 10px; }")
            .arg(hex(c.fieldFill), hex(c.fieldBorder), hex(c.text))
            .arg(look_.fieldRadius)
            .arg(hex(c.focusBorder)));
    for (PasswordDialogButton* button : {cancel_, ok_}) {
        button->setLook(look_.button, c, look_.buttonRadius, look_.buttonHeight,
                        look_.buttonPadding);
    }
    update();
}

void PasswordDialog::paintEvent(QPaintEvent*) {
    // Until a look has been applied there is no colour to fill with, and nothing is drawn here.
    if (!applied_) return;
    QPainter p(this);
    p.fillRect(rect(), applied_->background);
}

void PasswordDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // A change of appearance reaches the dialog as a new palette.
    if (event->type() == QEvent::PaletteChange) applyLook();
}

void PasswordDialog::showEvent(QShowEvent* event) {
    // Taken again before the dialog appears, in case the palette has changed since the constructor
    // ran.
    applyLook();
    QDialog::showEvent(event);
    field_->setFocus();
}

// Completes with the password on OK and with no value on Cancel, on Escape or when the dialog
// vanishes. Both handlers below hold a copy of `answer`, and either copy ends the one wait at the
// bottom.
async::Task<std::optional<std::string>> DialogPasswordPrompt::askPassword(std::string prompt,
                                                                          int attempt) {
    async::Completion<std::optional<std::string>> answer;
    // Over the window that asked, so the prompt is seen as that window's question.
    QWidget* owner = QApplication::activeWindow();
    // Without an active window the owner is null and the dialog stands alone. Otherwise it is the
    // window's child and is destroyed along with it, the case the second handler covers.
    auto* dialog = new PasswordDialog(QString::fromStdString(prompt), attempt, owner, look_);
    // The dialog deletes itself once closed; nothing here may delete it or use it after that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    current_ = dialog;
    // An ordinary close sets off both handlers: finished first, then destroyed as the dialog
    // deletes itself. The shared flag lets only the first one resolve the answer.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [this, dialog, answer, answered](int result) mutable {
                         // A later prompt may have taken the place by now, so only this dialog's
                         // own entry is cleared.
                         if (current_ == dialog) current_ = nullptr;
                         if (*answered) return;
                         *answered = true;
                         // Stays without a value unless the dialog was accepted, which keeps a
                         // cancelled prompt apart from any text typed.
                         std::optional<std::string> password;
                         if (result == QDialog::Accepted)
                             password = dialog->password().toStdString();
                         // The field's copy goes with the dialog; ours only lives until the caller
                         // has it.
                         dialog->passwordField()->clear();
                         answer.resolve(std::move(password));
                     });
    // A dialog that goes with its window before it was answered counts as cancelled, so the
    // caller is never left waiting.
    QObject::connect(dialog, &QObject::destroyed, [answer, answered]() mutable {
        // Uses neither the dialog nor this object: destroyed is emitted from the QObject
        // destructor, when the dialog's own members are already gone.
        if (*answered) return;
        *answered = true;
        answer.resolve(std::nullopt);
    });
    // Returns at once, so the event loop keeps running while the coroutine waits on the next line.
    dialog->open();
    co_return co_await answer;
}

}  // namespace tw::platform::qt
