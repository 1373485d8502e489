/*
 * Builds the pages of the setup guide and draws the step indicator above their progress. Each
 * constructor lays out its widgets once; the welcome and helper pages end theirs with sync(),
 * which copies the model's present state into widgets kept as members. Nothing here watches the
 * model, so a later change appears only when sync() runs again. The settings and preset pages hold
 * no model and act through the functions handed to their constructors. The free functions
 * installLook(), stepState() and stepAccessibleLabel() turn state into what is shown without
 * touching a widget.
 */
#include "Tidewarden/ui/onboarding/OnboardingPages.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/present/ConflictTexts.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/ChargeBar.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Notices.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "core/charge/ChargeSettings.hpp"
#include "platform/qt/QtStrings.hpp"

namespace tw::onboarding {

using platform::qt::toQString;

using design::Face;
using design::Palette;
using design::Tone;
using design::Typography;
using model::HelperStatus;

namespace {

// Headings carry a slightly tighter tracking than body text.
QFont headingFont() {
    // Works on a copy, because Typography::heading() returns a reference to a font all views
    // share; the spacing must not leak into it.
    QFont font = Typography::heading();
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.4);
    return font;
}

// Made without a parent: the caller has to add it to a layout installed on a widget, which then
// takes ownership.
design::TextLine* heading(const char* text) {
    return new design::TextLine(QString::fromUtf8(text), headingFont(), Palette::textPrimary());
}

design::WrappedText* paragraph(const char* text) {
    return new design::WrappedText(QString::fromUtf8(text), Typography::body(),
                                   Palette::textSecondary());
}

// The new layout becomes the owner's top-level layout, so the owner must not have one yet. Qt's
// default margins are cleared so that pages line up with whatever surrounds them.
QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    return layout;
}

// Geometry of one step in device-independent pixels. The halo is as wide as the slot, so it never
// reaches into the title; the marker centred in it leaves (34 - 26) / 2 = 4 px of halo showing all
// round.
constexpr qreal kMarker = 26;
constexpr qreal kHalo = 34;
constexpr qreal kSlot = 34;
constexpr qreal kItemSpacing = 8;
constexpr qreal kConnectorInset = 8;
constexpr qreal kTitlePoints = 11.875;

// The face depends on the state, but itemWidth() must keep asking for the `true` variant, or the
// steps would shift as the guide advances.
QFont stepTitleFont(bool current) {
    return Typography::font(current ? Face::semibold : Face::medium, kTitlePoints);
}

}  // namespace

// The order of the checks decides the result: a running helper and a Mac that cannot run it both
// disable the button whatever `busy` says. Only the last case, which takes every remaining status,
// looks at `busy`.
InstallLook installLook(const HelperStatus& status, bool busy) {
    if (status.is<HelperStatus::Running>()) {
        return {QStringLiteral("Helper installed"),
                false,
                QStringLiteral("Running"),
                Tone::success,
                true,
                {}};
    }
    // The one case with a help text: the pill has the short status, while the sentence built from
    // `root` becomes the tooltip that explains the disabled button.
    if (const auto* stopped = std::get_if<HelperStatus::MacNotRunning>(&status.value)) {
        return {QStringLiteral("Install helper"),
                false,
                QString::fromStdString(status.text()),
                Tone::neutral,
                false,
                QString::fromStdString(HelperStatus::macNotRunningSentence(stopped->root))};
    }
    // A helper that was just installed is on its way up: installing it again would only restart it.
    const bool starting = status.is<HelperStatus::Starting>();
    // Either condition alone disables the button: `busy` covers a change still in progress,
    // `starting` covers the time after it until the helper runs. The pill keeps the status's own
    // wording in both.
    return {QStringLiteral("Install helper"),
            !busy && !starting,
            QString::fromStdString(status.text()),
            Tone::neutral,
            false,
            {}};
}

// Does no range check. With `current` 2, items 0 and 1 are done, 2 is current and 3 is upcoming.
StepState stepState(int item, int current) {
    if (item < current) return StepState::done;
    return item == current ? StepState::current : StepState::upcoming;
}

