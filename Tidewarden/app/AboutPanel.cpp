#include "Tidewarden/app/AboutPanel.hpp"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "Tidewarden/ui/design/ApplicationIcon.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::app {

using design::Face;
using design::Palette;
using design::Typography;

namespace {

constexpr int kIconPoints = 72;
constexpr int kWidth = 300;

}  // namespace

// An absent version and an empty one give the same empty string, which the constructor takes as
// the sign to leave out both the line and the gap above it.
QString AboutPanel::versionText(const std::optional<QString>& version) {
    if (!version || version->isEmpty()) return {};
    // The version only: the panel shows no build number.
    return QStringLiteral("Version %1").arg(*version);
}

AboutPanel::AboutPanel(Info info, QWidget* parent) : QDialog(parent), info_(std::move(info)) {
    setObjectName(QStringLiteral("aboutPanel"));
    setWindowTitle(QStringLiteral("About %1").arg(info_.name));
    setFixedWidth(kWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 28, 24, 24);
    column->setSpacing(0);

    icon_ = new QLabel(this);
    icon_->setFixedSize(kIconPoints, kIconPoints);
    icon_->setPixmap(design::ApplicationIcon::pixmap(kIconPoints, devicePixelRatioF()));
    icon_->setAccessibleName(info_.name);
    column->addWidget(icon_, 0, Qt::AlignHCenter);
    column->addSpacing(14);

    QFont title = Typography::font(Face::bold, 15.2);
    title.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
    // The name and version come from the bundle: drawn as plain text.
    name_ = new design::TextLine(info_.name, title, Palette::textPrimary(), this);
    name_->setObjectName(QStringLiteral("nameLine"));
    column->addWidget(name_, 0, Qt::AlignHCenter);

    const QString version = versionText(info_.version);
    if (!version.isEmpty()) {
        column->addSpacing(6);
        version_ =
            new design::TextLine(version, Typography::caption(), Palette::textSecondary(), this);
        version_->setObjectName(QStringLiteral("versionLine"));
        column->addWidget(version_, 0, Qt::AlignHCenter);
    }

    if (info_.copyright && !info_.copyright->trimmed().isEmpty()) {
        column->addSpacing(14);
        copyright_ = new QLabel(info_.copyright->trimmed(), this);
        copyright_->setObjectName(QStringLiteral("copyrightLabel"));
        // By default a QLabel guesses whether its text is markup; this shows tags in the bundle's
        // string literally.
        copyright_->setTextFormat(Qt::PlainText);
        copyright_->setWordWrap(true);
        copyright_->setAlignment(Qt::AlignHCenter);
        copyright_->setFont(Typography::font(Face::regular, 10.45));
        colourCopyright();
        column->addWidget(copyright_);
    }
}

void AboutPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::raised().resolve(this));
}

void AboutPanel::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // The colour in the style sheet is a fixed string, so it would stay at the old palette's value
    // without this.
    if (event->type() == QEvent::PaletteChange) colourCopyright();
}

void AboutPanel::colourCopyright() {
    if (!copyright_) return;
    // HexRgb writes #rrggbb, so any alpha in the resolved colour is dropped.
    copyright_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }")
                                  .arg(Palette::textMuted().resolve(this).name(QColor::HexRgb)));
}

}  // namespace tw::app
