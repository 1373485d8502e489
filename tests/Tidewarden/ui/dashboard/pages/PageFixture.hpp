#pragma once

// A model over fakes, as the model's own tests build it, with the offscreen Qt application the
// pages are drawn in. Pages hear of the model's changes one event-loop turn later, so `settle`
// runs the model's executor and then lets Qt deliver.

#include <QCoreApplication>

#include "../../../model/AppModelFixture.hpp"
#include "../../design/DesignApp.hpp"

namespace tw::dashboard::testing {

class PageTest : public model::AppModelTest {
  protected:
    PageTest() { design::testing::designApp(); }

    void settle() {
        for (int i = 0; i < 3; ++i) {
            pump();
            QCoreApplication::processEvents();
        }
    }
    const model::AppPreferences& prefs() { return model->preferences.get(); }
    // The preferences as saved, none when nothing was saved yet.
    std::optional<model::AppPreferences> savedPrefs() {
        return stored<model::AppPreferences>(model::PreferenceKey::preferences);
    }
};

}  // namespace tw::dashboard::testing
