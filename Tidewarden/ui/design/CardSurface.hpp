#pragma once

// The card plate every surface sits on: a rounded plate in the card colour with a hairline
// border along its inside edge and, in the light appearance, a soft shadow below it. `BrimCard`
// is the standard card with an optional header standing above the plate, on the page.

#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>

#include "Tidewarden/ui/design/Appearance.hpp"

class QPainter;
class QVBoxLayout;

namespace tw::design {

// A rounded rectangle whose corners ease into the straight edges (continuous corners) instead
// of meeting them at a circle's tangent. `radius` is the corner radius the shape is named by;
// it is clamped to half the shorter side.
QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius);

// Paints the card plate filling `rect` in the appearance of `widget`: shadow (blur 2, 1 down),
// plate, then the 0.5 pt border inset by half its width so it never spills past the plate.
// Callers paint their content over it and pad the content themselves.
void cardSurface(QPainter& painter, const QWidget* widget, const QRectF& rect, qreal cornerRadius);
// The same in a known appearance.
void cardSurface(QPainter& painter, Appearance appearance, const QRectF& rect, qreal cornerRadius);

// A widget that paints the card plate behind its children (the info card, the overview's
// cards). The shadow falls 3 pt below the widget's rectangle, so its parent leaves that room.
class CardPlate : public QWidget {
  public:
    explicit CardPlate(qreal cornerRadius = 16, QWidget* parent = nullptr);
    qreal cornerRadius() const { return radius_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    qreal radius_;
};

class SectionHeader;

class BrimCard final : public QWidget {
  public:
    struct Fields {
        std::optional<QString> title;
        std::optional<QString> subtitle;
        std::optional<QString> symbol;
        std::optional<QString> help;
        qreal padding = 14;
    };

    explicit BrimCard(Fields fields, QWidget* parent = nullptr);

    // The card's body: a column aligned to the leading edge, 12 pt between its views.
    QVBoxLayout* content() const { return content_; }
    void addContent(QWidget* widget);
    // The trailing view of the header line; without a title there is no header and the
    // accessory is not shown (the card takes ownership either way).
    void setAccessory(QWidget* accessory);

    SectionHeader* header() const { return header_; }
    CardPlate* plate() const { return plate_; }

  private:
    SectionHeader* header_ = nullptr;
    CardPlate* plate_ = nullptr;
    QVBoxLayout* content_ = nullptr;
};

}  // namespace tw::design
