#pragma once

// What a chart shows instead of its plot while there is too little to draw: a neutral icon
// tile, a title and a message, centred in all the space the chart has.

#include <QString>
#include <QWidget>
#include <string>

namespace tw::design {
class IconTile;
}

namespace tw::dashboard {

class EmptyChart final : public QWidget {
  public:
    EmptyChart(const QString& title, const QString& message, std::string symbol,
               QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    const QString& message() const { return message_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct Placement {
        QRectF tile;
        QRectF title;
        QRectF message;
    };
    Placement place(qreal width, qreal height) const;

    QString title_;
    QString message_;
    design::IconTile* tile_;
};

}  // namespace tw::dashboard