// Steps count from 0 inside and from 1 in the label, so `current` 0 reads "Step 1 of …". The title
// is the last arg(), so a percent sign followed by a digit in it could not be taken for a
// placeholder.
QString stepAccessibleLabel(int current) {
    const int step = std::clamp(current, 0, OnboardingView::stepCount - 1);
    return QStringLiteral("Step %1 of %2: %3")
        .arg(step + 1)
        .arg(OnboardingView::stepCount)
        .arg(toQString(OnboardingView::steps[static_cast<std::size_t>(step)]));
}

// --- Step indicator ---

StepIndicator::StepIndicator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("guideStepIndicator"));
    // Takes all the width on offer, which paintEvent() gives to the connectors; the height stays
    // at that of sizeHint().
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(stepAccessibleLabel(0));
}

// Clamping keeps `step_` a valid index into the steps: -1 shows the first one, a value past the
// end the last. The accessible name is renewed along with the picture, since a repaint alone tells
// a screen reader nothing.
void StepIndicator::setStep(int step) {
    step_ = std::clamp(step, 0, OnboardingView::stepCount - 1);
    setAccessibleName(stepAccessibleLabel(step_));
    update();
}

// `item` has to be a valid step index; it is not checked. A title 60 px wide gives 34 + 8 + 60 =
// 102. sizeHint() and paintEvent() both rely on this one measure, so the space asked for matches
// the space used.
qreal StepIndicator::itemWidth(int item) const {
    const auto title = toQString(OnboardingView::steps[static_cast<std::size_t>(item)]);
    // Measured in the wider face so an item does not shift when it becomes current.
    return kSlot + kItemSpacing + design::ExactText::width(stepTitleFont(true), title);
}

QSize StepIndicator::sizeHint() const {
    qreal width = 0;
    for (int i = 0; i < OnboardingView::stepCount; ++i) width += itemWidth(i);
    // Each gap between two items asks for an inset of 8 on both sides and a line of 16, 32 in all.
    // The sum is rounded up below so that a fraction of a pixel is not lost from the last title.
    width += (OnboardingView::stepCount - 1) * (2 * kConnectorInset + 16);
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(kHalo));
}

QSize StepIndicator::minimumSizeHint() const {
    // Layouts therefore do not squeeze the indicator below the width at which titles fit whole and
    // each connector still has a line of 16 px.
    return sizeHint();
}

void StepIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const int count = OnboardingView::stepCount;
    // First pass: the connectors' length depends on the width of all items together. With three
    // items of 100 px in a width of 600, each of the two connectors gets 150. The division needs
    // at least two steps.
    qreal items = 0;
    for (int i = 0; i < count; ++i) items += itemWidth(i);
    // The connectors share what the items leave over.
    const qreal connector = std::max<qreal>(0, (width() - items) / (count - 1));
    const qreal mid = height() / 2.0;
    qreal x = 0;
    for (int i = 0; i < count; ++i) {
        const StepState state = stepState(i, step_);
        const QPointF centre(x + kSlot / 2, mid);
        // The pen is still the one used for the previous item's title or connector, and would
        // outline the halo.
        p.setPen(Qt::NoPen);
        // Painted before the marker, which covers its middle and leaves only the ring around it.
        if (state == StepState::current) {
            p.setBrush(Palette::accentSoft().resolve(this));
            p.drawEllipse(centre, kHalo / 2, kHalo / 2);
        }
        p.setBrush(state == StepState::done ? Palette::accent().resolve(this)
                                            : Palette::card().resolve(this));
        const QColor border = state == StepState::upcoming ? Palette::strokeStrong().resolve(this)
                                                           : Palette::accent().resolve(this);
        // The border lies inside the marker's edge.
        p.setPen(QPen(border, 1.5));
        // The stroke is centred on its path, so half of it comes off the radius: 13 - 0.75 =
        // 12.25, and the 1.5 px line then ends exactly at 13.
        p.drawEllipse(centre, kMarker / 2 - 0.75, kMarker / 2 - 0.75);
        const QRectF box(centre.x() - kMarker / 2, mid - kMarker / 2, kMarker, kMarker);
        if (state == StepState::done) {
            design::SymbolIcon::draw(p, box, "checkmark", 11, Palette::onAccent().resolve(this));
        } else {
            const QFont number = Typography::font(Face::semibold, 10.925);
            const QString digits = QString::number(i + 1);
            p.setPen(state == StepState::current ? Palette::accent().resolve(this)
                                                 : Palette::textFaint().resolve(this));
            const qreal w = design::ExactText::width(number, digits);
            // y grows downwards, so half the cap height below the middle centres the digit: with a
            // cap height of 8 it reaches from 4 above to 4 below.
            const qreal baseline = mid + design::ExactText::capHeight(number) / 2;
            design::ExactText::draw(p, QPointF(centre.x() - w / 2, baseline), number, digits);
        }
        // Only the drawing uses the face of the actual state; the position of the next item comes
        // from itemWidth() and does not depend on it.
        const QFont titleFont = stepTitleFont(state == StepState::current);
        p.setPen(state == StepState::upcoming ? Palette::textFaint().resolve(this)
                                              : Palette::textPrimary().resolve(this));
        design::ExactText::draw(
            p, QPointF(x + kSlot + kItemSpacing, mid + design::ExactText::capHeight(titleFont) / 2),
            titleFont, toQString(OnboardingView::steps[static_cast<std::size_t>(i)]));
        x += itemWidth(i);
        if (i + 1 < count) {
            const qreal length = connector - 2 * kConnectorInset;
            // In a narrow widget `connector` can fall to 0, which makes `length` -16. The line is
            // then left out, but `x` still moves on by `connector`.
            if (length > 0) {
                p.setPen(Qt::NoPen);
                p.setBrush(connectorFilled(i) ? Palette::accent().resolve(this)
                                              : Palette::stroke().resolve(this));
                // Two pixels high, one on each side of the middle, so the line meets the markers
                // at their centres.
                p.drawRect(QRectF(x + kConnectorInset, mid - 1, length, 2));
            }
            x += connector;
        }
    }
}

// --- Welcome ---

WelcomePage::WelcomePage(model::AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    // The picture keeps its fixed width at the left, and the words, added with stretch 1, take the
    // rest.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(32);

    // A still picture of the application holding a battery at its limit.
    auto* example = new design::CardPlate(16);
    example->setFixedWidth(220);
    example->setAccessibleName(
        QStringLiteral("80%, Anchored. Charging paused. The adapter powers your Mac."));
    auto* card = new QVBoxLayout(example);
    card->setContentsMargins(16, 16, 16, 16);
    card->setSpacing(12);
    auto* figure = new QHBoxLayout;
    figure->setSpacing(2);
    auto* level = new design::TextLine(QStringLiteral("80"), Typography::font(Face::semibold, 19),
                                       Palette::textPrimary());
    auto* unit = new design::TextLine(QStringLiteral("%"), Typography::font(Face::medium, 11.4),
                                      Palette::textMuted());
    figure->addWidget(level, 0, Qt::AlignBottom);
    figure->addWidget(unit, 0, Qt::AlignBottom);
    figure->addStretch(1);
    figure->addWidget(new design::StatusPill(QStringLiteral("Anchored"), Tone::success, true), 0,
                      Qt::AlignVCenter);
    card->addLayout(figure);
    // The bar's bounds come from the limit range of the real settings, so the sample follows if
    // that range changes.
    constexpr auto range = core::ChargeSettings::limitRange;
    auto* bar = new design::ChargeBar(
        {80, 80, 75, Tone::success, range.lowerBound, range.upperBound, false, 10});
    card->addWidget(bar);
    card->addWidget(
        new design::WrappedText(QStringLiteral("Charging paused. The adapter powers your Mac."),
                                Typography::caption(), Palette::textMuted()));
    row->addWidget(example, 0, Qt::AlignVCenter);

    auto* text = new QWidget;
    auto* words = column(text, 12);
    QFont title = Typography::font(Face::bold, 20.9);
    title.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    words->addWidget(new design::TextLine(QStringLiteral("Keep your battery young"), title,
                                          Palette::textPrimary()));
    words->addWidget(paragraph(
        "A battery kept at 100% all day wears out faster. Tidewarden holds it at a healthier "
        "level while you work plugged in, then lets it charge fully when you need it."));
    // The title is left empty here; sync() fills it in and decides whether the alert is seen at
    // all.
    conflicts_ = new design::InlineAlert(Tone::warning, "hand.raised.fill", QString(),
                                         QStringLiteral("Quit it before Tidewarden takes over "
                                                        "charging."));
    conflicts_->setObjectName(QStringLiteral("guideConflictsAlert"));
    words->addWidget(conflicts_);
    row->addWidget(text, 1, Qt::AlignVCenter);
    // Has to follow the creation of `conflicts_` and its adding to the layout: showing a widget
    // that has no parent yet would open it as a window of its own.
    sync();
}

