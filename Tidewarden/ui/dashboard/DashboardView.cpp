/*
 * Builds the dashboard window from a lasting sidebar and a detail page that is deleted and built
 * again when the shown section changes. The navigation state decides the section: a sidebar click
 * writes it there, syncNavigation compares it with shown_, and buildDetail swaps the page. Charge
 * status arrives separately through setStatus, which stores it and lets refreshHeader replace the
 * pill. A focus request runs from the navigation state to scrollToFocus, which looks for the
 * marked widget after a delay. The header and scroll pointers refer into the current page and are
 * null on the overview, so their users check them first.
 */
#include "Tidewarden/ui/dashboard/DashboardView.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "Tidewarden/model/charging/StatusTexts.hpp"
#include "Tidewarden/present/StatusEmphasis.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/Notices.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/ScrollBars.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "platform/qt/ChangeRelay.hpp"
#include "platform/qt/QtStrings.hpp"

namespace tw::dashboard {

using platform::qt::toQString;

using namespace design;

namespace {}  // namespace

// The text column takes the stretch, which pushes a trailing view to the far end. The fixed
// vertical policy keeps the header at its hint height while the scroll area below takes the rest.
PageHeader::PageHeader(const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(4, 14, 20, 12);
    row_->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new TextLine(title, Typography::pageTitle(), Palette::textPrimary(), this);
    subtitle_ =
        new TextLine(subtitle, Typography::font(Face::regular, 11.875), Palette::textMuted(), this);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row_->addLayout(texts, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PageHeader::setTexts(const QString& title, const QString& subtitle) {
    title_->setPlainText(title);
    subtitle_->setPlainText(subtitle);
}

// The present view is deleted before the new one is stored, so the argument must be a different
// widget. Null just empties the place.
void PageHeader::setTrailing(QWidget* trailing) {
    delete trailing_;
    trailing_ = trailing;
    if (trailing) row_->addWidget(trailing, 0, Qt::AlignVCenter);
}

// A section that has no entry, or whose entry holds an empty function, leaves page_ null; calling
// an empty std::function would throw.
DashboardSectionContent::DashboardSectionContent(DashboardSection section,
                                                 const DashboardPlaces& places, QWidget* parent)
    : QWidget(parent), section_(section) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto found = places.pages.find(section);
    if (found != places.pages.end() && found->second) {
        page_ = found->second();
        layout->addWidget(page_);
    }
}

DashboardView::DashboardView(model::NavigationState& navigation, DashboardPlaces places,
                             QWidget* parent)
    : QWidget(parent),
      navigation_(navigation),
      places_(std::move(places)),
      shown_(navigation.dashboardSection.get()) {
    // At the minimum width of 1180 the pane gets 1180 - 196 = 984, so the 1040 cap on a page takes
    // effect only in wider windows.
    setMinimumSize(kMinimumWidth, kMinimumHeight);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* sidebar = new QWidget(this);
    sidebar->setFixedWidth(kSidebarWidth);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(12, 0, 12, 14);
    column->setSpacing(4);
    auto* brand = new QHBoxLayout;
    brand->setContentsMargins(8, 42, 8, 14);
    brand->setSpacing(9);
    brand->addWidget(new IconTile("bolt.fill", Tone::primary, 28, true, sidebar));
    brand->addWidget(new TextLine(QStringLiteral("Tidewarden"), Typography::cardTitle(),
                                  Palette::textPrimary(), sidebar),
                     1);
    column->addLayout(brand);
    auto addItem = [&](DashboardSection section) {
        const SectionInfo info = sectionInfo(section, false);
        auto* item = new NavItem(info.title, info.symbol, info.tone, sidebar);
        item->setObjectName(toQString(rawValue(section)) + QStringLiteral("NavItem"));
        connect(item, &QAbstractButton::clicked, this, [this, section] { selectSection(section); });
        items_[section] = item;
        column->addWidget(item);
    };
    for (DashboardSection section : kPrimarySections) addItem(section);
    auto* eyebrowBox = new QHBoxLayout;
    eyebrowBox->setContentsMargins(10, 12, 10, 2);
    eyebrowBox->addWidget(new Eyebrow(QStringLiteral("Settings"), sidebar));
    column->addLayout(eyebrowBox);
    for (DashboardSection section : kSettingsSections) addItem(section);
    column->addStretch(1);
    row->addWidget(sidebar);

    auto* pane = new QWidget(this);
    detailLayout_ = new QVBoxLayout(pane);
    detailLayout_->setContentsMargins(0, 0, 0, 0);
    detailLayout_->setSpacing(0);
    row->addWidget(pane, 1);

    // The present focus counts as already seen, so syncNavigation reacts to later changes alone. A
    // focus set before this point is served by buildDetail, which reads the navigation state
    // itself.
    focus_ = navigation_.focus.get();
    relay_ = new platform::qt::ChangeRelay(navigation_.objectWillChange, this);
    connect(relay_, &platform::qt::ChangeRelay::changed, this, [this] { syncNavigation(); });
    // Comes after the sidebar items and detailLayout_ exist, since it marks the active item and
    // inserts the page into that layout.
    buildDetail();
}

DashboardView::~DashboardView() = default;

void DashboardView::paintEvent(QPaintEvent*) {
    // Drawn, not filled from the palette, so it follows the appearance it is shown in.
    QPainter p(this);
    p.fillRect(rect(), Palette::background().resolve(this));
}

void DashboardView::setStatus(const std::optional<core::ChargeStatus>& status, bool hasMagSafe) {
    // The pill shows the kind of status alone (its short title, tone and dot): a status that
    // carries a new figure, the temperature while cooling, draws nothing again.
    const auto kind = [](const std::optional<core::ChargeStatus>& s) {
        // Compares which alternative the status holds, not its contents. No status is a kind of
        // its own, so gaining or losing one also counts as a change.
        return s ? std::optional(s->index()) : std::nullopt;
    };
    const bool changed = kind(status) != kind(status_) || hasMagSafe != hasMagSafe_;
    // Stored even when the header stays as it is, so the next page built starts from the latest
    // status.
    status_ = status;
    hasMagSafe_ = hasMagSafe;
    if (changed) refreshHeader();
}

void DashboardView::selectSection(DashboardSection section) {
    navigation_.dashboardSection.set(section);
    // Switches the page before returning, without waiting for the relay. A notice that comes later
    // finds shown_ already equal and builds nothing.
    syncNavigation();
}

void DashboardView::syncNavigation() {
    if (navigation_.dashboardSection.get() != shown_) {
        shown_ = navigation_.dashboardSection.get();
        buildDetail();
    }
    const auto focus = navigation_.focus.get();
    if (focus != focus_) {
        // A cleared focus is remembered too, though it scrolls nothing. That way a second request
        // for the same anchor counts as a change again.
        focus_ = focus;
        scrollToFocus(focus);
    }
}

void DashboardView::buildDetail() {
    for (auto& [section, item] : items_) item->setActive(section == shown_);
    if (detail_) {
        detailLayout_->removeWidget(detail_);
        delete detail_;  // the old page with it
    }
    // These pointed into the page just deleted. The overview branch leaves them null, which makes
    // refreshHeader and the delayed scroll do nothing there.
    header_ = nullptr;
    pill_ = nullptr;
    notices_ = nullptr;
    scroll_ = nullptr;
    detail_ = new QWidget(this);
    auto* column = new QVBoxLayout(detail_);
    column->setSpacing(0);

    if (shown_ == DashboardSection::overview) {
        // The overview keeps its own trailing margin, inside which its scroll bar runs.
        column->setContentsMargins(4, 14, 0, 20);
        content_ = new DashboardSectionContent(shown_, places_, detail_);
        column->addWidget(content_);
    } else {
        column->setContentsMargins(0, 0, 0, 0);
        header_ = new PageHeader(QString(), QString(), detail_);
        header_->setObjectName(QStringLiteral("pageHeader"));
        column->addWidget(header_);
        scroll_ = new QScrollArea(detail_);
        scroll_->setObjectName(QStringLiteral("detailScroll"));
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setWidgetResizable(true);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The bar lies inside the page's trailing margin, so every page keeps one width.
        const int bar = keepScrollBarPlace(scroll_);
        scroll_->viewport()->setAutoFillBackground(false);
        auto* holder = new QWidget;
        holder->setAutoFillBackground(false);
        auto* outer = new QHBoxLayout(holder);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* stackBox = new QWidget(holder);
        // The bar's place and the remaining margin add up to 20. If the bar takes 8, trailing is
        // 12 and the maximum width is 1040 - 8 = 1032; a bar wider than 20 leaves trailing at 0
        // and the maximum at 1020.
        const int trailing = std::max(0, kTrailingMargin - bar);
        // The page's content is as wide as it would be in 1040 pt with the whole margin.
        stackBox->setMaximumWidth(kPageMaxWidth - (kTrailingMargin - trailing));
        auto* stack = new QVBoxLayout(stackBox);
        stack->setContentsMargins(4, 0, trailing, 20);
        stack->setSpacing(12);
        if (places_.noticeStack) {
            notices_ = places_.noticeStack();
            stack->addWidget(notices_);
        }
        content_ = new DashboardSectionContent(shown_, places_, stackBox);
        stack->addWidget(content_);
        stack->addStretch(1);
        outer->addWidget(stackBox, 1);
        // On wide windows the page stays 1040 pt against the sidebar; the rest stays empty.
        outer->addStretch(0);
        // The holder was made without a parent; the scroll area owns it from here. Its layout has
        // to be set before this call for the content to show.
        scroll_->setWidget(holder);
        column->addWidget(scroll_, 1);
        refreshHeader();
        // The new page scrolls to a focus that is already set.
        scrollToFocus(navigation_.focus.get());
    }
    // Adding it to the layout also moves the page from this widget to the pane.
    detailLayout_->addWidget(detail_);
}

void DashboardView::refreshHeader() {
    if (!header_) return;
    const SectionInfo info = sectionInfo(shown_, hasMagSafe_);
    header_->setTexts(info.title, info.subtitle);
    // setTrailing deletes the old pill below, so the pointer is dropped first. Without a status it
    // stays null and the header's trailing place is emptied.
    pill_ = nullptr;
    if (status_) {
        pill_ = new StatusPill(toQString(model::shortTitle(*status_)),
                               Tone(present::statusEmphasis(status_)), pillShowsDot(*status_));
        pill_->setObjectName(QStringLiteral("dashboardStatusPill"));
    }
    header_->setTrailing(pill_);
}

void DashboardView::scrollToFocus(std::optional<model::SettingAnchor> anchor) {
    if (!anchor) return;
    const QString raw = toQString(model::rawValue(*anchor));
    QPointer<DashboardView> self(this);
    // Everything is looked up when the timer fires: a page just built has no final positions yet,
    // and the page may have been replaced meanwhile.
    QTimer::singleShot(kFocusDelayMs, this, [self, raw] {
        if (!self || !self->scroll_ || !self->scroll_->widget()) return;
        QWidget* content = self->scroll_->widget();
        QWidget* target = nullptr;
        // Searches nested widgets as well and stops at the first match, so an anchor should mark
        // one widget per page.
        for (QWidget* child : content->findChildren<QWidget*>()) {
            if (child->property(kSettingAnchorProperty).toString() == raw) {
                target = child;
                break;
            }
        }
        if (!target) return;
        QScrollBar* bar = self->scroll_->verticalScrollBar();
        const int centre = target->mapTo(content, QPoint(0, target->height() / 2)).y();
        // With a target centre at 950 and a viewport 600 high, the wanted value is 950 - 300 =
        // 650; a bar that ends at 500 limits it to 500. A centre at 50 gives -250, which becomes
        // the bar's minimum.
        const int wanted = std::clamp(centre - self->scroll_->viewport()->height() / 2,
                                      bar->minimum(), bar->maximum());
        // The bar goes when the page is rebuilt, so the animation step holds it weakly.
        QPointer<QScrollBar> guard(bar);
        Motion::animate(bar, "focusScroll", bar->value(), wanted, kFocusScrollMs,
                        QEasingCurve::InOutQuad, [guard](qreal value) {
                            // Rounds because a plain cast would cut 499.6 down to 499 and could
                            // stop short of the target.
                            if (guard) guard->setValue(static_cast<int>(std::lround(value)));
                        });
    });
}

}  // namespace tw::dashboard
