#pragma once

// The about panel: the application's icon, its name, its version and the copyright line of the
// bundle, centred on the raised surface in the application's type. Escape or the close box
// closes it.

#include <QDialog>
#include <QString>
#include <optional>

class QLabel;

namespace tw::design {
class TextLine;
}

namespace tw::app {

class AboutPanel final : public QDialog {
  public:
    struct Info {
        QString name;
        std::optional<QString> version;
        std::optional<QString> copyright;
    };

    explicit AboutPanel(Info info, QWidget* parent = nullptr);

    const Info& info() const { return info_; }
    // "Version 1.3.5", or nothing without a version.
    static QString versionText(const std::optional<QString>& version);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void colourCopyright();

    Info info_;
    QLabel* icon_;
    design::TextLine* name_;
    design::TextLine* version_ = nullptr;
    QLabel* copyright_ = nullptr;
};

}  // namespace tw::app