// conflictsText() is called for an empty list too; its result is then hidden with the alert. When
// the last conflicting application goes away, the next call removes the warning.
void WelcomePage::sync() {
    const auto& names = model_.conflicts.get();
    // Application names come from outside: the title line shows them as plain text.
    conflicts_->titleText()->setPlainText(QString::fromStdString(present::conflictsText(names)));
    conflicts_->setVisible(!names.empty());
}

// --- Helper ---

HelperPage::HelperPage(model::AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = column(this, 14);
    layout->addWidget(heading("Install the charging helper"));
    layout->addWidget(paragraph(
        "To pause and resume charging, Tidewarden needs a small helper with administrator "
        "rights. macOS will ask for your password once."));

    auto* card = new design::BrimCard({std::nullopt, std::nullopt, std::nullopt, std::nullopt, 14});
    auto* lines = new QWidget;
    auto* linesLayout = column(lines, 10);
    const std::array<std::pair<const char*, const char*>, 3> points = {{
        {"lock.shield", "It only accepts requests from Tidewarden."},
        {"arrow.uturn.backward.circle",
         "If Tidewarden quits or stops responding, it turns normal charging back on."},
        {"trash", "You can remove it any time in Settings › System."},
    }};
    for (const auto& [symbol, sentence] : points) {
        auto* line = new QHBoxLayout;
        line->setSpacing(10);
        line->addWidget(new design::IconTile(symbol, Tone::neutral, 26, false), 0,
                        Qt::AlignVCenter);
        // Decoded as UTF-8 because the sentences hold characters beyond ASCII, such as the "›" in
        // the last one.
        line->addWidget(new design::TextLine(QString::fromUtf8(sentence), Typography::body(),
                                             Palette::textSecondary()),
                        1, Qt::AlignVCenter);
        linesLayout->addLayout(line);
    }
    card->addContent(lines);
    layout->addWidget(card);

    auto* action = new QHBoxLayout;
    action->setSpacing(12);
    install_ = new design::BrimButton(QStringLiteral("Install helper"),
                                      {design::BrimButtonKind::deepBlue, false, false});
    install_->setObjectName(QStringLiteral("installHelperButton"));
    pill_ = new design::StatusPill(QString(), Tone::neutral, false);
    pill_->setObjectName(QStringLiteral("helperStatusPill"));
    action->addWidget(install_, 0, Qt::AlignVCenter);
    action->addWidget(pill_, 0, Qt::AlignVCenter);
    action->addStretch(1);
    layout->addLayout(action);

    // With the page as context object, Qt drops the connection when the page is destroyed, so the
    // captured `this` is not used afterwards. The handler changes no widget itself: button and
    // pill follow at the next sync().
    QObject::connect(install_, &QAbstractButton::clicked, this, [this] {
        // The install runs on the model's own executor and outlives this page: the user may
        // close the guide while the password prompt is up.
        platform::async::spawn(model_.mainActor(), model_.helperSetup().install());
    });
    sync();
}

