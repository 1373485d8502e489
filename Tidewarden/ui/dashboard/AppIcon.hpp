#pragma once

// The icon beside a process's name in the energy lists: for an application, the icon its
// desktop entry names (from the icon theme, or an image file named by its absolute path); for an
// application without a usable icon, a tile with the first letter of its name, as a generic
// application icon; for a plain process, or an application that has quit, the gear tile.
//
// Icons are looked up once per name and kept: the lists redraw every second, and a theme lookup
// walks the theme's folders.

#include <QIcon>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/energy/AppEnergyUsage.hpp"
#include "platform/apps/RunningApplications.hpp"

namespace tw::dashboard {

// Desktop icon names resolved to icons, each name once.
class AppIconCache {
  public:
    // The icon a desktop entry's Icon value names: an absolute path to an image file, or a plain
    // theme name (no "/"). None for anything else, and for a name that finds no image; a name
    // that found nothing is not looked up again.
    std::optional<QIcon> icon(const std::string& name);
    // How many names were looked up (not answered from the cache).
    int lookups() const { return lookups_; }

    // The application's one cache.
    static AppIconCache& shared();

  private:
    std::map<std::string, std::optional<QIcon>> icons_;
    int lookups_ = 0;
};

// What an icon shows.
struct AppIconLook {
    enum Kind { image, letter, gear };
    Kind kind = gear;
    QIcon icon;       // for `image`
    QString initial;  // for `letter`: the letter shown
};

// The look for the process `pid`: the running application's icon when `isApp` and the desktop
// reports an application for that process, its letter tile when it has no usable icon, else
// the gear tile.
AppIconLook appIconLook(std::int32_t pid, bool isApp,
                        const platform::apps::RunningApplications& applications,
                        AppIconCache& cache);

// The first character of `name` (a whole character, not half of a surrogate pair or without
// its combining marks), in upper case; "?" for a name without a letter or digit.
QString iconLetter(const QString& name);

class AppIcon final : public QWidget {
  public:
    // An icon `size` points square.
    AppIcon(AppIconLook look, qreal size, QWidget* parent = nullptr);

    const AppIconLook& look() const { return look_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    AppIconLook look_;
    qreal size_;
};

// Builds the icon of an energy row, `size` points square.
using AppIconFactory = std::function<QWidget*(const core::AppEnergyUsage&, QWidget* parent)>;
AppIconFactory appIconFactory(const platform::apps::RunningApplications& applications, qreal size,
                              AppIconCache& cache = AppIconCache::shared());

}  // namespace tw::dashboard