// Writes every property on each call, even those that are empty, so nothing of an earlier state
// stays behind: a tooltip set while the Mac could not run the helper is cleared once the look has
// no help text.
void HelperPage::sync() {
    const InstallLook look =
        installLook(model_.helperStatus.get(), model_.helperSetup().changeInProgress());
    install_->setText(look.button);
    install_->setEnabled(look.enabled);
    install_->setToolTip(look.help);
    pill_->setPlainText(look.pill);
    pill_->setTone(look.tone);
    pill_->setDot(look.dot);
}

// --- macOS setting ---

MacOSSettingPage::MacOSSettingPage(std::function<bool()> openBatterySettings, QWidget* parent)
    : QWidget(parent) {
    auto* layout = column(this, 14);
    layout->addWidget(heading("Turn off Optimized Battery Charging"));
    layout->addWidget(
        paragraph("macOS has its own charging schedule that would fight Tidewarden's limit. Turn "
                  "it off so Tidewarden has full control."));
    layout->addWidget(new design::InlineAlert(
        Tone::info, "info.circle.fill", QStringLiteral("Where to find it"),
        QStringLiteral("System Settings › Battery › info button next to Battery Health › "
                       "Optimized Battery Charging.")));
    open_ = new design::BrimButton(QStringLiteral("Open Battery Settings"),
                                   {design::BrimButtonKind::secondary, false, false});
    open_->setObjectName(QStringLiteral("openBatterySettingsButton"));
    // An empty function leaves the button disabled. This test must stay ahead of the connect()
    // below, which moves the function away.
    open_->setEnabled(static_cast<bool>(openBatterySettings));
    layout->addWidget(open_, 0, Qt::AlignLeft);
    // A click that visibly does nothing would leave the user guessing: where no settings program
    // is found, the page says so right under the button.
    notFound_ = new design::InlineAlert(Tone::warning, "exclamationmark.triangle.fill",
                                        toQString(kNoPowerSettingsTitle),
                                        toQString(kNoPowerSettingsMessage));
    notFound_->setObjectName(QStringLiteral("noPowerSettingsNote"));
    // Hidden explicitly, so showing the page later does not bring the note up with it.
    notFound_->hide();
    layout->addWidget(notFound_);
    QObject::connect(open_, &QAbstractButton::clicked, this,
                     [this, open = std::move(openBatterySettings)] {
                         // `open` returns whether the settings could be opened. The note is set
                         // after each click, so a success also takes away the note of an earlier
                         // failure. Calling an empty std::function would throw, hence the check.
                         if (open) notFound_->setVisible(!open());
                     });
}

// --- Presets ---

namespace {

// There is no default case: a new preset needs a case here, or its card gets an empty object name
// and cannot be found by it.
QString presetObjectName(OnboardingView::Preset preset) {
    switch (preset) {
        case OnboardingView::Preset::pluggedIn:
            return QStringLiteral("presetMostlyPluggedIn");
        case OnboardingView::Preset::balanced:
            return QStringLiteral("presetBitOfBoth");
        case OnboardingView::Preset::onTheGo:
            return QStringLiteral("presetOftenOnTheGo");
    }
    return {};
}

}  // namespace

PresetCard::PresetCard(OnboardingView::Preset preset, QWidget* parent)
    : QAbstractButton(parent), preset_(preset) {
    setObjectName(presetObjectName(preset));
    setCursor(Qt::PointingHandCursor);
    // Focus comes by Tab as well as by click; the space bar then presses the card, and
    // paintEvent() shows the ring.
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const QString title = toQString(OnboardingView::rawValue(preset));
    const QString description = toQString(OnboardingView::description(preset));
    // paintEvent() does not draw this text; the title on screen is a child line. It only gives the
    // button itself a label.
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(description);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(14);
    tile_ =
        new design::IconTile(std::string(OnboardingView::symbol(preset)), Tone::neutral, 34, false);
    row->addWidget(tile_, 0, Qt::AlignVCenter);
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    words->addWidget(new design::TextLine(title, Typography::font(Face::semibold, 12.35),
                                          Palette::textPrimary()));
    words->addWidget(new design::TextLine(description, Typography::font(Face::regular, 11.875),
                                          Palette::textMuted()));
    // `words` belongs to no widget until now. Joining it to the row makes its lines children of
    // the card, which the findChildren() loop below depends on.
    row->addLayout(words, 1);
    mark_ = new design::SymbolView("circle", 16, Palette::textFaint());
    row->addWidget(mark_, 0, Qt::AlignVCenter);
    // The whole card takes the click, over its children too.
    for (auto* child : findChildren<QWidget*>()) {
        // The loop reaches only widgets that exist by now, so it stays last; a child added after
        // it could keep clicks from the card.
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

// The selection is separate from the button's own checked state, and no signal is sent, so the
// page can set it without causing another choice. The children take their new look directly;
// update() is for the card's background and edge.
void PresetCard::setSelected(bool selected) {
    selected_ = selected;
    tile_->setTone(selected ? Tone::primary : Tone::neutral);
    mark_->setSymbol(selected ? "checkmark.circle.fill" : "circle");
    mark_->setColor(selected ? Palette::accent() : Palette::textFaint());
    update();
}

// The vertical policy is fixed, so this is what sets the card's height: the contents plus the
// margins of 14.
QSize PresetCard::sizeHint() const {
    return layout()->sizeHint();
}

void PresetCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, so the 1 px edge centred on this path covers exactly the outermost
    // pixel, from 0 to 1, and is not clipped.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = design::continuousRoundedRect(box, 12);
    p.fillPath(shape,
               selected_ ? Palette::accentSoft().resolve(this) : Palette::card().resolve(this));
    QColor edge = selected_ ? Palette::accent().resolve(this) : Palette::stroke().resolve(this);
    // Fades the copy in `edge` only; the focus ring takes the accent colour afresh and stays at
    // full strength.
    if (selected_) edge.setAlphaF(0.4);
    p.setPen(QPen(edge, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    if (hasFocus()) {
        QColor ring = Palette::accent().resolve(this);
        p.setPen(QPen(ring, 2));
        // One pixel further in with a radius one smaller, 11 for 12, so the corners run parallel.
        // The 2 px ring covers 0.5 to 2.5 from the widget's edge. The brush is still off, so the
        // card's contents are not filled over.
        p.drawPath(design::continuousRoundedRect(box.adjusted(1, 1, -1, -1), 11));
    }
}

PresetPage::PresetPage(std::function<void(OnboardingView::Preset)> choose, QWidget* parent)
    : QWidget(parent) {
    auto* layout = column(this, 14);
    layout->addWidget(heading("How do you use your Mac?"));
    layout->addWidget(new design::TextLine(
        QStringLiteral("Pick a starting point. You can change everything later."),
        Typography::body(), Palette::textSecondary()));
    auto* list = new QVBoxLayout;
    list->setSpacing(10);
    for (auto preset : OnboardingView::allPresets) {
        auto* card = new PresetCard(preset);
        // The enum value is the index, so the values must fit the array; at() throws for one that
        // does not.
        cards_.at(static_cast<std::size_t>(preset)) = card;
        list->addWidget(card);
        // Each card holds its own copy of `choose`. A click only reports the preset and marks
        // nothing: the cards change when showSelection() is called. With an empty function a click
        // has no effect.
        QObject::connect(card, &QAbstractButton::clicked, this, [choose, preset] {
            if (choose) choose(preset);
        });
    }
    layout->addLayout(list);
}

// Visits all cards, so the one selected before is cleared in the same pass and at most one stays
// marked. Repeating the call with the same preset changes nothing.
void PresetPage::showSelection(OnboardingView::Preset selected) {
    for (auto* card : cards_) card->setSelected(card->preset() == selected);
}

}  // namespace tw::onboarding
